/*
 * Tests the two readers that judge a page's ready message: requiredCapabilitiesMet, which accepts
 * or refuses a list of needed features, and readPortraitRoots, which returns the usable portrait
 * addresses or an empty list. Tables pin the exact limits of each. A mutation test then feeds both
 * with thousands of damaged messages and checks that whatever they let through is well formed. Its
 * random generator has a fixed seed, so a failure comes back on the next run.
 */
#include "core/JsonValues.h"
#include "core/PortraitSources.h"
#include "tests/support/JsonFixtures.h"
#include "workspace/WorkspaceCapabilities.h"

#include <gtest/gtest.h>

#include <random>

namespace qorm
{
namespace
{
// Builds a list of identical entries, so the 32-entry case below also shows that repeating a name
// is allowed. The name goes through JSON::toString to be quoted and escaped.
juce::var entries (int count, const juce::String& name = "clone", int version = 1)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < count; ++i)
        list.add (test::json ("{\"name\": " + juce::JSON::toString (name) + ", \"version\": " + juce::String (version) + "}"));
    return list;
}

// One row: withCatalog is passed on as the second argument, and met is the expected verdict.
struct RequiredCase
{
    const char* what;
    juce::var required;
    bool withCatalog, met;
};

// A version is a minimum: clone 1 and clone 4 are met, clone 5 is not. Nothing required counts as
// met, but a value of the wrong kind does not, and a single failing entry fails the whole list.
TEST (CapabilitiesRequired, OneTableOfRequirements)
{
    const auto longName = juce::String::repeatedString ("a", 101);
    // Some rows aim at conversions: 1.0 parses as a double and is refused though it equals 1, and
    // 4294967297 is 2^32 + 1, which would read as 1 if cut to 32 bits.
    const RequiredCase cases[] = {
        { "absent", juce::var(), false, true },
        { "an empty list", juce::Array<juce::var>(), false, true },
        { "clone 4", test::json (R"([{"name": "clone", "version": 4}])"), false, true },
        { "clone 5", test::json (R"([{"name": "clone", "version": 5}])"), false, false },
        { "choir 1.0, a double", test::json (R"([{"name": "choir", "version": 1.0}])"), false, false },
        { "version as text", test::json (R"([{"name": "choir", "version": "1"}])"), false, false },
        { "version true", test::json (R"([{"name": "choir", "version": true}])"), false, false },
        { "version 0", test::json (R"([{"name": "choir", "version": 0}])"), false, false },
        { "a 64-bit version", test::json (R"([{"name": "choir", "version": 4294967297}])"), false, false },
        { "a 101-character name", entries (1, longName), false, false },
        { "modelDisplay 2 with a catalogue", test::json (R"([{"name": "modelDisplay", "version": 2}])"), true, true },
        { "modelDisplay 2 without one", test::json (R"([{"name": "modelDisplay", "version": 2}])"), false, false },
        { "modelDisplay 1 without one", test::json (R"([{"name": "modelDisplay", "version": 1}])"), false, false },
        { "an unknown name", test::json (R"([{"name": "teleport", "version": 1}])"), false, false },
        { "a name in another case", test::json (R"([{"name": "Clone", "version": 1}])"), false, false },
        { "a number as name", test::json (R"([{"name": 17, "version": 1}])"), false, false },
        { "an empty name", test::json (R"([{"name": "", "version": 1}])"), false, false },
        { "32 valid entries", entries (32), false, true },
        { "33 valid entries", entries (33), false, false },
        { "one bad entry among good ones", test::json (R"([{"name": "clone", "version": 4}, {"name": "group", "version": 2}, {"name": "choir", "version": 1}])"), false, false },
        { "an object, not a list", test::json (R"({"name": "clone", "version": 1})"), false, false },
        { "text", juce::var ("clone"), false, false },
        { "an entry that is a list", test::json (R"([["clone", 1]])"), false, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (requiredCapabilitiesMet (c.required, c.withCatalog), c.met) << c.what;

    // Every level of the document is met as published, and one more is not.
    const auto document = workspaceCapabilities (true);
    // The levels come from the document itself, so a raised level needs no change here. The
    // document and both checks use the catalogue setting true, as modelDisplay is not met without
    // it.
    for (const auto& property : document.getDynamicObject()->getProperties())
    {
        const auto name = property.name.toString();
        const int level = property.value;
        EXPECT_TRUE (requiredCapabilitiesMet (entries (1, name, level), true)) << name;
        EXPECT_FALSE (requiredCapabilitiesMet (entries (1, name, level + 1), true)) << name;
    }
}

//==============================================================================
juce::var mediaConfig (const juce::StringArray& roots)
{
    juce::Array<juce::var> list;
    for (const auto& root : roots)
        list.add (root);
    return test::objectWith ("portraitRoots", list);
}

// One bad root empties the result instead of being skipped. Valid roots keep their order, and a
// repeat is dropped in favour of its first place, so a, b, a gives a, b.
TEST (CapabilitiesPortraitRoots, TheListIsTakenOnlyAsAWhole)
{
    const juce::String a = "https://media.qorm.app/portraits/", b = "https://cdn.qorm.app/p/";
    // Both base addresses must be valid by themselves, or the rows expecting an empty result could
    // pass for the wrong reason.
    ASSERT_TRUE (isValidPortraitUrl (a) && isValidPortraitUrl (b));
    // Nine different roots, set0 to set8, so that dropping repeats cannot bring the list under the
    // limit. The list of eight leaves out set8.
    juce::StringArray nine;
    for (int i = 0; i < 9; ++i)
        nine.add ("https://media.qorm.app/set" + juce::String (i) + "/");
    auto eight = nine;
    eight.remove (8);
    // The prefix has 23 characters, so 23 + 2024 + 1 for the final slash makes 2048. The
    // 2049-character row puts one more x after the prefix and appends the rest from index 23.
    const auto longRoot = "https://media.qorm.app/" + juce::String::repeatedString ("x", 2048 - 24) + "/";
    ASSERT_EQ (longRoot.length(), 2048);

    // The rows with a query and with a dot-dot segment both end in a slash, so a check of the last
    // character alone would let them through.
    const struct
    {
        const char* what;
        juce::var config;
        juce::StringArray expected;
    } cases[] = {
        { "two roots, in order", mediaConfig ({ b, a }), { b, a } },
        { "the same root twice", mediaConfig ({ a, b, a }), { a, b } },
        { "eight roots", mediaConfig (eight), eight },
        { "nine roots", mediaConfig (nine), {} },
        { "one without its final slash", mediaConfig ({ a, "https://cdn.qorm.app/p" }), {} },
        { "one over http", mediaConfig ({ a, "http://cdn.qorm.app/p/" }), {} },
        { "one with a query", mediaConfig ({ "https://cdn.qorm.app/p?x=/" }), {} },
        { "one with a dot-dot segment", mediaConfig ({ "https://cdn.qorm.app/p/../" }), {} },
        { "2048 characters", mediaConfig ({ longRoot }), { longRoot } },
        { "2049 characters", mediaConfig ({ "https://media.qorm.app/x" + longRoot.substring (23) }), {} },
        { "an empty list", mediaConfig ({}), {} },
        { "an empty root", mediaConfig ({ "" }), {} },
        { "a number among the roots", test::json (R"({"portraitRoots": ["https://media.qorm.app/portraits/", 5]})"), {} },
        { "roots as text", test::json (R"({"portraitRoots": "https://media.qorm.app/portraits/"})"), {} },
        { "no roots", test::json (R"({"publicMediaBaseUrl": "https://media.qorm.app/"})"), {} },
        { "no media configuration", juce::var(), {} },
        { "a list for the configuration", test::json (R"([{"portraitRoots": ["https://media.qorm.app/portraits/"]}])"), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (readPortraitRoots (c.config), c.expected) << c.what;
}

//==============================================================================
// Ready messages as pages send them, then broken in every way a page or a fault
// could: values swapped for other kinds, members dropped, text changed byte by byte.
const char* const recordedReadyMessages[] = {
    R"({"version":1,"documentId":"doc-7f3a","presentationId":"p-1","editorReuse":true,
        "requiredCapabilities":[{"name":"clone","version":4},{"name":"choir_octaves","version":2},{"name":"modelDisplay","version":2}],
        "mediaConfig":{"portraitRoots":["https://media.qorm.app/portraits/","https://cdn.qorm.app/p/"],
                       "publicMediaBaseUrl":"https://media.qorm.app/","websiteMediaBaseUrl":"https://qorm.app/media/"}})",
    R"({"version":1,"documentId":"doc-1","mediaConfig":{"portraitRoots":["https://media.qorm.app/portraits/"]}})",
    R"({"version":1,"documentId":"doc-2","requiredCapabilities":[],"mediaConfig":{}})",
};

// Returns a damaged copy and leaves the input as it was, which matters because the same parsed
// message is used for every round. It works down recursively: a value may be replaced outright, a
// list or object may lose members, and a string may have one character changed.
juce::var mutated (const juce::var& value, std::mt19937& random)
{
    const juce::var replacements[] = { juce::var(), juce::var (1.5), juce::var (true), juce::var ("x"), juce::var (-1),
                                       juce::var ((juce::int64) 1 << 40), juce::Array<juce::var>(), test::json ("{}") };
    // Applies at every level, the root included, so the whole message can turn into a number, a
    // list or nothing.
    if (random() % 6 == 0)
        return replacements[random() % std::size (replacements)];

    if (auto* array = value.getArray())
    {
        juce::Array<juce::var> copy;
        for (const auto& element : *array)
            if (random() % 8 != 0)
                copy.add (mutated (element, random));
        // Repeats the first element at the end, which gives the portrait roots a duplicate to
        // fold.
        if (random() % 8 == 0 && ! copy.isEmpty())
        {
            const auto first = copy.getFirst();
            copy.add (first);
        }
        return copy;
    }
    if (auto* object = value.getDynamicObject())
    {
        auto copy = std::make_unique<juce::DynamicObject>();
        for (const auto& property : object->getProperties())
            if (random() % 8 != 0)
                copy->setProperty (property.name, mutated (property.value, random));
        // The var takes over the object as a counted reference, so the unique_ptr has to let go of
        // it.
        return juce::var (copy.release());
    }
    if (value.isString() && random() % 3 == 0)
    {
        auto text = value.toString();
        // An empty string has no position to draw, and a remainder by zero would be undefined.
        const auto at = text.isEmpty() ? 0 : (int) (random() % (unsigned) text.length());
        return text.replaceSection (at, 1, juce::String::charToString ((juce::juce_wchar) (random() % 128)));
    }
    return value;
}

// Being refused is a fine outcome for a damaged message. The test asks only that an accepted value
// keeps the promises its later users rely on.
TEST (CapabilitiesMutation, BrokenReadyMessagesNeverPassMalformedValues)
{
    // One generator runs through all three messages and their 9000 rounds, so an added or removed
    // draw changes every case after it.
    std::mt19937 random (40);
    for (const auto* recorded : recordedReadyMessages)
    {
        const auto message = test::json (recorded);
        // If a recorded message failed to parse, the rounds would damage an empty value and prove
        // little.
        ASSERT_TRUE (isJsonObject (message));
        for (int round = 0; round < 3000; ++round)
        {
            auto broken = mutated (message, random);
            // Half the rounds go through JSON text with one byte changed, as a damaged message would.
            if (round % 2 == 1)
            {
                auto text = juce::JSON::toString (broken, true);
                if (text.isNotEmpty())
                {
                    const auto at = (int) (random() % (unsigned) text.length());
                    // 32 + 0 to 94 gives the printable characters 32 to 126. The changed text may
                    // no longer be JSON; whatever the parser returns for it still goes to both
                    // readers.
                    text = text.replaceSection (at, 1, juce::String::charToString ((juce::juce_wchar) (32 + random() % 95)));
                }
                broken = parseJsonDocument (text);
            }

            // By now broken can be any kind of value, not just an object.
            const auto& required = memberValue (broken, "requiredCapabilities");
            for (const bool withCatalog : { false, true })
            {
                if (! requiredCapabilitiesMet (required, withCatalog))
                    continue;
                // Whatever passed is void or a short list of well-typed, offered entries.
                if (required.isVoid())
                    continue;
                // Null unless the value really is a list, so an accepted number, text or object
                // stops the test here.
                const auto* list = required.getArray();
                ASSERT_NE (list, nullptr) << juce::JSON::toString (broken, true);
                ASSERT_LE (list->size(), 32);
                // Built with the same catalogue setting as the check above, so an entry is
                // measured against what was on offer in that case.
                const auto document = workspaceCapabilities (withCatalog);
                for (const auto& entry : *list)
                {
                    const auto& name = memberValue (entry, "name");
                    const auto& version = memberValue (entry, "version");
                    ASSERT_TRUE (name.isString() && isInteger (version)) << juce::JSON::toString (entry, true);
                    // Compared as 64-bit values, so a replacement such as 2^40 is not narrowed
                    // into a small number that looks valid.
                    ASSERT_GE ((juce::int64) version, 1);
                    // A name that reads as void in the document converts to 0, which fails against
                    // a version of at least 1.
                    ASSERT_GE ((juce::int64) memberValue (document, name.toString()), (juce::int64) version);
                }
            }

            const auto roots = readPortraitRoots (memberValue (broken, "mediaConfig"));
            ASSERT_LE (roots.size(), 8);
            for (int i = 0; i < roots.size(); ++i)
            {
                ASSERT_TRUE (roots[i].endsWithChar ('/') && isValidPortraitUrl (roots[i])) << roots[i];
                // indexOf finds the first equal root, so any index other than i means the same
                // root stood earlier.
                ASSERT_EQ (roots.indexOf (roots[i]), i) << "no repeats";
            }
        }
    }
}
} // namespace
} // namespace qorm
