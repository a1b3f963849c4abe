/*
 * Checks when the result of a background request may still be applied on the message thread. A
 * RequestCapture records the state at the start of a request; when the posted result is delivered,
 * the checks named in its row compare that record with the present, and a result that no longer
 * fits is dropped. Editor results also need their editor alive, while processor results need only
 * the processor. The tests change state between capture and delivery, then drain the message queue
 * before reading their counters, since posted callbacks refer to local variables.
 */
#include "core/BackgroundRequestPool.h"
#include "editor/EditorResultMessage.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace qorm
{
namespace
{
using test::EditorHost;

// A processor-cached document as the account documents keep one.
struct TestDocument
{
    juce::String owner { "token-1" };
    juce::uint64 generation = 0;
    bool busy = false;
    juce::String stored;

    ResultRow row (unsigned checks = resultChecks::token) const
    {
        // The mark is built when the lambda is called, so it reports the owner and generation of
        // that moment, not those at the creation of the row. It holds this object's address, so
        // the document must stay in place until posted results are delivered.
        return { checks, [this] (AudioPluginAudioProcessor&) { return DocumentMark { owner, generation }; }, true };
    }
};

// Runs everything posted before it.
void drainPostedMessages()
{
    // Messages are delivered in posting order, so once this one has run, those queued earlier have
    // run too. The flag is shared so that a late delivery still has something to write to if the
    // wait gives up.
    auto done = std::make_shared<bool> (false);
    ASSERT_TRUE (juce::MessageManager::callAsync ([done] { *done = true; }));
    ASSERT_TRUE (test::pumpMessagesUntil ([done] { return *done; }));
}

TEST (ResultMessages, StaleResultsVanishAndCurrentOnesApply)
{
    enum class Key { editor, processor };
    struct Case
    {
        const char* name;
        Key key;
        unsigned checks;
        bool document;
        // Makes one change between capture and posting, to the host, the capture or the document,
        // so each failing row has a single cause.
        std::function<void (EditorHost&, RequestCapture&, TestDocument&)> afterCapture;
        bool applies;
    };
    using namespace resultChecks;
    const auto nothing = [] (EditorHost&, RequestCapture&, TestDocument&) {};
    // The rows with no checks at all show that a closed editor or a destroyed processor drops its
    // result regardless. "processor, editor closed" is the counterpart: it still applies, because
    // a processor result does not depend on the editor.
    const Case cases[] = {
        { "editor, current", Key::editor, token | signIn | refresh | signedIn, false, nothing, true },
        { "editor, signed out since", Key::editor, signIn, false,
          [] (EditorHost& h, RequestCapture&, TestDocument&) { h.processor->advanceSignInGeneration(); }, false },
        { "editor, newer refresh", Key::editor, refresh, false,
          [] (EditorHost& h, RequestCapture&, TestDocument&) { h.processor->beginAccountRefresh(); }, false },
        { "editor, another token", Key::editor, token, false,
          [] (EditorHost&, RequestCapture& c, TestDocument&) { c.token = "token-0"; }, false },
        { "editor, no longer signed in", Key::editor, signedIn, false,
          [] (EditorHost& h, RequestCapture&, TestDocument&) { h.processor->setAccessToken ("token-2"); }, false },
        { "editor, closed", Key::editor, 0, false,
          [] (EditorHost& h, RequestCapture&, TestDocument&) { h.close(); }, false },
        { "processor, current", Key::processor, token | signIn | refresh, true, nothing, true },
        { "processor, signed out since", Key::processor, signIn, false,
          [] (EditorHost& h, RequestCapture&, TestDocument&) { h.processor->advanceSignInGeneration(); }, false },
        { "processor, newer refresh", Key::processor, refresh, false,
          [] (EditorHost& h, RequestCapture&, TestDocument&) { h.processor->beginAccountRefresh(); }, false },
        { "processor, another token", Key::processor, token, false,
          [] (EditorHost& h, RequestCapture&, TestDocument&) { h.processor->setAccessToken ("token-2"); }, false },
        { "processor, document of another account", Key::processor, token, true,
          [] (EditorHost&, RequestCapture&, TestDocument& d) { d.owner = "token-2"; }, false },
        { "processor, older document generation", Key::processor, token, true,
          [] (EditorHost&, RequestCapture&, TestDocument& d) { ++d.generation; }, false },
        { "processor, editor closed", Key::processor, token, true,
          [] (EditorHost& h, RequestCapture&, TestDocument&) { h.close(); }, true },
        { "processor, processor gone", Key::processor, 0, false,
          [] (EditorHost& h, RequestCapture&, TestDocument&) { h.close(); h.processor.reset(); }, false },
    };

    for (const auto& c : cases)
    {
        EditorHost host;
        host.signIn();
        auto& editor = host.open();
        TestDocument document;
        auto capture = RequestCapture::of (editor);
        // Both sides start at 7, so the row that raises the document to 8 fails on that difference
        // alone.
        capture.documentGeneration = document.generation = 7;
        c.afterCapture (host, capture, document);

        int runs = 0;
        // Rows without a document pass an empty function in place of the mark, which leaves the
        // document's owner and generation out of the comparison.
        auto row = c.document ? document.row (c.checks) : ResultRow { c.checks, {}, false };
        if (c.key == Key::editor)
            postEditorResult (capture, row, [&] (AudioPluginAudioProcessorEditor& e) { ++runs; EXPECT_EQ (&e, host.editor.get()); });
        else
            postProcessorResult (capture, row, [&] (AudioPluginAudioProcessor& p) { ++runs; EXPECT_EQ (&p, host.processor.get()); });
        // Must come before the end of the loop body, because the posted callbacks refer to runs
        // and host.
        drainPostedMessages();
        EXPECT_EQ (runs, c.applies ? 1 : 0) << c.name;
    }
}

TEST (ResultMessages, OnlyTheNewestOfTwoReadsClearsBusyAndStores)
{
    EditorHost host;
    host.signIn();
    auto& editor = host.open();
    TestDocument document;

    // Each read bumps the generation and marks the document busy as it starts.
    const auto startRead = [&]
    {
        document.busy = true;
        auto capture = RequestCapture::of (editor);
        // The capture keeps the number this read produced. After two starts the captures hold 1
        // and 2 and the document holds 2, so only the second still matches.
        capture.documentGeneration = ++document.generation;
        return capture;
    };
    const auto answer = [&] (const RequestCapture& capture, const juce::String& text)
    {
        // The text is copied because the callback runs after this function has returned; the
        // document is referenced because it outlives the queue drain.
        postProcessorResult (capture, document.row(), [&document, text] (AudioPluginAudioProcessor&)
        {
            document.busy = false;
            document.stored = text;
        });
    };

    const auto first = startRead();
    const auto second = startRead();
    answer (first, "first");
    drainPostedMessages();
    // Busy must survive the dropped answer: the second read is still under way, and clearing the
    // flag now would show the document as ready too early.
    EXPECT_TRUE (document.busy);
    EXPECT_EQ (document.stored, "");

    answer (second, "second");
    drainPostedMessages();
    EXPECT_FALSE (document.busy);
    EXPECT_EQ (document.stored, "second");

    // The older answer arriving last changes nothing either.
    const auto third = startRead();
    const auto fourth = startRead();
    // Posted in reverse order, so the newer result is stored first. The older one carries
    // generation 3 against the document's 4 and cannot overwrite it.
    answer (fourth, "fourth");
    answer (third, "third");
    drainPostedMessages();
    EXPECT_FALSE (document.busy);
    EXPECT_EQ (document.stored, "fourth");
}

TEST (ResultMessages, CallbackOfAClosedEditorReleasesItsContinuationsUncalled)
{
    using Reachable = std::function<void()>;
    using Unreachable = std::function<void (const juce::String&)>;

    EditorHost host;
    host.signIn();
    auto& editor = host.open();

    int bodyRuns = 0;
    // The callback holds a handle instead of the editor reference, so it can be kept and called
    // after the editor has gone.
    auto check = editorCallback<void (Reachable, Unreachable)> (EditorHandle::forEditor (&editor),
        [&] (AudioPluginAudioProcessorEditor& e, Reachable onReachable, Unreachable)
        {
            ++bodyRuns;
            EXPECT_EQ (&e, host.editor.get());
            onReachable();
        });
    auto opens = editorCallback<bool (const juce::String&)> (EditorHandle::forEditor (&editor),
        [] (AudioPluginAudioProcessorEditor&, const juce::String&) { return true; });

    int continuationRuns = 0;
    // Each continuation holds a copy of this pointer, so its use count tells whether one of them
    // is still stored somewhere.
    auto token = std::make_shared<int> (0);
    const auto continuations = [&]
    {
        return std::pair<Reachable, Unreachable> ([&continuationRuns, token] { ++continuationRuns; },
                                                  [&continuationRuns, token] (const juce::String&) { ++continuationRuns; });
    };

    {
        auto [yes, no] = continuations();
        check (std::move (yes), std::move (no));
    }
    EXPECT_EQ (bodyRuns, 1);
    EXPECT_EQ (continuationRuns, 1);
    EXPECT_TRUE (opens ("https://qorm.app/"));

    host.close();
    {
        // The inner scope ends the local pair before the count is read; a moved-from function
        // could otherwise still hold a copy.
        auto [yes, no] = continuations();
        check (std::move (yes), std::move (no));
    }
    EXPECT_EQ (bodyRuns, 1);
    EXPECT_EQ (continuationRuns, 1);
    // One is the local variable itself, so continuations from both the live and the closed call
    // have been destroyed.
    EXPECT_EQ (token.use_count(), 1) << "the continuations were kept";
    // With the editor closed the body, which returns true, is not entered, and the caller gets
    // false.
    EXPECT_FALSE (opens ("https://qorm.app/"));
}

// Stopping the message loop affects the whole process, so the check runs in a child process and
// leaves the loop of the other tests alone.
TEST (ResultMessagesDeathTest, WithoutAMessageLoopTheClosureIsDestroyedUnrun)
{
    // In this style the child starts the test program afresh instead of continuing from a fork of
    // a process that may have several threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The child exits with 0 only if posting reports failure, the closure has not run and its
    // captured pointer is back to one owner. std::_Exit skips destructors and static teardown, so
    // the exit code reflects these three conditions alone.
    EXPECT_EXIT (
        {
            EditorHost host;
            host.signIn();
            auto capture = RequestCapture::of (host.open());
            juce::MessageManager::getInstance()->stopDispatchLoop();

            bool ran = false;
            auto captured = std::make_shared<int> (0);
            const auto posted = postProcessorResult (capture, {}, [&ran, captured] (AudioPluginAudioProcessor&) { ran = true; });
            const auto released = captured.use_count() == 1;
            std::_Exit (! posted && ! ran && released ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}

// Results posted from pool threads while the message thread signs out and in: in each
// session the requests answered before the next sign-out apply, the ones started just
// before it vanish, whether their pool job still posted or already saw the change.
TEST (ResultMessages, PoolResultsAcrossSignOutAndInApplyOnlyInTheirSession)
{
    EditorHost host;
    host.signIn();
    auto& editor = host.open();
    auto& processor = *host.processor;

    // Each session launches two batches, so there are 2 * 12 * 6 = 144 jobs, of which the 72 from
    // the first batches must apply.
    constexpr int sessions = 12, perBatch = 6;
    // Pool threads raise this one, so it is atomic. The plain counters below are changed only in
    // callbacks on the message thread.
    std::atomic<int> finishedJobs { 0 };
    int processorApplied = 0, editorApplied = 0, mismatched = 0;

    const auto launchBatch = [&]
    {
        for (int i = 0; i < perBatch; ++i)
        {
            auto capture = RequestCapture::of (editor);
            // Takes the token from the processor, which changes with each session, because the
            // processor results below are checked against it.
            capture.token = processor.getAccessToken();
            ASSERT_TRUE (launchBackgroundTask ([capture, &finishedJobs, &processorApplied, &editorApplied, &mismatched]
            {
                // An early exit on the pool thread. It cannot replace the check on delivery, since
                // a sign-out may fall between this test and the moment the message is handled.
                if (capture.countersUnchanged() && capture.editor.isAlive())
                {
                    postProcessorResult (capture, { resultChecks::token | resultChecks::signIn, {}, false },
                                         [capture, &processorApplied, &mismatched] (AudioPluginAudioProcessor& p)
                                         {
                                             ++processorApplied;
                                             // Adds at most 1 per result: the token and generation
                                             // comparisons are joined into one condition before
                                             // the addition.
                                             mismatched += p.getAccessToken() != capture.token
                                                           || p.getSignInGeneration() != capture.signInGeneration;
                                         });
                    postEditorResult (capture, { resultChecks::signIn, {}, false },
                                      [&editorApplied] (AudioPluginAudioProcessorEditor&) { ++editorApplied; });
                }
                // Raised after both posts, so a finished job has already queued whatever it was
                // going to send.
                ++finishedJobs;
            }));
        }
    };

    for (int session = 1; session <= sessions; ++session)
    {
        processor.advanceSignInGeneration();
        processor.setAccessToken ("token-" + juce::String (session));
        launchBatch();
        // Each job posts its processor result before its editor result, so when the editor count
        // is complete the processor results of this batch have been applied too.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editorApplied == session * perBatch; }, 10000));

        launchBatch();
        // No messages are pumped between the launch and this line. A result that a fast job has
        // already posted is therefore still queued and meets the new generation when it is
        // delivered.
        processor.advanceSignInGeneration();   // sign out before any of them is answered
        processor.setAccessToken ({});
        // A short pump lets some of the dropped results arrive now, while slower jobs may run on
        // into the next session.
        test::pumpMessagesFor (2);
    }

    // The jobs and their callbacks refer to locals of this test, so all 144 must end and the queue
    // must be drained before it returns. With the jobs finished, the drain message is queued
    // behind their results.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return finishedJobs.load() == 2 * sessions * perBatch; }, 10000));
    drainPostedMessages();
    EXPECT_EQ (processorApplied, sessions * perBatch);
    EXPECT_EQ (editorApplied, sessions * perBatch);
    EXPECT_EQ (mismatched, 0);
}
} // namespace
} // namespace qorm
