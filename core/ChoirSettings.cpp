/*
 * Checks a choir object and rebuilds it member by member, so unknown members of the choir or its
 * voices are dropped. Required members are checked first, then each voice is rebuilt against a
 * shared set of model ids, and the optional members come last because the scale rule looks at the
 * rebuilt voices. One bad voice, scale or performance makes the whole choir void, while an
 * unrecognised preset or octaves value does not.
 */
#include "core/ChoirSettings.h"

#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"

#include <set>

namespace qorm
{
namespace
{
constexpr int minVoices = 2, maxVoices = 7;
constexpr int maxVoiceLength = 512;
constexpr int maxMicrophoneLength = 128;
constexpr juce::int64 maxSeed = 4294967295LL; // 2^32 - 1

// The voice entry, or void when any rule fails. The model id must not be in usedIds.
juce::var normaliseChoirVoice (const juce::var& value, std::set<int>& usedIds)
{
    const auto voice = readAsText (value["voice"]);
    const auto modelReference = normaliseModelReference (value["model_reference"]);
    const auto& transpose = value["transpose"];
    const auto& microphone = value["microphone"];

    if (voice.isEmpty() || voice.length() > maxVoiceLength || voice.containsAnyOf ("\r\n")
        || ! isJsonObject (modelReference) || ! isIntegerInRange (transpose, -24, 24))
        return {};

    // Void stands for no choice and is written back as such; an empty text is refused.
    if (! microphone.isVoid()
        && ! (microphone.isString() && microphone.toString().isNotEmpty()
              && microphone.toString().length() <= maxMicrophoneLength))
        return {};

    // insert reports false for an id that an earlier voice has taken. The id stays in the set even
    // if the interval below is refused, which does no harm because the caller then gives up the
    // whole choir.
    if (! usedIds.insert (readAsInt32 (modelReference["id"])).second)
        return {};

    auto* result = new juce::DynamicObject();
    // The var takes the reference-counted object at once, so the early return below frees it.
    juce::var out (result);
    result->setProperty ("voice", voice);
    result->setProperty ("model_reference", modelReference);
    result->setProperty ("transpose", transpose);
    result->setProperty ("microphone", microphone);

    // Present means present: an "interval" holding null is refused.
    if (hasMember (value, "interval"))
    {
        const auto& interval = value["interval"];

        if (! isIntegerInRange (interval, -24, 24))
            return {};

        result->setProperty ("interval", interval);
    }

    return out;
}

juce::var normalisePerformance (const juce::var& value)
{
    const auto& timing = value["timing_spread_ms"];
    const auto& pitch = value["pitch_spread_cents"];
    const auto& dynamics = value["dynamics_db"];

    // No defaults are filled in: each of the three values must pass its own range, and its number
    // type is kept as given.
    if (! isFiniteNumberInRange (timing, 0.0, 45.0) || ! isFiniteNumberInRange (pitch, 0.0, 35.0)
        || ! isFiniteNumberInRange (dynamics, 0.0, 3.0))
        return {};

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("timing_spread_ms", timing);
    result->setProperty ("pitch_spread_cents", pitch);
    result->setProperty ("dynamics_db", dynamics);
    return out;
}
} // namespace

juce::var normaliseChoirSettings (const juce::var& value)
{
    if (! isJsonObject (value))
        return {};

    const auto ensemble = readAsText (value["ensemble"]);
    const auto& width = value["width"];
    const auto& seed = value["seed"];
    // Null for anything but an array, which the check below must catch before it reads the size.
    const auto* voices = value["voices"].getArray();

    // A 64-bit integer width is refused on purpose: only 32-bit integers and doubles.
    if ((ensemble != "mixed" && ensemble != "men" && ensemble != "women")
        || ! ((width.isInt() || width.isDouble()) && isFiniteNumberInRange (width, 0.0, 1.0))
        || ! isIntegerInRange (seed, 0, maxSeed)
        || voices == nullptr || voices->size() < minVoices || voices->size() > maxVoices)
        return {};

    juce::Array<juce::var> rebuilt;
    std::set<int> usedIds;

    for (const auto& voice : *voices)
    {
        auto entry = normaliseChoirVoice (voice, usedIds);

        if (entry.isVoid())
            return {};

        rebuilt.add (entry);
    }

    auto* result = new juce::DynamicObject();
    juce::var out (result);
    result->setProperty ("ensemble", ensemble);
    result->setProperty ("width", width);
    result->setProperty ("seed", seed);
    result->setProperty ("voices", rebuilt);

    const auto& scale = value["scale"];

    // A missing scale and a JSON null both read as void here. An interval of 0 still passes
    // without a scale; an interval of 3 does not.
    if (scale.isVoid())
    {
        // Intervals need a key to be sung in.
        for (const auto& entry : rebuilt)
            if (readAsInt32 (entry["interval"]) != 0)
                return {};
    }
    else
    {
        if (! scale.isString() || ! isValidKeyAndMode (scale.toString()))
            return {};

        result->setProperty ("scale", scale);
    }

    const auto& performance = value["performance"];

    if (! performance.isVoid())
    {
        // A text or number here becomes void and refuses the choir, unlike a missing or null
        // performance, which is just left out.
        const auto rebuiltPerformance = isJsonObject (performance) ? normalisePerformance (performance) : juce::var();

        if (rebuiltPerformance.isVoid())
            return {};

        result->setProperty ("performance", rebuiltPerformance);
    }

    const auto preset = readAsText (value["preset"]);

    if (preset == "studio" || preset == "natural" || preset == "stadium" || preset == "custom")
        result->setProperty ("preset", preset);

    const auto octaves = readAsText (value["octaves"]);
    // Unlike preset, which is left out when unknown, octaves is present in every result: a missing
    // or unknown value becomes "auto".
    result->setProperty ("octaves", (octaves == "unison" || octaves == "spread" || octaves == "custom") ? octaves
                                                                                                          : juce::String ("auto"));
    return out;
}
} // namespace qorm
