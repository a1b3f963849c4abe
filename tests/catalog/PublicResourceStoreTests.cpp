/*
 * Tests which public documents may be stored, and that stored values are cut off from the
 * caller's. storePublicResource checks the key, shape and size, then puts a copy with its arrival
 * time into a given object. PublicResourceStore wraps this with the current time and hands out
 * snapshots that are copies as well.
 */
#include "catalog/PublicResourceStore.h"
#include "core/JsonValues.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// A "discover" value whose one-line JSON text is exactly the given size.
juce::var documentOfBytes (int bytes)
{
    // The empty frame is measured with JUCE's own writer, because its spacing counts towards the
    // size. The padding fills the rest, so bytes must be no less than the frame's length.
    const auto frame = juce::JSON::toString (juce::JSON::parse (R"({"text":""})"), true);
    return juce::JSON::parse (R"({"text":")" + juce::String::repeatedString ("x", bytes - frame.length()) + "\"}");
}

TEST (PublicResourceStore, StoresOnlyTheKnownDocumentsInTheirShapeAndSize)
{
    // Keys match exactly, including case, so "Library" is refused. A library needs an object under
    // document, and choir-models an array under models. The two large documents sit on the size
    // limit and one byte above it, so the limit itself is still allowed.
    const struct { const char* key; juce::var value; bool stored; } cases[] = {
        { "library", juce::JSON::parse (R"({"document":{"sections":[]}})"), true },
        { "library", juce::JSON::parse (R"({"document":[1]})"), false },
        { "library", juce::JSON::parse (R"({})"), false },
        { "choir-models", juce::JSON::parse (R"({"models":[]})"), true },
        { "choir-models", juce::JSON::parse (R"({"models":{}})"), false },
        { "choir-models", juce::JSON::parse (R"({})"), false },
        { "capabilities", juce::JSON::parse (R"({})"), true },
        { "discover", juce::JSON::parse (R"([{}])"), false },
        { "discover", juce::var ("text"), false },
        { "discover", documentOfBytes (maxPublicResourceBytes), true },
        { "discover", documentOfBytes (maxPublicResourceBytes + 1), false },
        { "settings", juce::JSON::parse (R"({})"), false },
        { "Library", juce::JSON::parse (R"({"document":{}})"), false },
    };
    for (const auto& c : cases)
    {
        juce::var resources (new juce::DynamicObject());
        EXPECT_EQ (storePublicResource (resources, c.key, c.value, 5), c.stored) << c.key;
        // A refused value must leave no trace, not even an empty entry under its key.
        EXPECT_EQ (resources.getDynamicObject()->hasProperty (c.key), c.stored) << c.key;
    }
}

TEST (PublicResourceStore, KeepsACopyWithItsArrivalTimeAndTheLatestWins)
{
    juce::var resources (new juce::DynamicObject());
    auto value = juce::JSON::parse (R"({"document":{"title":"first"}})");
    ASSERT_TRUE (storePublicResource (resources, "library", value, 1000));
    // A juce::var shares its object when copied, so this edit would show in the store if only the
    // var had been kept. A deep copy is needed.
    value["document"].getDynamicObject()->setProperty ("title", "changed by the page");
    EXPECT_EQ (resources["library"]["value"]["document"]["title"].toString(), "first");
    EXPECT_EQ ((juce::int64) resources["library"]["receivedAt"], 1000);

    ASSERT_TRUE (storePublicResource (resources, "library", juce::JSON::parse (R"({"document":{"title":"second"}})"), 2000));
    EXPECT_TRUE (jsonEquals (resources, juce::JSON::parse (R"({"library":{"value":{"document":{"title":"second"}},"receivedAt":2000}})")));
    // The key is known but the document is a number, so the call is refused and the entry from
    // 2000 stays whole.
    EXPECT_FALSE (storePublicResource (resources, "library", juce::JSON::parse (R"({"document":7})"), 3000));
    EXPECT_EQ ((juce::int64) resources["library"]["receivedAt"], 2000) << "a refused value keeps the earlier entry";

    // A void var has no object to write into, so the call reports false.
    juce::var notAnObject;
    EXPECT_FALSE (storePublicResource (notAnObject, "capabilities", juce::JSON::parse ("{}"), 1));
}

TEST (PublicResourceStore, ReadersGetCopiesStampedWithTheCurrentTime)
{
    PublicResourceStore store;
    const auto before = juce::Time::currentTimeMillis();
    ASSERT_TRUE (store.store ("capabilities", juce::JSON::parse (R"({"clone":true})")));
    auto first = store.snapshot();
    // Not a strict comparison, because both clock readings can fall in the same millisecond.
    EXPECT_GE ((juce::int64) first["capabilities"]["receivedAt"], before);
    first["capabilities"]["value"].getDynamicObject()->setProperty ("clone", false);
    EXPECT_TRUE ((bool) store.snapshot()["capabilities"]["value"]["clone"]);
}
} // namespace
} // namespace qorm
