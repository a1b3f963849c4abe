#include "core/JsonValues.h"

#include "core/Utf8Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qorm
{
juce::var cloneJsonValue (const juce::var& value)
{
    // JSON::parse takes only an object or an array as the whole text.
    return juce::JSON::parse (juce::JSON::toString (value));
}

bool jsonEquals (const juce::var& a, const juce::var& b)
{
    return juce::JSON::toString (a) == juce::JSON::toString (b);
}

int jsonNestingDepth (const juce::String& text) noexcept
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;

    // Byte by byte: every character that matters is ASCII, and stepping by UTF-8
    // characters runs past the end of a text whose last lead byte claims more.
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = juce::jmax (deepest, ++depth);
        else if (c == ']' || c == '}')
            depth = juce::jmax (0, depth - 1);
    }

    return deepest;
}

juce::var parseJsonDocument (const juce::String& text)
{
    // JUCE's parser steps by UTF-8 characters too, so a broken sequence would be read
    // past its end: such a text is no JSON document.
    const auto* raw = reinterpret_cast<const uint8_t*> (text.toRawUTF8());
    if (! isWellFormedUtf8 (raw, text.getNumBytesAsUTF8()) || jsonNestingDepth (text) > maxJsonNesting)
        return {};
    return juce::JSON::parse (text);
}

namespace detail
{
static int saturateToInt32 (juce::int64 v) noexcept
{
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), v);
}

static int saturateToInt32 (double v) noexcept
{
    if (std::isnan (v))
        return 0;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                               (double) std::numeric_limits<int>::max(), std::trunc (v));
}

static bool isAsciiDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

// Leading white space and sign, then the digits; saturates rather than wrapping.
static int leadingDecimalInt32 (const juce::String& text) noexcept
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;

    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    juce::int64 magnitude = 0;
    constexpr juce::int64 cap = (juce::int64) std::numeric_limits<int>::max() + 1;

    while (isAsciiDigit (*p))
    {
        magnitude = std::min (cap, magnitude * 10 + (juce::int64) (p.getAndAdvance() - '0'));
    }

    return saturateToInt32 (negative ? -magnitude : magnitude);
}
} // namespace detail

bool isJsonObject (const juce::var& value) noexcept
{
    return value.getDynamicObject() != nullptr;
}

bool isInteger (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64();
}

bool isFloating (const juce::var& value) noexcept
{
    return value.isDouble();
}

bool isNumber (const juce::var& value) noexcept
{
    return isInteger (value) || isFloating (value);
}

bool isIntegerInRange (const juce::var& value, juce::int64 min, juce::int64 max) noexcept
{
    if (! isInteger (value))
        return false;

    const auto v = (juce::int64) value;
    return min <= v && v <= max;
}

bool isFiniteNumberInRange (const juce::var& value, double min, double max) noexcept
{
    if (! isNumber (value))
        return false;

    const auto v = (double) value;
    return std::isfinite (v) && min <= v && v <= max;
}

const juce::var& memberValue (const juce::var& object, const juce::Identifier& key) noexcept
{
    return object[key];
}

bool hasMember (const juce::var& object, const juce::Identifier& key) noexcept
{
    if (auto* o = object.getDynamicObject())
        return o->hasProperty (key);

    return false;
}

juce::String readAsText (const juce::var& value)
{
    if (value.isObject() || value.isBinaryData() || value.isMethod() || value.isUndefined())
        return {};

    return value.toString();
}

juce::StringArray textElements (const juce::var& array)
{
    juce::StringArray texts;
    if (const auto* elements = array.getArray())
        for (const auto& element : *elements)
            if (element.isString())
                texts.add (element.toString());
    return texts;
}

double readAsNumber (const juce::var& value) noexcept
{
    if (isNumber (value))
        return (double) value;

    if (value.isBool())
        return (bool) value ? 1.0 : 0.0;

    if (value.isString())
        return leadingDecimalNumber (value.toString());

    return 0.0;
}

int readAsInt32 (const juce::var& value, int whenMissing) noexcept
{
    if (value.isVoid())
        return whenMissing;

    if (value.isInt())
        return (int) value;

    if (value.isInt64())
        return detail::saturateToInt32 ((juce::int64) value);

    if (value.isDouble())
        return detail::saturateToInt32 ((double) value);

    if (value.isBool())
        return (bool) value ? 1 : 0;

    if (value.isString())
        return detail::leadingDecimalInt32 (value.toString());

    return 0;
}

double readAsDouble (const juce::var& value, double whenMissing) noexcept
{
    return value.isVoid() ? whenMissing : readAsNumber (value);
}

double leadingDecimalNumber (const juce::String& text) noexcept
{
    // The longest leading span that reads as a decimal number goes to from_chars:
    // no locale, no hex or "inf" spellings, and overflow is reported rather than wrapped.
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;

    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    const auto* start = p.getAddress();
    bool anyDigit = false;

    auto skipDigits = [&anyDigit] (juce::String::CharPointerType& q)
    {
        while (detail::isAsciiDigit (*q))
        {
            anyDigit = true;
            ++q;
        }
    };

    skipDigits (p);

    if (*p == '.')
    {
        ++p;
        skipDigits (p);
    }

    if (! anyDigit)
        return 0.0;

    if (*p == 'e' || *p == 'E')
    {
        auto q = p + 1;

        if (*q == '-' || *q == '+')
            ++q;

        if (detail::isAsciiDigit (*q))
        {
            skipDigits (q);
            p = q;
        }
    }

    double result = 0.0;
    const auto parsed = std::from_chars (start, p.getAddress(), result);

    if (parsed.ec == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: a negative exponent, or no exponent and
        // no non-zero whole digit, means too small.
        const auto* end = p.getAddress();
        const auto* e = std::find_if (start, end, [] (char c) { return c == 'e' || c == 'E'; });
        const auto* point = std::find (start, e, '.');
        const bool tiny = e != end ? e[1] == '-'
                                   : std::all_of (start, point, [] (char c) { return c == '0'; });
        result = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    else if (parsed.ec != std::errc())
    {
        return 0.0;
    }

    return negative ? -result : result;
}

bool looseEquals (const juce::var& value, const juce::var& constant) noexcept
{
    // juce::var equality is asymmetric (a void on the left equals any void, an int on
    // the left converts void to 0); the value's side decides, and void never matches.
    if (value.isVoid() || value.isUndefined() || constant.isVoid() || constant.isUndefined())
        return false;

    return value.equals (constant);
}

juce::var makeJsonObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    return juce::var (object.release());
}
} // namespace qorm
