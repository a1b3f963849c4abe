#include "core/JsonValues.h"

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
} // namespace qorm
