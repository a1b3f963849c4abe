#pragma once

#include "core/ClipRecordValues.h"
#include "core/JsonValues.h"

namespace qorm
{
// Numbers of the page's requests, read as JUCE converts them; an absent member, an
// object and an array read the default.
inline juce::int64 int64Field (const juce::var& request, const juce::Identifier& key, juce::int64 whenMissing)
{
    const auto& value = memberValue (request, key);
    return value.isVoid() || value.isObject() ? whenMissing : detail::readAsInt64 (value);
}

inline double doubleField (const juce::var& request, const juce::Identifier& key, double whenMissing)
{
    const auto& value = memberValue (request, key);
    return value.isVoid() || value.isObject() ? whenMissing : readAsNumber (value);
}
} // namespace qorm
