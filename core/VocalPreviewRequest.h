#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The processing body of a vocal preview, from {"voice", "transpose", "settings",
// "modelReference", "microphone"}. Settings holding a group, choir, harmony stack or
// clone give an ensemble preview: the job request body's {"operations"} alone. Any
// other gives a plain preview: cleanup?, harmony?, voice_conversion plus
// {"client_context": {"model_reference"}}. Previews are standard quality and never
// clean the source; a broken rule gives void.
juce::var buildVocalPreviewRequest (const juce::var& request);
} // namespace qorm
