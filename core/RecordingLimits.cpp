/*
 * Works out how long a recording may be by starting from no limit and lowering a running value
 * with each rule that applies. Voice limits come from findVoiceRecordingLimit, which falls back to
 * the document-wide limit, and feature limits come from tightenRecordingLimit, which acts only on
 * version 2 documents. Because a negative number means no limit, a plain minimum would give wrong
 * results, so lowering goes through tightenBy. The final number is meant for
 * isWithinRecordingLimit and formatRecordingLimit, which read the sign and zero in the same way.
 */
#include "core/RecordingLimits.h"

#include "core/JsonValues.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr int fallbackLimitSeconds = 90;
constexpr int versionOneMaxSeconds = 300;
constexpr int maxLimit = 2147483647;

int schemaVersion (const juce::var& document)
{
    return readAsInt32 (document["schema_version"]);
}

// The entry's limit: its integer, or -1 for null. Only for entries that count.
int entryLimit (const juce::var& entry)
{
    const auto& limit = entry["max_recording_seconds"];
    return limit.isVoid() ? -1 : (int) limit;
}

void tightenBy (int& running, int limit) noexcept
{
    // Starting from -1, a limit of 60 gives 60, a following 90 or -1 changes nothing, and 0 gives
    // 0, which no later call can alter.
    if (limit >= 0 && (running < 0 || limit < running))
        running = limit;
}

// Loose, with the model's id as the reference: numbers by value, a text model_id by
// the id's decimal text, a missing model_id as 0.
bool modelIdMatches (const juce::var& entryModelId, const juce::var& id)
{
    // A reference without a numeric id must match nothing, or it could pick up an entry whose
    // model_id is missing.
    if (! isNumber (id))
        return false;

    if (entryModelId.isVoid())
        return looseEquals (id, 0);

    // The texts must be equal, so "7" matches the id 7 but "07" does not.
    if (entryModelId.isString())
        return entryModelId.toString() == readAsText (id);

    return isNumber (entryModelId) && looseEquals (id, entryModelId);
}

// "Name - (Dmin +3)": the word after " - (" ends in a mode and the step is not 0.
bool namesHarmony (const juce::String& label)
{
    if (! label.contains (" - (") || ! label.endsWith (")"))
        return false;

    // For "Name - (Dmin +3)" this leaves "Dmin +3)", the word is "Dmin", and "+3)" is later read
    // as the step with its bracket still attached.
    const auto afterOpening = label.fromFirstOccurrenceOf (" - (", false, false);
    const auto word = afterOpening.upToFirstOccurrenceOf (" ", false, false);

    if (! word.endsWith ("maj") && ! word.endsWith ("min"))
        return false;

    // No step after the key reads as a step of 0.
    return afterOpening.containsChar (' ')
           && readAsInt32 (afterOpening.fromFirstOccurrenceOf (" ", false, false)) != 0;
}
} // namespace

int readMaxRecordingSeconds (const juce::var& document)
{
    const auto version = schemaVersion (document);
    const auto& value = document["max_recording_seconds"];

    // Indexing gives void both for an explicit null and for a missing key, so hasMember has to
    // tell them apart: null means no limit, a missing key falls through to 90.
    if (version == 2 && value.isVoid() && hasMember (document, "max_recording_seconds"))
        return -1;

    // Version 1 has no way to say disabled or unlimited: 300 is accepted, while 0 and 301 both
    // fall back to 90. Version 2 takes all three as they are.
    if (version == 1 && isIntegerInRange (value, 1, versionOneMaxSeconds))
        return (int) value;

    if (version == 2 && isIntegerInRange (value, 0, maxLimit))
        return (int) value;

    return fallbackLimitSeconds;
}

bool hasValidRecordingLimit (const juce::var& entry)
{
    // Presence is tested first, because a missing key would otherwise read as null and count as no
    // limit.
    if (! hasMember (entry, "max_recording_seconds"))
        return false;

    const auto& limit = entry["max_recording_seconds"];
    return limit.isVoid() || isIntegerInRange (limit, 0, maxLimit);
}

int findVoiceRecordingLimit (const juce::var& document, const juce::var& modelReference, const juce::String& voiceName)
{
    const auto documentLimit = readMaxRecordingSeconds (document);

    // A document-wide 0 switches processing off for every voice, whatever the voice's own entry
    // says.
    if (documentLimit == 0)
        return 0;

    // The pointer refers to the array inside the document and is null for other versions or when
    // "voices" is no list; both loops below depend on that null test.
    const auto* voices = schemaVersion (document) == 2 ? document["voices"].getArray() : nullptr;

    if (modelReference.isVoid() && voiceName.isEmpty())
    {
        // No particular voice: the most permissive limit, where no limit beats any.
        if (documentLimit < 0)
            return -1;

        // With a document limit of 90 and voices at 60 and 120 the result is 120; one voice with a
        // null limit makes it -1.
        int largest = documentLimit;

        if (voices != nullptr)
        {
            for (const auto& entry : *voices)
            {
                if (! hasValidRecordingLimit (entry))
                    continue;

                const auto limit = entryLimit (entry);

                if (limit < 0)
                    return -1;

                largest = std::max (largest, limit);
            }
        }

        return largest;
    }

    if (voices != nullptr)
    {
        const auto& id = modelReference["id"];
        // A label such as "Name - (Dmin +3)" is looked up as "Name"; a label without the separator
        // is used whole.
        const auto name = voiceName.upToFirstOccurrenceOf (" - ", false, false);

        for (const auto& entry : *voices)
        {
            if (! hasValidRecordingLimit (entry))
                continue;

            // When a model reference is given, the name is never consulted, not even if no entry
            // has the id.
            const bool matches = ! modelReference.isVoid() ? modelIdMatches (entry["model_id"], id)
                                                           : readAsText (entry["voice"]) == name;

            // The first valid match wins and replaces the document limit instead of being combined
            // with it, so an entry of 120 under a document limit of 90 gives 120.
            if (matches)
                return entryLimit (entry);
        }
    }

    return documentLimit;
}

void tightenRecordingLimit (const juce::var& document, int& running, const juce::Identifier& key)
{
    const auto& value = document[key];

    // The range starts at 1, so a feature value of 0 or null is ignored and does not disable
    // anything.
    if (schemaVersion (document) == 2 && isIntegerInRange (value, 1, maxLimit))
        tightenBy (running, (int) value);
}

int recordingLimitForSelection (const juce::var& document, const juce::var& modelReference, const juce::String& voiceLabel,
                                const juce::var& choir, const juce::var& harmonyStack, const juce::var& group,
                                const juce::var& clone)
{
    int limit = -1;
    const auto mode = readAsText (group["mode"]);
    const bool cloned = isJsonObject (clone);

    if (cloned || mode == "doubles")
        tightenRecordingLimit (document, limit, "clone_max_recording_seconds");

    if (mode == "harmony" || namesHarmony (voiceLabel))
        tightenRecordingLimit (document, limit, "harmony_max_recording_seconds");

    // getArray gives null when there is no stack or its parts are no list, and the choir is tried
    // next. A stack that has parts returns from this block, so the choir and the chosen voice's
    // label add no voice limit of their own.
    if (const auto* parts = harmonyStack["parts"].getArray())
    {
        if (parts->isEmpty())
            return readMaxRecordingSeconds (document);

        tightenRecordingLimit (document, limit, "harmony_max_recording_seconds");

        // With a harmony limit of 90, a clone limit of 60 and a document limit of 120, a part
        // whose voice allows 75 lowers 90 to 75, and a further part without a voice lowers it to
        // 60.
        for (const auto& part : *parts)
        {
            const auto& voice = part["voice"];

            // A part without a voice of its own is sung by the cloned or chosen voice.
            if (! isJsonObject (voice))
            {
                tightenRecordingLimit (document, limit, "clone_max_recording_seconds");
                tightenBy (limit, readMaxRecordingSeconds (document));
            }
            else
            {
                tightenBy (limit, findVoiceRecordingLimit (document, voice["model_reference"], readAsText (voice["voice"])));
            }
        }

        return limit;
    }

    if (const auto* voices = choir["voices"].getArray())
    {
        if (voices->isEmpty())
            return readMaxRecordingSeconds (document);

        for (const auto& voice : *voices)
            tightenBy (limit, findVoiceRecordingLimit (document, voice["model_reference"], readAsText (voice["voice"])));

        // This is still -1 only if neither the feature limits above nor any of the voices set a
        // limit.
        return limit;
    }

    // For a clone or doubles the chosen voice's own entry is not looked up; the document-wide
    // limit applies beside the clone limit taken at the top.
    if (! cloned && mode != "doubles")
        tightenBy (limit, findVoiceRecordingLimit (document, modelReference, voiceLabel));
    else
        tightenBy (limit, readMaxRecordingSeconds (document));

    return limit;
}

bool isWithinRecordingLimit (int limitSeconds, double lengthSeconds) noexcept
{
    // A limit of 0 has to be caught here, since the tolerance below would let a recording of
    // 0.0005 seconds through.
    if (! std::isfinite (lengthSeconds) || lengthSeconds <= 0.0 || limitSeconds == 0)
        return false;

    // Under a limit of 90, a length of 90.0005 passes and 90.002 does not.
    return limitSeconds < 0 || lengthSeconds <= (double) limitSeconds + 0.001;
}

juce::String formatRecordingLimit (int limitSeconds)
{
    if (limitSeconds < 0)
        return "No duration limit";

    if (limitSeconds == 0)
        return "New processing disabled";

    return juce::String (limitSeconds) + " seconds max";
}
} // namespace qorm
