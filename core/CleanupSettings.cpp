/*
 * Normalises the cleanup choices of a selection and turns them into texts that can be compared.
 * The normalisers build new objects with a fixed member order or give void, and the identity
 * functions serialise those objects, so key order and left-out flags in the input do not change
 * the text. Writing a selection runs its values through normalisers before anything is stored on
 * the target.
 */
#include "core/CleanupSettings.h"

#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"

namespace qorm
{
juce::var normaliseSourceCleanup (const juce::var& value)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr)
        return {};

    for (const auto& property : object->getProperties())
        if (property.name != juce::Identifier ("denoise") && property.name != juce::Identifier ("dereverb"))
            return {};

    auto flag = [object] (const char* key, bool& out)
    {
        // A missing flag leaves out at its initial false and succeeds, while a present non-boolean
        // fails the whole object: {"denoise": true} gives dereverb false, {"denoise": 1} gives
        // void.
        if (! object->hasProperty (key))
            return true;

        const auto& v = object->getProperty (key);
        out = v.isBool() && (bool) v;
        return v.isBool();
    };

    bool denoise = false, dereverb = false;

    if (! flag ("denoise", denoise) || ! flag ("dereverb", dereverb))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("denoise", denoise);
    result->setProperty ("dereverb", dereverb);
    return out;
}

bool hasSourceCleanup (const juce::var& sourceCleanup)
{
    // Normalising here lets callers pass raw values. A refused object counts as no cleanup, even
    // if its denoise was true.
    const auto normalised = normaliseSourceCleanup (sourceCleanup);
    return isJsonObject (normalised) && ((bool) normalised["denoise"] || (bool) normalised["dereverb"]);
}

juce::var normaliseCleanupSettings (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    const auto& breathReduction = value["breath_reduction_db"];
    // The default stands in only for a missing key; a present value must itself read as one of the
    // two names.
    const auto detector = hasMember (value, "breath_detector") ? readAsText (value["breath_detector"])
                                                               : juce::String ("heuristic");

    // De-essing is always off: any value whose numeric reading is 0 stands for that.
    if (! isFiniteNumberInRange (breathReduction, 0.0, 48.0) || readAsNumber (value["deess_db"]) != 0.0
        || (detector != "heuristic" && detector != "respiro"))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("breath_reduction_db", breathReduction);
    // Written as the integer 0 whatever form the input had, so equal settings serialise alike in
    // harmonyStackCleanupIdentity.
    result->setProperty ("deess_db", 0);
    result->setProperty ("breath_detector", detector);
    return out;
}

void writeSourceCleanupSelection (juce::DynamicObject& target, const juce::var& selection)
{
    // Read everything first: the selection may be the target itself.
    const auto sourceCleanup = normaliseSourceCleanup (selection["sourceCleanup"]);
    const auto mode = processingModeName (selection);
    const auto quote = mode.isNotEmpty() ? normaliseRecordedVocalQuote (selection["recordedVocalQuote"]) : juce::var();

    target.setProperty ("sourceCleanup", sourceCleanup);
    target.setProperty ("processingMode", mode.isNotEmpty() ? juce::var (mode) : juce::var());
    target.setProperty ("recordedVocalQuote", quote);
}

juce::String sourceCleanupIdentity (const juce::var& sourceCleanup, const juce::String& mode)
{
    // Void, refused and both-false flags share the empty body, so with no mode each of them gives
    // "process:".
    const auto body = hasSourceCleanup (sourceCleanup) ? juce::JSON::toString (normaliseSourceCleanup (sourceCleanup))
                                                       : juce::String();
    return (mode.isNotEmpty() ? mode : juce::String ("process")) + ":" + body;
}

juce::String selectionSourceCleanupIdentity (const juce::var& selection)
{
    return sourceCleanupIdentity (selection["sourceCleanup"], processingModeName (selection));
}

juce::String harmonyStackCleanupIdentity (const juce::var& selection)
{
    auto* identity = new juce::DynamicObject();
    juce::var out (identity);
    identity->setProperty ("harmonyStack", normaliseHarmonyStackSettings (selection["harmonyStack"]));
    // Refused settings are stored as void, so two selections with differently malformed cleanup
    // values do not differ in this part.
    identity->setProperty ("cleanup", normaliseCleanupSettings (selection["cleanup"]));
    identity->setProperty ("sourceCleanupIdentity", selectionSourceCleanupIdentity (selection));
    return juce::JSON::toString (out);
}
} // namespace qorm
