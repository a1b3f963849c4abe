#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
class HttpCancelToken;

// The account's vocal-preview policy as the service hands it to this computer: the
// reply's JSON on status 200, else void. Drops a device token the service no longer
// accepts, and registers a new processing device when the policy asks for one, both
// under the inter-process device lock. Blocks: background pool only; a cancel ends
// every exchange early.
juce::var fetchVocalPreviewPolicy (const juce::String& accessToken, HttpCancelToken& cancel);
} // namespace qorm
