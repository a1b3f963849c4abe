#include "core/JsonValues.h"

#include <gtest/gtest.h>

using namespace qorm;

TEST (JsonValues, CloneCopiesObjectsAndArraysOnly)
{
    auto original = juce::JSON::parse (R"({"a": [1, {"b": "x"}], "n": 2.5})");
    auto copy = cloneJsonValue (original);
    ASSERT_TRUE (jsonEquals (original, copy));

    copy["a"][1].getDynamicObject()->setProperty ("b", "changed");
    EXPECT_EQ (original["a"][1]["b"].toString(), "x") << "the copy shares nothing";

    for (auto scalar : { juce::var ("text"), juce::var (3), juce::var (true), juce::var() })
        EXPECT_TRUE (cloneJsonValue (scalar).isVoid());
}

TEST (JsonValues, EqualityCountsMemberOrder)
{
    EXPECT_TRUE (jsonEquals (juce::JSON::parse (R"({"a":1,"b":2})"), juce::JSON::parse (R"({"a":1,"b":2})")));
    EXPECT_FALSE (jsonEquals (juce::JSON::parse (R"({"a":1,"b":2})"), juce::JSON::parse (R"({"b":2,"a":1})")));
    // Equality is of the written text: an integer and a double of one value differ.
    EXPECT_FALSE (jsonEquals (juce::var (1), juce::var (1.0)));
}
