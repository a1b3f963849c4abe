/*
 * Rewrites a job's settings object in place: its top-level keys seed a set of label parts, the
 * operations are replayed in array order, and the outcome is written back under selection keys. An
 * operation either sets a selection member directly or updates the parts, so where two of them
 * give the same value the later one wins. The label is built after the last operation, because it
 * reads both the parts and the members set on the way. Settings that are no object, or whose
 * schema version reads below 1, stay untouched.
 */
#include "core/ServerJobSettings.h"

#include "core/ChoirSettings.h"
#include "core/CleanupSettings.h"
#include "core/ClipRecordValues.h"
#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"
#include "core/ReferenceVoice.h"

namespace qorm
{
namespace
{
// Values gathered over the whole operation list and written out once at the end. An empty
// microphone or key, or a zero interval, leaves its piece out of the label.
struct LabelParts
{
    juce::String voice, microphone, harmonyKey;
    int harmonyInterval = 0;
    int transpose = 0;
};

// The fallback stands in only for an absent member; one that is there replaces the earlier value
// even when its text is empty.
juce::String textMemberOr (const juce::var& object, const juce::Identifier& name, const juce::String& fallback)
{
    return hasMember (object, name) ? readAsText (object[name]) : fallback;
}

int integerMemberOr (const juce::var& object, const juce::Identifier& name, int fallback)
{
    return hasMember (object, name) ? detail::leadingInteger (object[name]) : fallback;
}

juce::var convertedChoir (const juce::var& operation, const juce::var& clientContext)
{
    // Normalised twice: the first pass yields an object that can take more members, the second
    // puts the two values from the client context through the same rules. If the first pass gives
    // no object, nothing is added.
    auto choir = normaliseChoirSettings (operation);
    if (auto* c = choir.getDynamicObject())
    {
        c->setProperty ("octaves", detail::memberOr (clientContext, "choir_octaves", "auto"));
        c->setProperty ("preset", detail::memberOr (clientContext, "choir_preset", "custom"));
    }

    return normaliseChoirSettings (choir);
}

// The operation supplies only the id, so the name and duration are fixed values that let the entry
// normalise. The entry keeps a transpose of 14 but not one of 5; the caller holds the number in
// its label parts as well, so the job's own "transpose" has it either way.
juce::var convertedClone (const juce::var& operation, int transpose)
{
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty ("id", operation["reference_id"]);
    entry->setProperty ("name", "Reference voice");
    entry->setProperty ("duration", 2.0); // the shortest reference the entry accepts
    entry->setProperty ("transpose", transpose);
    return normaliseReferenceVoice (juce::var (entry.release()));
}

void applyOperation (juce::DynamicObject& settings, const juce::var& operation, int operationCount,
                     const juce::var& clientContext, LabelParts& parts)
{
    // Anything that is no object is passed over here, yet it still counts towards operationCount.
    if (! isJsonObject (operation))
        return;

    const auto type = readAsText (operation["type"]);

    if (type == "voice_conversion")
    {
        // Passing the current part as its own fallback keeps the value so far when the operation
        // omits the member.
        parts.voice = textMemberOr (operation, "voice", parts.voice);
        parts.microphone = textMemberOr (operation, "microphone", parts.microphone);
        parts.transpose = integerMemberOr (operation, "transpose", parts.transpose);
    }
    else if (type == "harmony")
    {
        parts.harmonyKey = textMemberOr (operation, "scale", parts.harmonyKey);
        parts.harmonyInterval = integerMemberOr (operation, "interval", parts.harmonyInterval);
    }
    else if (type == "clone")
    {
        // Unlike a voice conversion, a clone without a transpose sets it to 0: a top-level "key"
        // of 3 followed by such a clone ends at 0.
        parts.transpose = integerMemberOr (operation, "transpose", 0);
        settings.setProperty ("clone", convertedClone (operation, parts.transpose));
    }
    else if (type == "group")
    {
        settings.setProperty ("group", normaliseGroupSettings (operation["settings"]));
    }
    else if (type == "harmony_stack")
    {
        settings.setProperty ("harmonyStack", normaliseHarmonyStackSettings (operation));
    }
    else if (type == "vocal_enhance")
    {
        settings.setProperty ("processingMode", "enhance");
    }
    else if (type == "source_cleanup")
    {
        settings.setProperty ("sourceCleanup", normaliseSourceCleanup (operation["settings"]));
        // Cleaning the source is the whole job only when no other operation stands beside it;
        // otherwise the mode is left as it was.
        if (operationCount == 1)
            settings.setProperty ("processingMode", "clean_only");
    }
    else if (type == "cleanup")
    {
        settings.setProperty ("cleanup", normaliseCleanupSettings (operation["settings"]));
    }
    else if (type == "choir")
    {
        settings.setProperty ("choir", convertedChoir (operation, clientContext));
    }
}

// The processing mode outranks the voice name, and the selection members are asked only when both
// leave the label empty. Voice "Alto", microphone "Tube", key "Cmaj" and interval 3 give "Alto -
// Tube - (Cmaj +3)". SourceTuningSettings::relabelVoice parses the bracketed part, so its
// separators and single space must stay in step with that method.
juce::String displayLabel (const juce::var& settings, const LabelParts& parts)
{
    juce::String label = isEnhanceMode (settings) ? juce::String ("Enhance")
                       : isCleanOnlyMode (settings) ? juce::String ("Clean only")
                                                    : parts.voice;

    if (label.isEmpty())
    {
        if (isJsonObject (settings["clone"]))
            label = "Clone";
        else if (isJsonObject (settings["choir"]))
            label = "Choir";
        else if (isJsonObject (settings["harmonyStack"]))
            label = "Harmonies";
        else if (readAsText (settings["group"]["mode"]) == "doubles")
            label = "Doubles";
    }

    if (parts.microphone.isNotEmpty())
        label << " - " << parts.microphone;

    if (parts.harmonyKey.isNotEmpty() && parts.harmonyInterval != 0)
        label << " - (" << parts.harmonyKey << " " << (parts.harmonyInterval > 0 ? "+" : "")
              << juce::String (parts.harmonyInterval) << ")";

    return label;
}
} // namespace

void jobSettingsFromServer (const juce::var& job)
{
    const auto settingsValue = job["settings"];
    // A var shares its object by reference count, so writes through this pointer reach the
    // caller's job even though it is passed as const.
    auto* settings = settingsValue.getDynamicObject();
    if (settings == nullptr || readAsInt32 (settings->getProperty ("schema_version")) < 1)
        return;

    LabelParts parts;
    // Starting values that operations may override; a job without an operations array is labelled
    // from these alone.
    parts.transpose = detail::leadingInteger (settings->getProperty ("key"));
    parts.voice = readAsText (settings->getProperty ("voice"));
    parts.microphone = readAsText (settings->getProperty ("premium_option"));
    parts.harmonyKey = readAsText (settings->getProperty ("harmony_key"));
    parts.harmonyInterval = detail::leadingInteger (settings->getProperty ("harmony_offset"));

    const auto clientContext = job["client_context"];
    if (auto* operations = settings->getProperty ("operations").getArray())
    {
        // A copy: the operations array is one of the settings' own members.
        const auto ops = *operations;
        for (const auto& operation : ops)
            applyOperation (*settings, operation, ops.size(), clientContext, parts);
    }

    settings->setProperty ("nativeVoice", displayLabel (settingsValue, parts));

    const auto modelReference = settings->getProperty ("model_reference");
    if (isJsonObject (modelReference))
        settings->setProperty ("modelReference", normaliseModelReference (modelReference));

    settings->setProperty ("transpose", parts.transpose);
}
} // namespace qorm
