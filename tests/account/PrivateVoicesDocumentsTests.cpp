/*
 * Checks the functions that turn a page's command into a voice change and a service reply into the
 * document the program keeps. Table tests compare results as one-line text, so the order of keys
 * counts, and a void result, written "null", means the input was refused. A second kind of test
 * damages valid input at random and feeds each accepted result back in, expecting it to come out
 * the same. The small text builders supply the common parts of commands, replies and expected
 * documents.
 */
#include "account/AccountTransactions.h"
#include "account/gui/PrivateVoiceDocuments.h"
#include "core/JsonValues.h"
#include "tests/account/PngDataUrl.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Groups of 8, 4, 4, 4 and 12 hexadecimal digits. The upper-case twin shows that the case of an id
// is accepted and kept, not folded.
constexpr const char* uuid = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* upperUuid = "0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B";

juce::String repeated (const char* piece, int times) { return juce::String::repeatedString (piece, times); }

// A page command {"change": {...}} of the action with the four common keys and these.
juce::var changeCommand (const char* action, std::initializer_list<std::pair<const char*, juce::var>> extra = {},
                         const juce::var& requestId = uuid)
{
    // A juce::var shares the object it holds, so the properties set below land in this same
    // change. An extra key that repeats a common one replaces its value.
    auto change = objectOf ({ { "model_id", 7 }, { "expected_revision", 3 }, { "request_id", requestId }, { "action", action } });
    for (const auto& [key, value] : extra)
        change.getDynamicObject()->setProperty (key, value);
    return objectOf ({ { "action", "privateVoiceChange" }, { "change", change } });
}

// The text is left without its closing brace, so a caller can append more keys before adding "}".
juce::String commonKeys (const char* action, const char* requestId = uuid)
{
    return juce::String (R"({"model_id": 7, "expected_revision": 3, "request_id": ")") + requestId + R"(", "action": ")" + action + "\"";
}

TEST (PrivateVoicesDocuments, AChangeIsBuiltOnlyWhenEveryRuleHolds)
{
    const auto photo = pngPhoto();
    // Limits are tried on both sides. "@example.c" has 10 characters, so 244 letters before it
    // make 254, which is accepted, and 245 make 255, which is refused. Minutes 1 and 120 pass,
    // while 0, 121 and 1.5 do not. The id with its dashes elsewhere still has 32 digits and four
    // dashes, so counting them would not be enough. Keys that an action does not use, such as a
    // photo on an archive, are dropped without refusing it.
    const struct
    {
        const char* name;
        juce::var command;
        juce::String expected;   // empty: refused
    } cases[] = {
        { "archive keeps only the four first keys",
          changeCommand ("archive", { { "photo", photo }, { "recipient", "a@b.c" }, { "share_id", uuid }, { "minutes", 5 } }),
          commonKeys ("archive") + "}" },
        { "upper-case request id passes unchanged", changeCommand ("restore", {}, upperUuid), commonKeys ("restore", upperUuid) + "}" },
        { "dashes elsewhere", changeCommand ("restore", {}, "0f8e2c1a3-b4d-4e5f-8a9b-0c1d2e3f4a5b"), {} },
        { "request id without dashes", changeCommand ("restore", {}, "0f8e2c1a3b4d4e5f8a9b0c1d2e3f4a5b"), {} },
        { "request id not hexadecimal", changeCommand ("restore", {}, "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5g"), {} },
        { "unknown action", changeCommand ("delete"), {} },
        { "share trims the recipient", changeCommand ("share", { { "recipient", "  ada@example.com \t" }, { "minutes", 120 } }),
          commonKeys ("share") + R"(, "recipient": "ada@example.com", "minutes": 120})" },
        { "recipient without @", changeCommand ("share", { { "recipient", "ada.example.com" }, { "minutes", 5 } }), {} },
        { "recipient with a space inside", changeCommand ("share", { { "recipient", "ada @example.com" }, { "minutes", 5 } }), {} },
        { "recipient of 255 characters", changeCommand ("share", { { "recipient", repeated ("a", 245) + "@example.c" }, { "minutes", 5 } }), {} },
        { "recipient of 254 characters", changeCommand ("share", { { "recipient", repeated ("a", 244) + "@example.c" }, { "minutes", 1 } }),
          commonKeys ("share") + R"(, "recipient": ")" + repeated ("a", 244) + R"(@example.c", "minutes": 1})" },
        { "minutes 121", changeCommand ("share", { { "recipient", "a@b.c" }, { "minutes", 121 } }), {} },
        { "minutes 1.5", changeCommand ("share", { { "recipient", "a@b.c" }, { "minutes", 1.5 } }), {} },
        { "minutes 0", changeCommand ("share", { { "recipient", "a@b.c" }, { "minutes", 0 } }), {} },
        { "revoke names its share", changeCommand ("revoke", { { "share_id", upperUuid } }),
          commonKeys ("revoke") + R"(, "share_id": ")" + upperUuid + "\"}" },
        { "revoke with a bad share id", changeCommand ("revoke", { { "share_id", "share-1" } }), {} },
        { "avatar restore without its avatar", changeCommand ("avatar_restore"), {} },
        { "avatar save of a picture", changeCommand ("avatar_save", { { "photo", photo } }),
          commonKeys ("avatar_save") + R"(, "photo": ")" + photo + "\"}" },
        { "avatar save of a picture that is no PNG", changeCommand ("avatar_save", { { "photo", "data:image/png;base64,AAAA" } }), {} },
        { "avatar remove", changeCommand ("avatar_remove", { { "photo", photo } }), commonKeys ("avatar_remove") + "}" },
    };
    // The expected text is parsed and written again, so its spacing does not matter. An empty one
    // stands for a refusal, which a void result writes as "null".
    for (const auto& c : cases)
        EXPECT_EQ (oneLine (buildPrivateVoiceChange (c.command)), c.expected.isEmpty() ? "null" : oneLine (json (c.expected))) << c.name;

    // The common keys, one at a time out of range or of the wrong kind.
    const std::pair<const char*, juce::var> badCommon[] = {
        { "model_id", 0 }, { "model_id", (juce::int64) 2147483648 }, { "model_id", 7.0 }, { "model_id", "7" },
        { "expected_revision", -1 }, { "expected_revision", 3.5 }, { "expected_revision", true }, { "request_id", juce::var() },
    };
    for (const auto& [key, value] : badCommon)
    {
        // A fresh archive each time, since that action needs no keys beyond the common four: the
        // one bad key is then the only possible cause of a refusal.
        auto command = changeCommand ("archive");
        // The subscript returns a var that shares the nested object, so this alters the command
        // itself.
        command["change"].getDynamicObject()->setProperty (key, value);
        EXPECT_TRUE (buildPrivateVoiceChange (command).isVoid()) << key << " " << oneLine (value);
    }
    // A change that is an array and a command that is void are refused like any bad value.
    EXPECT_TRUE (buildPrivateVoiceChange (json (R"({"change": [1]})")).isVoid());
    EXPECT_TRUE (buildPrivateVoiceChange ({}).isVoid());
}

// The members follow the status directly, so the text passed in must hold at least one member.
juce::String reply (const juce::String& members) { return R"({"status": "success", )" + members + "}"; }

// n entries of the text, as a JSON array.
juce::String entries (const char* entry, int n)
{
    // With n of 0 the list stays empty and the result is "[]".
    juce::StringArray list;
    for (int i = 0; i < n; ++i)
        list.add (entry);
    return "[" + list.joinIntoString (", ") + "]";
}

// The five lists in the order the parser writes them, whichever of them the reply held.
constexpr const char* emptyLists = R"("voices": [], "events": [], "avatars": [], "shares": [], "usage": [])";

// The default ending reflects that has_more is written as false when the reply does not mention
// it.
juce::String document (const juce::String& lists, const juce::String& rest = R"("has_more": false)")
{
    return "{" + lists + ", " + rest + "}";
}

TEST (PrivateVoicesDocuments, ARepliedDocumentKeepsWhatItsRulesAllowAndRefusesTheRest)
{
    const auto photo = pngPhoto();
    // Some faults refuse the whole reply: too many entries, an entry that is no object, a name of
    // 257 characters, a photo that is neither empty, null nor a PNG, or usage seconds of 0, 3600.5
    // or text. Others only cost the member itself, as with a revision of 2.5 or an owner that is a
    // list. A duration on a voice is not a key the parser knows, so even 0 there does no harm.
    const struct
    {
        const char* name;
        juce::String reply;
        juce::String expected;   // empty: refused
    } cases[] = {
        { "missing lists are empty", reply (R"("voices": [])"), document (emptyLists) },
        { "not success", R"({"status": "failed", "voices": []})", {} },
        { "no voices", R"({"status": "success", "events": []})", {} },
        { "100 voices", reply (R"("voices": )" + entries (R"({"model_id": 1})", 100)),
          document (R"("voices": )" + entries (R"({"model_id": 1})", 100) + R"(, "events": [], "avatars": [], "shares": [], "usage": [])") },
        { "101 voices", reply (R"("voices": )" + entries ("{}", 101)), {} },
        { "21 events", reply (R"("voices": [], "events": )" + entries ("{}", 21)), {} },
        { "51 shares", reply (R"("voices": [], "shares": )" + entries ("{}", 51)), {} },
        { "an entry that is no object", reply (R"("voices": [], "avatars": [3])"), {} },
        { "a name of 257 characters", reply (R"("voices": [{"name": ")" + repeated ("n", 257) + R"("}])"), {} },
        { "a name of 256 characters, a fractional revision and a list",
          reply (R"("voices": [{"model_id": 4, "name": ")" + repeated ("n", 256) + R"(", "revision": 2.5, "owner": ["x"], "owned": true}])"),
          document (R"("voices": [{"model_id": 4, "name": ")" + repeated ("n", 256) + R"(", "owned": true}], "events": [], "avatars": [], "shares": [], "usage": [])") },
        { "durations of voices are ignored", reply (R"("voices": [{"model_id": 4, "duration_seconds": 0}])"),
          document (R"("voices": [{"model_id": 4}], "events": [], "avatars": [], "shares": [], "usage": [])") },
        { "usage keeps four keys, in order", reply (R"("voices": [], "usage": [{"duration_seconds": 3600, "id": "u1", "name": "x", "actor": "me"}])"),
          document (R"("voices": [], "events": [], "avatars": [], "shares": [], "usage": [{"actor": "me", "id": "u1", "duration_seconds": 3600}])") },
        { "usage of 0 seconds", reply (R"("voices": [], "usage": [{"duration_seconds": 0}])"), {} },
        { "usage of 3600.5 seconds", reply (R"("voices": [], "usage": [{"duration_seconds": 3600.5}])"), {} },
        { "usage of text seconds", reply (R"("voices": [], "usage": [{"duration_seconds": "60"}])"), {} },
        { "a numeric photo", reply (R"("voices": [{"photo": 5}])"), {} },
        { "a photo that is no PNG", reply (R"("voices": [{"photo": "https://x.test/a.png"}])"), {} },
        { "an empty photo is kept, a null one left out", reply (R"("voices": [{"photo": ""}], "avatars": [{"id": "a", "photo": null}])"),
          document (R"("voices": [{"photo": ""}], "events": [], "avatars": [{"id": "a"}], "shares": [], "usage": [])") },
        { "events always get metadata", reply (R"("voices": [], "events": [{"action": "share"}, {"action": "archive", "metadata": {"after_owner": "b",
              "archived": true, "recipient": 3, "share_id": ")" + repeated ("s", 257) + R"(", "other": "x", "expires_at": "2027-01-01"}}])"),
          document (R"("voices": [], "events": [{"action": "share", "metadata": {}}, {"action": "archive",
              "metadata": {"expires_at": "2027-01-01", "archived": true, "after_owner": "b"}}], "avatars": [], "shares": [], "usage": [])") },
        { "top-level keys", reply (R"("voices": [], "has_more": 1, "next_before": 42, "next_model_id": "9", "usage_available": "yes",
              "next_usage_before": "Ab_-9")"),
          document (emptyLists, R"("next_before": 42, "has_more": true, "next_usage_before": "Ab_-9")") },
        { "cursors of the wrong form are left out", reply (R"("voices": [], "next_before": "42", "next_model_id": 1.5,
              "usage_available": false, "next_usage_before": "a+b")"),
          document (emptyLists, R"("has_more": false, "usage_available": false)") },
    };
    // Metadata is judged more leniently than a voice: a share_id of 257 characters or a numeric
    // recipient is left out and the event stays. The keys come out in the parser's order, so
    // expires_at precedes archived although the reply had it last. At the top level has_more of 1
    // becomes true, while a usage_available of "yes" or a next_before given as text disappears.
    for (const auto& c : cases)
        EXPECT_EQ (oneLine (parsePrivateVoices (json (c.reply))), c.expected.isEmpty() ? "null" : oneLine (json (c.expected))) << c.name;
}

//==============================================================================
// Outside input in every shape: each reply below is mutated at random in one to three
// places, and whatever comes back must be void or a document the same rules accept
// unchanged.
const juce::var replacements[] = {
    juce::var(), 0, -1, 7, 2147483648.0, 2.5, 3600.5, true, "", "text", "a@b.c", uuid, juce::String::repeatedString ("x", 257),
    "data:image/png;base64,AAAA", "2026-01-01T00:00:00Z", "=", juce::var (juce::Array<juce::var>()), json ("{}"), json ("[{}]"),
};

// Changes the tree in place. It first collects one setter for each member and element at every
// depth, then runs one to three of them picked at random. The root value itself is never replaced.
void mutate (juce::var& root, juce::Random& random)
{
    // Members and elements, each with the container that holds it.
    std::vector<std::function<void (const juce::var&)>> places;
    // The whole tree is walked before anything changes, because altering a container during the
    // walk would disturb the loop over it. The std::function lets the lambda call itself.
    std::function<void (const juce::var&)> collect = [&] (const juce::var& v)
    {
        if (auto* o = v.getDynamicObject())
            for (const auto& p : o->getProperties())
            {
                // The setter keeps its own var of the container, which shares the object and keeps
                // it alive. If an earlier change cut that container out of the tree, this one
                // still runs but no longer shows in the input.
                places.push_back ([v, name = p.name, &random] (const juce::var& value)
                                  {
                                      // One time in four the member is removed, so missing keys
                                      // are tried as well as wrong values. The value picked for
                                      // the call is then unused.
                                      if (random.nextInt (4) == 0)
                                          v.getDynamicObject()->removeProperty (name);
                                      else
                                          v.getDynamicObject()->setProperty (name, value);
                                  });
                collect (p.value);
            }
        else if (auto* a = v.getArray())
            for (int i = 0; i < a->size(); ++i)
            {
                // Elements are replaced and never removed, so an array keeps its length. The index
                // test matters because juce::Array::set appends when the index is past the end.
                places.push_back ([v, i] (const juce::var& value) { if (auto* arr = v.getArray(); arr != nullptr && i < arr->size()) arr->set (i, value); });
                collect (a->getReference (i));
            }
    };
    collect (root);
    // nextInt (3) gives 0 to 2, so n starts between 1 and 3, and the same place may be hit twice.
    // An inserted object or array is the very one held in the global table, but no setter points
    // inside it, since all were collected earlier; the table therefore stays unchanged for later
    // rounds.
    for (int n = 1 + random.nextInt (3); --n >= 0 && ! places.empty();)
        places[(size_t) random.nextInt ((int) places.size())] (replacements[random.nextInt ((int) std::size (replacements))]);
}

void mutateEach (const juce::String& text, const std::function<void (const juce::var&)>& check)
{
    // A fixed seed gives the same 1500 inputs on each run, so a failure can be repeated.
    juce::Random random (65);
    for (int round = 0; round < 1500; ++round)
    {
        // Parsed again for each round because mutate alters its input, and damage would otherwise
        // pile up.
        auto input = json (text);
        mutate (input, random);
        check (input);
    }
}

TEST (PrivateVoicesDocuments, MutatedRepliesAndChangesGiveVoidOrAValidDocument)
{
    const auto photo = pngPhoto();
    const auto voicesReply = R"({"status": "success", "voices": [{"model_id": 4, "name": "Alto", "revision": 2, "photo": ")" + photo
                           + R"(", "owned": true}], "events": [{"sequence": 1, "action": "share", "metadata": {"recipient": "a@b.c", "archived": false}}],
        "avatars": [{"avatar_id": ")" + uuid + R"(", "photo": ""}], "shares": [{"id": "s1", "active": true, "expires_at": "2027-01-01"}],
        "usage": [{"actor": "me", "id": "u", "duration_seconds": 12.5}], "has_more": true, "next_before": 3, "next_usage_before": "abc"})";
    // The undamaged reply has to be accepted, or the rounds below would mostly compare nothing.
    ASSERT_TRUE (isJsonObject (parsePrivateVoices (json (voicesReply))));
    int accepted = 0;
    mutateEach (voicesReply, [&] (const juce::var& input)
    {
        const auto document = parsePrivateVoices (input);
        if (document.isVoid())
            return;
        ++accepted;
        // The parsed document has no status, which a reply must have, so one is added. It goes
        // into a deep copy, because setting it on a shared object would also change the document
        // compared against.
        auto again = cloneJsonValue (document);
        again.getDynamicObject()->setProperty ("status", "success");
        EXPECT_EQ (oneLine (parsePrivateVoices (again)), oneLine (document)) << oneLine (input);
    });
    // Void results return early, so without this count the test would pass even if every reply
    // were refused.
    EXPECT_GT (accepted, 0) << "some mutations keep the reply acceptable";

    // A share has both a text and a number of its own besides the common keys, so more rules are
    // reached than with an archive. The first of the two closing braces ends the change, the
    // second the command.
    const auto shareChange = juce::String (R"({"change": )") + commonKeys ("share") + R"(, "recipient": "a@b.c", "minutes": 30}})";
    mutateEach (shareChange, [] (const juce::var& input)
    {
        const auto change = buildPrivateVoiceChange (input);
        if (! change.isVoid())
        {
            // A built change has the same form as the one in a command, so wrapping it again is
            // enough to check it.
            EXPECT_EQ (oneLine (buildPrivateVoiceChange (objectOf ({ { "change", change } }))), oneLine (change)) << oneLine (input);
        }
    });

    // The second item has an empty date and negative credits, so mutations also start from these
    // less usual values.
    const auto ledgerReply = R"({"status": "success", "items": [{"id": "t1", "date": "2026-03-04T05:06:07Z", "description": "Credit purchase",
        "provider": "stripe", "category": "payment", "credits": 500}, {"id": "t2", "date": "", "description": "Credit purchase",
        "provider": "apple", "category": "payment", "credits": -50}], "next_cursor": "c2"})";
    mutateEach (ledgerReply, [] (const juce::var& input)
    {
        const auto page = parseAccountTransactionsPage (input);
        if (page.isVoid())
            return;
        // The parsed page calls its cursor nextCursor while a reply calls it next_cursor, so the
        // reply is put together again by hand instead of being cloned whole.
        auto again = objectOf ({ { "status", "success" }, { "items", cloneJsonValue (page["items"]) }, { "next_cursor", page["nextCursor"] } });
        EXPECT_EQ (oneLine (parseAccountTransactionsPage (again)), oneLine (page)) << oneLine (input);
    });
}
} // namespace
