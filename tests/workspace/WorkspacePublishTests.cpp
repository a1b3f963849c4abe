/*
 * Drives a workspace view against a page double and checks which events reach the page, in what
 * order and in which form. A session is moved through show, ready and present, while the tests
 * change the state, the providers or the clock between those steps. Clearing the page double
 * between phases matters, because the counts after it then cover only the newest sends. Requests
 * made too early are expected to wait in the view's pending fields and to go out at presentation,
 * after the state.
 */
#include "tests/workspace/WorkspacePageSession.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::json;
using test::memberNames;
using test::objectOf;
using test::oneLine;
using Form = test::WorkspacePageDouble::Form;

// The handshake already sends one state, so the page is cleared before counting. After the state
// changes, the first unforced call sends because the text differs, the second is skipped and the
// forced third sends again, which makes two.
TEST (WorkspacePublish, AnUnchangedStateGoesOnceAndAForcedOneAgain)
{
    test::WorkspacePageSession s;
    s.show();
    s.ready();
    ASSERT_EQ (s.statesSent().size(), 1u) << "the ready handshake publishes with force";
    s.page->clear();

    s.view->publishWorkspaceState (false);
    s.view->publishWorkspaceState (false);
    EXPECT_TRUE (s.statesSent().empty()) << "unchanged since the handshake's state";

    s.state = json (R"({"version": 1, "clip": {"id": "clip-2"}})");
    s.view->publishWorkspaceState (false);
    s.view->publishWorkspaceState (false);
    s.view->publishWorkspaceState (true);
    const auto sent = s.statesSent();
    ASSERT_EQ (sent.size(), 2u);
    for (const auto& event : sent)
    {
        EXPECT_EQ (event.form, Form::visibleOnly);
        EXPECT_EQ (event.payload["presentationId"].toString(), s.presentationId());
        EXPECT_EQ (event.payload["clip"]["id"].toString(), "clip-2");
    }
    // The view adds presentationId to what it sends. A juce::var shares its object when copied, so
    // adding the member in place would show up in the session's own state here.
    EXPECT_FALSE (s.state.getDynamicObject()->hasProperty ("presentationId")) << "the provider's document is not touched";

    // A new page session sends again even when nothing changed.
    s.page->clear();
    s.view->invalidatePage();
    s.view->publishWorkspaceState (false);
    ASSERT_EQ (s.statesSent().size(), 1u);
    EXPECT_EQ (s.statesSent()[0].payload["presentationId"].toString(), s.presentationId());
}

// Each row delivers its first state through the handshake, then offers the second without force.
// The total is 2 when the two texts differ and 1 when they match.
TEST (WorkspacePublish, AStateIsSkippedExactlyWhenItsTextIsUnchanged)
{
    struct Row
    {
        const char* what;
        juce::var first, second;
        bool sentAgain;
    };
    // The comparison works on JSON text, not on values. That is why 1 and 1.0 count as a change
    // and member order matters, while a 32-bit and a 64-bit 7 are the same. The double sum 0.1 +
    // 0.2 isn't exactly 0.3, yet both are expected to be written alike and so to be skipped.
    const Row rows[] = {
        { "the same", json (R"({"a": 1, "b": [true, "x", null]})"), json (R"({"a": 1, "b": [true, "x", null]})"), false },
        { "an integer and a double", objectOf ({ { "a", 1 } }), objectOf ({ { "a", 1.0 } }), true },
        { "an integer and its text", objectOf ({ { "a", 1 } }), objectOf ({ { "a", "1" } }), true },
        { "true and 1", objectOf ({ { "a", true } }), objectOf ({ { "a", 1 } }), true },
        { "null and absent", objectOf ({ { "a", 1 }, { "b", juce::var() } }), objectOf ({ { "a", 1 } }), true },
        { "members swapped", json (R"({"a": 1, "b": 2})"), json (R"({"b": 2, "a": 1})"), true },
        { "a nested text", json (R"({"a": {"b": ["x", "y"]}})"), json (R"({"a": {"b": ["x", "z"]}})"), true },
        { "an array and an object", json (R"({"a": []})"), json (R"({"a": {}})"), true },
        { "an empty text and null", objectOf ({ { "a", "" } }), objectOf ({ { "a", juce::var() } }), true },
        { "non-ASCII text", objectOf ({ { "a", juce::String (juce::CharPointer_UTF8 ("\xc3\xa4")) } }), objectOf ({ { "a", "a" } }), true },
        { "32- and 64-bit integers", objectOf ({ { "a", 7 } }), objectOf ({ { "a", (juce::int64) 7 } }), false },
        { "doubles written alike", objectOf ({ { "a", 0.1 + 0.2 } }), objectOf ({ { "a", 0.3 } }), false },
    };

    for (const auto& row : rows)
    {
        // A new session for each row keeps the text remembered from one row out of the next.
        test::WorkspacePageSession s;
        s.show();
        // Set before ready(), so the handshake's forced state is the row's first document.
        s.state = row.first;
        s.ready();
        s.view->publishWorkspaceState (false);
        // The clone is a separate object, so a skip can only come from equal text and not from
        // seeing the same object again.
        s.state = row.second.clone();
        s.view->publishWorkspaceState (false);
        // This repeat must add nothing in any row: once the second state is sent, its text is the
        // remembered one.
        s.view->publishWorkspaceState (false);
        EXPECT_EQ (s.statesSent().size(), row.sentAgain ? 2u : 1u) << row.what;
        // The remembered text includes the presentationId that the view adds, so the expected text
        // needs it too. It is the text of the last state that really went out.
        const auto expectedText = juce::JSON::toString (test::withMember (row.sentAgain ? row.second : row.first,
                                                                          "presentationId", s.presentationId()));
        EXPECT_EQ (s.view->lastStateJson, expectedText) << row.what;
    }

    // A text set from elsewhere counts as what was sent.
    test::WorkspacePageSession s;
    s.show();
    s.ready();
    // The state itself stays the same here. Only the remembered text changes, which is enough for
    // the next unforced call to send: one from the handshake and one more.
    s.view->lastStateJson = "{}";
    s.view->publishWorkspaceState (false);
    EXPECT_EQ (s.statesSent().size(), 2u);
}

// Each row breaks one condition for sending and expects even a forced call to stay silent. The
// condition is then repaired, and an unforced call must leave exactly one state delivered.
TEST (WorkspacePublish, NothingGoesUntilThePageIsReadyShownAndHasAnObject)
{
    struct Row
    {
        const char* what;
        bool ready, shown, provider;
        const char* state;
    };
    const Row rows[] = {
        { "not ready", false, true, true, R"({"clip": {}})" },
        { "hidden", true, false, true, R"({"clip": {}})" },
        { "no provider", true, true, false, R"({"clip": {}})" },
        { "void state", true, true, true, "null" },
        { "an array", true, true, true, "[1, 2]" },
        { "a number", true, true, true, "5" },
    };

    for (const auto& row : rows)
    {
        test::WorkspacePageSession s;
        // Removed before ready(), so the handshake finds no provider either and cannot deliver a
        // state early.
        if (! row.provider)
            s.view->stateProvider = nullptr;
        s.state = json (row.state);
        if (row.shown)
            s.show();
        if (row.ready)
            s.ready();

        // Force only overrides the check for unchanged text; it doesn't get past a missing page, a
        // hidden view or a state that isn't an object.
        s.view->publishWorkspaceState (true);
        EXPECT_TRUE (s.statesSent().empty()) << row.what;
        EXPECT_FALSE (s.lifecycle().stateDelivered) << row.what << ": a ready page waits for a state";

        // The next call tries again once the condition is gone.
        s.state = json (R"({"clip": {"id": "later"}})");
        s.view->stateProvider = [&s] { return s.state; };
        // Rows that were already shown go through show() a second time, which must not lead to an
        // additional state.
        s.show();
        // Only the row that was not ready does its handshake here. The handshake can then deliver
        // the state itself, and the unforced call after it finds nothing new, so the total is
        // still 1.
        if (! row.ready)
            s.ready();
        s.view->publishWorkspaceState (false);
        EXPECT_EQ (s.statesSent().size(), 1u) << row.what;
        EXPECT_TRUE (s.lifecycle().stateDelivered) << row.what;
    }
}

// loadStartMs takes the clock at the first delivered state, 250000. A changed state sent 1000 ms
// later must leave it there.
TEST (WorkspacePublish, TheFirstStateOfASessionStartsThePresentationWindow)
{
    test::WorkspacePageSession s;
    s.show();
    // Set after show() and before ready(), so the expected start time can only have been read
    // during the handshake.
    s.nowMs = 250000.0;
    s.ready();
    EXPECT_EQ (s.lifecycle().loadStartMs, 250000.0);

    s.nowMs = 251000.0;
    s.state = json (R"({"clip": {"id": "changed"}})");
    s.view->publishWorkspaceState (false);
    EXPECT_EQ (s.lifecycle().loadStartMs, 250000.0) << "later states don't move it";
}

// The one script that carries a clip selection: the state first, then the selection.
std::pair<juce::var, juce::var> stateAndSelectionOf (const juce::String& script)
{
    const auto events = test::WorkspacePageDouble::eventsInScript (script);
    // Anything but exactly these two events in this order gives a pair of void values, so a caller
    // that tests the selection with isObject() fails on a missing event as well as on a wrong
    // order.
    if (events.size() != 2 || events[0].first != "qormWorkspaceState" || events[1].first != "qormClipSelected")
        return {};
    return { events[0].second, events[1].second };
}

// Follows one selection from the wait to its delivery. Published before the page is ready, it is
// held in pendingClipSelection; ready() doesn't release it, and present() sends it and empties the
// pending entry.
TEST (WorkspacePublish, ASelectionMadeWhileLoadingArrivesAfterThePresentation)
{
    test::WorkspacePageSession s;
    s.show();
    s.view->publishClipSelection (true, false, "job-7");
    EXPECT_TRUE (s.page->eventsNamed ("qormClipSelected").empty());
    EXPECT_TRUE (s.view->pendingClipSelection.set);

    s.ready();
    EXPECT_TRUE (s.page->eventsNamed ("qormClipSelected").empty()) << "ready is not presented";
    s.page->clear();

    s.present();
    const auto events = s.page->events();
    // The three are the forced state, sent on its own, and the state and selection that share one
    // script. The script's two events are counted separately here.
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].name, "qormWorkspaceState") << "the forced state of the presentation";
    EXPECT_EQ (events[0].form, Form::visibleOnly);
    ASSERT_EQ (s.page->scripts().size(), 1u);
    const auto [state, selection] = stateAndSelectionOf (s.page->scripts()[0]);
    ASSERT_TRUE (selection.isObject()) << s.page->scripts()[0];
    EXPECT_EQ (state["presentationId"].toString(), s.presentationId());
    EXPECT_EQ (memberNames (selection), juce::StringArray ({ "clipId", "open", "reset", "historyJobId" }));
    // The clip id isn't an argument of the publish call; it comes from the state sent in the same
    // script.
    EXPECT_EQ (oneLine (selection), R"({"clipId": "clip-1", "open": true, "reset": false, "historyJobId": "job-7"})");
    EXPECT_FALSE (s.view->pendingClipSelection.set);
    EXPECT_TRUE (s.view->pendingClipSelection.historyJobId.isEmpty());

    // Presented and shown: straight away, in the script form, without a state text check.
    s.page->clear();
    // The argument of openClipSelection lands in reset, and open is true without being passed. The
    // empty history id leaves historyJobId out of the payload altogether. Two identical calls must
    // give two scripts, because selections aren't compared with earlier ones.
    s.view->openClipSelection (true, {});
    s.view->openClipSelection (true, {});
    ASSERT_EQ (s.page->scripts().size(), 2u);
    EXPECT_EQ (oneLine (stateAndSelectionOf (s.page->scripts()[1]).second), R"({"clipId": "clip-1", "open": true, "reset": true})");
    for (const auto& sent : s.statesSent())
        EXPECT_EQ (sent.form, Form::script);
    EXPECT_EQ (s.view->lastStateJson, juce::JSON::toString (stateAndSelectionOf (s.page->scripts()[1]).first))
        << "the state sent with a selection counts as sent";
}

// Selections that wait are folded into one. Between open ones a reset is kept and the newest
// history id wins: reset with "a", then no reset with "b", delivers reset true and "b". A closed
// one clears both, so a reset asked for together with closing is not there for a later open one.
TEST (WorkspacePublish, WaitingSelectionsMergeIntoOne)
{
    // The arguments of one publishClipSelection call, in their order.
    struct Call
    {
        bool open, reset;
        const char* historyJobId;
    };
    struct Row
    {
        const char* what;
        std::vector<Call> calls;
        // The payload as one line of JSON; comparing it also fixes the member order and shows
        // which members are left out.
        const char* delivered;
    };
    const Row rows[] = {
        { "a waiting reset survives a later open selection", { { true, true, "a" }, { true, false, "b" } },
          R"({"clipId": "clip-1", "open": true, "reset": true, "historyJobId": "b"})" },
        { "a closed selection drops reset and history", { { true, true, "a" }, { false, true, "b" } },
          R"({"clipId": "clip-1", "open": false, "reset": false})" },
        { "open after closed starts without reset", { { false, true, "a" }, { true, false, "" } },
          R"({"clipId": "clip-1", "open": true, "reset": false})" },
    };

    for (const auto& row : rows)
    {
        test::WorkspacePageSession s;
        s.show();
        for (const auto& call : row.calls)
            s.view->publishClipSelection (call.open, call.reset, call.historyJobId);
        // The calls above come before the handshake, so none of them can be delivered directly and
        // all have to pass through the merge.
        s.ready();
        s.present();

        const auto selections = s.page->eventsNamed ("qormClipSelected");
        ASSERT_EQ (selections.size(), 1u) << row.what;
        EXPECT_EQ (oneLine (selections[0].payload), row.delivered) << row.what;
    }
}

// With a void state the script carries the selection alone, and its clipId is null instead of the
// selection being dropped. The helper for state and selection pairs doesn't fit here, as it wants
// two events.
TEST (WorkspacePublish, ASelectionWithoutAStateNamesNoClip)
{
    test::WorkspacePageSession s;
    s.presentShown();
    s.state = juce::var();
    s.view->publishClipSelection (true, false, {});
    ASSERT_EQ (s.page->scripts().size(), 1u);
    const auto events = test::WorkspacePageDouble::eventsInScript (s.page->scripts()[0]);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (oneLine (events[0].second), R"({"clipId": null, "open": true, "reset": false})");
}

// Names are matched exactly, so a different case, a plural or a trailing space is ignored. Of the
// accepted requests only the newest is kept: "support" replaces "tour".
TEST (WorkspacePublish, OnlyTheLastUtilityWaitsAndOthersDoNothing)
{
    test::WorkspacePageSession s;
    s.view->requestUtility ("tour");
    s.view->requestUtility ("support");
    // These come after the accepted ones on purpose of the check below: if one were taken, it
    // would replace "support" as the pending utility.
    for (const auto* other : { "", "Tour", "tours", "library", "support " })
        s.view->requestUtility (other);
    EXPECT_EQ (s.view->pendingUtility, "support");

    s.show();
    s.ready();
    EXPECT_TRUE (s.page->eventsNamed ("qormUtilityRequested").empty());
    s.present();
    auto utilities = s.page->eventsNamed ("qormUtilityRequested");
    ASSERT_EQ (utilities.size(), 1u);
    // The payload is the bare name as text, not an object with members.
    EXPECT_EQ (utilities[0].payload, juce::var ("support"));
    EXPECT_EQ (utilities[0].form, Form::visibleOnly);
    EXPECT_TRUE (s.view->pendingUtility.isEmpty());
    EXPECT_EQ (s.page->events().back().name, "qormUtilityRequested") << "after the state";

    // Presented and shown: at once; unknown texts still do nothing.
    s.page->clear();
    s.view->requestUtility ("account");
    s.view->requestUtility ("accounts");
    utilities = s.page->eventsNamed ("qormUtilityRequested");
    ASSERT_EQ (utilities.size(), 1u);
    EXPECT_EQ (utilities[0].payload, juce::var ("account"));
    EXPECT_TRUE (s.view->pendingUtility.isEmpty());
}

// Every answer for one page document, sent to the view; the names of the events it sent.
juce::StringArray sendAllAnswers (test::WorkspacePageSession& s, const juce::String& document)
{
    // Clearing first limits the names to this round. The events stay on the page double
    // afterwards, so a caller can read their payloads in the order of the calls below.
    s.page->clear();
    s.view->sendAccountLiveTicket ("r1", document, "ticket-1");
    s.view->sendSupportResult ("r2", document, 201, json (R"([1, "two"])"));
    s.view->notifyModelDisplayChanged (document);
    // The void page is the failure case: the answer then carries a null page and an error
    // sentence.
    s.view->sendModelDisplay ("r3", document, juce::var());
    juce::StringArray names;
    for (const auto& event : s.page->events())
        names.add (event.name);
    return names;
}

// Two gates are checked. Model display answers need the current document of a page with its own
// model display, while the ticket and the support result need a presented document.
TEST (WorkspacePublish, AnswersReachOnlyTheirPageDocument)
{
    const juce::String doc (test::WorkspacePageSession::documentId);
    test::WorkspacePageSession s;
    s.show();
    auto ready = test::WorkspacePageSession::readyMessage();
    // This member of the ready message is what makes the view treat the page as having its own
    // model display.
    ready.getDynamicObject()->setProperty ("modelDisplay", true);
    s.ready (ready);

    EXPECT_EQ (sendAllAnswers (s, "doc-2"), juce::StringArray()) << "another document";
    EXPECT_EQ (sendAllAnswers (s, "DOC-1"), juce::StringArray()) << "compared exactly";
    EXPECT_EQ (sendAllAnswers (s, doc), juce::StringArray ({ "qormModelDisplayChanged", "qormModelDisplay" }))
        << "ready: only the model display answers";
    EXPECT_TRUE (s.view->isCurrentDocument (doc));
    EXPECT_FALSE (s.view->isPresentedDocument (doc));

    s.present();
    ASSERT_EQ (sendAllAnswers (s, doc),
               juce::StringArray ({ "qormAccountLiveTicket", "qormSupportResult", "qormModelDisplayChanged", "qormModelDisplay" }));
    const auto events = s.page->events();
    EXPECT_EQ (oneLine (events[0].payload), R"({"requestId": "r1", "documentId": "doc-1", "ticket": "ticket-1"})");
    EXPECT_EQ (oneLine (events[1].payload), R"({"requestId": "r2", "documentId": "doc-1", "status": 201, "payload": [1, "two"]})");
    // The text comparison above can't tell the type apart for certain, so the status is checked to
    // be an integer.
    EXPECT_TRUE (events[1].payload["status"].isInt());
    EXPECT_EQ (oneLine (events[2].payload), R"({"documentId": "doc-1"})");
    EXPECT_EQ (oneLine (events[3].payload),
               R"({"requestId": "r3", "documentId": "doc-1", "page": null, "error": "Your voice library could not load. Try again when you are connected."})");
    for (const auto i : { 0, 1, 2 })
        EXPECT_EQ (events[(size_t) i].form, Form::visibleOnly) << events[(size_t) i].name;
    // Unlike the other three answers, the model display itself goes in the script form.
    EXPECT_EQ (events[3].form, Form::script);
    EXPECT_TRUE (s.view->isPresentedDocument (doc));
    EXPECT_FALSE (s.view->isPresentedDocument ("doc-2"));

    // A page object goes as it is, without the error.
    s.page->clear();
    s.view->sendModelDisplay ("r4", doc, json (R"({"models": [], "cursor": "c"})"));
    EXPECT_EQ (oneLine (s.page->events()[0].payload), R"({"requestId": "r4", "documentId": "doc-1", "page": {"models": [], "cursor": "c"}})");

    // A page without its own model display gets no model display answers.
    test::WorkspacePageSession plain;
    plain.presentShown();
    EXPECT_EQ (sendAllAnswers (plain, doc), juce::StringArray ({ "qormAccountLiveTicket", "qormSupportResult" }));
    // False although this document is presented and has just received two answers:
    // isCurrentDocument also asks for a page with its own model display.
    EXPECT_FALSE (plain.view->isCurrentDocument (doc));
    EXPECT_FALSE (plain.view->usesModelDisplay());
}

// Records the revision that each call asks from and hands out a prepared answer once.
struct CatalogueStandIn
{
    juce::Array<juce::int64> asked;
    juce::var next;   // what the next call returns

    PluginWorkspaceComponent::CatalogProvider provider()
    {
        return [this] (juce::int64 since)
        {
            asked.add (since);
            // Taking the value leaves void behind, so a further call without a new next gets the
            // answer for nothing new.
            return std::exchange (next, juce::var());
        };
    }
};

TEST (WorkspacePublish, TheCatalogueGoesByRevisionAndOnlyToPagesWithoutTheirOwnDisplay)
{
    CatalogueStandIn catalogue;
    test::WorkspacePageSession s (catalogue.provider());
    s.view->publishWorkspaceState (false);
    EXPECT_TRUE (catalogue.asked.isEmpty()) << "not before the page is ready";

    // Hidden: the catalogue goes by script all the same.
    catalogue.next = json (R"({"version": 1, "revision": 4, "models": [{"id": "m\u00e4"}], "loading": false, "error": ""})");
    s.ready();
    // The handshake may ask more than once. Since next is handed out a single time, there is still
    // only one event.
    ASSERT_GE (catalogue.asked.size(), 1);
    EXPECT_EQ (catalogue.asked[0], -1) << "the ready handshake asks for the whole catalogue";
    auto sent = s.page->eventsNamed ("qormWorkspaceCatalog");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].form, Form::script);
    // The escape in the JSON and the two UTF-8 bytes here are the same character, so this shows
    // that non-ASCII text survives the script form.
    EXPECT_EQ (sent[0].payload["models"][0]["id"].toString(), juce::String (juce::CharPointer_UTF8 ("m\xc3\xa4")));
    EXPECT_EQ (s.view->catalogRevision, 4);

    // Later calls ask with the revision held; void or an unchanged text sends nothing.
    catalogue.asked.clear();
    s.page->clear();
    s.view->publishWorkspaceState (false);
    catalogue.next = json (R"({"version": 1, "revision": 4, "models": [{"id": "m\u00e4"}], "loading": false, "error": ""})");
    s.view->publishWorkspaceState (false);
    catalogue.next = json (R"({"version": 1, "revision": 5, "models": [], "loading": true, "error": ""})");
    s.view->publishWorkspaceState (false);
    // All three calls ask from 4. The first gets void, the second the same text, and only the
    // third brings revision 5, which moves the held revision after it has asked.
    EXPECT_EQ (catalogue.asked, juce::Array<juce::int64> ({ 4, 4, 4 }));
    sent = s.page->eventsNamed ("qormWorkspaceCatalog");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ ((int) sent[0].payload["revision"], 5);
    EXPECT_EQ (s.view->catalogRevision, 5);

    // A reload still gets it whole: the handshake forces it.
    s.page->clear();
    s.view->loadPage();
    // The same text as the last one sent, so an unforced call would skip it.
    catalogue.next = json (R"({"version": 1, "revision": 5, "models": [], "loading": true, "error": ""})");
    s.ready();
    EXPECT_EQ (s.page->eventsNamed ("qormWorkspaceCatalog").size(), 1u);

    // A page with its own model display is never asked for it.
    CatalogueStandIn unused;
    test::WorkspacePageSession own (unused.provider());
    auto ready = test::WorkspacePageSession::readyMessage();
    ready.getDynamicObject()->setProperty ("modelDisplay", true);
    own.show();
    own.ready (ready);
    // Force doesn't change this: the provider is not even called for such a page.
    own.view->publishWorkspaceState (true);
    EXPECT_TRUE (unused.asked.isEmpty());
    EXPECT_TRUE (own.view->usesModelDisplay());
}

TEST (WorkspacePublish, AnInactiveViewSendsNothing)
{
    CatalogueStandIn catalogue;
    test::WorkspacePageSession s (catalogue.provider());
    s.presentShown();
    s.view->deactivate();
    s.window.addAndMakeVisible (*s.view);   // even where it can be seen
    // Both providers are set again after deactivate(), so the silence below can't be explained by
    // a missing provider, just as the line above rules out a hidden view.
    s.view->stateProvider = [&s] { return s.state; };
    s.view->catalogProvider = catalogue.provider();
    // Drops the revisions asked for during the handshake and presentation, which would otherwise
    // fail the check at the end.
    catalogue.asked.clear();
    s.page->clear();

    s.state = json (R"({"clip": {"id": "other"}})");
    s.view->publishWorkspaceState (true);
    EXPECT_TRUE (s.page->events().empty());
    EXPECT_TRUE (catalogue.asked.isEmpty());
}
} // namespace
} // namespace qorm
