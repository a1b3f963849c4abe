/*
 * Checks a reply's status and its three access flags, then builds a fresh document that holds the
 * flags and, when both previews and discover are on, the features and the discover document. The
 * reply itself is left unchanged, and its other members are not passed on.
 */
#include "account/AccountAccess.h"

#include "core/JsonValues.h"

namespace qorm
{
juce::var parseAccountAccess (const juce::var& reply)
{
    const auto& status = memberValue (reply, "status");
    const auto& access = memberValue (reply, "access");
    if (! status.isString() || status.toString() != "success" || ! isJsonObject (access))
        return {};

    auto flags = juce::var (new juce::DynamicObject());
    for (const auto* key : { "discover", "voices", "show_previews" })
    {
        // A missing flag, or one sent as 1 or "true", fails the boolean test and voids the whole
        // result rather than counting as off.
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
} // namespace qorm
