#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The signed-in account's personal voice models as the library last loaded them,
// and the account they belong to.
struct PersonalModelsCache
{
    juce::var models { juce::Array<juce::var>() };
    bool loading = false;
    juce::String error;
    juce::String owner;
};
} // namespace qorm
