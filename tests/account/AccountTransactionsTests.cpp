#include "account/AccountTransactions.h"
#include "core/JsonValues.h"
#include "tests/account/AccountDocumentsFixture.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr const char* transactionsPath = StandInVoicesAndPayments::transactionsPath;
constexpr const char* couldNotLoad = "Could not load your transactions. Try again.";

// Lays the given members over a valid payment, so a case writes only what it changes: item
// (R"("credits": 10.5)") is valid in all but its credits. The member called note is extra, and the
// parser has to leave it out.
juce::String item (const juce::String& overrides = {})
{
    auto base = json (R"({"id": "t1", "date": "2026-03-04T05:06:07Z", "description": "Credit purchase", "provider": "stripe",
                          "category": "payment", "credits": 500, "note": "dropped"})");
    if (const auto changes = json ("{" + overrides + "}"); isJsonObject (changes))
        for (const auto& member : changes.getDynamicObject()->getProperties())
            base.getDynamicObject()->setProperty (member.name, member.value);
    return juce::JSON::toString (base, true);
}

// The entries are identical, ids included, so a page accepted from here also shows that repeated
// ids are no reason to refuse it.
juce::String items (int n, const juce::String& entry = item())
{
    juce::StringArray list;
    for (int i = 0; i < n; ++i)
        list.add (entry);
    return "[" + list.joinIntoString (", ") + "]";
}

// The cursor is inserted as raw JSON, so callers bring their own quotes: "\"p2\"" gives the text
// p2, and the default gives empty text.
juce::String ledgerReply (const juce::String& itemList, const juce::String& nextCursor = "\"\"")
{
    return R"({"status": "success", "items": )" + itemList + R"(, "next_cursor": )" + nextCursor + "}";
}

// What remains of item() after parsing: the same members without note.
constexpr const char* keptItem = R"({"id": "t1", "date": "2026-03-04T05:06:07Z", "description": "Credit purchase", "provider": "stripe",
                                     "category": "payment", "credits": 500})";

TEST (AccountTransactionsPage, OnlyAWholePageOfValidPaymentsIsAccepted)
{
    // One bad item refuses the page as a whole; it is not skipped. Twenty items are the most a
    // page may have, and a missing next cursor reads as empty. Credits must be a whole number
    // within 32 bits, so 10.0 becomes 10, while 10.5 and 2147483648, one past the largest, are
    // refused. An empty date is kept as it is, but a date that is given must be a time after the
    // start of 1970. Category and description must match exactly, down to the trailing space.
    const struct
    {
        const char* name;
        juce::String reply;
        juce::String expected;   // empty: refused
    } cases[] = {
        { "20 items", ledgerReply (items (20), "\"c-2_X\""), R"({"items": )" + items (20, keptItem) + R"(, "nextCursor": "c-2_X"})" },
        { "21 items", ledgerReply (items (21)), {} },
        { "no next cursor", R"({"status": "success", "items": []})", R"({"items": [], "nextCursor": ""})" },
        { "not success", R"({"status": "ok", "items": []})", {} },
        { "no items", R"({"status": "success"})", {} },
        { "an empty date, -50 credits and 10.0 credits",
          ledgerReply ("[" + item (R"("date": "", "credits": -50)") + ", " + item (R"("credits": 10.0, "provider": "qorm")") + "]"),
          R"({"items": [{"id": "t1", "date": "", "description": "Credit purchase", "provider": "stripe", "category": "payment", "credits": -50},
              {"id": "t1", "date": "2026-03-04T05:06:07Z", "description": "Credit purchase", "provider": "qorm", "category": "payment",
               "credits": 10}], "nextCursor": ""})" },
        { "another category", ledgerReply ("[" + item (R"("category": "refund")") + "]"), {} },
        { "another description", ledgerReply ("[" + item (R"("description": "Credit purchase ")") + "]"), {} },
        { "an unknown provider", ledgerReply ("[" + item (R"("provider": "paypal")") + "]"), {} },
        { "10.5 credits", ledgerReply ("[" + item (R"("credits": 10.5)") + "]"), {} },
        { "credits as text", ledgerReply ("[" + item (R"("credits": "10")") + "]"), {} },
        { "credits past 32 bits", ledgerReply ("[" + item (R"("credits": 2147483648)") + "]"), {} },
        { "a date that is no time", ledgerReply ("[" + item (R"("date": "yesterday")") + "]"), {} },
        { "the start of 1970", ledgerReply ("[" + item (R"("date": "1970-01-01T00:00:00Z")") + "]"), {} },
        { "an empty id", ledgerReply ("[" + item (R"("id": "")") + "]"), {} },
        { "an item that is no object", ledgerReply ("[1]"), {} },
        { "a cursor with =", ledgerReply ("[]", "\"abc=\""), {} },
        { "a cursor of 2049 characters", ledgerReply ("[]", "\"" + juce::String::repeatedString ("c", 2049) + "\""), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (oneLine (parseAccountTransactionsPage (json (c.reply))), c.expected.isEmpty() ? "null" : oneLine (json (c.expected))) << c.name;
}

// Adds the transactions calls to the shared fixture. The view is taken from the full workspace
// state, which can send requests of its own, such as the profile read, so these tests count only
// requests to transactionsPath.
struct LedgerFixture : AccountDocumentsFixture
{
    const AccountTransactionsState& state() { return processor().getAccountTransactions(); }
    juce::var pageView() { return editor().buildWorkspaceState()["accountTransactions"]; }

    // True when the call sent a request (and it has been answered).
    bool ask (const juce::String& cursor, bool refresh = false, const juce::String& filter = "payments")
    {
        // Sent requests pile up over a test, so only the difference between the two counts tells
        // whether this call sent one.
        const auto before = sent (transactionsPath).size();
        editor().requestAccountTransactions (filter, cursor, refresh);
        // EXPECT is needed here because a fatal ASSERT can only be used in a function that returns
        // void.
        EXPECT_TRUE (settled());
        return sent (transactionsPath).size() > before;
    }
};

TEST (AccountTransactionsRequests, OnlyThePaymentsFilterAndAValidCursorAreAsked)
{
    LedgerFixture f;
    const auto token = f.token();
    const auto longCursor = juce::String::repeatedString ("c", 2048);
    // The rows share one fixture and run in order. The last row still sends although the first
    // page is held by then, because its cursor names another page. A first page is asked for
    // without a cursor member, not with an empty one.
    const struct
    {
        const char* name;
        juce::String filter, cursor;
        juce::String body;   // empty: nothing may be sent
    } cases[] = {
        { "the first page", "payments", "", R"({"access_token": ")" + token + R"(", "filter": "payments"})" },
        { "the live filter", "live", "", {} },
        { "a cursor with =", "payments", "abc=", {} },
        { "a cursor of 2049 characters", "payments", longCursor + "c", {} },
        { "a cursor of 2048 characters", "payments", longCursor,
          R"({"access_token": ")" + token + R"(", "filter": "payments", "cursor": ")" + longCursor + "\"}" },
    };
    for (const auto& c : cases)
    {
        // A refused filter or cursor is recognised by the unchanged request count, so a row with
        // an empty body needs no further check.
        EXPECT_EQ (f.ask (c.cursor, false, c.filter), c.body.isNotEmpty()) << c.name;
        if (c.body.isNotEmpty())
        {
            EXPECT_EQ (oneLine (json (juce::String (f.sent (transactionsPath).back().body))), oneLine (json (c.body))) << c.name;
        }
    }
    EXPECT_TRUE (f.voices.violations().empty());
}

TEST (AccountTransactionsRequests, AHeldPageLoadsAgainOnlyOnRefresh)
{
    LedgerFixture f;
    // The first page has two items and later three, so the item count tells which version is on
    // show.
    f.voices.setLedgerPage ("", ledgerReply (items (2), "\"p2\"").toStdString());
    ASSERT_TRUE (f.ask (""));
    EXPECT_EQ (f.pageView()["items"].size(), 2);
    EXPECT_FALSE (f.ask ("")) << "the held page is not fetched again";

    f.voices.setLedgerPage ("", ledgerReply (items (3)).toStdString());
    f.voices.holdReplies (true);
    f.editor().requestAccountTransactions ("payments", "", true);
    // The refresh must have reached the service before the second one is made, otherwise the test
    // would not show what happens while one is in flight.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sent (transactionsPath).size() == 2; }));
    f.editor().requestAccountTransactions ("payments", "", true);
    const auto loading = f.pageView();
    EXPECT_TRUE ((bool) loading["loaded"]);
    EXPECT_TRUE ((bool) loading["busy"]);
    EXPECT_EQ (loading["items"].size(), 2) << "the held items show while the new ones load";

    // Both calls are needed: the first lets later replies through, and the second frees the one
    // already held back.
    f.voices.holdReplies (false);
    f.service.http().releaseStalls();
    ASSERT_TRUE (f.settled());
    EXPECT_EQ (f.sent (transactionsPath).size(), 2u) << "a refresh while busy does nothing";
    EXPECT_EQ (memberNames (f.pageView()).joinIntoString (","), "items,nextCursor,loaded,busy,filter,cursor,message,preview,source");
    EXPECT_EQ (f.pageView()["items"].size(), 3);

    // Another page is not the held one: nothing shows until it arrives.
    f.editor().requestAccountTransactions ("payments", "p2", false);
    // This is read before any message is pumped, so the reply cannot have arrived yet. Showing the
    // old items here would put them under the wrong cursor.
    EXPECT_FALSE ((bool) f.pageView()["loaded"]);
    ASSERT_TRUE (f.settled());
    EXPECT_TRUE ((bool) f.pageView()["loaded"]);
    EXPECT_EQ (f.pageView()["items"].size(), 0);
}

TEST (AccountTransactionsRequests, ANewCursorSupersedesThePageInFlight)
{
    LedgerFixture f;
    // The delay of a minute keeps this reply outstanding until releaseStalls lets it go, after the
    // second page has been shown.
    f.service.http().enqueue ("POST", transactionsPath, Reply::json (200, ledgerReply (items (1), "\"p2\"").toStdString()).withDelay (60000));
    f.voices.setLedgerPage ("p2", ledgerReply (items (4)).toStdString());

    f.editor().requestAccountTransactions ("payments", "", false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sent (transactionsPath).size() == 1; }));
    f.editor().requestAccountTransactions ("payments", "p2", false);
    // Unlike a refresh of the same page, which does nothing while busy, a new cursor goes out at
    // once.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sent (transactionsPath).size() == 2; })) << "sent without waiting";
    ASSERT_TRUE (f.settled());
    EXPECT_EQ (f.pageView()["items"].size(), 4);

    f.service.http().releaseStalls();
    // An ignored reply leaves no sign to wait for, so it gets a fixed time to do harm. If it were
    // applied, the view would fall from four items to one.
    pumpMessagesFor (500);
    const auto view = f.pageView();
    EXPECT_EQ (view["items"].size(), 4) << "the first page's late reply is ignored";
    EXPECT_EQ (view["cursor"].toString(), "p2");
}

TEST (AccountTransactionsRequests, AFailedPageKeepsTheHeldOneAndSaysWhy)
{
    LedgerFixture f;
    f.voices.setLedgerPage ("", ledgerReply (items (2)).toStdString());
    ASSERT_TRUE (f.ask (""));

    // The plain reply is 53 characters, so the padding is 131072 - 53 + 1 = 131020 spaces and the
    // sum is 131073 bytes, one over the limit. Dropping one space below gives exactly 131072.
    // Spaces after the object leave the JSON valid, so only the size can refuse it.
    const auto padding = juce::String::repeatedString (" ", 131072 - ledgerReply ("[]").length() + 1);
    const struct
    {
        const char* name;
        Reply reply;
        const char* message;
    } cases[] = {
        { "401", Reply::json (401, "{}"), "Sign in again to view your transactions." },
        { "405", Reply::json (405, "{}"), "Transaction history is not available on this server yet." },
        { "404", Reply::json (404, "{}"), "Transaction history is not available on this server yet." },
        { "503", Reply::json (503, "{}"), couldNotLoad },
        { "a refused page", Reply::json (200, ledgerReply (items (21)).toStdString()), couldNotLoad },
        { "a reply over 131072 bytes", Reply::json (200, (ledgerReply ("[]") + padding).toStdString()), couldNotLoad },
        { "a reply cut short", Reply::failing (Reply::Fault::dropMidBody, 10, 200, ledgerReply ("[]").toStdString()), couldNotLoad },
    };
    for (const auto& c : cases)
    {
        f.service.http().enqueue ("POST", transactionsPath, c.reply);
        // Refresh has to be true, since the first page is already held and a plain request for it
        // would send nothing and leave the queued reply unused.
        ASSERT_TRUE (f.ask ("", true)) << c.name;
        const auto view = f.pageView();
        EXPECT_EQ (view["message"].toString(), c.message) << c.name;
        EXPECT_TRUE ((bool) view["loaded"]) << c.name;
        // The replies differ from the held page, so two items mean that the old page was kept and
        // not replaced or emptied.
        EXPECT_EQ (view["items"].size(), 2) << c.name;
    }

    // A reply of exactly 131072 bytes is read, and success clears the message.
    f.service.http().enqueue ("POST", transactionsPath, Reply::json (200, (ledgerReply ("[]") + padding.dropLastCharacters (1)).toStdString()));
    ASSERT_TRUE (f.ask ("", true));
    EXPECT_EQ (f.pageView()["message"].toString(), "");
    // The held page had two items, so none here shows that the padded reply was really taken.
    EXPECT_EQ (f.pageView()["items"].size(), 0);
}

TEST (AccountTransactionsRequests, SignOutLeavesAnEmptyLivePage)
{
    LedgerFixture f;
    f.voices.setLedgerPage ("p2", ledgerReply (items (2)).toStdString());
    // A later page can be asked for directly, without loading the first. Its cursor gives the
    // sign-out something to reset.
    ASSERT_TRUE (f.ask ("p2"));
    f.voices.holdReplies (true);
    f.editor().requestAccountTransactions ("payments", "p2", true);
    // The refresh has to be in flight at sign-out, so that its reply comes back when there is no
    // account for it.
    ASSERT_TRUE (f.state().transactionsBusy);

    f.editor().signOut();
    f.voices.holdReplies (false);
    f.service.http().releaseStalls();
    pumpMessagesFor (500);
    // The view has no items or nextCursor at all, rather than empty ones, and the cursor is back
    // from p2 to the first page. The late reply has put nothing back.
    EXPECT_EQ (oneLine (f.pageView()), oneLine (json (R"({"loaded": false, "busy": false, "filter": "payments", "cursor": "",
                                                          "message": "", "preview": false, "source": "live"})")));
    // Nobody is signed in, so even a valid request for a page that is not held sends nothing.
    EXPECT_FALSE (f.ask (""));
}
} // namespace
