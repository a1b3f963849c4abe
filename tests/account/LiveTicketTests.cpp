#include "account/LiveTicket.h"
#include "core/JsonValues.h"
#include "tests/account/AccountDocumentsFixture.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/StandInLinkedAccounts.h"
#include "tests/support/gui/WorkspacePageDouble.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr const char* ticketPath = StandInLinkedAccounts::liveTicketPath;
// 32 zeros and 32 more digits make 64 characters, with letters in both cases so that neither is
// refused.
const std::string goodTicket = std::string (32, '0') + "0123456789abcdefABCDEF0123456789";

TEST (LiveTicketThrottle, OneRequestInFlightAndOneStartASecondPerToken)
{
    enum Step { ask, result };
    // The rows share one throttle and build on each other, so their order matters. For "a",
    // started at 10000, 10500 is too early even though the result is in, and 11000 passes: exactly
    // 1000 ms is enough. The time of a result row is not used.
    const struct { Step step; const char* token; double atMs; bool expected; const char* why; } steps[] = {
        { ask, "a", 10000.0, true, "the first request starts" },
        { ask, "a", 10300.0, false, "in flight" },
        { result, "a", 0.0, true, "its result" },
        { ask, "a", 10500.0, false, "half a second after the start" },
        { ask, "a", 11000.0, true, "a second after the start" },
        { ask, "b", 11001.0, true, "a new token is not held back by the old one's request" },
        { result, "a", 0.0, false, "the old token's late result" },
        { ask, "b", 12000.0, false, "still in flight for b" },
        { result, "b", 0.0, true, "b's result" },
        { ask, "b", 12001.0, true, "after b's result and a second" },
    };

    LiveTicketThrottle throttle;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.why);
        if (s.step == ask)
            EXPECT_EQ (throttle.admit (s.token, s.atMs), s.expected);
        else
            EXPECT_EQ (throttle.finish (s.token), s.expected);
    }

    throttle.clear();
    // Only 1 ms after b's last start, and with that request still in flight, so either rule would
    // refuse it had anything been kept.
    EXPECT_TRUE (throttle.admit ("b", 12002.0)) << "sign-out forgets the throttle";
}

TEST (LiveTicketThrottle, TakesOnlyTicketsOf64HexadecimalDigitsAndBoundedRequestIds)
{
    // The two replaced characters keep the length at 64, so those rows fail for the character
    // alone; the cut and the extended ticket fail for their length.
    const struct { juce::var ticket; bool accepted; } tickets[] = {
        { juce::String (goodTicket), true },
        { juce::String (goodTicket).substring (1), false },
        { juce::String (goodTicket) + "a", false },
        { juce::String (goodTicket).replaceSection (5, 1, "g"), false },
        { juce::String (goodTicket).replaceSection (5, 1, " "), false },
        { 12345, false },
        { juce::var(), false },
    };
    for (const auto& c : tickets)
        EXPECT_EQ (liveTicketOf (objectOf ({ { "ticket", c.ticket } })).isNotEmpty(), c.accepted) << oneLine (c.ticket);

    // Code points, not bytes.
    const auto e = juce::String (juce::CharPointer_UTF8 ("\xc3\xa9"));
    // 100 characters of two bytes each are 200 bytes and still pass, while 101 plain letters do
    // not.
    const struct { juce::var requestId; bool accepted; } ids[] = {
        { juce::String::repeatedString (e, 100), true },
        { juce::String::repeatedString ("r", 101), false },
        { "", false },
        { juce::var(), false },
    };
    for (const auto& c : ids)
        EXPECT_EQ (readLiveTicketCommand (objectOf ({ { "requestId", c.requestId }, { "documentId", "doc-1" } })).has_value(), c.accepted)
            << c.requestId.toString().length();
}

//==============================================================================
// A real editor, its workspace page presented as "doc-1", and the throttle on the test's clock.
struct LiveTicketPage
{
    LiveTicketPage()
    {
        // The browser has begun the view's first load (it asks the view again as it does);
        // then no load times out while the double stands in.
        const auto requestedAt = workspace().pageLifecycle().loadStartMs;
        EXPECT_TRUE (pumpMessagesUntil ([&] { return workspace().pageLifecycle().loadStartMs != requestedAt; }, 15000));
        workspace().stopTimer();
        f.host.presentPage (false);
        workspace().pageLifecycle().documentId = "doc-1";
        // The clock reads the member through this object's address, so the object must stay where
        // it was built while the editor lives.
        f.editor().setLiveTicketClock ([this] { return nowMs; });
    }

    PluginWorkspaceComponent& workspace() { return *f.editor().getWorkspace(); }

    void ask (const juce::String& requestId, const juce::String& documentId = "doc-1")
    {
        f.editor().requestAccountLiveTicket (objectOf ({ { "action", "accountLiveConnect" }, { "requestId", requestId }, { "documentId", documentId } }));
    }

    std::vector<WorkspacePageDouble::Event> answers() const { return page.eventsNamed ("qormAccountLiveTicket"); }
    // Waits in real time for the request to end, whatever its outcome. It also holds when nothing
    // was started, so tests count requests or answers besides.
    bool idle() { return pumpMessagesUntil ([this] { return ! f.editor().getLiveTicketThrottle().liveTicketInFlight; }, 15000); }
    size_t requests() { return f.service.http().countRequests ("POST", ticketPath); }

    juce::String lastTicket() const
    {
        const auto a = answers();
        // "(none)" keeps a missing answer apart from an answer that carries an empty ticket.
        return a.empty() ? juce::String ("(none)") : a.back().payload["ticket"].toString();
    }

    AccountDocumentsFixture f;
    StandInLinkedAccounts linked { f.service.http(), f.token().toStdString() };
    WorkspacePageDouble page { workspace() };
    double nowMs = 1.0e6;
};

TEST (LiveTicketRequests, AnswersOnceToThePresentedDocumentThatAsked)
{
    LiveTicketPage p;
    p.linked.setTicket (goodTicket);

    // An id that is too long, a document that is not the presented one and an empty id: none gets
    // even an empty answer, and none uses up the throttle, since the next request starts at once.
    p.ask (juce::String::repeatedString ("r", 101));
    p.ask ("req-1", "doc-2");
    p.ask ("");
    pumpMessagesFor (100);
    EXPECT_TRUE (p.answers().empty());
    EXPECT_EQ (p.requests(), 0u);

    const auto longId = juce::String::repeatedString ("r", 100);
    p.ask (longId);
    p.nowMs += 300.0;
    p.ask ("req-2");
    ASSERT_EQ (p.answers().size(), 1u) << "the second is answered at once";
    // The refused request overtakes the one in flight, so its empty answer comes first although it
    // was asked second.
    EXPECT_EQ (oneLine (p.answers()[0].payload), oneLine (objectOf ({ { "requestId", "req-2" }, { "documentId", "doc-1" }, { "ticket", "" } })));

    ASSERT_TRUE (p.idle());
    ASSERT_EQ (p.answers().size(), 2u);
    const auto answer = p.answers()[1];
    EXPECT_EQ (oneLine (answer.payload), oneLine (objectOf ({ { "requestId", longId }, { "documentId", "doc-1" }, { "ticket", juce::String (goodTicket) } })));
    EXPECT_EQ (answer.form, WorkspacePageDouble::Form::visibleOnly);
    EXPECT_EQ (p.requests(), 1u);
    EXPECT_TRUE (p.linked.violations().empty()) << p.linked.violations().front();

    // The second after a start counts from the start, not from the answer.
    p.nowMs += 200.0;
    p.ask ("req-3");
    EXPECT_EQ (p.lastTicket(), "");
    p.nowMs += 500.0;
    p.ask ("req-4");
    ASSERT_TRUE (p.idle());
    EXPECT_EQ (p.lastTicket(), juce::String (goodTicket));
    EXPECT_EQ (p.requests(), 2u);
}

TEST (LiveTicketRequests, TicketsOfTheWrongShapeOrFailedRequestsArriveEmpty)
{
    LiveTicketPage p;
    const struct { const char* why; std::string ticket; std::optional<Reply> reply; } cases[] = {
        { "63 characters", goodTicket.substr (1), {} },
        { "65 characters", goodTicket + "0", {} },
        { "a character that is no hexadecimal digit", "x" + goodTicket.substr (1), {} },
        { "status 500", goodTicket, Reply::json (500, R"({"ticket": ")" + goodTicket + "\"}") },
        { "a reply over 4096 bytes", goodTicket, Reply::json (200, R"({"ticket": ")" + goodTicket + "\", \"pad\": \"" + std::string (4096, 'p') + "\"}") },
        { "no JSON", goodTicket, Reply::json (200, "ticket") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        p.linked.setTicket (c.ticket);
        if (c.reply.has_value())
            p.f.service.http().enqueue ("POST", ticketPath, *c.reply);
        const auto before = p.answers().size();
        // Lets the throttle admit every row; otherwise the empty ticket would come from the
        // throttle and prove nothing about the reply.
        p.nowMs += 1000.0;
        p.ask ("req");
        ASSERT_TRUE (p.idle());
        ASSERT_EQ (p.answers().size(), before + 1);
        EXPECT_EQ (p.lastTicket(), "");
    }
}

TEST (LiveTicketRequests, AResultForTheSameTokenReleasesTheThrottleEvenWhenDropped)
{
    LiveTicketPage p;
    p.linked.setTicket (goodTicket);
    // The delay keeps the answer away until the generation has moved on below.
    p.f.service.http().enqueue ("POST", ticketPath, Reply::json (200, R"({"ticket": ")" + goodTicket + "\"}").withDelay (300));

    p.ask ("req-1");
    // Another request generation of the same account: the answer is no longer wanted.
    p.f.processor().advanceSignInGeneration();
    // This ends only if the dropped result still released the throttle. Were it kept, the account
    // could get no further ticket.
    ASSERT_TRUE (p.idle());
    pumpMessagesFor (50);
    EXPECT_TRUE (p.answers().empty());

    p.nowMs += 1000.0;
    p.ask ("req-2");
    ASSERT_TRUE (p.idle());
    EXPECT_EQ (p.lastTicket(), juce::String (goodTicket));
    EXPECT_EQ (p.requests(), 2u);
}
} // namespace
