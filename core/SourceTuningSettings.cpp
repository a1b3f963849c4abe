/*
 * Holds one tuning choice, moves it to and from JSON, and carries its key into the places where a
 * selection or job names a harmony key. The constructor replaces values that are out of range and
 * fromJson builds through it, so the other methods use the fields unchecked, for instance keyValue
 * as an index into noteNames. keyLabel decides whether anything is rewritten: when it is empty,
 * relabelVoice and applyHarmonyKey hand back their input.
 */
#include "core/SourceTuningSettings.h"

#include "core/JsonValues.h"

#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// A non-zero leading decimal integer: one optional sign, then digits up to the first
// other character.
bool leadingIntegerIsNonZero (const juce::String& word)
{
    auto p = word.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;

    // Looking for a non-zero digit avoids converting the number, so a long one cannot overflow.
    // "+007" passes at the 7; "-0" fails, and so does "+-3", because the second sign ends the
    // scan.
    for (; p.isDigit(); ++p)
        if (*p != '0')
            return true;

    return false;
}

// Signs may stand anywhere in the word, as in "3-5", since only the leading integer has to be
// non-zero. An empty word fails for want of a digit.
bool isIntervalWord (const juce::String& word)
{
    return word.containsOnly ("+-0123456789") && leadingIntegerIsNonZero (word);
}
} // namespace

SourceTuningSettings::SourceTuningSettings (float strength, int key, const juce::String& scale)
{
    // Infinity counts as unusable and gives 0, while a finite 1.5 is limited to 1.
    strengthValue = (! std::isfinite (strength) || strength < 0.0f) ? 0.0f : juce::jmin (strength, 1.0f);
    // The unsigned cast tests both bounds at once: -1 becomes a huge number and falls back to 0,
    // just as 12 does.
    keyValue = static_cast<unsigned int> (key) <= 11u ? key : 0;
    scaleValue = (scale == "maj" || scale == "min") ? scale : juce::String ("chromatic");
}

bool SourceTuningSettings::operator== (const SourceTuningSettings& other) const
{
    if (std::isnan (strengthValue) || std::isnan (other.strengthValue) || strengthValue != other.strengthValue)
        return false;

    // The strengths are known to be equal by now, so testing one covers both.
    if (strengthValue == 0.0f)
        return true;

    if (scaleValue != other.scaleValue)
        return false;

    return scaleValue == "chromatic" || keyValue == other.keyValue;
}

SourceTuningSettings SourceTuningSettings::fromJson (const juce::var& json)
{
    if (! json.isObject())
        return {};

    const auto scale = json.getProperty ("sourceTuningScale", "chromatic").toString();
    // Saturating, so a key beyond 32 bits reads out of range instead of wrapping.
    const auto key = readAsInt32 (json.getProperty ("sourceTuningKey", 0));
    const auto strength = static_cast<double> (json.getProperty ("sourceTuning", 0.0));
    // A stored strength of 1e39 narrows to infinity and ends as 0.
    return { detail::narrowedStrength (strength), key, scale };
}

void SourceTuningSettings::writeTo (const juce::var& object) const
{
    // Anything without a dynamic object is ignored. The object is shared, so the caller sees the
    // change despite the const reference.
    if (auto* obj = object.getDynamicObject())
        writeTo (*obj);
}

void SourceTuningSettings::writeTo (juce::DynamicObject& object) const
{
    object.setProperty ("sourceTuning", static_cast<double> (strengthValue));
    object.setProperty ("sourceTuningKey", keyValue);
    object.setProperty ("sourceTuningScale", scaleValue);
}

juce::String SourceTuningSettings::keyLabel() const
{
    if (strengthValue > 0.0f && scaleValue != "chromatic")
        return juce::String (noteNames[keyValue]) + scaleValue;

    return {};
}

// With the key label "F#min", "Alto - Tube - (Cmaj +3)" becomes "Alto - Tube - (F#min +3)". The
// text before the first " - (" and the interval word are copied as they stand, so the sign
// survives.
juce::String SourceTuningSettings::relabelVoice (const juce::String& voiceLabel) const
{
    const auto label = keyLabel();
    if (label.isEmpty())
        return voiceLabel;

    static const juce::String opener (" - (");
    const auto open = voiceLabel.indexOf (opener);
    if (open < 0 || ! voiceLabel.endsWithChar (')'))
        return voiceLabel;

    const auto innerStart = open + opener.length();
    const auto innerEnd = voiceLabel.length() - 1;
    if (innerEnd < innerStart)
        return voiceLabel;

    // Split at every single space, so two spaces in a row make an empty word.
    juce::StringArray words;
    words.addTokens (voiceLabel.substring (innerStart, innerEnd), " ", {});
    if (words.size() != 2)
        return voiceLabel;

    const auto& harmonyKey = words[0];
    if (! (harmonyKey.endsWith ("maj") || harmonyKey.endsWith ("min")) || ! isIntervalWord (words[1]))
        return voiceLabel;

    return voiceLabel.substring (0, open) + opener + label + " " + words[1] + ")";
}

juce::var SourceTuningSettings::applyHarmonyKey (const juce::var& settings) const
{
    const auto label = keyLabel();
    if (label.isEmpty() || ! isJsonObject (settings))
        return settings;

    // The changes below go to the copy, so the caller's settings keep their old key.
    auto copy = cloneJsonValue (settings);
    auto* obj = copy.getDynamicObject();
    if (obj == nullptr)
        return copy;

    for (auto* name : { "voice", "nativeVoice" })
        if (obj->hasProperty (name))
            obj->setProperty (name, relabelVoice (readAsText (obj->getProperty (name))));

    // A harmony stack takes the key even if it had no scale, whereas a choir and "harmony_key"
    // take it only where they already name one.
    if (auto* stack = obj->getProperty ("harmonyStack").getDynamicObject())
        stack->setProperty ("scale", label);

    if (auto* choir = obj->getProperty ("choir").getDynamicObject())
        if (readAsText (choir->getProperty ("scale")).isNotEmpty())
            choir->setProperty ("scale", label);

    if (readAsText (obj->getProperty ("harmony_key")).isNotEmpty())
        obj->setProperty ("harmony_key", label);

    // The operations must change along with the members above: jobSettingsFromServer rebuilds the
    // label, stack and choir from them, so another run would bring the old key back. The pointer
    // leads into the copy's own array, so no write-back is needed.
    if (auto* operations = obj->getProperty ("operations").getArray())
    {
        for (auto& element : *operations)
        {
            auto* op = element.getDynamicObject();
            if (op == nullptr)
                continue;

            const auto type = readAsText (op->getProperty ("type"));
            if (type == "harmony" || type == "harmony_stack"
                || (type == "choir" && readAsText (op->getProperty ("scale")).isNotEmpty()))
                op->setProperty ("scale", label);
        }
    }

    return copy;
}

// NaN fails both comparisons and passes through the cast as NaN, which the constructor also turns
// into 0.
float detail::narrowedStrength (double strength) noexcept
{
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    if (strength > largest)
        return std::numeric_limits<float>::infinity();
    if (strength < -largest)
        return -std::numeric_limits<float>::infinity();

    return static_cast<float> (strength);
}
} // namespace qorm
