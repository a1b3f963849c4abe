/*
 * Reads the text with one cursor moving left to right over digit groups of fixed width, then adds
 * the time and offset to a day count. A failed group gives -1 and the later groups of its run are
 * skipped, so one test at the end of the run catches any failure.
 */
#include "core/IsoTime.h"

namespace qorm
{
namespace
{
using Cursor = juce::String::CharPointerType;

// Exactly `count` decimal digits, then an optional separator; -1 when they are missing.
int fixedDigits (Cursor& t, int count, juce::juce_wchar separator = 0) noexcept
{
    int n = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto c = *t;

        if (c < '0' || c > '9')
            return -1;

        n = n * 10 + (int) (c - '0');
        ++t;
    }

    // A missing separator is no error, which lets the compact form through.
    if (separator != 0 && *t == separator)
        ++t;

    return n;
}

// Days since 1970-01-01 of a proleptic Gregorian date; months outside 1 to 12 and
// days past the month's end roll over, as calendar arithmetic does.
juce::int64 daysFromCivil (juce::int64 year, juce::int64 month, juce::int64 day) noexcept
{
    // Month overflow moves into the year: month 13 becomes month 1 of the next year, and month 0
    // becomes month 12 of the year before.
    const auto monthIndex = month - 1;
    year += monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
    month = ((monthIndex % 12) + 12) % 12 + 1;

    // Years are counted from March, so a leap day falls at the year's end.
    year -= month <= 2 ? 1 : 0;
    const auto era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = year - era * 400;
    // April has index 1, giving (153 + 2) / 5 = 31 days before it.
    const auto dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const auto dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + (day - 1);
}
} // namespace

juce::int64 parseIso8601Millis (const juce::String& text) noexcept
{
    auto t = text.getCharPointer();

    const auto year = fixedDigits (t, 4, '-');
    const auto month = year < 0 ? -1 : fixedDigits (t, 2, '-');
    const auto day = month < 0 ? -1 : fixedDigits (t, 2);

    if (day < 0)
        return 0;

    juce::int64 millis = 0;

    if (*t == 'T')
    {
        ++t;
        const auto hours = fixedDigits (t, 2, ':');
        const auto minutes = hours < 0 ? -1 : fixedDigits (t, 2, ':');
        const auto seconds = minutes < 0 ? -1 : fixedDigits (t, 2);

        if (seconds < 0)
            return 0;

        millis = ((juce::int64) hours * 3600 + minutes * 60 + seconds) * 1000;

        if (*t == '.' || *t == ',')
        {
            ++t;

            if (*t < '0' || *t > '9')
                return 0;

            // ".25" gives 200 + 50 = 250; after three digits scale is 0 and more digits add
            // nothing.
            int fraction = 0, scale = 100;

            for (; *t >= '0' && *t <= '9'; ++t)
            {
                fraction += (int) (*t - '0') * scale;
                scale /= 10;
            }

            millis += fraction;
        }
    }

    const auto next = t.getAndAdvance();

    if (next == '+' || next == '-')
    {
        const auto offsetHours = fixedDigits (t, 2, ':');
        const auto offsetMinutes = offsetHours < 0 ? -1 : fixedDigits (t, 2);

        if (offsetMinutes < 0 || ! t.isEmpty())
            return 0;

        const auto offset = ((juce::int64) offsetHours * 60 + offsetMinutes) * 60 * 1000;
        // A plus offset is ahead of UTC, so it is subtracted: 12:00+02:00 is 10:00 UTC.
        millis += next == '-' ? offset : -offset;
    }
    else if (next == 'Z')
    {
        if (! t.isEmpty())
            return 0;
    }
    else if (next != 0)
    {
        return 0;
    }

    return daysFromCivil (year, month, day) * 86400000LL + millis;
}
} // namespace qorm
