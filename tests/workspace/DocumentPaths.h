/*
 * Looks up values in a JSON document by a dotted path and checks a list of such paths against
 * expected JSON. expectKeys sends each row's path through valueAt and compares the result as
 * one-line text, so a test names just the keys it cares about.
 */
#pragma once

#include "tests/support/JsonFixtures.h"

#include "core/JsonValues.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qorm::test
{
// The value at a path of member names, array indices and "#<id>" for the array
// element with that "id"; none when a step is missing.
inline std::optional<juce::var> valueAt (const juce::var& document, const juce::String& path)
{
    // An empty path has no steps and gives the document itself.
    juce::var current = document;
    for (const auto& step : juce::StringArray::fromTokens (path, ".", ""))
    {
        if (auto* list = current.getArray())
        {
            const auto index = step.getIntValue();
            const juce::var* next = nullptr;
            if (step.startsWith ("#"))
            {
                // The search does not stop at the first match, so with duplicate ids the last
                // element wins.
                for (const auto& element : *list)
                    if (readAsText (element["id"]) == step.substring (1))
                        next = &element;
            }
            else if (step.containsOnly ("0123456789") && index < list->size())
            {
                next = &list->getReference (index);
            }
            if (next == nullptr)
                return std::nullopt;
            current = *next;
            continue;
        }
        if (! hasMember (current, step))
            return std::nullopt;
        current = current[juce::Identifier (step)];
    }
    return current;
}

struct Expect
{
    const char* path;
    const char* json;   // nullptr: the key is absent
};

inline void expectKeys (const juce::var& document, const std::vector<Expect>& expected)
{
    for (const auto& e : expected)
    {
        const auto value = valueAt (document, e.path);
        // The message is built only when the check fails, so value is dereferenced only when it
        // holds something.
        if (e.json == nullptr)
            EXPECT_FALSE (value.has_value()) << e.path << " = " << oneLine (*value);
        else if (! value.has_value())
            ADD_FAILURE() << e.path << " is absent";
        else
            EXPECT_EQ (oneLine (*value), oneLine (json (e.json))) << e.path;
    }
}
} // namespace qorm::test
