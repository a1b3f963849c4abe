/*
 * Follows a voice reference recording from the page's request to the bytes the page reads back. A
 * start request goes through the view to its recording session, which asks the editor for the
 * microphone. Once that is open the recorder runs, and the finished recording lands in the same
 * file slot that a dropped file uses, under a new token. The remaining tests end a recording
 * early, by a changed account, a new page session or deactivation, and check what the page is
 * told.
 */
#include "tests/support/TempHome.h"
#include "tests/support/gui/ManualAudioDevice.h"
#include "tests/workspace/WorkspacePageSession.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::json;
using test::objectOf;
using test::oneLine;
using Form = test::WorkspacePageDouble::Form;

// A presented standalone page whose editor callbacks record what the session asks of
// them; the microphone is a manual device.
struct BridgeSession : test::WorkspacePageSession
{
    test::ManualAudioSetup audio { 48000.0 };
    std::vector<bool> flags;
    int inputRequests = 0;
    const juce::String requestId = juce::Uuid().toDashedString();

    explicit BridgeSession (bool present = true)
    {
        // Set before the page is presented. Tests later replace the clone or account member to
        // make the state differ from the one a recording began with.
        state = json (R"({"version": 1, "nativeReferenceRecording": true, "clip": {"id": "clip-1"},
                          "account": {"signedIn": true, "username": "ana", "id": "acc-1"},
                          "clone": {"uploadGeneration": 3, "referenceMaxSeconds": 10}})");
        if (present)
            presentShown();
        // Counts the request and drops both callbacks, so the microphone stays unanswered until a
        // test calls onInputReady itself.
        view->requestReferenceInput = [this] (std::function<bool()>, std::function<void (juce::Result, juce::AudioDeviceManager*)>)
        {
            ++inputRequests;
        };
        view->setReferenceRecording = [this] (bool on) { flags.push_back (on); };
    }

    ReferenceRecordingSession& session() { return view->getReferenceRecordingSession(); }

    // A value means only that the call was answered. The outcome of the recording comes later, as
    // an event.
    std::optional<juce::var> record (const juce::String& action)
    {
        return page->call ("qormWorkspaceReferenceRecord", { objectOf ({ { "action", action }, { "requestId", requestId } }) });
    }

    // A recording started and its microphone open.
    void recording()
    {
        record ("start");
        // Plays the part of the editor's answer, handing over the manual device.
        session().onInputReady (juce::Result::ok(), &audio.manager);
        ASSERT_TRUE (session().getRecorder().isBusy());
    }

    std::vector<juce::var> recorded() const
    {
        std::vector<juce::var> payloads;
        for (const auto& event : page->eventsNamed ("qormWorkspaceReferenceRecorded"))
        {
            // Checked here so that each test reading the answers also proves the form they were
            // sent in.
            EXPECT_EQ (event.form, Form::visibleOnly);
            payloads.push_back (event.payload);
        }
        return payloads;
    }

    std::vector<juce::var> read (const juce::String& token)
    {
        // Drops earlier events so that only the answers to this read are returned. Recording
        // events are lost too, so recorded() must be called before this.
        page->clear();
        page->call ("qormWorkspaceFileDropRead", { objectOf ({ { "requestId", juce::Uuid().toDashedString() },
                                                               { "documentId", lifecycle().documentId },
                                                               { "presentationId", presentationId() }, { "token", token } }) });
        std::vector<juce::var> results;
        for (const auto& event : page->eventsNamed ("qormWorkspaceFileDropReadResult"))
            results.push_back (event.payload);
        return results;
    }
};

juce::MemoryBlock someWav()
{
    // Large enough that reading it takes two parts. The content is no real WAV, but it repeats
    // only every 253 bytes, so a shifted or damaged copy would hardly compare equal.
    juce::MemoryBlock bytes (300000);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) (i % 253);
    return bytes;
}

TEST (RecordingBridge, RequestsReachTheSessionOnlyFromAPresentedShownPage)
{
    {
        // Each block takes away one condition: the presentation, the visibility or an editor
        // callback. The session after them has all three and does start.
        BridgeSession s (false);
        s.show();
        s.ready();
        EXPECT_TRUE (s.record ("start").has_value()) << "the call is answered, with nothing";
        EXPECT_FALSE (s.session().isRecording()) << "before the presentation";
    }
    {
        BridgeSession s;
        s.view->setVisible (false);
        s.record ("start");
        EXPECT_FALSE (s.session().isRecording()) << "hidden";
    }
    {
        BridgeSession s;
        s.view->setReferenceRecording = nullptr;
        s.record ("start");
        EXPECT_FALSE (s.session().isRecording()) << "without the editor's callbacks";
    }

    BridgeSession s;
    s.record ("start");
    EXPECT_TRUE (s.session().isRecording());
    EXPECT_EQ (s.inputRequests, 1);
    EXPECT_TRUE (s.page->events().empty()) << "no answer before the microphone's";

    // The session reads the page's ids on a copy of the provider's state.
    const auto pageState = s.view->recordingSessionState();
    EXPECT_EQ (pageState["documentId"].toString(), s.lifecycle().documentId);
    EXPECT_EQ (pageState["presentationId"].toString(), s.presentationId());
    EXPECT_FALSE (s.state.hasProperty ("documentId"));
}

TEST (RecordingBridge, ARecordingReplacesTheDroppedFile)
{
    BridgeSession s;
    test::TempHome home;
    const auto dropped = home.folder().getChildFile ("dropped.wav");
    ASSERT_TRUE (dropped.replaceWithText ("RIFF not really a wave"));
    // Fills the slot first, so that there is an older token for the recording to replace.
    s.view->onFilesDropped (juce::StringArray (dropped.getFullPathName()), {});
    const auto droppedToken = s.view->fileSlotToken();
    ASSERT_TRUE (droppedToken.isNotEmpty());

    s.page->clear();
    s.recording();
    ASSERT_EQ (s.recorded().size(), 1u);
    EXPECT_EQ (s.recorded()[0]["phase"].toString(), "recording");

    const auto wav = someWav();
    // Hands over the bytes as a finished recording, without any audio passing through the device.
    s.session().deliverRecording ({}, wav);
    const auto answers = s.recorded();
    ASSERT_EQ (answers.size(), 2u);
    const auto token = s.view->fileSlotToken();
    EXPECT_EQ (oneLine (answers[1]), oneLine (objectOf ({ { "requestId", s.requestId }, { "token", token },
                                                          { "name", "Voice reference.wav" }, { "size", (juce::int64) wav.getSize() } })));
    EXPECT_NE (token, droppedToken);
    // Parsing and printing gives the same text only if the token is a dashed UUID.
    EXPECT_EQ (juce::Uuid (token).toDashedString(), token);
    EXPECT_TRUE (s.view->fileSlotBytes() == wav);
    // The 3 comes from the clone member of the state.
    EXPECT_EQ (s.view->fileSlotUploadGeneration(), 3);
    EXPECT_EQ (s.flags, (std::vector<bool> { true, false }));
    EXPECT_FALSE (s.session().isRecording());

    // A token stands for one file and not for the slot, so the old one is refused although the
    // slot is full.
    EXPECT_EQ (s.read (droppedToken)[0]["error"].toString(), "This session changed. Choose your reference again.");
    EXPECT_EQ (s.read (token).size(), 3u) << "two parts, then done";
}

TEST (RecordingBridge, ARecordingWithoutAnUploadGenerationSurvivesThePublish)
{
    BridgeSession s;
    s.state.getDynamicObject()->setProperty ("clone", json (R"({"referenceMaxSeconds": 10})"));
    s.recording();
    s.session().deliverRecording ({}, someWav());
    const auto token = s.view->fileSlotToken();
    // A missing generation reads as -1 both here and when publishing. If the two readings
    // differed, the publish below would take the session for a changed one and drop the recording.
    EXPECT_EQ (s.view->fileSlotUploadGeneration(), -1) << "the same reading as every other";

    s.view->publishWorkspaceState (true);
    EXPECT_EQ (s.view->fileSlotToken(), token);
    EXPECT_EQ (s.read (token).size(), 3u);
}

TEST (RecordingBridge, APublishAbortsARecordingWhoseSessionChanged)
{
    // An inactive page must have its recording aborted just like an active one.
    for (const bool active : { true, false })
    {
        SCOPED_TRACE (active ? "active" : "inactive");
        BridgeSession s;
        s.recording();
        s.page->clear();

        // Publishing the same state first shows that it is the changed account, and not publishing
        // as such, that ends the recording.
        s.view->publishWorkspaceState (false);
        EXPECT_TRUE (s.session().isRecording()) << "unchanged";
        EXPECT_TRUE (s.recorded().empty());

        s.view->pageLifecycle().active = active;
        s.state = test::withMember (s.state, "account", json (R"({"signedIn": false, "username": "", "id": ""})"));
        s.view->publishWorkspaceState (false);
        EXPECT_FALSE (s.session().isRecording());
        EXPECT_FALSE (s.session().getRecorder().isBusy());
        ASSERT_EQ (s.recorded().size(), 1u);
        EXPECT_EQ (oneLine (s.recorded()[0]),
                   oneLine (objectOf ({ { "requestId", s.requestId }, { "error", "This session changed. Record your reference again." } })));
        // The editor's recording flag goes on once and off once, so the abort also tells the
        // editor.
        EXPECT_EQ (s.flags, (std::vector<bool> { true, false }));
    }
}

TEST (RecordingBridge, ANewPageSessionOrDeactivationCancelsTheRecording)
{
    {
        BridgeSession s;
        s.recording();
        s.page->clear();
        s.view->resetPageSession();
        EXPECT_FALSE (s.session().isRecording());
        EXPECT_TRUE (s.recorded().empty()) << "the page that asked is gone";
    }

    BridgeSession s;
    s.recording();
    s.page->clear();
    // Here the page is still the one that asked, so unlike after a reset it gets one answer,
    // marked as cancelled and not as an error.
    s.view->deactivate();
    EXPECT_FALSE (s.session().isRecording());
    ASSERT_EQ (s.recorded().size(), 1u);
    EXPECT_EQ (oneLine (s.recorded()[0]), oneLine (objectOf ({ { "requestId", s.requestId }, { "cancelled", true } })));
    EXPECT_EQ (s.flags, (std::vector<bool> { true, false }));
}
} // namespace
} // namespace qorm
