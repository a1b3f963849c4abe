/*
 * Picks a result's starting blend by searching its operations for the first one that adds voices.
 */
#include "processor/ResultBlend.h"

#include "core/JobRequestBody.h"

namespace qorm
{
float parseVoiceOperations (const juce::var& selection)
{
    constexpr float layered = 0.35f;
    // Only a selection without an operations array goes through the conversion.
    const auto body = selection["operations"].isArray() ? selection : buildJobRequest (selection);
    if (const auto* operations = body["operations"].getArray())
        for (const auto& operation : *operations)
        {
            const auto type = operation["type"].toString();
            if (type == "doubles" || type == "choir" || type == "harmony_stack")
                return layered;
            // A missing interval reads as 0 and so counts as a single voice.
            if (type == "harmony" && operation["interval"].toString().getIntValue() != 0)
                return layered;
        }
    return 1.0f;
}
} // namespace qorm
