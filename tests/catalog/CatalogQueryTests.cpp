/*
 * Checks how a catalog query given as JSON is validated and normalised. One bad member voids the
 * whole query instead of being dropped or clamped, while missing members get defaults and unknown
 * ones are left out.
 */
#include "catalog/CatalogQuery.h"
#include "core/JsonValues.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
juce::String repeated (int count)
{
    return juce::String::repeatedString ("a", count);
}

TEST (CatalogQuery, AcceptsEachMemberUpToItsLimitAndIsVoidPastIt)
{
    // The limits are tried from both sides: page 1 to 1000000, pageSize 1 to 100, search up to 256
    // characters. A wrong type voids the query too, even in a single array element such as the 3
    // in mics.
    const struct { juce::String json; bool valid; } cases[] = {
        { R"({"page":1,"pageSize":1})", true },
        { R"({"page":1000000,"pageSize":100})", true },
        { R"({"page":0})", false },
        { R"({"page":1000001})", false },
        { R"({"pageSize":0})", false },
        { R"({"pageSize":101})", false },
        { R"({"page":2.5})", false },
        { R"({"page":"2"})", false },
        { "{\"search\":\"" + repeated (256) + "\"}", true },
        { "{\"search\":\"" + repeated (257) + "\"}", false },
        { R"({"search":7})", false },
        { R"({"featured":true,"favorites":false,"sort":"newest","modelName":"Alto"})", true },
        { R"({"featured":"yes"})", false },
        { R"({"tags":["pop","soul"],"mics":[]})", true },
        { R"({"tags":"pop"})", false },
        { R"({"mics":["sm7b",3]})", false },
        { R"([1,2])", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseCatalogQuery (juce::JSON::parse (c.json)).isVoid(), ! c.valid) << c.json.substring (0, 80);
    // Text in the style of a URL query is not an object and is void as well.
    EXPECT_TRUE (parseCatalogQuery ("page=1").isVoid());
}

TEST (CatalogQuery, FillsTheDefaultsAndKeepsOnlyTheKnownMembers)
{
    const auto empty = parseCatalogQuery (juce::JSON::parse ("{}"));
    // Filters have no default, so an absent one stays absent rather than false or empty.
    EXPECT_TRUE (jsonEquals (empty, juce::JSON::parse (R"({"page":1,"pageSize":24,"search":""})")));

    const auto full = parseCatalogQuery (juce::JSON::parse (
        R"({"tags":["pop"],"page":3,"injected":{"drop":"table"},"favorites":true,"search":"alto"})"));
    EXPECT_TRUE (jsonEquals (full, juce::JSON::parse (R"({"page":3,"pageSize":24,"search":"alto","favorites":true,"tags":["pop"]})")))
        << juce::JSON::toString (full, true);
}
} // namespace
} // namespace qorm
