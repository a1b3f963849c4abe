#include "core/JsonValues.h"
#include "tests/account/AccountDocumentsFixture.h"
#include "tests/processor/ReopenedClip.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/gui/BrowserChild.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr const char* recoveryPath = StandInAccountDocuments::recoveryPath;

// Parses the text and writes it out again in oneLine form, so spacing in an expected document or a
// recorded body makes no difference.
std::string normalised (const std::string& text) { return oneLine (json (juce::String (text))); }

TEST (AudioRecoveryRequests, ChangesNeedABooleanAndOnlyOneRunsAtATime)
{
    AccountDocumentsFixture f;
    f.documents.setAudioRecovery (R"({"enabled": false, "eligible": true, "revision": 3})");

    // The value is refused before the busy flag is set, which is why the flag can be read straight
    // after the call. The 100 ms of pumping would let a request sent by mistake show up.
    f.editor().requestAudioRecovery (true, json (R"({"action": "setAudioRecovery", "enabled": "true", "expectedRevision": 3})"));
    EXPECT_FALSE (f.recovery().audioRecoveryBusy);
    pumpMessagesFor (100);
    EXPECT_TRUE (f.sent (recoveryPath).empty()) << "\"true\" as text sends nothing";

    // With the reply held, the first change stays in flight and busy stays true while the next two
    // calls are made. Otherwise it could finish early and the later calls would rightly go out.
    f.documents.holdReplies (true);
    f.editor().requestAudioRecovery (true, json (R"({"action": "setAudioRecovery", "enabled": true, "expectedRevision": 3})"));
    EXPECT_TRUE (f.recovery().audioRecoveryBusy);
    f.editor().requestAudioRecovery (true, json (R"({"action": "setAudioRecovery", "enabled": false, "expectedRevision": 3})"));
    f.editor().requestAudioRecovery (false, {});
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sent (recoveryPath).size() == 1; }));
    f.documents.holdReplies (false);
    f.service.http().releaseStalls();
    ASSERT_TRUE (f.settled());

    // Gives a request that had been queued behind the first one time to go out before the count is
    // taken again.
    pumpMessagesFor (100);
    const auto sent = f.sent (recoveryPath);
    ASSERT_EQ (sent.size(), 1u) << "the second change and the read were dropped, not queued";
    EXPECT_EQ (sent[0].method, "PATCH");
    // The page's expectedRevision becomes expected_revision, and its action member is not passed
    // on to the service.
    EXPECT_EQ (normalised (sent[0].body), normalised (R"({"enabled": true, "expected_revision": 3})"));
    const auto state = f.recovery();
    EXPECT_EQ (oneLine (state.audioRecovery), oneLine (json (R"({"enabled": true, "eligible": true, "available": false, "revision": 4})")));
    EXPECT_EQ (state.audioRecoveryMessage, "");
    EXPECT_TRUE (f.documents.violations().empty());
}

TEST (AudioRecoveryRequests, AFailedReadKeepsTheDocumentAndShowsWhy)
{
    AccountDocumentsFixture f;
    f.editor().requestAudioRecovery (false, {});
    ASSERT_TRUE (f.settled());
    const auto before = oneLine (f.recovery().audioRecovery);
    // Rules out a void document, which would make the later comparison with the kept one pass
    // without showing anything.
    ASSERT_NE (before, "null");

    // The status is 200 and the JSON is well formed. The read fails only because "enabled" is the
    // number 1 and not a boolean.
    f.service.http().enqueue ("GET", recoveryPath, Reply::json (200, R"({"audio_recovery": {"enabled": 1, "eligible": true}})"));
    f.editor().requestAudioRecovery (false, {});
    ASSERT_TRUE (f.settled());
    EXPECT_EQ (oneLine (f.recovery().audioRecovery), before);
    EXPECT_EQ (f.recovery().audioRecoveryMessage, "Your cloud recovery choice could not be updated. Try again.");

    // The page sees the same through the state document.
    const auto page = f.editor().buildWorkspaceState()["audioRecovery"];
    EXPECT_EQ (page["message"].toString(), "Your cloud recovery choice could not be updated. Try again.");
    // A boolean here shows that the page still gets the kept document along with the message.
    EXPECT_TRUE (page["eligible"].isBool());

    // Nothing goes out while the service is unreachable.
    f.processor().setServiceReachable (false);
    f.editor().requestAudioRecovery (false, {});
    // Read without pumping: a request that had begun would have set the flag before the call
    // returned.
    EXPECT_FALSE (f.recovery().audioRecoveryBusy);
}

TEST (AudioRecoveryRequests, AReplyForAnAccountNoLongerSignedInIsIgnored)
{
    AccountDocumentsFixture f;
    f.editor().requestAudioRecovery (false, {});
    ASSERT_TRUE (f.settled());
    const auto before = oneLine (f.recovery().audioRecovery);

    // The read above counts too: the held one is the next to arrive.
    const auto sentBefore = f.sent (recoveryPath).size();
    // Revision 9 marks the held reply, so that storing it by mistake would show against the
    // document read before.
    f.documents.setAudioRecovery (R"({"enabled": true, "eligible": true, "revision": 9})");
    f.documents.holdReplies (true);
    f.editor().requestAudioRecovery (false, {});
    // The request has to be at the service before the account changes. The test is about a reply
    // already on its way, not about a request that never left.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sent (recoveryPath).size() == sentBefore + 1; }));

    // Another account signs in to the processor (through another window, say).
    f.host.signIn ("tok-other-account");
    f.documents.holdReplies (false);
    f.service.http().releaseStalls();
    // A fixed wait, because busy stays true in this case and so gives no end to wait for.
    pumpMessagesFor (500);

    const auto state = f.recovery();
    EXPECT_EQ (oneLine (state.audioRecovery), before) << "the late reply stored nothing";
    EXPECT_TRUE (state.audioRecoveryBusy) << "the dropped reply leaves the request state as it was";

    // A window of the new account shows none of the old account's document until a
    // request of its own binds the state to it.
    f.host.close();
    f.host.open();
    // Nothing has bound the state to the new account yet, so busy still comes from the old
    // request, while the members of the old document are left out.
    EXPECT_EQ (oneLine (f.editor().buildWorkspaceState()["audioRecovery"]), oneLine (json (R"({"busy": true, "message": ""})")));
}
// A project reopened without its processed file, with a window open on its processor:
// the account's recovery choice, as the service reports it, decides whether the file
// is fetched again.
TEST (AudioRecoveryRequests, TheChoiceStartsOrStopsTheRecoveryOfALostFile)
{
    ReopenedClip f (juce::AudioProcessor::wrapperType_VST3);
    StandInAccountDocuments documents { f.service.http(), standInToken };
    f.service.http().on ("GET", "/", [] (const RecordedRequest&) { return Reply::json (200, "{}"); });
    f.service.http().on ("POST", "/info", [] (const RecordedRequest&)
                         { return Reply::json (200, R"({"status": "success", "balance": 50, "available_models": ["Alto"]})"); });
    documents.setAudioRecovery (R"({"enabled": true, "eligible": true, "revision": 1})");
    // The first fetch of the saved result hangs long enough to be stopped.
    f.service.http().enqueue ("GET", "/v1/jobs/" + f.jobId.toStdString(), Reply::failing (Reply::Fault::dropBeforeReply).withDelay (2000));
    f.signIn (standInToken, "ada");
    f.p().setServiceReachable (true);
    // The recovery is wanted but has no thread until the choice is known. The null check makes the
    // thread awaited below proof that the read started it.
    ASSERT_TRUE (f.p().isRecoveryPending());
    ASSERT_EQ (f.p().getRecoveryThread(), nullptr);

    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
    {
        ScopedStandaloneBrowserChild child;
        editor.reset (static_cast<AudioPluginAudioProcessorEditor*> (f.p().createEditor()));
    }
    editor->requestAudioRecovery (false, {});
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.p().getRecoveryThread() != nullptr; }, 15000))
        << "\"enabled\" starts the recovery of the missing file";
    ASSERT_TRUE (f.p().isRecoveryInProgress());
    EXPECT_EQ (f.p().getProcessingNotice(), recoveringNotice);

    const auto change = [&] (bool enabled, int revision)
    {
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! f.p().getAudioRecoveryState().audioRecoveryBusy; }, 15000));
        editor->requestAudioRecovery (true, objectOf ({ { "enabled", enabled }, { "expectedRevision", revision } }));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! f.p().getAudioRecoveryState().audioRecoveryBusy; }, 15000));
        ASSERT_EQ ((bool) f.p().getAudioRecoveryState().audioRecovery["enabled"], enabled);
    };
    change (false, 1);
    EXPECT_FALSE (f.p().isRecoveryInProgress()) << "switching it off stops the recovery under way";
    EXPECT_EQ (f.p().getProcessingNotice(), "");
    ASSERT_TRUE (f.answerPosted());
    pumpMessagesFor (200);
    EXPECT_FALSE (f.p().hasProcessedAudioLoaded());
    EXPECT_EQ (f.p().getProcessingNotice(), "") << "the stopped recovery's answer is dropped";

    // Switched on again, the file is fetched after all.
    auto* stopped = f.p().getRecoveryThread();
    change (true, 2);
    // The old pointer is compared and not followed. A different thread means a new recovery began
    // and the stopped one was not taken up again.
    EXPECT_NE (f.p().getRecoveryThread(), stopped);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return f.p().hasProcessedAudioLoaded(); }, 20000));
    EXPECT_TRUE (documents.violations().empty());
    // The editor goes before the processor that made it. Its declaration after f gives the same
    // order when an ASSERT returns early.
    editor.reset();
}
} // namespace
