#pragma once

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <string>

namespace qorm::test
{
// Any JSON value from its text (objects, arrays, numbers, text, null). Numbers keep
// the reader's kinds: 5 is an integer, 5.0 a double.
inline juce::var json (const char* text)
{
    return juce::JSON::fromString (text);
}

inline juce::var json (const juce::String& text)
{
    return juce::JSON::fromString (text);
}

// One-line JSON text, for readable comparisons: kinds (5 and 5.0) and member order
// show in it.
inline std::string oneLine (const juce::var& value)
{
    return juce::JSON::toString (value, true).toStdString();
}

// An object whose "key" holds the value (for values JSON text cannot carry, such as
// NaN or infinity).
inline juce::var objectWith (const char* key, const juce::var& value)
{
    auto* o = new juce::DynamicObject();
    juce::var result (o);
    o->setProperty (key, value);
    return result;
}

// An object holding the members in the given order (values JSON text cannot carry
// included).
inline juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    juce::var result (o);
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return result;
}

// The names of an object's members, in order; empty for any other value.
inline juce::StringArray memberNames (const juce::var& object)
{
    juce::StringArray names;
    if (auto* o = object.getDynamicObject())
        for (const auto& member : o->getProperties())
            names.add (member.name.toString());
    return names;
}

// A deep copy of the object with one member set (a void value is kept as null).
inline juce::var withMember (const juce::var& object, const char* key, const juce::var& value)
{
    auto copy = juce::JSON::parse (juce::JSON::toString (object));

    if (auto* o = copy.getDynamicObject())
        o->setProperty (key, value);

    return copy;
}

// A deep copy of the object without the member.
inline juce::var withoutMember (const juce::var& object, const char* key)
{
    auto copy = juce::JSON::parse (juce::JSON::toString (object));

    if (auto* o = copy.getDynamicObject())
        o->removeProperty (key);

    return copy;
}

// A table row for a normaliser: JSON input and the expected JSON result ("null" for
// a refusal).
struct NormaliserCase
{
    const char* input;
    const char* expected;
};

// Runs the normaliser on the row's input; checks the result and that the argument
// was left alone.
template <typename Normalise>
void expectNormalises (Normalise&& normalise, const NormaliserCase& c)
{
    SCOPED_TRACE (c.input);
    const auto input = json (c.input);
    const auto before = oneLine (input);
    EXPECT_EQ (oneLine (normalise (input)), oneLine (json (c.expected)));
    EXPECT_EQ (oneLine (input), before) << "the argument is left alone";
}
} // namespace qorm::test
