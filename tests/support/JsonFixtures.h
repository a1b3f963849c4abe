#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace qorm::test
{
// Any JSON value from its text (objects, arrays, numbers, text, null). Numbers keep
// the reader's kinds: 5 is an integer, 5.0 a double.
inline juce::var json (const char* text)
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
} // namespace qorm::test
