/*
 * Checks a harmony stack value and rebuilds it member by member, so members it does not name are
 * dropped. The main function checks the scale, the width and the part list, then walks the parts,
 * adding up their takes and handing each part's voice object to a helper. One failed rule makes
 * the whole value void; nothing is clamped or repaired.
 */
#include "core/HarmonyStackSettings.h"

#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"

namespace qorm
{
namespace
{
constexpr int maxParts = 7;
// Seven parts of two takes each reach exactly 14, so with the present limits the per-part checks
// already keep this total.
constexpr int maxTotalTakes = 14;
constexpr int maxVoiceLength = 512;
constexpr int maxMicrophoneLength = 128;

// The part's own voice, or void when any rule fails.
juce::var normalisePartVoice (const juce::var& value)
{
    const auto voice = readAsText (value["voice"]);
    const auto modelReference = normaliseModelReference (value["model_reference"]);
    // Read by value: null stands for an unset transposition, like an absent one.
    const juce::var transpose = value["transpose"].isVoid() ? juce::var (0) : value["transpose"];
    const auto& microphone = value["microphone"];

    if (voice.trim().isEmpty() || voice.length() > maxVoiceLength || ! isJsonObject (modelReference)
        || ! isIntegerInRange (transpose, -12, 12))
        return {};

    // An absent or null microphone passes and is stored as void, but blank text is refused rather
    // than read as none.
    if (! microphone.isVoid()
        && ! (microphone.isString() && microphone.toString().trim().isNotEmpty()
              && microphone.toString().length() <= maxMicrophoneLength))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("voice", voice);
    result->setProperty ("model_reference", modelReference);
    result->setProperty ("transpose", transpose);
    result->setProperty ("microphone", microphone);
    return out;
}
} // namespace

bool isValidKeyAndMode (const juce::String& scale)
{
    if (! scale.endsWith ("maj") && ! scale.endsWith ("min"))
        return false;

    // Both modes are three characters long: "F#min" leaves "F#" and "Cmaj" leaves "C".
    const auto key = scale.dropLastCharacters (3);

    if (key.isEmpty() || key.length() > 2 || ! juce::String ("ABCDEFG").containsChar (key[0]))
        return false;

    // Accidentals are checked by shape only, so "E#" and "Cb" pass as well.
    return key.length() == 1 || key[1] == '#' || key[1] == 'b';
}

juce::var normaliseHarmonyStackSettings (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    const auto scale = readAsText (value["scale"]);
    const auto& width = value["width"];
    const auto* parts = value["parts"].getArray();

    // getArray gives null for anything but an array, so the null test must stand before the size
    // tests.
    if (! isValidKeyAndMode (scale) || parts == nullptr || parts->isEmpty() || parts->size() > maxParts
        || ! isFiniteNumberInRange (width, 0.0, 1.0))
        return {};

    juce::Array<juce::var> rebuilt;
    int totalTakes = 0;

    for (const auto& part : *parts)
    {
        const auto& interval = part["interval"];
        const auto& takes = part["takes"];

        if (! isIntegerInRange (interval, -24, 24) || ! isIntegerInRange (takes, 1, 2))
            return {};

        totalTakes += (int) takes;

        const auto& voice = part["voice"];
        juce::var partVoice;

        // An object must normalise, void leaves the part without a voice of its own, and any other
        // value, such as plain text, refuses the whole stack.
        if (isJsonObject (voice))
        {
            partVoice = normalisePartVoice (voice);

            if (partVoice.isVoid())
                return {};
        }
        else if (! voice.isVoid())
        {
            return {};
        }

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("interval", interval);
        entry->setProperty ("takes", takes);
        entry->setProperty ("voice", partVoice);
        rebuilt.add (juce::var (entry));
    }

    if (totalTakes > maxTotalTakes)
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("scale", scale);
    result->setProperty ("parts", rebuilt);
    result->setProperty ("width", width);
    return out;
}
} // namespace qorm
