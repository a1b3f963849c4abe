#include "account/AccountAccess.h"

#include "core/JsonValues.h"

namespace qorm
{
namespace
{
constexpr juce::int64 lowestNote = 21, highestNote = 108;   // the piano's range
} // namespace

juce::var parseAccountAccess (const juce::var& reply)
{
    const auto& status = memberValue (reply, "status");
    const auto& access = memberValue (reply, "access");
    if (! status.isString() || status.toString() != "success" || ! isJsonObject (access))
        return {};

    auto flags = juce::var (new juce::DynamicObject());
    for (const auto* key : { "discover", "voices", "show_previews" })
    {
        const auto& value = memberValue (access, key);
        if (! value.isBool())
            return {};
        flags.getDynamicObject()->setProperty (key, value);
    }

    const bool previewsOfDiscover = (bool) flags["show_previews"] && (bool) flags["discover"];
    auto documents = juce::var (new juce::DynamicObject());
    auto document = makeJsonObject ({ { "access", flags } });
    if (previewsOfDiscover)
    {
        if (const auto& features = memberValue (reply, "features"); features.isArray())
            document.getDynamicObject()->setProperty ("features", features);
        if (const auto& discover = memberValue (memberValue (reply, "documents"), "discover"); isJsonObject (discover))
            documents.getDynamicObject()->setProperty ("discover", discover);
    }
    document.getDynamicObject()->setProperty ("documents", documents);
    return document;
}

juce::var parseBestRange (const juce::var& model)
{
    const auto& range = memberValue (model, "bestRange");
    const auto& low = memberValue (range, "low");
    const auto& high = memberValue (range, "high");
    if (! isIntegerInRange (low, lowestNote, highestNote) || ! isIntegerInRange (high, lowestNote, highestNote)
        || (juce::int64) low > (juce::int64) high)
        return {};
    return makeJsonObject ({ { "low", (int) low }, { "high", (int) high } });
}
} // namespace qorm
