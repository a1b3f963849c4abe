/*
 * Sends a workspace view the messages a page would send and checks how its session moves from
 * loading to ready to presented, or to a reload or a refusal. A session object joins the view, a
 * page double and a clock set by hand, so timeouts are reached by ticking at chosen times. A state
 * has to be delivered to a shown, ready view before a presentation counts, which is why the order
 * of show, ready and present matters. Table tests build a fresh session per row to keep the rows
 * independent, while the random test keeps one session through thousands of messages.
 */
#include "tests/workspace/WorkspacePageSession.h"
#include "workspace/WorkspacePageLifecycle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
using test::json;
using test::memberNames;
using test::objectOf;
using test::oneLine;
using Session = test::WorkspacePageSession;

// Changes just the media part of a valid ready message, so a different outcome is due to that
// part.
juce::var withMedia (const juce::var& mediaConfig)
{
    return test::withMember (Session::readyMessage(), "mediaConfig", mediaConfig);
}

juce::var rootsOf (juce::Array<juce::var> roots)
{
    return objectOf ({ { "portraitRoots", roots } });
}

TEST (WorkspaceHandshake, ReadyMessagesAreAcceptedRefusedOrReloaded)
{
    // accepted makes the page ready and sends it one state. incompatible leaves the page where it
    // is, even when a load is asked for. reloads leaves it not ready and navigates again after
    // 3000 ms.
    enum class Outcome { accepted, incompatible, reloads };
    juce::Array<juce::var> nine;
    for (int i = 0; i < 9; ++i)
        nine.add ("https://media.qorm.app/p" + juce::String (i) + "/");

    struct Row
    {
        const char* what;
        juce::var message;
        Outcome outcome;
    };
    // Version 1 may be a number or text. For capabilities the offered version has to meet the
    // required one: clone 4 is met, clone 5 is not. One bad root spoils the list even beside a
    // good one, and nine well-formed roots are refused too. A message that is not an object ends
    // like one without a version.
    const Row rows[] = {
        { "a valid message", Session::readyMessage(), Outcome::accepted },
        { "the version as text", test::withMember (Session::readyMessage(), "version", "1"), Outcome::accepted },
        { "met capabilities", test::withMember (Session::readyMessage(), "requiredCapabilities", json (R"([{"name": "clone", "version": 4}])")), Outcome::accepted },
        { "version 2", test::withMember (Session::readyMessage(), "version", 2), Outcome::incompatible },
        { "no version", objectOf ({ { "documentId", "doc-1" }, { "mediaConfig", rootsOf ({ Session::portraitRoot }) } }), Outcome::incompatible },
        { "version as an object", test::withMember (Session::readyMessage(), "version", json (R"({"v": 1})")), Outcome::incompatible },
        { "an unmet capability", test::withMember (Session::readyMessage(), "requiredCapabilities", json (R"([{"name": "clone", "version": 5}])")), Outcome::incompatible },
        { "an unknown capability", test::withMember (Session::readyMessage(), "requiredCapabilities", json (R"([{"name": "teleport", "version": 1}])")), Outcome::incompatible },
        { "capabilities not a list", test::withMember (Session::readyMessage(), "requiredCapabilities", json (R"({"clone": 1})")), Outcome::incompatible },
        { "an empty document id", test::withMember (Session::readyMessage(), "documentId", ""), Outcome::reloads },
        { "no document id", objectOf ({ { "version", 1 }, { "mediaConfig", rootsOf ({ Session::portraitRoot }) } }), Outcome::reloads },
        { "a document id object", test::withMember (Session::readyMessage(), "documentId", json (R"({"id": "doc-1"})")), Outcome::reloads },
        { "no media config", objectOf ({ { "version", 1 }, { "documentId", "doc-1" } }), Outcome::reloads },
        { "no portrait roots", withMedia (json (R"({"publicMediaBaseUrl": "https://media.qorm.app/"})")), Outcome::reloads },
        { "empty portrait roots", withMedia (rootsOf ({})), Outcome::reloads },
        { "nine portrait roots", withMedia (rootsOf (nine)), Outcome::reloads },
        { "a root without its slash", withMedia (rootsOf ({ Session::portraitRoot, "https://media.qorm.app/more" })), Outcome::reloads },
        { "a plain http root", withMedia (rootsOf ({ "http://media.qorm.app/portraits/" })), Outcome::reloads },
        { "not an object", json ("[1]"), Outcome::incompatible },
    };

    for (const auto& row : rows)
    {
        Session s;
        // The view has to be shown, or an accepted message would send no state and fail the count
        // below.
        s.show();
        // Gives the retry count a known start before the delay is measured.
        s.lifecycle().reloadAttempts = 0;
        const auto changes = s.stateChanges;
        const auto startedAt = s.nowMs;
        // Drops what showing the view recorded, so the counts below belong to this message.
        s.page->clear();

        s.ready (row.message);
        // One change is reported per ready message, whatever the outcome.
        EXPECT_EQ (s.stateChanges, changes + 1) << row.what;
        const auto& state = s.lifecycle();
        EXPECT_EQ (state.pageReady, row.outcome == Outcome::accepted) << row.what;
        EXPECT_EQ (state.pageIncompatible, row.outcome == Outcome::incompatible) << row.what;
        EXPECT_EQ (s.statesSent().size(), row.outcome == Outcome::accepted ? 1u : 0u) << row.what;
        EXPECT_EQ (s.view->portraitRoots().isEmpty(), row.outcome != Outcome::accepted) << row.what;

        // The ticks at 2999 and 3000 ms pin the delay to the millisecond. The tick at 600000 ms,
        // ten minutes on, must add nothing: no second reload, and none for an accepted page that
        // has not been presented.
        s.tickAt (startedAt + 2999);
        EXPECT_TRUE (s.page->navigations().isEmpty()) << row.what;
        s.tickAt (startedAt + 3000);
        EXPECT_EQ (s.page->navigations().size(), row.outcome == Outcome::reloads ? 1 : 0) << row.what << ": reload after 3000 ms";
        s.tickAt (startedAt + 600000);
        EXPECT_EQ (s.page->navigations().size(), row.outcome == Outcome::reloads ? 1 : 0)
            << row.what << ": neither the watchdog nor the retry reloads";
        if (row.outcome == Outcome::incompatible)
        {
            // An explicit load is refused as well, not just the timed ones.
            s.view->loadPage();
            EXPECT_TRUE (s.page->navigations().isEmpty()) << row.what << ": the editor's retry changes nothing";
        }
    }
}

TEST (WorkspaceHandshake, AnAcceptedReadyTakesTheMediaBasesAndThePageFlags)
{
    struct Row
    {
        const char* what;
        juce::var editorReuse, modelDisplay;
        bool reuse, display;
    };
    // The first flag is on for 1 and "1", the second for true and "true". The number 2 does not
    // count as on, nor does an object or a list.
    const Row rows[] = {
        { "absent", {}, {}, false, false },
        { "one and true", 1, true, true, true },
        { "texts", "1", "true", true, true },
        { "two and zero", 2, 0, false, false },
        { "objects", json (R"({"a": 1})"), json (R"({"a": 1})"), false, false },
        { "lists", json ("[1]"), json ("[true]"), false, false },
    };

    for (const auto& row : rows)
    {
        Session s;
        auto message = withMedia (json (R"({"portraitRoots": ["https://media.qorm.app/a/", "https://media.qorm.app/a/", "https://cdn.qorm.app/b/"],
                                            "publicMediaBaseUrl": "https://media.qorm.app/public/",
                                            "websiteMediaBaseUrl": "https://media.qorm.app/public/"})"));
        // A void value in the row means the member is left out of the message, which is not the
        // same as sending null.
        if (! row.editorReuse.isVoid())
            message.getDynamicObject()->setProperty ("editorReuse", row.editorReuse);
        if (! row.modelDisplay.isVoid())
            message.getDynamicObject()->setProperty ("modelDisplay", row.modelDisplay);
        s.ready (message);

        // Three roots with one repeat become two, in the order of their first appearance. The same
        // base given under two names is also kept once.
        EXPECT_EQ (s.view->portraitRoots(), juce::StringArray ({ "https://media.qorm.app/a/", "https://cdn.qorm.app/b/" })) << row.what;
        EXPECT_EQ (s.view->pageMediaBaseUrls, juce::StringArray ("https://media.qorm.app/public/")) << row.what;
        EXPECT_EQ (s.lifecycle().editorReuse, row.reuse) << row.what;
        EXPECT_EQ (s.view->usesModelDisplay(), row.display) << row.what;
        EXPECT_EQ (s.lifecycle().documentId, "doc-1");
        EXPECT_TRUE (s.lifecycle().pageLoading) << "ready, not yet presented";
    }

    // Invalid bases are skipped, one by one.
    Session s;
    // A bad media base is skipped and the rest of the message still counts, whereas a bad portrait
    // root rejects the whole message.
    s.ready (withMedia (json (R"({"portraitRoots": ["https://media.qorm.app/a/"], "publicMediaBaseUrl": "https://media.qorm.app/no-slash",
                                  "websiteMediaBaseUrl": "https://www.qorm.app/media/"})")));
    EXPECT_EQ (s.view->pageMediaBaseUrls, juce::StringArray ("https://www.qorm.app/media/"));
    // Neither base is usable here, one for its scheme and one for its type, so the base from the
    // first message must be gone.
    s.ready (withMedia (json (R"({"portraitRoots": ["https://media.qorm.app/a/"], "publicMediaBaseUrl": "http://media.qorm.app/",
                                  "websiteMediaBaseUrl": 5})")));
    EXPECT_TRUE (s.view->pageMediaBaseUrls.isEmpty()) << "a later ready message replaces the bases";
}

TEST (WorkspaceHandshake, ASecondReadyOfTheSameDocumentKeepsItsSession)
{
    Session s;
    s.show();
    s.ready();
    const auto first = s.presentationId();
    // Built before the second ready message, so it carries the ids as they stood when the page
    // would have sent it.
    const auto inFlight = s.presentedMessage();

    s.ready();
    EXPECT_EQ (s.presentationId(), first) << "not presented yet: the same session";
    s.page->emit ("qormWorkspacePresented", inFlight);
    EXPECT_TRUE (s.lifecycle().pagePresented) << "the confirmation in flight still counts";

    s.ready();
    EXPECT_EQ (s.presentationId(), first);
    EXPECT_TRUE (s.lifecycle().pagePresented) << "the same document stays presented";
    EXPECT_FALSE (s.lifecycle().pageLoading);

    // A new document id brings a new presentation id and clears the presented flag, so the saved
    // confirmation now matches neither id.
    s.ready (Session::readyMessage ("doc-2"));
    EXPECT_NE (s.presentationId(), first) << "another document is another session";
    EXPECT_FALSE (s.lifecycle().pagePresented);
    EXPECT_TRUE (s.lifecycle().pageLoading);
    EXPECT_EQ (s.lifecycle().documentId, "doc-2");
    s.page->emit ("qormWorkspacePresented", inFlight);
    EXPECT_FALSE (s.lifecycle().pagePresented) << "a confirmation of the earlier session never counts";
}

TEST (WorkspaceHandshake, APresentationNeedsADeliveredStateAndItsOwnIds)
{
    Session s;
    s.present();
    EXPECT_FALSE (s.lifecycle().pagePresented) << "before ready";

    s.ready();   // hidden: no state goes
    s.present();
    EXPECT_FALSE (s.lifecycle().pagePresented) << "no state delivered";

    // Showing and publishing supplies the missing delivery. stateDelivered is asserted so that the
    // refusals below come from the message and not from this condition.
    s.show();
    s.view->publishWorkspaceState (false);
    ASSERT_TRUE (s.lifecycle().stateDelivered);

    const auto good = s.presentedMessage();
    // Each of the first four rows changes one member of a message that would be accepted. The
    // upper-case row shows that the case of an id counts.
    const juce::var wrong[] = {
        test::withMember (good, "version", 2),
        test::withMember (good, "documentId", "doc-2"),
        test::withMember (good, "presentationId", s.presentationId().toUpperCase()),
        test::withMember (good, "presentationId", juce::var()),
        json ("null"),
    };
    for (const auto& message : wrong)
    {
        s.page->emit ("qormWorkspacePresented", message);
        EXPECT_FALSE (s.lifecycle().pagePresented) << oneLine (message);
    }

    // Any count above 0 would do; an accepted presentation has to reset it.
    s.lifecycle().reloadAttempts = 4;
    const auto changes = s.stateChanges;
    s.page->clear();
    s.page->emit ("qormWorkspacePresented", good);
    EXPECT_TRUE (s.lifecycle().pagePresented);
    EXPECT_FALSE (s.lifecycle().pageLoading);
    EXPECT_EQ (s.lifecycle().reloadAttempts, 0);
    EXPECT_EQ (s.stateChanges, changes + 1);
    EXPECT_EQ (s.statesSent().size(), 1u) << "a forced publish of the unchanged state";

    s.page->clear();
    s.page->emit ("qormWorkspacePresented", good);
    EXPECT_EQ (s.statesSent().size(), 1u) << "accepted again, with another forced publish";

    // The watchdog leaves a presented page alone.
    s.page->clear();
    s.tickAt (s.nowMs + 60000);
    EXPECT_TRUE (s.page->navigations().isEmpty());
}

TEST (WorkspaceHandshake, CommandsAreForwardedByPhase)
{
    const char* actions[] = { "play", "clipSetupVisibility", "displayModels", "workspacePresentation" };
    struct Row
    {
        const char* phase;
        std::vector<juce::String> forwarded;
    };
    // Loading and inactive forward nothing. Ready lets through two of the four actions, and
    // presented lets through the four, in the order they were sent.
    const Row rows[] = {
        { "loading", {} },
        { "ready", { "clipSetupVisibility", "displayModels" } },
        { "presented", { "play", "clipSetupVisibility", "displayModels", "workspacePresentation" } },
        { "inactive", {} },
    };

    for (const auto& row : rows)
    {
        Session s;
        s.show();
        const juce::String phase (row.phase);
        if (phase != "loading")
            s.ready();
        // The inactive row is presented first, so its empty list comes from deactivate and not
        // from a phase it never reached.
        if (phase == "presented" || phase == "inactive")
            s.present();
        if (phase == "inactive")
        {
            // The handler is saved and put back, so a command that does not arrive was stopped by
            // the inactive view and not by a missing handler.
            const auto handler = s.view->commandHandler;
            s.view->deactivate();
            s.view->commandHandler = handler;
        }

        for (const auto* action : actions)
            s.page->emit ("qormWorkspaceCommand", s.command (action, { { "extra", "kept" } }));

        std::vector<juce::String> got;
        for (const auto& command : s.commands)
        {
            got.push_back (command["action"].toString());
            EXPECT_EQ (command["extra"].toString(), "kept") << "the whole payload goes on";
        }
        EXPECT_EQ (got, row.forwarded) << row.phase;
    }

    // Without a handler a command is dropped, and the view carries on.
    Session s;
    s.presentShown();
    s.view->commandHandler = nullptr;
    // With a handler, request 3 would be answered and left pending. Here neither happens, so the
    // viewport answer depends on the command having a handler to go to.
    s.page->emit ("qormWorkspaceCommand", s.command ("workspacePresentation", { { "viewportRequest", 3 } }));
    EXPECT_TRUE (s.page->eventsNamed ("qormWorkspaceViewport").empty()) << "no handler, no viewport answer";
    EXPECT_EQ (s.view->pendingViewportRequest, 0);
}

TEST (WorkspaceHandshake, OnlyFourActionsGoWithoutAForcedPublish)
{
    // The flag tells whether a forced publish follows. That is the default: unknown, empty and
    // wrongly cased names get it too, and four exact names are exempt.
    const std::pair<const char*, bool> rows[] = {
        { "workspacePresentation", false }, { "importAudioChunk", false }, { "displayModels", false },
        { "setModelFavorite", false },      { "play", true },              { "noSuchAction", true },
        { "", true },                       { "ImportAudioChunk", true },
    };

    for (const auto& [action, forces] : rows)
    {
        Session s;
        s.presentShown();
        s.page->emit ("qormWorkspaceCommand", s.command (action));
        EXPECT_EQ (s.statesSent().size(), forces ? 1u : 0u) << "'" << action << "'";
    }

    // Also for a command that is not forwarded; before ready it has no effect.
    Session s;
    s.show();
    s.page->emit ("qormWorkspaceCommand", s.command ("play"));
    EXPECT_TRUE (s.statesSent().empty());
    s.ready();
    // Removes the state sent for the ready message, so the one counted below belongs to the
    // command.
    s.page->clear();
    s.page->emit ("qormWorkspaceCommand", s.command ("play"));
    EXPECT_TRUE (s.commands.empty());
    EXPECT_EQ (s.statesSent().size(), 1u);
}

TEST (WorkspaceHandshake, AViewportRequestIsAnsweredAfterItsCommand)
{
    Session s;
    s.presentShown();
    s.view->viewportBounds = [] { return juce::Rectangle<int> (0, 0, 640, 380); };
    std::vector<juce::String> order;
    // Looks at the page's events at the moment the command arrives: none yet means that the
    // viewport answer has not been sent.
    s.onCommand = [&] (const juce::var&) { order.push_back (s.page->events().empty() ? "command" : "late command"); };

    // view and clipId are echoed in the answer; other is extra and must not appear among its
    // members.
    const auto value = json (R"({"view": "timeline", "clipId": "clip-1", "other": 1})");
    s.page->emit ("qormWorkspaceCommand", s.command ("workspacePresentation", { { "viewportRequest", 3 }, { "value", value } }));

    EXPECT_EQ (order, std::vector<juce::String> { "command" }) << "forwarded first";
    const auto answers = s.page->eventsNamed ("qormWorkspaceViewport");
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0].form, test::WorkspacePageDouble::Form::visibleOnly);
    const auto& answer = answers[0].payload;
    EXPECT_EQ (memberNames (answer), juce::StringArray ({ "version", "documentId", "presentationId", "request", "view", "clipId",
                                                          "width", "height", "animated", "fadeProfile" }));
    EXPECT_EQ ((int) answer["version"], 1);
    EXPECT_EQ (answer["documentId"].toString(), "doc-1");
    EXPECT_EQ (answer["presentationId"].toString(), s.presentationId());
    EXPECT_TRUE (answer["request"].isInt());
    EXPECT_EQ ((int) answer["request"], 3);
    EXPECT_EQ (answer["view"].toString(), "timeline");
    EXPECT_EQ (answer["clipId"].toString(), "clip-1");
    EXPECT_TRUE (answer["animated"].isBool());
    EXPECT_EQ (answer["fadeProfile"].toString(), "quick");
    EXPECT_TRUE (s.statesSent().empty()) << "no forced publish follows this action";
    // The number stays pending after the answer, until the page confirms it.
    EXPECT_EQ (s.view->pendingViewportRequest, 3);

    // Requests that are not answered, though forwarded.
    const juce::var unanswered[] = {
        s.command ("workspacePresentation", { { "viewportRequest", 0 } }),
        s.command ("workspacePresentation", { { "viewportRequest", "x" } }),
        s.command ("workspacePresentation"),
        test::withMember (s.command ("workspacePresentation", { { "viewportRequest", 4 } }), "version", 2),
        test::withMember (s.command ("workspacePresentation", { { "viewportRequest", 4 } }), "presentationId", "stale"),
        test::withMember (s.command ("workspacePresentation", { { "viewportRequest", 4 } }), "documentId", "doc-2"),
        s.command ("setView", { { "viewportRequest", 4 } }),
    };
    // Zero, text that is no number and a missing number do not count as requests, nor does a good
    // number with a wrong version, id or action. The seven commands still reach the handler, and
    // the pending 3 is not overwritten.
    s.page->clear();
    s.commands.clear();
    for (const auto& command : unanswered)
        s.page->emit ("qormWorkspaceCommand", command);
    EXPECT_EQ (s.commands.size(), std::size (unanswered));
    EXPECT_TRUE (s.page->eventsNamed ("qormWorkspaceViewport").empty());
    EXPECT_EQ (s.view->pendingViewportRequest, 3);
}

TEST (WorkspaceHandshake, ViewportSizesCoverWholePhysicalPixels)
{
    struct Row
    {
        double scale;
        int w, h, width, height;
    };
    // The rows fit this sum: scale the size, round to the nearest whole pixel, divide by the scale
    // and round up. At 1.25 a height of 201 gives 251.25, then 251, then 200.8, so 201; a width of
    // 102 gives 128, then 102.4, so 103. At 1.15 the last step needs a small tolerance, or 60
    // would become 61.
    const Row rows[] = {
        { 1.0, 333, 201, 333, 201 },
        { 1.25, 102, 201, 103, 201 },   // 127.5 physical pixels round up to 128
        { 1.5, 333, 201, 334, 202 },
        { 2.0, 333, 201, 333, 201 },
        { 1.15, 60, 0, 60, 0 },         // 69 / 1.15 is just above 60 in floating point
        { 1.5, 0, 0, 0, 0 },
    };

    for (const auto& row : rows)
    {
        Session s;
        s.presentShown();
        s.view->viewportBounds = [] { return juce::Rectangle<int> (0, 0, 640, 380); };
        // While the reader returns an area, its size is used and not the 640 by 380 of
        // viewportBounds. The offset of 10 and 20 has no effect on the size.
        s.view->setPeerAreaReader ([row]
        {
            return std::make_optional (PluginWorkspaceComponent::PeerArea { row.scale, juce::Rectangle<int> (10, 20, row.w, row.h) });
        });
        s.page->emit ("qormWorkspaceCommand", s.command ("workspacePresentation", { { "viewportRequest", 1 } }));
        const auto answers = s.page->eventsNamed ("qormWorkspaceViewport");
        ASSERT_EQ (answers.size(), 1u) << row.scale;
        EXPECT_EQ ((int) answers[0].payload["width"], row.width) << row.scale << " " << row.w;
        EXPECT_EQ ((int) answers[0].payload["height"], row.height) << row.scale << " " << row.h;
    }

    // Without a peer: the viewport bounds, or the view's own size; animated while the
    // view is lower than the area it is to fill.
    const std::tuple<bool, int, int, bool> noPeer[] = {
        { true, 640, 380, true }, { true, 640, 100, false }, { false, 200, 150, false },
    };
    // The last row has no bounds and so shows the view's own size, 200 by 150. That explains the
    // flag: 380 is more than 150 and animates, while 100 is less and 150 is equal, and neither of
    // those does.
    for (const auto& [withBounds, width, height, animated] : noPeer)
    {
        Session s;
        s.presentShown();
        // The init-captures copy the numbers, because C++17 does not let a lambda capture
        // structured bindings directly.
        if (withBounds)
            s.view->viewportBounds = [w = width, h = height] { return juce::Rectangle<int> (0, 0, w, h); };
        s.view->setPeerAreaReader ([] { return std::optional<PluginWorkspaceComponent::PeerArea>(); });
        s.page->emit ("qormWorkspaceCommand", s.command ("workspacePresentation", { { "viewportRequest", 1 } }));
        const auto answers = s.page->eventsNamed ("qormWorkspaceViewport");
        ASSERT_EQ (answers.size(), 1u);
        EXPECT_EQ ((int) answers[0].payload["width"], width);
        EXPECT_EQ ((int) answers[0].payload["height"], height);
        EXPECT_EQ ((bool) answers[0].payload["animated"], animated) << width << "x" << height;
    }
}

TEST (WorkspaceHandshake, AViewportReadyMustMatchThePendingRequest)
{
    Session s;
    s.presentShown();
    std::vector<bool> settled;
    s.view->viewportSettled = [&] (bool quick) { settled.push_back (quick); };

    // Leaves the given number pending for the timeline view and clip-1, the values that readyFor
    // confirms by default.
    auto request = [&s] (int number)
    {
        s.page->emit ("qormWorkspaceCommand", s.command ("workspacePresentation",
                                                         { { "viewportRequest", number },
                                                           { "value", json (R"({"view": "timeline", "clipId": "clip-1"})") } }));
    };
    // Starts from a confirmation that matches request 3 and overwrites the given members, so a
    // call differs from a good one just where it says so.
    auto readyFor = [&s] (std::initializer_list<std::pair<const char*, juce::var>> changes)
    {
        auto message = objectOf ({ { "version", 1 }, { "documentId", "doc-1" }, { "presentationId", s.presentationId() },
                                   { "request", 3 }, { "view", "timeline" }, { "clipId", "clip-1" }, { "fadeProfile", "quick" } });
        for (const auto& [key, value] : changes)
            message.getDynamicObject()->setProperty (key, value);
        s.page->emit ("qormWorkspaceViewportReady", message);
    };

    readyFor ({});
    EXPECT_TRUE (settled.empty()) << "nothing pending";

    // Each of the five messages after the request has one wrong member and is dropped without
    // touching the pending request, so a right one can still follow.
    request (3);
    readyFor ({ { "view", "library" } });
    readyFor ({ { "clipId", "clip-2" } });
    readyFor ({ { "request", 2 } });
    readyFor ({ { "presentationId", "stale" } });
    readyFor ({ { "version", 0 } });
    EXPECT_TRUE (settled.empty());
    EXPECT_EQ (s.view->pendingViewportRequest, 3) << "still pending";

    // The number may come as text. A match reports the fade and clears both the number and the
    // stored value, so the repeat below finds nothing pending.
    readyFor ({ { "request", "3" } });
    EXPECT_EQ (settled, std::vector<bool> { true });
    EXPECT_EQ (s.view->pendingViewportRequest, 0);
    EXPECT_TRUE (s.view->pendingViewportValue.isVoid());
    readyFor ({});
    EXPECT_EQ (settled.size(), 1u) << "answered once";

    // The same number can be used again once it is settled. An unknown or missing fade profile
    // does not block the match; it is reported as false, and "Quick" shows that case matters.
    request (3);
    readyFor ({ { "fadeProfile", "Quick" } });
    request (3);
    readyFor ({ { "fadeProfile", juce::var() } });
    EXPECT_EQ (settled, std::vector<bool> ({ true, false, false }));

    // Without the callback the request is still cleared; a new session clears it too.
    s.view->viewportSettled = nullptr;
    request (3);
    readyFor ({});
    EXPECT_EQ (s.view->pendingViewportRequest, 0);
    request (3);
    s.view->invalidatePage();
    EXPECT_EQ (s.view->pendingViewportRequest, 0);
}

TEST (WorkspaceHandshake, SiteAddressesLoadInTheirNormalForm)
{
    // Scheme and host go to lower case, while the path keeps its case. A port is dropped when it
    // is the scheme's default, even when written 0443; port 80 stays on an https address because
    // the default there is 443.
    const std::pair<const char*, const char*> rows[] = {
        { "https://Site.Example", "https://site.example/plugin-workspace/workspace.html" },
        { "https://site.example:443", "https://site.example/plugin-workspace/workspace.html" },
        { "HTTPS://SITE.example:0443", "https://site.example/plugin-workspace/workspace.html" },
        { "http://127.0.0.1:80", "http://127.0.0.1/plugin-workspace/workspace.html" },
        { "HTTP://LocalHost:8123", "http://localhost:8123/plugin-workspace/workspace.html" },
        { "https://site.example:8443", "https://site.example:8443/plugin-workspace/workspace.html" },
        { "https://site.example:80", "https://site.example:80/plugin-workspace/workspace.html" },
        { "https://Site.example/Sub/Path", "https://site.example/Sub/Path/plugin-workspace/workspace.html" },
    };
    for (const auto& [site, expected] : rows)
    {
        WorkspacePageLifecycle page (workspacePageUrl (site));
        EXPECT_EQ (page.expectedUrl, expected) << site;
        EXPECT_TRUE (page.allowsNavigation (expected)) << site;
    }

    WorkspacePageLifecycle page (workspacePageUrl ("https://Site.example:443"));
    // The comparison is exact: another port, host, scheme or path case is refused. So is the right
    // host in its original capitals, because the lifecycle holds the normal form and does not
    // normalise the address it is asked about.
    for (const auto* refused : { "https://site.example:8443/plugin-workspace/workspace.html",
                                 "https://other.example/plugin-workspace/workspace.html",
                                 "https://Site.example/plugin-workspace/workspace.html",
                                 "https://site.example/plugin-workspace/Workspace.html",
                                 "http://site.example/plugin-workspace/workspace.html" })
        EXPECT_FALSE (page.allowsNavigation (refused)) << refused;

    // The colons inside the brackets belong to the host, so just the one after them starts a port.
    EXPECT_EQ (normalisedPageAddress ("http://[::1]:80/p"), "http://[::1]/p");
    // The host after the @ is lowered, but the user part keeps its capitals.
    EXPECT_EQ (normalisedPageAddress ("https://User@Site.example:443/p"), "https://User@site.example/p");
}

//==============================================================================
// Payloads from the page are outside input: random ones, in every phase.
juce::var randomValue (juce::Random& random, const juce::StringArray& likely, int depth = 0)
{
    // From depth 3 on, the range stops at case 9, so lists and objects can no longer occur and the
    // recursion ends. At lower depths 11 and 12 both fall to default, which makes objects twice as
    // likely as lists.
    switch (random.nextInt (depth > 2 ? 10 : 13))
    {
        case 0: return {};
        // Gives -1 to 3: a negative number, zero, and small values close to a valid version or
        // request.
        case 1: return random.nextInt (5) - 1;
        case 2: return random.nextBool() ? std::numeric_limits<juce::int64>::max() : std::numeric_limits<juce::int64>::min();
        case 3: return random.nextBool() ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        case 4: return random.nextDouble() * 8.0 - 2.0;
        case 5: return random.nextBool();
        // likely must not be empty, because nextInt needs a bound above 0.
        case 6: return likely[random.nextInt (likely.size())];
        case 7: return juce::String::repeatedString ("x", random.nextInt (3000));
        case 8: return juce::String (random.nextInt (4));
        case 9: return juce::var (juce::MemoryBlock (3, true));
        case 10:
        {
            juce::Array<juce::var> list;
            // Draws the length once and counts down, giving 0 to 9 entries. That can reach nine
            // roots, a number the ready message is refused for.
            for (int i = random.nextInt (10); --i >= 0;)
                list.add (randomValue (random, likely, depth + 1));
            return list;
        }
        default:
        {
            auto object = std::make_unique<juce::DynamicObject>();
            // These are names the messages use, so a nested object can resemble a media config, a
            // viewport value or a capability. Each key has an even chance of being present.
            for (const auto* key : { "portraitRoots", "publicMediaBaseUrl", "view", "clipId", "name", "version" })
                if (random.nextBool())
                    object->setProperty (key, randomValue (random, likely, depth + 1));
            // juce::var takes a counted reference to the object, so release hands over ownership
            // and nothing is left for the unique_ptr to delete.
            return juce::var (object.release());
        }
    }
}

TEST (WorkspaceHandshake, RandomPayloadsNeverBreakTheSession)
{
    // The order matters: events, wellFormed and reached are indexed with the same number.
    const char* events[] = { "qormWorkspaceReady", "qormWorkspacePresented", "qormWorkspaceCommand", "qormWorkspaceViewportReady" };
    const char* fields[] = { "version", "documentId", "presentationId", "action", "viewportRequest", "value", "request", "view",
                             "clipId", "fadeProfile", "mediaConfig", "requiredCapabilities", "editorReuse", "modelDisplay" };
    // A fixed seed repeats the same sequence, so the round number in a failure message leads back
    // to the same input.
    juce::Random random (4811);

    // One session serves the whole loop, so a message meets whatever state the earlier ones left.
    Session s;
    s.show();
    int reached[4] {};   // messages that made the view send something, or settle a viewport
    s.view->viewportSettled = [&reached] (bool) { ++reached[3]; };
    for (int round = 0; round < 4000; ++round)
    {
        // Rebuilt in each round because the presentation id can change; a stale one would make
        // valid confirmations rarer.
        const juce::StringArray likely { "doc-1", s.presentationId(), "workspacePresentation", "quick", "timeline",
                                         Session::portraitRoot, "1", "" };
        // A well-formed message of the event, mutated, or any value at all.
        const auto event = random.nextInt (4);
        const juce::var wellFormed[] = {
            Session::readyMessage(),
            s.presentedMessage(),
            s.command ("workspacePresentation", { { "viewportRequest", 1 }, { "value", json (R"({"view": "timeline", "clipId": "c"})") } }),
            test::withMember (test::withMember (test::withMember (s.presentedMessage(), "request", 1), "view", "timeline"), "clipId", "c"),
        };
        // About one round in five sends any value at all. The others clone a good message, so that
        // up to three changed members go to an object of its own.
        auto payload = random.nextInt (5) == 0 ? randomValue (random, likely) : wellFormed[event].clone();
        if (auto* object = payload.getDynamicObject())
            for (int mutations = random.nextInt (4); --mutations >= 0;)
                object->setProperty (fields[random.nextInt ((int) std::size (fields))],
                                     random.nextInt (4) == 0 ? juce::var (rootsOf ({ Session::portraitRoot }))
                                                             : randomValue (random, likely));

        EXPECT_NO_THROW (s.page->emit (events[event], payload));
        // Event 3 is left out here because the viewportSettled callback counts it.
        if (event < 3 && ! s.page->events().empty())
            ++reached[event];

        // These rules hold after any message: presented implies ready, ready excludes incompatible
        // and needs portrait roots, and no negative request is left pending. JUCE turns an object
        // into text that starts with "Object", so a document id like that would mean an object was
        // taken for text.
        const auto& state = s.lifecycle();
        ASSERT_FALSE (state.pagePresented && ! state.pageReady) << round;
        ASSERT_FALSE (state.pageReady && state.pageIncompatible) << round;
        ASSERT_EQ (state.presentationId.length(), 32) << round;
        ASSERT_GE (s.view->pendingViewportRequest, 0) << round;
        ASSERT_FALSE (state.documentId.startsWith ("Object")) << round;
        ASSERT_FALSE (state.pageReady && s.view->portraitRoots().isEmpty()) << round;

        // About one round in fifty asks for a load and then plays the browser's part by announcing
        // the navigation, so messages also arrive while a page is loading.
        if (random.nextInt (50) == 0)
        {
            s.view->loadPage();
            s.view->pageAboutToLoad (state.expectedUrl);
        }
        // Events left over would be counted as a reaction to the next round's message.
        s.page->clear();
    }
    // Without this floor the loop would pass even if each message were refused at the first check.
    for (const auto count : reached)
        EXPECT_GT (count, 10) << "the loop reaches past the guards of every listener";
}
} // namespace
} // namespace qorm
