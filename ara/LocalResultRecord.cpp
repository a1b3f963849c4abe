/*
 * Rebuilds a record from a fixed list of members, so unknown ones do not get through. Required
 * members are checked first, then the optional ones that are present. A bad value refuses the
 * whole record, except for the channel count, which is merely left out.
 */
#include "ara/LocalResultRecord.h"

#include "core/JobId.h"
#include "core/JsonValues.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr int maxTextLength = 4096;        // code points of any text member
constexpr int maxJobClipIdLength = 128;

// A member counts as present whatever it holds, null included, unless it is a method.
bool isPresent (const juce::DynamicObject& object, const juce::Identifier& key)
{
    return object.hasProperty (key) && ! object.getProperty (key).isMethod();
}

// Read the way juce::Uuid reads text, so "00000000-0000-..." and the empty text are
// the null id.
bool readsAsNullUuid (const juce::String& text)
{
    return juce::Uuid (text).isNull();
}

// Booleans and numeric text are turned away here, because the conversion to double further down
// would accept them.
bool isRenderNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}
} // namespace

juce::var normalizeLocalResultRecord (const juce::var& record)
{
    auto* input = record.getDynamicObject();
    if (input == nullptr)
        return {};

    auto text = [input] (const char* key) { return readAsText (input->getProperty (key)); };

    if (! isValidJobId (text ("jobId")) || readsAsNullUuid (text ("clipId"))
        || text ("account").isEmpty() || text ("resultPath").isEmpty())
        return {};

    auto* output = new juce::DynamicObject();
    // Owns the new object from here on, so each early return below also frees it.
    juce::var normalized (output);

    for (const auto* key : { "jobId", "clipId", "account", "sourcePath", "resultPath",
                             "sourceHash", "sourceRevision", "settingsRevision" })
    {
        const auto value = text (key);
        // Text that is too long refuses the record and is not cut: 4096 code points pass, 4097 do
        // not.
        if (value.length() > maxTextLength)
            return {};
        output->setProperty (key, value);
    }

    if (isPresent (*input, "jobClipId"))
    {
        const auto jobClipId = text ("jobClipId");
        if (jobClipId.length() > maxJobClipIdLength || readsAsNullUuid (jobClipId))
            return {};
        output->setProperty ("jobClipId", jobClipId);
    }

    // The two go together: if one is present, the missing one reads as void and fails the number
    // test, which refuses the record.
    if (isPresent (*input, "araRenderStart") || isPresent (*input, "araRenderDuration"))
    {
        const auto start = input->getProperty ("araRenderStart");
        const auto duration = input->getProperty ("araRenderDuration");
        if (! isRenderNumber (start) || ! isRenderNumber (duration))
            return {};

        // The sum is tested too, since two finite values can overflow: 1e308 plus 1e308 is
        // infinite. The original values are stored, so an integer stays an integer.
        const auto s = (double) start, d = (double) duration;
        if (! std::isfinite (s) || s < 0.0 || ! std::isfinite (d) || d <= 0.0 || ! std::isfinite (s + d))
            return {};

        output->setProperty ("araRenderStart", start);
        output->setProperty ("araRenderDuration", duration);
    }

    // Only a plain int of 1 or 2 is taken over; a double 2.0 or a 64-bit integer is left out
    // without refusing the record.
    const auto channels = input->getProperty ("renderOutputChannels");
    if (channels.isInt() && ((int) channels == 1 || (int) channels == 2))
        output->setProperty ("renderOutputChannels", channels);

    return normalized;
}
} // namespace qorm
