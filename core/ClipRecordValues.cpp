/*
 * Supplies the value handling for clip records: new ids, copies of JSON values, tolerant number
 * reading, capped newest-first lists and the writing of normalised choices. Objects and arrays
 * inside a var are shared by reference, so setMember changes what other holders of the same object
 * see, and copyJsonValue clones them to get an independent value.
 */
#include "core/ClipRecordValues.h"

#include "core/ChoirSettings.h"
#include "core/CleanupSettings.h"
#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"
#include "core/ReferenceVoice.h"
#include "platform/SecureRandom.h"

#include <cmath>
#include <limits>

namespace qorm::detail
{
juce::String newRecordIdentifier()
{
    juce::uint8 bytes[16] {};
    if (! platform::fillSecureRandom (bytes, sizeof (bytes)))
    {
        // Only when the system source fails: JUCE's own generator still gives an id
        // that is unique enough to match clips by.
        juce::Uuid uuid;
        std::memcpy (bytes, uuid.getRawData(), sizeof (bytes));
    }

    // Sets the version 4 and variant bits of a random UUID: 0xff becomes 0x4f in byte 6 and 0xbf
    // in byte 8. The text is 32 hex digits without separators.
    bytes[6] = static_cast<juce::uint8> ((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<juce::uint8> ((bytes[8] & 0x3f) | 0x80);
    return juce::String::toHexString (bytes, sizeof (bytes), 0);
}

juce::var copyJsonValue (const juce::var& value)
{
    if (value.isObject() || value.isArray())
        return cloneJsonValue (value);

    return value;
}

// A member that is present but null is returned as null; the fallback covers only a missing member
// or a non-object.
juce::var memberOr (const juce::var& object, const juce::Identifier& name, const juce::var& fallback)
{
    if (auto* obj = object.getDynamicObject())
        if (obj->hasProperty (name))
            return obj->getProperty (name);

    return fallback;
}

juce::int64 readAsInt64 (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64> (value);

    if (value.isDouble())
    {
        const auto d = std::trunc (static_cast<double> (value));
        // NaN fails both comparisons below and would reach the cast, which is undefined for it.
        if (std::isnan (d))
            return 0;

        // As a double this literal rounds up to 2^63, one past the largest int64, so >= catches
        // the first value the cast cannot hold.
        constexpr auto limit = 9223372036854775807.0;
        return d >= limit ? std::numeric_limits<juce::int64>::max()
             : d <= -limit ? std::numeric_limits<juce::int64>::min()
                           : static_cast<juce::int64> (d);
    }

    if (value.isBool())
        return static_cast<bool> (value) ? 1 : 0;

    if (value.isString())
    {
        auto p = value.toString().getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;

        juce::uint64 magnitude = 0;
        constexpr juce::uint64 cap = 9223372036854775808ull;
        // Testing against cap / 10 before multiplying keeps the product within 64 unsigned bits,
        // and a longer number stays at cap, which is 2^63. Reading ends at the first character
        // that is no digit: "12ab" gives 12 and "ab" gives 0.
        for (; *p >= '0' && *p <= '9'; ++p)
            magnitude = magnitude > cap / 10 ? cap : juce::jmin (cap, magnitude * 10 + static_cast<juce::uint64> (*p - '0'));

        // The magnitude 2^63 has no positive int64 to negate, so the minimum is returned directly.
        if (negative)
            return magnitude == cap ? std::numeric_limits<juce::int64>::min() : -static_cast<juce::int64> (magnitude);

        return static_cast<juce::int64> (juce::jmin (cap - 1, magnitude));
    }

    return 0;
}

int leadingInteger (const juce::var& value)
{
    return readAsInt32 (juce::var (readAsText (value)));
}

double numberFromText (const juce::var& value)
{
    if (isNumber (value))
        return static_cast<double> (value);

    return leadingDecimalNumber (readAsText (value));
}

void insertNewest (juce::Array<juce::var>& list, const juce::var& entry)
{
    list.insert (0, entry);
    while (list.size() > maxClipListEntries)
        list.removeLast();
}

// A refused choir or cleanup is written as void, not skipped, so an earlier value on the target
// does not survive.
void writeNormalisedChoices (juce::DynamicObject& target, const juce::var& selection)
{
    target.setProperty ("choir", normaliseChoirSettings (selection["choir"]));
    target.setProperty ("harmonyStack", normaliseHarmonyStackSettings (selection["harmonyStack"]));
    target.setProperty ("cleanup", normaliseCleanupSettings (selection["cleanup"]));
    writeSourceCleanupSelection (target, selection);
    writeQualitySelection (target, selection);
    target.setProperty ("clone", normaliseReferenceVoice (selection["clone"]));
    target.setProperty ("group", normaliseGroupSettings (selection["group"]));
}

void setMember (const juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    if (auto* obj = object.getDynamicObject())
        obj->setProperty (name, value);
}
} // namespace qorm::detail
