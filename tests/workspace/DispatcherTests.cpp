/*
 * Checks what the workspace command dispatcher does with a payload, from the gates for form,
 * version and sign-in down to the clip settings, undo steps, replacements and processing requests.
 * Most tests send a table of commands to a fresh DispatcherFixture and then compare the
 * processor's state, the calls and notices the recording editor noted and the number of states the
 * page double received. A mutation test then replaces or removes each member of recorded payloads
 * and accepts only a fixed set of effects. The last two tests leave the fixture behind: one uses
 * the real editor with its sliders, the other a clip that follows an ARA host.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/RecordingCommandEditor.h"
#include "tests/workspace/WorkspacePageSession.h"

#include "core/JsonValues.h"
#include "core/WorkspaceUndoHistory.h"
#include "platform/AppFolders.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspaceCommandDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;

constexpr const char* cloneId = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
// The notices are compared word for word, so a change of wording in the dispatcher has to be made
// here as well, and likewise for the notices written out in the tables and in documentedNotices.
constexpr const char* priceNotice = "The processing price changed. Review the new price.";
constexpr const char* qualityNotice = "High Quality access or pricing changed. Review the quality setting.";
constexpr const char* locateMessage = "Locate the saved reference or choose a new clip to continue.";

// A processor with its clip "clip-1", the recording editor and a presented page double,
// so that every forced publish shows as one "qormWorkspaceState" event.
struct DispatcherFixture
{
    // The processor comes first because the editor is built from it; the order that counts is that
    // of the member declarations below, not the order written here.
    explicit DispatcherFixture (Wrapper::WrapperType wrapper = Wrapper::wrapperType_VST3)
        : processor (test::makeProcessor (wrapper)), editor (*processor)
    {
        // Gives the clip a known id, because many commands name the clip they mean and are dropped
        // when it is another one.
        processor->getClipState().restore (test::json (R"({"clipId":"clip-1","jobs":[]})"));
        session.presentShown();
    }

    void send (const juce::var& command) { dispatcher.handleWorkspaceCommand (command); }

    size_t published() const { return session.statesSent().size(); }
    WorkspaceClipState& clip() { return processor->getClipState(); }
    CloneAccessState& access() { return processor->getCloneAccess(); }
    // The getter hands the flags out as const. The cast lets a test set running and stage as a
    // worker would, without starting a job.
    CloudJobFlags& jobFlags() { return const_cast<CloudJobFlags&> (processor->getCloudJobFlags()); }   // the job worker's flags

    // Clone access that prices a plain Clone at 10 credits a second under revision 3,
    // with a reference that stays usable until 2031.
    void grantClone (bool transposeSupported, int transposeLimit)
    {
        // The two arguments decide which shifts a clone may have. With support and a limit of 24 a
        // shift of 15 is accepted, with a limit of 12 it is refused, and without support even a
        // shift of 2 is.
        auto& a = access();
        a.entitled = true;
        a.creditsPerSecond = 10;
        a.rateRevision = 3;
        a.transposeSupported = transposeSupported;
        a.transposeLimit = transposeLimit;
        CloneReferenceUploadState upload;
        upload.reference = cloneReference ("2031-01-01T00:00:00Z");
        processor->setCloneReferenceUpload (upload);
    }

    // Only the expiry varies: a date in the past gives a reference that is complete in every other
    // way but no longer usable.
    static juce::var cloneReference (const char* expiresAt)
    {
        return test::objectOf ({ { "id", cloneId }, { "name", "Take 3" }, { "duration", 9.5 }, { "expires_at", expiresAt } });
    }

    // The temporary home is declared first, so it is in place before the processor is made and is
    // removed only after the processor is gone.
    test::TempHome home;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    test::RecordingCommandEditor editor;
    test::WorkspacePageSession session;
    WorkspaceCommandDispatcher dispatcher { *processor, editor, [this] { return session.view.get(); } };
};

using Fields = std::initializer_list<std::pair<const char*, juce::var>>;

// A juce::var shares its object when copied, so this changes the object that was passed in and
// does not make a new one. The callers hand over a freshly built object for that reason. The value
// has to be an object, since a null pointer would be followed otherwise.
juce::var withFields (juce::var object, Fields fields)
{
    for (const auto& [key, value] : fields)
        object.getDynamicObject()->setProperty (key, value);
    return object;
}

// The fields are set last, so they can also replace the version or the action.
juce::var command (const char* action, Fields fields = {})
{
    return withFields (test::objectOf ({ { "version", 1 }, { "action", action } }), fields);
}

//==============================================================================
// Gates.
TEST (DispatcherGates, EachPayloadRunsOnlyTheGroupsItsFormVersionAndSignInAllow)
{
    // Two actions act as probes. "stop" shows whether the group that needs no version ran, seen in
    // the capture stop count; "voice" shows the same for the group that needs version 1, seen in
    // the processor's voice.
    struct Case
    {
        const char* label;
        juce::var payload;
        bool signedIn;
        bool stopRuns, voiceRuns;
        size_t publishes;
    };
    // A bare action is the payload as plain text, without an object around it and so without room
    // for a version.
    const auto bare = [] (const char* action) { return juce::var (action); };
    // The version passes when it equals 1 as a number, so 1, 1.0 and the text "1" are accepted,
    // while 1.5, 2 and "one" are not. An unknown action that gets through this gate still
    // publishes one state; the same name as bare text publishes none. Signed out, even "stop" does
    // nothing.
    const Case cases[] = {
        { "bare stop", bare ("stop"), true, true, false, 0 },
        { "stop without version", test::json (R"({"action":"stop"})"), true, true, false, 0 },
        { "stop with version 2", test::json (R"({"action":"stop","version":2})"), true, true, false, 0 },
        { "voice without version", test::json (R"({"action":"voice","voice":"Ada"})"), true, false, false, 0 },
        { "voice with version 2", test::json (R"({"action":"voice","voice":"Ada","version":2})"), true, false, false, 0 },
        { "voice with version 1.5", test::json (R"({"action":"voice","voice":"Ada","version":1.5})"), true, false, false, 0 },
        { "voice with version text", test::json (R"({"action":"voice","voice":"Ada","version":"one"})"), true, false, false, 0 },
        { "voice with version 1", test::json (R"({"action":"voice","voice":"Ada","version":1})"), true, false, true, 1 },
        { "voice with version 1.0", test::json (R"({"action":"voice","voice":"Ada","version":1.0})"), true, false, true, 1 },
        { "voice with version \"1\"", test::json (R"({"action":"voice","voice":"Ada","version":"1"})"), true, false, true, 1 },
        { "bare voice", bare ("voice"), true, false, false, 0 },
        { "signed out stop", command ("stop"), false, false, false, 0 },
        { "signed out voice", command ("voice", { { "voice", "Ada" } }), false, false, false, 0 },
        { "signed out ungated row", command ("cachePublicResource"), false, false, false, 0 },
        { "unknown action", command ("moonwalk"), true, false, false, 1 },
        { "unknown bare action", bare ("moonwalk"), true, false, false, 0 },
        { "empty object", test::json ("{}"), true, false, false, 0 },
        { "a number", juce::var (7), true, false, false, 0 },
    };

    for (const auto& c : cases)
    {
        // The stop count and the voice would carry over from row to row, so each row starts from a
        // new processor.
        DispatcherFixture f;
        f.editor.signedIn = c.signedIn;
        f.send (c.payload);
        EXPECT_EQ (f.processor->getCaptureStopCount(), c.stopRuns ? 1 : 0) << c.label;
        EXPECT_EQ (f.processor->getVoice() == "Ada", c.voiceRuns) << c.label;
        EXPECT_EQ (f.published(), c.publishes) << c.label;
        // "stop" is left out because it does call the editor, to update the record button; the
        // other rows must leave the editor untouched.
        if (! c.stopRuns)
            EXPECT_TRUE (f.editor.calls.isEmpty()) << c.label << ": " << f.editor.calls.joinIntoString (" ");
        EXPECT_EQ (f.editor.notice, "") << c.label;
    }

    // "signIn" is asked for while signed out, so it passes the sign-in gate; it still
    // needs the version.
    const struct { const char* label; juce::var payload; bool signedIn; const char* calls; size_t publishes; } signIns[] = {
        { "signed out", command ("signIn"), false, "showLoginUi", 1 },
        { "signed in", command ("signIn"), true, "showLoginUi", 1 },
        { "bare", bare ("signIn"), false, "", 0 },
        { "version 2", test::json (R"({"action":"signIn","version":2})"), false, "", 0 },
    };
    for (const auto& c : signIns)
    {
        DispatcherFixture f;
        f.editor.signedIn = c.signedIn;
        f.send (c.payload);
        EXPECT_EQ (f.editor.calls.joinIntoString (" "), c.calls) << c.label;
        EXPECT_EQ (f.published(), c.publishes) << c.label;
    }
}

TEST (DispatcherGates, StopClearsTheRequestAndTheArmedLook)
{
    DispatcherFixture f;
    f.processor->setMicrophonePending (true);
    f.processor->setRecordArmed (true);
    // Sent twice to show that stopping is harmless when nothing is left to stop: the second one is
    // still counted and updates the button again, and the state stays cleared.
    f.send (juce::var ("stop"));
    f.send (juce::var ("stop"));
    EXPECT_EQ (f.processor->getCaptureStopCount(), 2);
    EXPECT_FALSE (f.processor->isMicrophonePending());
    EXPECT_FALSE (f.processor->isRecordArmed());
    EXPECT_FALSE (f.processor->isCapturePending());
    // Nothing was recording: no take to finish, so no new source audio.
    EXPECT_EQ (f.editor.calls.joinIntoString (" "), "updateRecordButton updateRecordButton");
    EXPECT_EQ (f.editor.resourceSerial, 0);
}

TEST (DispatcherGates, PrefixFamiliesReachTheirReceiverAndTheLocateActionItsOwn)
{
    // "cloneReferenceLocate" also begins with "cloneReference", so its exact name has to be
    // matched before the prefix; otherwise it would end up with the receiver of the uploaded
    // chunks.
    const std::pair<const char*, const char*> cases[] = {
        { "cloneReferenceLocate", "locateCloneReference" },
        { "cloneReferenceChunk", "receiveCloneReference:cloneReferenceChunk" },
        { "cloneReference", "receiveCloneReference:cloneReference" },
        { "importAudioBegin", "receiveAudioImport:importAudioBegin" },
        { "importaudioBegin", "" },   // names are case-sensitive: an unknown action
    };
    for (const auto& [action, call] : cases)
    {
        DispatcherFixture f;
        f.send (command (action));
        EXPECT_EQ (f.editor.calls.joinIntoString (" "), call) << action;
        // A command handed to a receiver publishes nothing here, while the misspelt one counts as
        // an unknown action and publishes once.
        EXPECT_EQ (f.published(), juce::String (call).isEmpty() ? 1u : 0u) << action;
    }
}

//==============================================================================
// Undo.
TEST (DispatcherUndo, OnlyAVersionedUndoStepsBackAndEachScopedCommandIsOneStep)
{
    // The history belongs to the processor, and peek (false) looks at the step that an undo would
    // take back.
    DispatcherFixture f;
    auto history = f.processor->getUndoHistory();
    ASSERT_NE (history, nullptr);

    // Changes two things at once, the voice and the price, so that one undo has to bring back
    // both.
    f.send (command ("voice", { { "voice", "Ada" }, { "cps", 4 } }));
    ASSERT_EQ (f.processor->getVoice(), "Ada");
    const auto step = history->peek (false);
    ASSERT_TRUE (step.has_value());
    EXPECT_EQ (step->label, "Change clip settings");

    f.send (juce::var ("undo"));   // a bare text fails the version gate
    EXPECT_EQ (f.processor->getVoice(), "Ada");

    f.send (command ("undo"));
    EXPECT_EQ (f.processor->getVoice(), "");
    EXPECT_EQ (f.processor->getCreditsPerSecond(), 0);
    EXPECT_FALSE (history->peek (false).has_value()) << "voice and price were one step";

    f.send (command ("redo"));
    EXPECT_EQ (f.processor->getVoice(), "Ada");
    EXPECT_EQ (f.processor->getCreditsPerSecond(), 4);
}

TEST (DispatcherUndo, AGesturePairHoldsOneEditAcrossItsCommands)
{
    DispatcherFixture f;
    auto history = f.processor->getUndoHistory();

    // A gesture is opened only for the clip it names, so a late message about another clip cannot
    // hold this clip's edits open.
    f.send (command ("editGesture", { { "clipId", "other-clip" }, { "begin", true } }));
    EXPECT_FALSE (f.processor->isClipSettingsEditOpen()) << "another clip's gesture";

    f.send (command ("editGesture", { { "clipId", "clip-1" }, { "begin", true } }));
    ASSERT_TRUE (f.processor->isClipSettingsEditOpen());
    // Two changes inside the open gesture. They are recorded as one step when it closes, so the
    // undo below goes straight from "Bea" to the empty voice and does not stop at "Ada".
    f.send (command ("voice", { { "voice", "Ada" } }));
    f.send (command ("voice", { { "voice", "Bea" } }));
    EXPECT_FALSE (history->peek (false).has_value()) << "nothing recorded while the gesture is open";
    f.send (command ("editGesture", { { "clipId", "clip-1" }, { "begin", false } }));
    EXPECT_FALSE (f.processor->isClipSettingsEditOpen());

    f.send (command ("undo"));
    EXPECT_EQ (f.processor->getVoice(), "");
    EXPECT_FALSE (history->peek (false).has_value());
}

//==============================================================================
// "configureClip".
struct ConfigureCase
{
    const char* label;
    // Runs on the row's new fixture before the payload is sent, to set up access or a reference.
    std::function<void (DispatcherFixture&)> setup;
    juce::var payload;
    bool applied;
    juce::String notice, cloneMessage;
    // Empty means that the slider was not moved at all, which a value of 0 could not express.
    std::optional<double> slider;
    juce::var cloneTranspose;   // void: the stored clone has none
};

// The base is a selection that would be applied as it stands, so a row that is refused is refused
// because of the fields it adds or replaces.
juce::var configure (Fields fields)
{
    return withFields (command ("configureClip", { { "clipId", "clip-1" }, { "voice", "Ada" }, { "transpose", 0 }, { "timing", 0 } }),
                       fields);
}

// Agrees with what grantClone sets up: revision 3, 10 credits a second and the same reference. The
// transpose is a juce::var so that a row can send it as text.
juce::var cloneCommand (juce::var transpose, int cps = 10)
{
    return configure ({ { "voice", "Clone" }, { "clone", DispatcherFixture::cloneReference ("2031-01-01T00:00:00Z") },
                        { "transpose", transpose }, { "rateRevision", 3 }, { "cps", cps } });
}

TEST (DispatcherConfigureClip, EachCheckRejectsOrAppliesTheWholeSelection)
{
    const auto none = [] (DispatcherFixture&) {};
    const auto clone24 = [] (DispatcherFixture& f) { f.grantClone (true, 24); };
    // The slider reaches from -12 to 12, so -30.5 ends at -12. A clone may be shifted further than
    // that: 15 puts the slider at 12 and the full 15 is stored with the clone, while 5 fits the
    // slider and the clone stores nothing. Text is refused for a shift even where the same number
    // would be allowed.
    const ConfigureCase cases[] = {
        { "plain voice", none, configure ({ { "transpose", 3 }, { "timing", 10 }, { "cps", 5 } }), true, "", "", 3.0, {} },
        { "slider clamps", none, configure ({ { "transpose", -30.5 } }), true, "", "", -12.0, {} },
        { "another clip", none, configure ({ { "clipId", "clip-2" } }), false, "", "", {}, {} },
        { "voice with a line feed", none, configure ({ { "voice", "Ada\nBea" } }), false, "", "", {}, {} },
        { "infinite timing", none, configure ({ { "timing", std::numeric_limits<double>::infinity() } }), false, "", "", {}, {} },
        { "enhance with transpose 1", none, configure ({ { "processingMode", "enhance" }, { "transpose", 1 } }), false, "", "", {}, {} },
        { "clean only without cleanup", none, configure ({ { "processingMode", "clean_only" } }), false, "", "", {}, {} },
        { "source cleanup of the wrong type", none, configure ({ { "sourceCleanup", "denoise" } }), false, "", "", {}, {} },
        { "enhance without a price", none, configure ({ { "processingMode", "enhance" } }), false,
          "The vocal processing or its price changed. Review your settings.", "", {}, {} },
        { "clone shifted 15 with support and limit 24", clone24, cloneCommand (15), true, "", "", 12.0, 15 },
        { "clone shifted -15", clone24, cloneCommand (-15), true, "", "", -12.0, -15 },
        { "clone shifted 5 keeps no shift of its own", clone24, cloneCommand (5), true, "", "", 5.0, {} },
        { "clone shift past the limit", [] (DispatcherFixture& f) { f.grantClone (true, 12); }, cloneCommand (15), false, "", "", {}, {} },
        { "clone shift without support", [] (DispatcherFixture& f) { f.grantClone (false, 24); }, cloneCommand (2), false, "", "", {}, {} },
        { "clone shift as text", clone24, cloneCommand ("2"), false, "", "", {}, {} },
        { "clone under another voice name",
          clone24, test::withMember (cloneCommand (0), "voice", "Ada"), false, "", "", {}, {} },
        { "clone without entitlement", [] (DispatcherFixture& f) { f.grantClone (true, 24); f.access().entitled = false; },
          cloneCommand (0), false, "", "", {}, {} },
        { "clone price mismatch", clone24, cloneCommand (0, 11), false, priceNotice, "", {}, {} },
        { "clone rate revision mismatch", clone24, test::withMember (cloneCommand (0), "rateRevision", 2), false, priceNotice, "", {}, {} },
        { "clone reference expired",
          [] (DispatcherFixture& f)
          {
              // grantClone also installs a valid reference, so the expired one has to be set after
              // it.
              f.grantClone (true, 24);
              CloneReferenceUploadState upload;
              upload.reference = DispatcherFixture::cloneReference ("2020-01-01T00:00:00Z");
              f.processor->setCloneReferenceUpload (upload);
          },
          cloneCommand (0), false, "", locateMessage, {}, {} },
        { "stale quality quote", none,
          configure ({ { "quality", "hq" }, { "qualityQuote", test::json (R"({"revision":4,"credits_per_second":20})") } }), false,
          qualityNotice, "", {}, {} },
        { "harmony stack without a harmony group", none,
          configure ({ { "harmonyStack", test::json (R"({"voices":2})") } }), false, "", "", {}, {} },
    };

    for (const auto& c : cases)
    {
        DispatcherFixture f;
        c.setup (f);
        f.send (c.payload);

        // A refused selection must leave no part behind, so the same checks run for both outcomes:
        // voice, configured mark, price notice, clone message, slider, label and stored clone.
        const auto expectedVoice = juce::String (c.applied ? readAsText (c.payload["voice"]) : "");
        EXPECT_EQ (f.processor->getVoice(), expectedVoice) << c.label;
        EXPECT_EQ (f.clip().isConfigured (false), c.applied) << c.label;
        EXPECT_EQ (f.published(), c.applied ? 1u : 0u) << c.label;
        EXPECT_EQ (f.editor.notice, c.notice) << c.label;
        // The message about an unusable reference goes to the clone access and not to the editor's
        // notice, so both are checked in every row and a text in the wrong place is found.
        EXPECT_EQ (f.access().message, c.cloneMessage) << c.label;
        EXPECT_EQ (f.editor.transposeSlider, c.slider) << c.label;
        EXPECT_EQ (f.editor.voiceLabel, c.applied ? "Voice: " + expectedVoice : juce::String()) << c.label;
        const auto clone = f.clip().clone();
        EXPECT_EQ (isJsonObject (clone), c.applied && c.payload.hasProperty ("clone")) << c.label;
        // Both sides are turned into text, so a missing shift compares equal to the void value in
        // the table.
        EXPECT_EQ (test::oneLine (memberValue (clone, "transpose")), test::oneLine (c.cloneTranspose)) << c.label;
    }
}

TEST (DispatcherConfigureClip, AppliedSettingsReplaceTheClipsSelectionAndPrice)
{
    DispatcherFixture f;
    f.grantClone (true, 24);
    // Leaves a clone with a shift of its own in place, so that the plain voice sent next has
    // something to replace.
    f.send (cloneCommand (15));
    ASSERT_EQ (f.processor->getVoice(), "Clone");
    EXPECT_EQ (f.processor->getCreditsPerSecond(), 10) << "the Clone's group price, not the page's";
    EXPECT_EQ (f.editor.timingSlider, 0.0);

    // A plain voice afterwards drops the clone and takes the page's price, clamped.
    f.send (configure ({ { "cps", 50000 }, { "timing", 80 } }));
    EXPECT_EQ (f.processor->getVoice(), "Ada");
    EXPECT_FALSE (isJsonObject (f.clip().clone()));
    // The page's numbers are brought into range and not refused: 50000 becomes 10000 here, and the
    // timing of 80 becomes 50 below.
    EXPECT_EQ (f.processor->getCreditsPerSecond(), 10000);
    EXPECT_EQ (f.editor.timingSlider, 50.0);
}

TEST (DispatcherConfigureClip, NothingIsConfiguredWhileTheProcessorIsBusy)
{
    DispatcherFixture f;
    // Only the running flag is set. That is enough for a selection that would otherwise apply to
    // be dropped without a notice or a publish.
    f.jobFlags().running.store (true);
    f.send (configure ({}));
    EXPECT_EQ (f.processor->getVoice(), "");
    EXPECT_EQ (f.published(), 0u);
}

//==============================================================================
// "voice", "parameter" and "clipDurationLimit".
TEST (DispatcherVoice, OnlyAcceptableNamesApplyAndEveryChangeClearsTheSelections)
{
    // A name may have up to 512 characters: 512 are accepted and 513 are not. An empty name is
    // refused, and so is one with a carriage return or a line feed, while a letter outside ASCII
    // is fine.
    const struct
    {
        juce::String name;
        bool applies;
    } names[] = {
        { juce::String::repeatedString ("a", 512), true },
        { juce::String::repeatedString ("a", 513), false },
        { "", false },
        { "Ada\rBea", false },
        { "Ada\nBea", false },
        { juce::String::fromUTF8 ("Zo\xc3\xab"), true },
    };
    for (const auto& n : names)
    {
        DispatcherFixture f;
        f.send (command ("voice", { { "voice", n.name }, { "cps", 7 } }));
        EXPECT_EQ (f.processor->getVoice(), n.applies ? n.name : juce::String()) << n.name.length();
        // The price comes in only together with an accepted name, so a refused name also leaves
        // the price at 0.
        EXPECT_EQ (f.processor->getCreditsPerSecond(), n.applies ? 7 : 0) << n.name.length();
        EXPECT_EQ (f.published(), n.applies ? 1u : 0u) << n.name.length();
    }

    // The same name again still clears everything chosen for the voice.
    DispatcherFixture f;
    // Sets up a configured clone and then puts further choices straight into the clip, so that the
    // next voice command has several kinds of selection to clear.
    f.grantClone (true, 24);
    f.send (cloneCommand (0));
    ASSERT_TRUE (isJsonObject (f.clip().clone()));
    f.clip().setChoir (test::json (R"({"voices":4})"));
    f.clip().setSourceCleanup (test::json (R"({"denoise":true})"), false);
    f.clip().setQuality (test::json (R"({"quality":"hq"})"));
    auto quality = test::json ("{}");
    f.clip().writeQuality (quality);
    // Makes sure that the quality really was stored; without this the empty object further down
    // would prove nothing.
    ASSERT_EQ (test::oneLine (quality["quality"]), R"("hq")");
    // Repeats the clip's present name and sends no price. The price is 1 afterwards, so the
    // clone's 10 credits a second do not linger.
    f.send (command ("voice", { { "voice", "Clone" } }));
    for (const auto* key : { "clone", "choir", "group", "harmonyStack", "cleanup" })
        EXPECT_FALSE (isJsonObject (f.clip().toJson()[key])) << key;
    // Starts again with an empty object, because writeQuality adds to the object it is given and
    // the key from the first call would still be there.
    quality = test::json ("{}");
    f.clip().writeQuality (quality);
    EXPECT_EQ (test::oneLine (quality), "{}") << "standard quality writes no key";
    auto cleanup = test::json ("{}");
    f.clip().writeSourceCleanup (cleanup);
    EXPECT_EQ (test::oneLine (cleanup), "{}");
    EXPECT_TRUE (f.clip().isConfigured (false)) << "an unchanged name keeps the clip configured";
    EXPECT_EQ (f.processor->getCreditsPerSecond(), 1);
}

TEST (DispatcherParameter, NumbersMoveTheirSliderWithinItsRangeAndAnythingElseIsQuiet)
{
    // Numbers beyond the range are moved to its nearest end: 40.5 becomes 12 for the transpose,
    // and -3 and 70 become 0 and 50 for the timing. A name with no slider here, such as "blend",
    // moves neither of the two but still publishes. Text, a boolean, NaN and a missing value
    // change nothing and publish nothing.
    const struct
    {
        const char* name;
        juce::var value;
        std::optional<double> transpose, timing;
        size_t publishes;
    } cases[] = {
        { "transpose", 5, 5.0, {}, 1 },
        { "transpose", 40.5, 12.0, {}, 1 },
        { "timing", -3, {}, 0.0, 1 },
        { "timing", 70, {}, 50.0, 1 },
        { "blend", 0.5, {}, {}, 1 },
        { "transpose", "5", {}, {}, 0 },
        { "transpose", true, {}, {}, 0 },
        { "transpose", std::numeric_limits<double>::quiet_NaN(), {}, {}, 0 },
        { "transpose", juce::var(), {}, {}, 0 },
    };
    for (const auto& c : cases)
    {
        DispatcherFixture f;
        f.send (command ("parameter", { { "name", c.name }, { "value", c.value } }));
        const auto label = juce::String (c.name) + " " + c.value.toString();
        EXPECT_EQ (f.editor.transposeSlider, c.transpose) << label;
        EXPECT_EQ (f.editor.timingSlider, c.timing) << label;
        EXPECT_EQ (f.published(), c.publishes) << label;
    }
}

TEST (DispatcherDurationLimit, OnlyAWholeNumberFromMinusOneOrNullReachTheVisualizer)
{
    // The number has to be whole and lie between -1 and 2147483647, the largest 32-bit integer, so
    // -2, 2.5 and 2147483648 are dropped. A null is passed on as "none", but leaving the member
    // out is not the same thing and calls nothing.
    const struct
    {
        const char* payload;
        const char* call;
    } cases[] = {
        { R"({"clipId":"clip-1","maximum":30})", "setClipDurationLimit:30" },
        { R"({"clipId":"clip-1","maximum":-1})", "setClipDurationLimit:-1" },
        { R"({"clipId":"clip-1","maximum":2147483647})", "setClipDurationLimit:2147483647" },
        { R"({"clipId":"clip-1","maximum":null})", "setClipDurationLimit:none" },
        { R"({"clipId":"clip-1","maximum":-2})", "" },
        { R"({"clipId":"clip-1","maximum":2.5})", "" },
        { R"({"clipId":"clip-1","maximum":2147483648})", "" },
        { R"({"clipId":"clip-1","maximum":"30"})", "" },
        { R"({"clipId":"clip-1","maximum":[30]})", "" },
        { R"({"clipId":"clip-1"})", "" },
        { R"({"clipId":"clip-2","maximum":30})", "" },
    };
    for (const auto& c : cases)
    {
        DispatcherFixture f;
        // The payload is parsed as written, so null and missing stay distinct, and only then gets
        // its version and action.
        f.send (withFields (test::json (c.payload), { { "version", 1 }, { "action", "clipDurationLimit" } }));
        EXPECT_EQ (f.editor.calls.joinIntoString (" "), c.call) << c.payload;
        EXPECT_EQ (f.published(), 0u) << c.payload;
    }
}

//==============================================================================
// Clip panel and selection.
TEST (DispatcherClipPanel, SelectionAndSetupVisibilityOpenThePanelAndKeepTheIntent)
{
    // Two kinds of state are followed here: what the editor shows now, and the presentation kept
    // with the clip, which changes only through the page's own value or a boolean intent.
    DispatcherFixture f;
    f.send (command ("selectClip"));
    EXPECT_EQ (f.editor.panelOpen, true);
    EXPECT_EQ (f.editor.clipSelected, true);
    f.send (command ("clearClipSelection"));
    EXPECT_EQ (f.editor.panelOpen, false);
    EXPECT_EQ (f.editor.clipSelected, false);

    f.send (command ("workspacePresentation", { { "value", test::json (R"({"clipId":"clip-1","view":"clip"})") } }));
    // With a boolean intent the opened panel is also written into the kept presentation, which had
    // no "panelOpen" before.
    f.send (command ("clipSetupVisibility", { { "open", true }, { "intent", true } }));
    EXPECT_EQ (f.editor.panelOpen, true);
    EXPECT_EQ (test::oneLine (f.clip().presentation()), test::oneLine (test::json (R"({"clipId":"clip-1","view":"clip","panelOpen":true})")));
    f.send (command ("clipSetupVisibility", { { "intent", "no" } }));   // only a boolean intent is kept
    // The command names no "open", so the panel closes, but its intent is text and is ignored; the
    // kept presentation therefore goes on saying that the panel is open.
    EXPECT_EQ (f.editor.panelOpen, false);
    EXPECT_EQ (test::oneLine (f.clip().presentation()), test::oneLine (test::json (R"({"clipId":"clip-1","view":"clip","panelOpen":true})")));

    // One publish for each panel command; the presentation is quiet.
    EXPECT_EQ (f.published(), 4u);
    EXPECT_TRUE (f.editor.calls.contains ("updateWorkspaceTimelineLayout"));
}

TEST (DispatcherClipPanel, RemoveClipNeedsThisClipsId)
{
    // The empty id is refused like a foreign one, so leaving the id blank does not stand for the
    // current clip.
    for (const auto* id : { "clip-1", "clip-2", "" })
    {
        DispatcherFixture f;
        f.send (command ("removeClip", { { "clipId", id } }));
        EXPECT_EQ (f.editor.calls.joinIntoString (" "), juce::String (id) == "clip-1" ? "requestRemoveClip:clip-1" : "") << id;
    }
}

//==============================================================================
// "resolveReplacement".
struct ReplacementCase
{
    // A row describes the pending request, the circumstances in which its answer arrives and what
    // is left afterwards.
    const char* label;
    juce::String kind, targetClipId;
    const char* signature;
    bool confirm, busy, reachable, idMismatch, clipChanged;
    // Whether the request is still pending after the answer.
    bool kept;
    juce::String notice, call;
    size_t publishes;
};

TEST (DispatcherReplacement, EachStepOfTheAnswerEndsThePendingRequestAsItShould)
{
    // The conditions come into play one after another: the id, the clip, the confirmation, a
    // running job, then for "process" the recipe and the connection. An answer with a foreign id
    // leaves the request alone, and so does a missing connection, so that the same request can be
    // answered again later. The other refusals end it. The 2 in the processing call is the
    // scenario stored with the request.
    const ReplacementCase cases[] = {
        { "another request's id", "process", "", "recipe-1", true, false, true, true, false, true, "", "", 0 },
        { "clip changed meanwhile", "process", "", "recipe-1", true, false, true, false, true, false,
          "The current clip changed. Please choose the clip or audio file again.", "", 0 },
        { "not confirmed", "process", "", "recipe-1", false, false, true, false, false, false, "", "", 0 },
        { "busy", "process", "", "recipe-1", true, true, true, false, false, false,
          "Finish capture or processing before replacing this clip.", "", 0 },
        { "process with another recipe", "process", "", "recipe-0", true, false, true, false, false, false,
          "The clip settings changed. Review them before processing again.", "", 0 },
        { "process, same recipe, reachable", "process", "", "recipe-1", true, false, true, false, false, false, "",
          "requestWorkspaceProcessing:2,confirmed", 1 },
        { "process, same recipe, unreachable", "process", "", "recipe-1", true, false, false, false, false, true,
          "Connect to QORM before processing this clip.", "", 0 },
        { "record", "record", "", "", true, false, true, false, false, false, "", "beginStandaloneRecording", 0 },
        { "a stored clip", "job", "clip-9", "", true, false, true, false, false, false, "", "loadStoredClip:clip-9,job-4", 0 },
        { "an audio file", "", "", "", true, false, true, false, false, false, "", "loadStandaloneAudioFile:take.wav", 0 },
    };

    for (const auto& c : cases)
    {
        DispatcherFixture f;
        f.processor->setServiceReachable (c.reachable);
        // The kind and the target clip decide what a confirmed answer does, while the details are
        // the same in every row apart from the signature. The file does not need to exist, because
        // the recording editor only notes its name.
        f.clip().setPendingReplacement (c.targetClipId, juce::File ("/nowhere/take.wav"), false, {}, c.kind,
                                        test::objectOf ({ { "signature", c.signature }, { "scenario", 2 }, { "jobId", "job-4" } }));
        // The id is made when the request is stored, so it is read back here. This has to happen
        // before the clip is reset, since the answer must still name the old request.
        const auto id = readAsText (f.clip().currentActivity()["id"]);
        if (c.clipChanged)
            f.clip().resetForNewClip (true);
        if (c.busy)
            f.jobFlags().running.store (true);

        // A foreign id stands in for an answer that belongs to some other request; otherwise the
        // answer names the one stored above.
        f.send (command ("resolveReplacement", { { "id", c.idMismatch ? juce::String ("other") : id }, { "confirm", c.confirm } }));

        EXPECT_EQ (isJsonObject (f.clip().currentActivity()), c.kept) << c.label;
        EXPECT_EQ (f.editor.notice, c.notice) << c.label;
        EXPECT_EQ (f.editor.calls.joinIntoString (" "), c.call) << c.label;
        EXPECT_EQ (f.published(), c.publishes) << c.label;
    }
}

TEST (DispatcherReplacement, AnAudioFileIsDeletedOnlyWhenOwnedAndNotTheNewClip)
{
    // The file may go only if the request owns it and loading did not make it the clip's own
    // audio. Deleting it in the other two cases would take away audio that is still used or that
    // belongs to somebody else.
    const struct
    {
        const char* label;
        bool owned, becomesClip, fileKept;
    } cases[] = {
        { "owned, clip unchanged", true, false, false },
        { "owned, became the clip", true, true, true },
        // A path that came with a restored state is never the request's to delete.
        { "from a restored state", false, false, true },
    };
    for (const auto& c : cases)
    {
        DispatcherFixture f;
        const auto file = platform::temporaryFolder().getChildFile ("replacement.wav");
        ASSERT_TRUE (platform::createFolder (file.getParentDirectory()));
        ASSERT_TRUE (file.replaceWithText ("RIFF"));
        // Tells the recording editor whether loading the file is to make it the clip, which is
        // what the dispatcher has to find out before it deletes anything.
        f.editor.audioFileBecomesClip = c.becomesClip;
        // The kind is left empty, which makes this the replacement by an audio file.
        f.clip().setPendingReplacement ({}, file, c.owned, {}, {}, {});
        const auto id = readAsText (f.clip().currentActivity()["id"]);

        f.send (command ("resolveReplacement", { { "id", id }, { "confirm", true } }));

        EXPECT_EQ (f.editor.calls.joinIntoString (" "), "loadStandaloneAudioFile:replacement.wav") << c.label;
        EXPECT_FALSE (isJsonObject (f.clip().currentActivity())) << c.label;
        EXPECT_EQ (file.existsAsFile(), c.fileKept) << c.label;
        // Two of the rows rightly leave the file behind, so the test clears it away itself.
        file.deleteFile();
    }
}

//==============================================================================
// "cancel", "preview", "cloneProcess" and "openJobClip".
TEST (DispatcherProcessing, CancelClicksTheProcessButtonOnlyInItsCancellableStages)
{
    // Without a running job no stage leads to a click, as the row with stage 4 shows. With one,
    // stages 3, 7 and 9 are left alone while the other listed stages click the button.
    const struct
    {
        bool running;
        int stage;
        bool clicks;
    } cases[] = { { false, 0, false }, { false, 4, false }, { true, 1, true }, { true, 2, true }, { true, 3, false },
                  { true, 4, true },   { true, 5, true },   { true, 6, true }, { true, 7, false }, { true, 8, true },
                  { true, 9, false } };
    for (const auto& c : cases)
    {
        DispatcherFixture f;
        f.jobFlags().running.store (c.running);
        f.jobFlags().stage.store (c.stage);
        f.send (juce::var (command ("cancel")));
        EXPECT_EQ (f.editor.calls.joinIntoString (" "), c.clicks ? "clickProcessButton" : "") << c.running << " " << c.stage;
        EXPECT_EQ (f.published(), 1u) << "idle or not, the state is published";
    }
}

TEST (DispatcherProcessing, PreviewAndCloneProcessRequestProcessingOnlyWhenPricedAndMatching)
{
    {
        // A clip without a clone has no price or reference to compare, so a preview is handed on
        // directly.
        DispatcherFixture f;
        f.send (command ("preview"));
        EXPECT_EQ (f.editor.calls.joinIntoString (" "), "requestWorkspaceProcessing:0");
        EXPECT_EQ (f.published(), 1u);
    }

    // The command repeats what the page showed, and it is compared with the clone configured on
    // the clip. A different price or revision brings the price notice, so the user can look again;
    // a different reference or clip is dropped silently.
    const struct
    {
        const char* label;
        int rateRevision, cps;
        const char* referenceId;
        const char* clipId;
        juce::String notice, call;
    } cases[] = {
        { "matching", 3, 10, cloneId, "clip-1", "", "requestWorkspaceProcessing:0" },
        { "another price", 3, 9, cloneId, "clip-1", priceNotice, "" },
        { "another revision", 2, 10, cloneId, "clip-1", priceNotice, "" },
        { "another reference", 3, 10, "7f1c2d3e-4a5b-4c6d-8e7f-901234567890", "clip-1", "", "" },
        { "another clip", 3, 10, cloneId, "clip-2", "", "" },
    };
    for (const auto& c : cases)
    {
        DispatcherFixture f;
        f.grantClone (true, 24);
        f.send (cloneCommand (0));
        // Without a stored clone the rows that expect no call would pass for the wrong reason.
        ASSERT_TRUE (isJsonObject (f.clip().clone())) << c.label;
        // Configuring the clone may have left calls of its own, and the check below compares the
        // whole list.
        f.editor.calls.clear();
        f.send (command ("cloneProcess", { { "rateRevision", c.rateRevision }, { "cps", c.cps }, { "referenceId", c.referenceId },
                                           { "clipId", c.clipId } }));
        EXPECT_EQ (f.editor.notice, c.notice) << c.label;
        EXPECT_EQ (f.editor.calls.joinIntoString (" "), c.call) << c.label;
    }
}

TEST (DispatcherProcessing, OpeningAJobsClipInAPluginPointsToCopySettings)
{
    DispatcherFixture f;
    // Replaces the fixture's empty job list with one finished job, so that one id below is known
    // and the other is not.
    f.clip().restore (test::json (R"({"clipId":"clip-1","jobs":[{"id":"job-4","clipId":"clip-1","state":"succeeded"}]})"));
    f.send (command ("openJobClip", { { "id", "job-9" } }));
    EXPECT_EQ (f.editor.notice, "");
    f.send (command ("openJobClip", { { "id", "job-4" } }));
    EXPECT_EQ (f.editor.notice, "Use Copy settings to edit the selected clip with this run's recipe.");
    // In a plug-in the clip is not loaded: the notice is the whole answer. Both commands publish,
    // including the one with the unknown id, which gets no notice.
    EXPECT_TRUE (f.editor.calls.isEmpty());
    EXPECT_EQ (f.published(), 2u);
}
} // namespace
} // namespace qorm

namespace qorm
{
namespace
{
//==============================================================================
// Outside input: recorded payloads of every action this dispatcher handles, each key
// in turn removed or given a hostile value. Whatever arrives, the only effects are
// documented ones: known notices, controls within their ranges, acceptable voice
// names, and only the editor operations the actions name.
juce::var nestedArrays (int depth)
{
    // Starts with one level, and the loop adds the remaining ones, so a depth of 3 gives [[[1]]].
    juce::var inner (juce::Array<juce::var> { 1 });
    for (int i = 1; i < depth; ++i)
        inner = juce::var (juce::Array<juce::var> { inner });
    return inner;
}

// The payloads are complete and well formed, so that a variant with one member changed shows the
// effect of that member alone. The id "pending" is a marker that the test swaps for the id of a
// real request.
std::vector<juce::var> recordedPayloads()
{
    const auto clone = DispatcherFixture::cloneReference ("2031-01-01T00:00:00Z");
    return {
        juce::var ("stop"),
        command ("stop"),
        command ("undo"),
        command ("redo"),
        command ("removeClip", { { "clipId", "clip-1" } }),
        command ("editGesture", { { "clipId", "clip-1" }, { "begin", true } }),
        command ("editGesture", { { "clipId", "clip-1" }, { "begin", false } }),
        command ("workspacePresentation", { { "value", test::json (R"({"clipId":"clip-1","view":"clip","panelOpen":true})") } }),
        command ("cloneReferenceLocate"),
        command ("cloneReferenceChunk", { { "requestId", "r-1" }, { "data", "AAAA" } }),
        command ("importAudioChunk", { { "requestId", "r-2" }, { "data", "AAAA" } }),
        command ("cloneProcess", { { "rateRevision", 3 }, { "cps", 10 }, { "referenceId", cloneId }, { "clipId", "clip-1" } }),
        command ("resolveReplacement", { { "id", "pending" }, { "confirm", true } }),
        command ("selectClip"),
        command ("clearClipSelection"),
        command ("clipSetupVisibility", { { "open", true }, { "intent", false } }),
        command ("clipDurationLimit", { { "clipId", "clip-1" }, { "maximum", 30 } }),
        command ("parameter", { { "name", "transpose" }, { "value", 4 } }),
        command ("parameter", { { "name", "timing" }, { "value", 20.5 } }),
        command ("voice", { { "voice", "Ada" }, { "cps", 6 }, { "modelReference", test::json (R"({"id":12,"revision":3})") } }),
        configure ({ { "transpose", 3 }, { "timing", 10 }, { "cps", 5 }, { "quality", "standard" } }),
        configure ({ { "processingMode", "clean_only" }, { "sourceCleanup", test::json (R"({"denoise":true})") },
                     { "rateRevision", 1 }, { "cps", 2 } }),
        configure ({ { "voice", "Harmony stack" }, { "clone", clone }, { "group", test::json (R"({"mode":"harmony","voices":2})") },
                     { "harmonyStack", test::json (R"({"voices":[{"interval":3}]})") }, { "rateRevision", 3 }, { "cps", 10 } }),
        cloneCommand (15),
        command ("preview"),
        command ("cancel"),
        command ("openJobClip", { { "id", "job-4" } }),
        command ("process"),
        command ("masterVolume", { { "value", 0.5 } }),
    };
}

// The position in this list is the number that appears in a failure's label, so new values are
// best added at the end.
std::vector<juce::var> hostileValues()
{
    // A string of 1048576 characters, far beyond the limits for a voice name and for the kept
    // presentation.
    const auto megabyte = juce::String::repeatedString ("a", 1 << 20);
    // Wraps an object in 2000 further ones, so that code which walks a value recursively meets a
    // deep nesting of objects as well as of arrays.
    auto deepObject = juce::var (new juce::DynamicObject());
    for (int i = 0; i < 2000; ++i)
        deepObject = test::objectOf ({ { "value", deepObject } });
    return {
        juce::var(),
        true,
        0,
        -1,
        juce::var ((juce::int64) std::numeric_limits<juce::int64>::min()),
        1.0e308,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::infinity(),
        "",
        "1",
        "clip-1",
        megabyte,
        megabyte + "\r\n",
        juce::String::fromUTF8 ("\xc3\x28\xf0\x9f\x98"),   // broken UTF-8 as the page may send it
        juce::var (juce::Array<juce::var> { 1, "a", juce::var() }),
        test::json (R"({"id":"clip-1","clipId":"clip-1","mode":"harmony"})"),
        nestedArrays (2000),
        deepObject,
    };
}

const juce::StringArray& documentedNotices()
{
    // The empty text belongs here because most payloads raise no notice. A notice added to the
    // dispatcher has to be added to this list, or the mutation test reports it as unknown.
    static const juce::StringArray notices {
        "",
        priceNotice,
        qualityNotice,
        "The vocal processing or its price changed. Review your settings.",
        "The current clip changed. Please choose the clip or audio file again.",
        "Finish capture or processing before replacing this clip.",
        "The clip settings changed. Review them before processing again.",
        "Connect to QORM before processing this clip.",
        "Use Copy settings to edit the selected clip with this run's recipe.",
    };
    return notices;
}

// Checks the state after one payload against limits and not against exact values, because the
// result depends on what earlier payloads left behind. Voice, price and sliders are therefore
// tested for being acceptable, and calls for being among the known ones.
void expectOnlyDocumentedEffects (DispatcherFixture& f, const juce::String& label)
{
    // The text is cut to 80 characters in the output, since a payload's megabyte might have found
    // its way into it.
    EXPECT_TRUE (documentedNotices().contains (f.editor.notice)) << label << ": " << f.editor.notice.substring (0, 80);
    EXPECT_TRUE (f.access().message.isEmpty() || f.access().message == locateMessage) << label;

    const auto voice = f.processor->getVoice();
    EXPECT_TRUE (voice.isEmpty() || isAcceptableVoiceName (voice)) << label;
    EXPECT_TRUE (f.editor.voiceLabel.isEmpty() || f.editor.voiceLabel == "Voice: " + voice) << label;
    EXPECT_GE (f.processor->getCreditsPerSecond(), 0) << label;
    EXPECT_LE (f.processor->getCreditsPerSecond(), 10000) << label;
    if (f.editor.transposeSlider.has_value())
        EXPECT_TRUE (*f.editor.transposeSlider >= -12.0 && *f.editor.transposeSlider <= 12.0) << label;
    if (f.editor.timingSlider.has_value())
        EXPECT_TRUE (*f.editor.timingSlider >= 0.0 && *f.editor.timingSlider <= 50.0) << label;
    EXPECT_EQ (f.clip().clipId(), "clip-1") << label;
    // What the clip keeps is limited to 65536 bytes, so the value of a megabyte must not have been
    // stored.
    EXPECT_LE (juce::JSON::toString (f.clip().presentation()).getNumBytesAsUTF8(), 65536u) << label;

    static const juce::StringArray allowedCalls {
        "updateRecordButton", "refreshClipVisualizer", "updateWorkspaceTimelineLayout", "clickProcessButton",
        "locateCloneReference", "beginStandaloneRecording",
    };
    // These calls carry an argument, so only their beginning is fixed.
    static const juce::StringArray allowedPrefixes {
        "setClipPanelOpen:", "requestRemoveClip:clip-1", "setClipDurationLimit:", "receiveCloneReference:cloneReference",
        "receiveAudioImport:importAudio", "requestWorkspaceProcessing:", "loadStoredClip:", "loadStandaloneAudioFile:",
    };
    for (const auto& call : f.editor.calls)
    {
        const auto known = allowedCalls.contains (call)
                        || std::any_of (allowedPrefixes.begin(), allowedPrefixes.end(), [&] (const auto& p) { return call.startsWith (p); });
        EXPECT_TRUE (known) << label << ": " << call.substring (0, 80);
        // "none" stands for no limit and has no number to check; any other argument must be -1 or
        // more.
        if (call.startsWith ("setClipDurationLimit:") && call != "setClipDurationLimit:none")
            EXPECT_GE (call.fromFirstOccurrenceOf (":", false, false).getLargeIntValue(), -1) << label;
    }
    // Leaves the list empty for the next payload, so that a call is reported under the label of
    // the payload that made it.
    f.editor.calls.clear();
}

TEST (DispatcherMutation, HostilePayloadsHaveOnlyTheDocumentedEffects)
{
    // One fixture goes through all payloads, in contrast to the tables above, so that each payload
    // also meets the state its predecessors left.
    DispatcherFixture f;
    f.grantClone (true, 24);
    f.processor->setServiceReachable (true);
    // Gives "openJobClip" a job that exists, so that its recorded payload gets as far as the
    // notice.
    f.clip().restore (test::json (R"({"clipId":"clip-1","jobs":[{"id":"job-4","clipId":"clip-1","state":"succeeded"}]})"));
    const auto values = hostileValues();
    int sent = 0;

    const auto run = [&] (juce::var payload, const juce::String& label)
    {
        // A replacement waits for every answer, under the id the recorded answer names.
        if (readAsText (memberValue (payload, "action")) == "resolveReplacement")
        {
            static const char* kinds[] = { "process", "record", "job", "" };
            // The target changes with a period of 3 and the kind with a period of 4, both counted
            // by the payloads sent so far, so a combination comes back only after twelve payloads.
            // Payload 0 pairs "clip-9" with "process"; payload 4 has "process" again, but no
            // target.
            f.clip().setPendingReplacement (sent % 3 == 0 ? "clip-9" : "", juce::File ("/nowhere/take.wav"), false, {},
                                            kinds[sent % 4], test::objectOf ({ { "signature", "recipe-1" } }));
            if (readAsText (payload["id"]) == "pending")
                payload.getDynamicObject()->setProperty ("id", f.clip().currentActivity()["id"]);
        }
        f.send (payload);
        ++sent;
        expectOnlyDocumentedEffects (f, label);
        // Edits the page left open end here, as a closing editor ends them.
        f.processor->setClipSettingsEditOpen (false);
    };

    for (const auto& recorded : recordedPayloads())
    {
        // Bare text has no action member, so the text itself serves as the label.
        const auto base = recorded.isString() ? recorded.toString() : readAsText (recorded["action"]);
        run (recorded, base);
        // Only an object has members to vary; the bare "stop" is done after its one run.
        if (! isJsonObject (recorded))
            continue;

        // The version and the action are members like the others, so the gates are put to the test
        // along with the settings.
        for (const auto& member : recorded.getDynamicObject()->getProperties())
        {
            const auto key = member.name.toString();
            run (test::withoutMember (recorded, key.toRawUTF8()), base + " without " + key);
            // The label names the member and the value's position: "voice cps=#3" is the voice
            // command with its price replaced by -1.
            for (size_t v = 0; v < values.size(); ++v)
                run (test::withMember (recorded, key.toRawUTF8(), values[v]), base + " " + key + "=#" + juce::String ((int) v));
        }
    }

    // Whole payloads of the wrong shape.
    for (size_t v = 0; v < values.size(); ++v)
        run (values[v], "payload #" + juce::String ((int) v));
}
} // namespace
} // namespace qorm

#include "tests/editor/EditorTestHost.h"

namespace qorm
{
namespace
{
//==============================================================================
// The editor's side: its sliders drive the parameters through their attachments, and
// those changes land in the command's one undo step.
TEST (DispatcherEditor, SliderChangesOfACommandAreInItsOneUndoStep)
{
    // Uses the real editor, because the recording one only notes slider values and has no
    // attachments that would carry them into the parameters.
    test::EditorHost host;
    host.signIn();
    auto& editor = host.open();
    ASSERT_TRUE (editor.isSignedIn());
    auto& p = *host.processor;
    // Replaces the clip's state with one whose id is "clip-1", the id that configure puts into its
    // commands.
    p.getClipState().restore (test::json (R"({"clipId":"clip-1","jobs":[]})"));
    // Reads the parameter itself and not the slider, so the check covers the whole way through the
    // attachment.
    const auto transpose = [&p] { return (double) p.getParameterState().getRawParameterValue ("transpose")->load(); };
    const auto timing = [&p] { return (double) p.getParameterState().getRawParameterValue ("timing")->load(); };

    editor.handleWorkspaceCommand (configure ({ { "transpose", 5 }, { "timing", 20 } }));
    ASSERT_EQ (p.getVoice(), "Ada");
    EXPECT_EQ (transpose(), 5.0);
    EXPECT_EQ (timing(), 20.0);
    EXPECT_EQ (editor.getVoiceLabel().getText(), "Voice: Ada");

    // The slider stops at -12, and this becomes a second undo step on top of the configured
    // selection.
    editor.handleWorkspaceCommand (command ("parameter", { { "name", "transpose" }, { "value", -40 } }));
    EXPECT_EQ (transpose(), -12.0);

    // Takes back only the parameter command, so the transpose returns to the 5 that the selection
    // had set.
    editor.handleWorkspaceCommand (command ("undo"));
    EXPECT_EQ (transpose(), 5.0);
    // Takes back the whole selection at once. Had the sliders been recorded apart from the voice,
    // one of the three values would still be set after this.
    editor.handleWorkspaceCommand (command ("undo"));
    EXPECT_EQ (transpose(), 0.0);
    EXPECT_EQ (timing(), 0.0);
    EXPECT_EQ (p.getVoice(), "");
    EXPECT_FALSE (p.getUndoHistory()->peek (false).has_value()) << "voice and both sliders were one step";
}
} // namespace
} // namespace qorm

#include "tests/ara/FollowingSong.h"

namespace qorm
{
namespace
{
//==============================================================================
// The ARA gate: commands on the host's clip wait while the host edits its document.
TEST (DispatcherAra, ClipCommandsAreDroppedWhileTheHostsEditLeavesTheBindingUnsettled)
{
    // Supplies a processor that follows a clip in a host's document, in place of the fixture's own
    // clip.
    test::FollowingSong song;
    song.doc.select ({ &song.verse }, {});
    song.sync.becomeActive();
    // The binding to the selected clip has to be settled before the test starts, or the command
    // could be dropped for that reason and not because of the edit opened below.
    song.settle();
    auto& p = song.owner;
    test::RecordingCommandEditor editor (p);
    // There is no page in this test, so the dispatcher gets no view and the result is read from
    // the processor alone.
    WorkspaceCommandDispatcher dispatcher (p, editor, [] { return nullptr; });
    // Names the clip the processor is bound to. With the id "clip-1" the command could be refused
    // as meant for another clip, which would hide what the gate does.
    const auto clipCommand = withFields (configure ({}), { { "clipId", p.getClipState().clipId() } });
    auto& ara = *dynamic_cast<ARA::PlugIn::DocumentController*> (ARA::PlugIn::fromRef (song.doc.getControllerRef()));

    // From here until endEditing the host counts as being in the middle of changing its document.
    ara.beginEditing();
    dispatcher.handleWorkspaceCommand (clipCommand);
    EXPECT_EQ (p.getVoice(), "") << "dropped inside the host's edit";
    // "voice" names no clip and passes during the edit, which shows that the dispatcher as a whole
    // is not blocked.
    dispatcher.handleWorkspaceCommand (command ("voice", { { "voice", "Bea" } }));
    EXPECT_EQ (p.getVoice(), "Bea") << "the gate holds only the clip's own commands";
    ara.endEditing();

    // The very same command is applied now, so it was the open edit that stopped it before. It was
    // dropped then and not queued, which is why it has to be sent again.
    dispatcher.handleWorkspaceCommand (clipCommand);
    EXPECT_EQ (p.getVoice(), "Ada");
    EXPECT_TRUE (p.getClipState().isConfigured (false));
    song.expectNoViolation();
}
} // namespace
} // namespace qorm
