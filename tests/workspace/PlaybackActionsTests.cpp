// The page's playback, session, backing, tuning, audition, preview and portrait
// commands, run through the dispatcher over real processors: getQORM's with a recorded
// take, or a plug-in's.
#include "tests/processor/TakeRig.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInJobService.h"
#include "tests/support/StandInService.h"
#include "tests/workspace/RecordingCommandEditor.h"
#include "tests/workspace/WorkspacePageSession.h"

#include "core/JsonValues.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "timeline/VocalLaneSettings.h"
#include "workspace/WorkspaceCommandDispatcher.h"

#include <gtest/gtest.h>

#include <functional>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;
using Fields = std::initializer_list<std::pair<const char*, juce::var>>;

// Builds a page message as the dispatcher receives it: version 1 and the action first, then the
// given fields. A field passed as a void var is still set as a property, so a case can send a key
// that carries no value.
juce::var command (const char* action, Fields fields = {})
{
    // A juce::var holding an object shares it when copied, so the copies captured by the cases
    // below all point at the one payload built here.
    auto c = test::objectOf ({ { "version", 1 }, { "action", action } });
    for (const auto& [key, value] : fields)
        c.getDynamicObject()->setProperty (key, value);
    return c;
}

// A processor (getQORM's with one recorded second from 1 s on, tuning settled, or a
// plug-in's), the recording editor and a presented page double whose forced publishes
// are counted.
struct PlaybackRig : test::TakeRig
{
    // The base builds the processor before the editor takes a reference to it. The standalone
    // tested in the body is inherited from the base, since the constant of that name is declared
    // further down.
    explicit PlaybackRig (Wrapper::WrapperType type = Wrapper::wrapperType_Standalone) : TakeRig (type), editor (*processor)
    {
        if (standalone)
        {
            // The strength of 0 is what globalTuningMoved compares with, so the rig has to set it
            // for the tuning cases to start unchanged.
            EXPECT_TRUE (processor->setSourceTuning (0.0f, true, -1, ""));
            // The 44100 returns in the audition test as the timeline position expected once the
            // clip plays.
            EXPECT_GT (record (44100, 100, 0.25f), 0);
        }
        // Comes after the recording. The tests read published() as an absolute count, and those
        // that expect 0 would fail if the setup left a sent state behind.
        session.presentShown();
    }

    void send (const juce::var& c) { dispatcher.handleWorkspaceCommand (c); }
    // A running total since the page was presented. It is not reset between commands, so a test
    // that sends several commands expects their sum.
    size_t published() const { return session.statesSent().size(); }
    juce::String clipId() const { return processor->getClipState().clipId(); }
    // getValue gives JUCE's normalised 0 to 1 value. The tests compare it directly with what they
    // passed to setBlendParameter, such as 0.4.
    float blend() const { return processor->getParameterState().getParameter ("blend")->getValue(); }

    test::RecordingCommandEditor editor;
    test::WorkspacePageSession session;
    // Declared last, so it is built after the editor and session it refers to and destroyed before
    // them. The view comes through a callable, which reads whatever the session holds at the
    // moment of asking.
    WorkspaceCommandDispatcher dispatcher { *processor, editor, [this] { return session.view.get(); } };
};

//==============================================================================
// Every command with its typed payloads: what it changes and whether it publishes.
struct ActionCase
{
    const char* what;
    Wrapper::WrapperType wrapper;
    // Takes the rig because some payloads need the id of the recorded clip, which exists only once
    // the rig has been built.
    std::function<std::vector<juce::var> (PlaybackRig&)> commands;
    std::function<bool (PlaybackRig&)> changed;   // whether the command took effect
    bool expectChanged;
    // The total for the whole sequence of commands in the case, not for its last one.
    size_t publishes;
};

constexpr auto standalone = Wrapper::wrapperType_Standalone;
constexpr auto vst3 = Wrapper::wrapperType_VST3;

std::vector<juce::var> one (juce::var c) { return { std::move (c) }; }

// For payloads that are known before a rig exists. A case that needs the clip id, or more than one
// command, fills in ActionCase itself.
ActionCase sendsOne (const char* what, Wrapper::WrapperType wrapper, juce::var c, std::function<bool (PlaybackRig&)> changed,
                     bool expectChanged, size_t publishes)
{
    return { what, wrapper, [c] (PlaybackRig&) { return one (c); }, std::move (changed), expectChanged, publishes };
}

// These predicates compare with the value a fresh rig starts from. If such a default changes, the
// table stops at its first assertion instead of passing for the wrong reason.
bool playing (PlaybackRig& r) { return r.processor->isTimelinePlaying(); }
bool tempoMoved (PlaybackRig& r) { return r.processor->getSessionTempo() != 120.0; }
bool laneMoved (PlaybackRig& r) { return r.processor->getVocalLaneSettings() != VocalLaneSettings(); }
// The volume starts at 1, so the integer cases send 0: a 1 that was accepted would look the same
// as one that was ignored.
bool backingMoved (PlaybackRig& r) { return r.processor->getBackingTrackVolume() != 1.0f; }
bool globalTuningMoved (PlaybackRig& r) { return r.processor->getSourceTuningSettings().strength() != 0.0f; }
// A clip without tuning of its own reads below zero, so a clip strength of exactly 0 would count
// as changed.
bool clipTuningMoved (PlaybackRig& r) { return r.processor->getClipTuningStrength() >= 0.0f; }
// The start is 0.25, so an integer 1 shows as a change, and so would a boolean true if it were
// taken as 1.
bool volumeMoved (PlaybackRig& r) { return r.processor->getMasterVolume() != 0.25f; }

// Lists the accepted and refused payloads. A refusal does not imply silence: a badly typed tempo,
// tuning or volume still expects one publish with the value unchanged, while a refused vocalLane
// field expects none. Number types differ as well: backingVolume ignores a 64-bit integer that
// masterVolume accepts.
std::vector<ActionCase> actionCases()
{
    // This context command adds no publish. Blocking, unblocking and toggling expect 1 in total,
    // the same as a toggle alone, so the 1 in the blocked case belongs to the toggle that was held
    // back.
    const auto blocked = [] (bool b) { return command ("standaloneShortcutContext", { { "blocked", b } }); };
    const auto toggle = command ("standaloneTransport", { { "command", "togglePlayback" } });
    // The key is a var so that a case can choose its type. Whole numbers pass even as doubles:
    // 11.0 and -1 are taken, while 11.5, 12 and the text "3" are refused. A refused key discards
    // the whole command, so the valid 0.6 is not applied either. With scope "clip" and no clipId
    // the clip's tuning stays as it was.
    const auto tuning = [] (juce::var key, const char* scope) {
        return command ("sourceTuning", { { "value", 0.6 }, { "key", key }, { "scope", scope }, { "scale", "maj" } });
    };
    // The value's type has to suit the field: note takes a division as text, so "1/8T" passes
    // while "1/3" and the index 3 do not, and volume refuses the text "0.5".
    const auto lane = [] (const char* field, juce::var value) { return command ("vocalLane", { { "field", field }, { "value", value } }); };

    return {
        { "togglePlayback plays", standalone, [toggle] (PlaybackRig&) { return one (toggle); }, playing, true, 1 },
        { "togglePlayback while the page holds the keys", standalone,
          [=] (PlaybackRig&) { return std::vector<juce::var> { blocked (true), toggle }; }, playing, false, 1 },
        { "togglePlayback after the page gave the keys back", standalone,
          [=] (PlaybackRig&) { return std::vector<juce::var> { blocked (true), blocked (false), toggle }; }, playing, true, 1 },
        { "a blocked flag that is no boolean is ignored", standalone,
          [=] (PlaybackRig&) { return std::vector<juce::var> { command ("standaloneShortcutContext", { { "blocked", 1 } }), toggle }; },
          playing, true, 1 },
        { "another transport command", standalone, [] (PlaybackRig&) { return one (command ("standaloneTransport", { { "command", "record" } })); },
          playing, false, 0 },
        { "togglePlayback in a plug-in", vst3, [toggle] (PlaybackRig&) { return one (toggle); }, playing, false, 0 },

        sendsOne ("sourceTuning key 11.5", standalone, tuning (11.5, "global"), globalTuningMoved, false, 1),
        sendsOne ("sourceTuning key 12", standalone, tuning (12, "global"), globalTuningMoved, false, 1),
        sendsOne ("sourceTuning key text", standalone, tuning ("3", "global"), globalTuningMoved, false, 1),
        sendsOne ("sourceTuning key -1, global", standalone, tuning (-1, "global"), globalTuningMoved, true, 1),
        sendsOne ("sourceTuning key 11.0, global", standalone, tuning (11.0, "global"), globalTuningMoved, true, 1),
        sendsOne ("sourceTuning without a key", standalone, command ("sourceTuning", { { "value", 0.6 }, { "scope", "global" } }),
                  globalTuningMoved, true, 1),
        sendsOne ("sourceTuning with a numeric scale", standalone,
                  command ("sourceTuning", { { "value", 0.6 }, { "scope", "global" }, { "scale", 4 } }), globalTuningMoved, false, 1),
        sendsOne ("sourceTuning with a text value", standalone, command ("sourceTuning", { { "value", "0.6" }, { "scope", "global" } }),
                  globalTuningMoved, false, 1),
        sendsOne ("sourceTuning of another clip", standalone, tuning (2, "clip"), clipTuningMoved, false, 1),
        { "sourceTuning of this clip", standalone,
          [] (PlaybackRig& r) { return one (command ("sourceTuning", { { "value", 0.6 }, { "key", 2 }, { "clipId", r.clipId() } })); },
          clipTuningMoved, true, 1 },

        sendsOne ("sessionTempo 39", standalone, command ("sessionTempo", { { "value", 39 } }), tempoMoved, false, 1),
        sendsOne ("sessionTempo 90.5", standalone, command ("sessionTempo", { { "value", 90.5 } }), tempoMoved, true, 1),
        sendsOne ("sessionTempo as text", standalone, command ("sessionTempo", { { "value", "90" } }), tempoMoved, false, 1),
        sendsOne ("sessionTempo in a plug-in", vst3, command ("sessionTempo", { { "value", 90 } }), tempoMoved, false, 1),

        sendsOne ("vocalLane note of no division", standalone, lane ("note", "1/3"), laneMoved, false, 0),
        sendsOne ("vocalLane note as an index", standalone, lane ("note", 3), laneMoved, false, 0),
        sendsOne ("vocalLane note 1/8T", standalone, lane ("note", "1/8T"), laneMoved, true, 1),
        sendsOne ("vocalLane reverb", standalone, lane ("reverb", 0.4), laneMoved, true, 1),
        sendsOne ("vocalLane tempo as an integer", standalone, lane ("tempo", 96), laneMoved, true, 1),
        sendsOne ("vocalLane volume as text", standalone, lane ("volume", "0.5"), laneMoved, false, 0),
        sendsOne ("vocalLane of an unknown field", standalone, lane ("pan", 0.5), laneMoved, false, 0),

        sendsOne ("backingVolume as a 64-bit integer", standalone,
                  command ("backingVolume", { { "value", juce::var ((juce::int64) 0) } }), backingMoved, false, 1),
        sendsOne ("backingVolume as a 32-bit integer", standalone, command ("backingVolume", { { "value", 0 } }), backingMoved, true, 1),
        sendsOne ("backingVolume as a double", standalone, command ("backingVolume", { { "value", 0.5 } }), backingMoved, true, 1),
        sendsOne ("backingVolume as text", standalone, command ("backingVolume", { { "value", "0.5" } }), backingMoved, false, 1),

        sendsOne ("masterVolume as a double", vst3, command ("masterVolume", { { "value", 0.75 } }), volumeMoved, true, 1),
        sendsOne ("masterVolume as a 64-bit integer", vst3, command ("masterVolume", { { "value", juce::var ((juce::int64) 1) } }),
                  volumeMoved, true, 1),
        sendsOne ("masterVolume as a boolean", vst3, command ("masterVolume", { { "value", true } }), volumeMoved, false, 1),

        sendsOne ("libraryPreviewThroughDaw in a plug-in", vst3, command ("libraryPreviewThroughDaw", { { "enabled", true } }),
                  [] (PlaybackRig& r) { return r.processor->isLibraryPreviewThroughDaw(); }, true, 1),
        sendsOne ("libraryPreviewThroughDaw in getQORM", standalone, command ("libraryPreviewThroughDaw", { { "enabled", true } }),
                  [] (PlaybackRig& r) { return r.processor->isLibraryPreviewThroughDaw(); }, false, 1),

        sendsOne ("sourceTuningOriginal", standalone, command ("sourceTuningOriginal", { { "value", true } }),
                  [] (PlaybackRig& r) { return (bool) r.processor->getTuningState()["original"]; }, true, 1),
    };
}

TEST (PlaybackActionsTable, EachActionTakesOnlyItsTypedValuesAndEndsAsItShould)
{
    for (const auto& c : actionCases())
    {
        SCOPED_TRACE (c.what);
        // A fresh rig for each case, because playback, tempo and tuning would otherwise carry over
        // and spoil both the starting check and the publish count.
        PlaybackRig r (c.wrapper);
        // Without this, a case that expects a change could pass on a value that was already
        // different before any command was sent.
        ASSERT_FALSE (c.changed (r)) << "the rig starts unchanged";
        for (const auto& payload : c.commands (r))
            r.send (payload);
        EXPECT_EQ (c.changed (r), c.expectChanged);
        EXPECT_EQ (r.published(), c.publishes);
        // Refused values are dropped quietly: no case in the table expects a notice, including
        // those whose command has no effect.
        EXPECT_EQ (r.editor.notice, "");
    }
}

TEST (PlaybackActionsSession, TheSessionCommandRunsOnlyInTheProgramThatInstalledIt)
{
    for (const auto wrapper : { standalone, vst3 })
    {
        PlaybackRig r (wrapper);
        int runs = 0;
        // Installed in the plug-in as well, so the 0 runs expected there show that the command is
        // held back by the kind of program and not by a missing callback.
        r.processor->getStandaloneSession().install ([&runs] { ++runs; });
        r.send (command ("sessionCommand"));
        EXPECT_EQ (runs, wrapper == standalone ? 1 : 0);
        EXPECT_EQ (r.published(), 1u);
        // The callback refers to runs, which is destroyed before the rig. Replacing it with an
        // empty one leaves the processor nothing that points at a dead local.
        r.processor->getStandaloneSession().install ({});
    }
}

TEST (PlaybackActionsSession, SettingsPagesOpenOnlyWhereTheyExistAndAFailedLinkSaysWhere)
{
    constexpr const char* microphoneNotice = "Open System Settings > Privacy & Security > Microphone to enable microphone access.";
    const struct
    {
        const char* what;
        Wrapper::WrapperType wrapper;
        // Null keeps the dispatcher's own microphoneSettingsUrl, which the first case expects to
        // lead to no browser call and no notice.
        const char* link;
        // What the recording editor answers when asked to open a link. Only a refusal brings up
        // the notice with the manual path, and the refused attempt is still recorded as a call.
        bool opens;
        const char* calls;
        const char* notice;
        // The command expects two publishes in the standalone program, whether or not a link
        // opens, and one in a plug-in.
        size_t publishes;
    } cases[] = {
        { "no link on this desktop", standalone, nullptr, true, "", "", 2 },
        { "a link that opens", standalone, "ms-settings:privacy-microphone", true, "openInBrowser:ms-settings:privacy-microphone", "", 2 },
        { "a link the opener refuses", standalone, "ms-settings:privacy-microphone", false,
          "openInBrowser:ms-settings:privacy-microphone", microphoneNotice, 2 },
        { "in a plug-in", vst3, "ms-settings:privacy-microphone", true, "", "", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlaybackRig r (c.wrapper);
        // The lambda owns a juce::String copy of the link, so it does not depend on the table's
        // pointer.
        if (c.link != nullptr)
            r.dispatcher.microphoneSettingsUrl = [link = juce::String (c.link)] { return link; };
        r.editor.opensLinks = c.opens;
        r.send (command ("openMicrophoneSettings"));
        EXPECT_EQ (r.editor.calls.joinIntoString (" "), c.calls);
        EXPECT_EQ (r.editor.notice, c.notice);
        EXPECT_EQ (r.published(), c.publishes);
    }

    // audioSettings follows the same split: the plug-in opens nothing, yet it publishes once like
    // the standalone program.
    for (const auto wrapper : { standalone, vst3 })
    {
        PlaybackRig r (wrapper);
        r.send (command ("audioSettings"));
        EXPECT_EQ (r.editor.calls.joinIntoString (" "), wrapper == standalone ? "openAudioSettings" : "");
        EXPECT_EQ (r.published(), 1u);
    }
}

//==============================================================================
// Auditions of the clip and of a job's result, and the history.
TEST (PlaybackActionsAudition, ClipAuditionSetsTheBlendUnlessToldToKeepItThenPlaysFromTheClip)
{
    const struct
    {
        const char* what;
        bool matching;
        // Kept as vars so that a case can send void or text. The text "true" counts as true for
        // useBlend, through the var's own conversion to bool, while void counts as false and lets
        // the blend be set.
        juce::var original, useBlend;
        // Auditioning the original sets the blend to 0 unless useBlend holds, which leaves the
        // rig's 0.4. In the case without a result useBlend is true, so 0.4 would stay in any
        // event, and that case rests on the playback and publish expectations.
        float blendAfter;
        bool plays;
        size_t publishes;
    } cases[] = {
        { "the original", true, true, {}, 0.0f, true, 1 },
        { "the original at the clip's blend", true, true, true, 0.4f, true, 1 },
        { "a useBlend of the text true", true, true, "true", 0.4f, true, 1 },
        { "a useBlend of false", true, true, false, 0.0f, true, 1 },
        { "the result, which does not exist", true, false, true, 0.4f, false, 0 },
        { "another clip", false, true, {}, 0.4f, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlaybackRig r;
        // 0.4 is neither the original's 0 nor the result's 1, so a blend that was set can be told
        // from one that was left alone.
        r.processor->setBlendParameter (0.4f);
        // Starting at 0 makes the later 44100 proof of a jump to the clip, not a leftover of the
        // recording.
        r.processor->setTimelinePosition (0);
        r.send (command ("clipAudition", { { "clipId", c.matching ? r.clipId() : juce::String ("clip-x") },
                                           { "original", c.original }, { "useBlend", c.useBlend } }));
        EXPECT_NEAR (r.blend(), c.blendAfter, 1.0e-6);
        EXPECT_EQ (r.processor->isTimelinePlaying(), c.plays);
        if (c.plays)
        {
            EXPECT_EQ (r.processor->getTimelinePosition(), 44100) << "from the start of the selected clip";
        }
        EXPECT_EQ (r.published(), c.publishes);
    }

    // A pause has to name the clip that is playing. The foreign id goes first, while playback is
    // running, so that ignoring it can be seen before the matching id stops it.
    PlaybackRig r;
    r.send (command ("clipAudition", { { "clipId", r.clipId() }, { "original", true } }));
    ASSERT_TRUE (r.processor->isTimelinePlaying());
    r.send (command ("clipPause", { { "clipId", "clip-x" } }));
    EXPECT_TRUE (r.processor->isTimelinePlaying()) << "another clip's pause";
    r.send (command ("clipPause", { { "clipId", r.clipId() } }));
    EXPECT_FALSE (r.processor->isTimelinePlaying());
}

TEST (PlaybackActionsAudition, ClipPlaybackSwitchesBetweenOriginalAndResultOnlyWhileTheClipHasOneAndIsIdle)
{
    const struct
    {
        const char* what;
        bool withResult, matching, recording;
        // A void original means the result here, giving a blend of 1, and true gives 0. The other
        // cases keep 0.4 and publish nothing.
        juce::var original;
        float blendAfter;
        size_t publishes;
    } cases[] = {
        { "the original", true, true, false, true, 0.0f, 1 },
        { "the result by default", true, true, false, {}, 1.0f, 1 },
        { "no result yet", false, true, false, true, 0.4f, 0 },
        { "another clip", true, false, false, true, 0.4f, 0 },
        { "while a take records", true, true, true, true, 0.4f, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlaybackRig r;
        // Gives the clip a processed side. Without it there is nothing to switch to, and even a
        // request for the original is refused.
        if (c.withResult)
            r.processor->setProcessedAudio (test::constantBuffer (2, 44100, -0.25f));
        if (c.recording)
        {
            // A second take begins over the existing clip, and one block is run through the
            // processor before recording is asserted, so the refusal is tested against a take that
            // is really under way.
            ASSERT_TRUE (r.processor->beginStandaloneTake (4 * 44100, false));
            juce::AudioBuffer<float> block (2, test::TakeRig::blockLength);
            r.processor->processBlock (block, r.midi);
            ASSERT_TRUE (r.processor->isRecording());
        }
        // Set after the result and the take, so whatever those steps do to the blend cannot be
        // mistaken for the command's effect.
        r.processor->setBlendParameter (0.4f);
        r.send (command ("clipPlayback", { { "clipId", c.matching ? r.clipId() : juce::String ("clip-x") }, { "original", c.original } }));
        EXPECT_NEAR (r.blend(), c.blendAfter, 1.0e-6);
        EXPECT_EQ (r.published(), c.publishes);
    }
}

TEST (PlaybackActionsAudition, AJobsResultPlaysWhenItCanAndOtherwiseSaysHowToGoOn)
{
    constexpr const char* unavailable = "This processed audio is unavailable. Load its original to try another pass.";
    const struct
    {
        const char* what;
        Wrapper::WrapperType wrapper;
        const char* jobId;
        // A waiting replacement blocks the audition without a notice, unlike an unavailable
        // result, which explains itself.
        bool pendingReplacement;
        const char* playingId;
        const char* notice;
    } cases[] = {
        { "a stored result", standalone, "job-a", false, "job-a", "" },
        { "a job without a result file", standalone, "job-missing", false, "", unavailable },
        { "in a plug-in", vst3, "job-a", false, "", unavailable },
        { "while the page is asked to confirm a replacement", standalone, "job-a", true, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlaybackRig r (c.wrapper);
        // A real WAV in the rig's temporary home. It is written and remembered in every case, so
        // the plug-in is refused even though the file exists.
        const auto result = r.home.folder().getChildFile ("a.wav");
        ASSERT_TRUE (test::writeWavFile (result, test::constantBuffer (1, 44100, 0.25f), 44100.0, 16));
        r.processor->getClipState().rememberLocalResult (
            test::objectOf ({ { "jobId", "job-a" }, { "resultPath", result.getFullPathName() } }));
        if (c.pendingReplacement)
            r.processor->getClipState().setPendingReplacement ("clip-9", {}, false, {}, "job", {});

        // Expects one publish whether the job plays or is refused, which is how the notice cases
        // still count 1.
        r.send (command ("jobAudition", { { "id", c.jobId } }));
        const auto state = r.processor->getPlayState();
        // The id is read only while something plays. Otherwise the comparison uses an empty
        // string, so an id left in a stopped state does not matter.
        EXPECT_EQ ((bool) state["playing"] ? state["id"].toString() : juce::String(), c.playingId);
        EXPECT_EQ (r.editor.notice, c.notice);
        EXPECT_EQ (r.published(), 1u);

        // Sent in the refused cases too, where nothing is playing and the state simply has to
        // remain stopped.
        r.send (command ("jobPause"));
        EXPECT_FALSE ((bool) r.processor->getPlayState()["playing"]);
    }
}

TEST (PlaybackActionsAudition, ResultsAndPreviewsGoToTheEditorsRequestsWithTheirIdAndFlags)
{
    // The two flags are read differently. automatic has to be a real boolean, so "true" and 1
    // leave it off, while merge goes by the var's conversion to bool, where the text "yes" is
    // true. A missing cursor reaches the editor as an empty string.
    const struct
    {
        juce::var payload;
        const char* call;
    } cases[] = {
        { command ("exportJobResult", { { "id", "job-1" } }), "exportWorkspaceJobResult:job-1" },
        { command ("dragJobResult", { { "id", "job-1" } }), "dragWorkspaceJobResult:job-1" },
        { command ("downloadJobResult", { { "id", "job-1" }, { "automatic", true } }), "downloadWorkspaceJobResult:job-1,automatic" },
        { command ("downloadJobResult", { { "id", "job-1" }, { "automatic", false } }), "downloadWorkspaceJobResult:job-1" },
        { command ("downloadJobResult", { { "id", "job-1" }, { "automatic", "true" } }), "downloadWorkspaceJobResult:job-1" },
        { command ("downloadJobResult", { { "id", "job-1" }, { "automatic", 1 } }), "downloadWorkspaceJobResult:job-1" },
        { command ("downloadJobResult", { { "id", "job-1" } }), "downloadWorkspaceJobResult:job-1" },
        { command ("vocalPreview", { { "voice", "Alto" } }), "generateVocalPreview:vocalPreview" },
        { command ("jobHistory", { { "cursor", "c-2" }, { "merge", true } }), "requestJobHistory:c-2,merge" },
        { command ("jobHistory", { { "cursor", "c-2" } }), "requestJobHistory:c-2" },
        { command ("jobHistory", { { "merge", false } }), "requestJobHistory:" },
        { command ("jobHistory", { { "cursor", "c-3" }, { "merge", "yes" } }), "requestJobHistory:c-3,merge" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.call);
        // These requests go to the editor without needing a recorded clip, so the plug-in rig is
        // enough.
        PlaybackRig r (vst3);
        r.send (c.payload);
        EXPECT_EQ (r.editor.calls.joinIntoString (" "), c.call);
        EXPECT_EQ (r.published(), 1u);
    }
}

//==============================================================================
// Vocal previews.
// The page names the original; the processor's calls take the preview's wet side.
TEST (PlaybackActionsPreview, PlayAndFollowTakeThePagesOriginalFlagAndCancelAsksForAFreshPolicy)
{
    test::StandInJobService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    service.setAccessToken ("token-1");
    PlaybackRig r (vst3);
    auto& p = *r.processor;
    p.setAccessToken ("token-1");
    p.setAccountSession ("token-1", "ada");
    p.setServiceReachable (true);
    p.refreshVocalPreviewPolicy();
    // The policy arrives asynchronously, so messages are pumped until its validity time leaves 0.
    // The preview audio is put in place after that.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return p.getVocalPreviewPolicyValidUntil() > 0.0; }));
    // The expiry is a minute ahead on the processor's own clock, which leaves the preview valid
    // for the whole test.
    p.setVocalPreviewAudio (test::constantBuffer (1, 44100, 0.5f), test::constantBuffer (1, 44100, 0.25f), p.nowMs() + 60000.0,
                            test::TakeRig::rate);

    // A void flag behaves like false and selects the wet side. Each round ends with a pause, so
    // the next play starts from a stopped state.
    for (const auto& [original, expected] : { std::pair { juce::var (true), true }, std::pair { juce::var(), false },
                                              std::pair { juce::var (false), false } })
    {
        r.send (command ("vocalPreviewPlay", { { "original", original } }));
        EXPECT_TRUE ((bool) p.getPlayState()["playing"]);
        EXPECT_EQ (p.isVocalPreviewOriginal(), expected);
        r.send (command ("vocalPreviewPause"));
        EXPECT_FALSE ((bool) p.getPlayState()["playing"]);
    }

    r.send (command ("vocalPreviewFollowDaw", { { "enabled", false }, { "original", true } }));
    EXPECT_FALSE (p.isVocalPreviewFollowingHost());

    // Cancelling also drops the audio, so the play that follows finds nothing to start.
    r.send (command ("vocalPreviewCancel"));
    EXPECT_EQ (r.editor.calls.joinIntoString (" "), "requestVocalPreviewPolicy");
    r.send (command ("vocalPreviewPlay"));
    EXPECT_FALSE ((bool) p.getPlayState()["playing"]) << "the preview is gone";
    // Three rounds of play and pause make 6; following, cancelling and the last play add 1 each,
    // which gives 9. The play without a preview therefore publishes as well.
    EXPECT_EQ (r.published(), 9u);
}

TEST (PlaybackActionsPreview, TheBrowserFlagIsWrittenOnlyIntoAHeldPreviewDocument)
{
    PlaybackRig r (vst3);
    r.send (command ("vocalPreviewBrowserPlaying", { { "playing", true } }));
    // With no document held, the command must not create one just to store the flag.
    EXPECT_TRUE (r.processor->getVocalPreviewDocument().isVoid());

    r.processor->setVocalPreviewDocument (test::objectOf ({ { "state", "ready" } }));
    // The flag is stored as a real boolean whatever arrives: the text "no" and a void value both
    // become false.
    for (const auto& [playing, expected] : { std::pair { juce::var (true), true }, std::pair { juce::var ("no"), false },
                                             std::pair { juce::var(), false } })
    {
        r.send (command ("vocalPreviewBrowserPlaying", { { "playing", playing } }));
        const auto document = r.processor->getVocalPreviewDocument();
        EXPECT_TRUE (document["browserPlaying"].isBool());
        EXPECT_EQ ((bool) document["browserPlaying"], expected);
        EXPECT_EQ (document["state"].toString(), "ready") << "the rest stays";
    }
    // One command without a document and three with one: the first publishes although it writes
    // nothing.
    EXPECT_EQ (r.published(), 4u);
}
} // namespace
} // namespace qorm

namespace qorm
{
namespace
{
//==============================================================================
// Result portraits, served by two stand-ins of which only the first is the service's
// configured address; the page names the first one's portrait root.
juce::MemoryBlock pngOf (juce::Colour colour)
{
    // The last argument skips clearing the pixels on creation, since the next statement fills all
    // of them.
    juce::Image image (juce::Image::ARGB, 128, 128, false);
    image.clear (image.getBounds(), colour);
    juce::PNGImageFormat png;
    juce::MemoryOutputStream out;
    png.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// Answers the portrait paths with a green PNG after the given delay. The pattern takes lower-case
// names ending in .png, so a path such as /portraits/missing is not matched by it.
void servePortraits (test::StandInService& service, int delayMs)
{
    const auto bytes = pngOf (juce::Colours::green);
    // Built with an explicit length because PNG data contains zero bytes, at which a plain C
    // string would end. The handler keeps its own copy, as it outlives this function.
    const std::string body (static_cast<const char*> (bytes.getData()), bytes.getSize());
    service.onMatching ("GET", "/portraits/[a-z]+\\.png", [body, delayMs] (const test::RecordedRequest&)
    {
        return test::Reply::bytes (200, body, "image/png").withDelay (delayMs);
    });
}

struct PortraitRig
{
    // Both servers answer alike, so a request that wrongly went to the second one would succeed
    // and show up in its count. The voice is set first because a result portrait is shown only for
    // the current operation's name.
    explicit PortraitRig (int delayMs = 0)
    {
        servePortraits (configured, delayMs);
        servePortraits (elsewhere, delayMs);
        processor->setVoice ("Ada");
        session.show();
        session.ready (test::objectOf ({ { "version", 1 }, { "documentId", test::WorkspacePageSession::documentId },
                                         { "mediaConfig", test::objectOf ({ { "portraitRoots",
                                                                              juce::Array<juce::var> { root (configured) } } }) } }));
        session.present();
        // Drops what was sent while the page was coming up, so published() counts from the first
        // command of the test.
        session.page->clear();
        // If the view had not accepted the root, the later checks would be testing the wrong
        // address list.
        EXPECT_EQ (session.view->portraitRoots(), juce::StringArray { root (configured) });
    }

    static juce::String root (const test::StandInService& s) { return juce::String (s.baseUrl()) + "/portraits/"; }
    juce::String url (const test::StandInService& s, const char* file) const { return root (s) + file; }
    void send (const char* action, const juce::String& name, const juce::String& address)
    {
        dispatcher.handleWorkspaceCommand (command (action, { { "name", name }, { "url", address } }));
    }
    size_t published() const { return session.statesSent().size(); }
    // Counts every request the server has received, whatever its path, so 0 means the host was not
    // contacted at all.
    size_t asked (const test::StandInService& s) const { return s.requests().size(); }
    WorkspacePortraitCache& cache() { return processor->getPortraitCache(); }
    // Waits up to five seconds for the cache to hold an image under this exact address. A pass
    // says nothing about whether an editor received it.
    bool loaded (const juce::String& address)
    {
        return test::pumpMessagesUntil ([&] { return cache().find (address).isValid(); }, 5000);
    }

    // The order of these members matters: the servers must exist before their addresses are used,
    // and the address scope and temporary home before the processor is made.
    test::StandInService configured, elsewhere;
    test::ServiceAddressScope addresses { { configured.baseUrl(), configured.baseUrl() } };
    test::TempHome home;
    std::unique_ptr<AudioPluginAudioProcessor> processor = test::makeProcessor (vst3);
    test::RecordingCommandEditor editor { *processor };
    test::WorkspacePageSession session;
    WorkspaceCommandDispatcher dispatcher { *processor, editor, [this] { return session.view.get(); } };
};

TEST (PlaybackActionsPortraits, OnlyTheCurrentOperationsPortraitShowsAndOnlyTheServicesHostsAreAsked)
{
    PortraitRig r;
    const auto bea = r.url (r.configured, "bea.png");

    // The voice is Ada, so Bea's portrait is neither shown nor published.
    r.send ("resultPortrait", "Bea", bea);
    EXPECT_EQ (r.editor.portraitName, "") << "not the current operation";
    EXPECT_EQ (r.published(), 0u);

    // Preloading does not depend on the current operation. The image becomes available by address
    // and by name, while the editor stays untouched.
    r.send ("preloadResultPortrait", "Bea", bea);
    ASSERT_TRUE (r.loaded (bea));
    EXPECT_TRUE (r.cache().findByKey ("Bea").isValid());
    EXPECT_EQ (r.editor.portraitName, "") << "warmed, not shown";
    EXPECT_EQ (r.published(), 1u);

    const auto outside = r.url (r.elsewhere, "ada.png");
    // The name and address are taken over at once even though the host is refused. Only the image
    // stays empty.
    r.send ("resultPortrait", "Ada", outside);
    EXPECT_EQ (r.editor.portraitName, "Ada");
    EXPECT_EQ (r.editor.portraitUrl, outside);
    EXPECT_FALSE (r.editor.portraitImage.isValid()) << "no artwork of its own for this voice";
    // Gives a wrongly started request time to reach the server before its count is read.
    test::pumpMessagesFor (300);
    EXPECT_EQ (r.asked (r.elsewhere), 0u) << "a host outside the service's addresses";

    const auto ada = r.url (r.configured, "ada.png");
    r.send ("resultPortrait", "Ada", ada);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return r.editor.portraitImage.isValid(); }, 5000));
    // PNG is lossless and the image is one opaque colour, so the centre pixel can be compared
    // exactly.
    EXPECT_EQ (r.editor.portraitImage.getPixelAt (64, 64), juce::Colours::green);
    EXPECT_EQ (r.editor.portraitUrl, ada);
    // One publish each for the preload, the refused host and this portrait. The image's later
    // arrival adds none.
    EXPECT_EQ (r.published(), 3u);

    // Shown already: the same command asks nothing more.
    const auto askedBefore = r.asked (r.configured);
    r.send ("resultPortrait", "Ada", ada);
    EXPECT_EQ (r.published(), 3u);
    EXPECT_EQ (r.asked (r.configured), askedBefore);

    // No address: the built-in artwork, which a voice of the catalogue does not have.
    r.send ("resultPortrait", "Ada", "");
    // The image shown before has to be cleared, otherwise the green portrait would remain under a
    // request that names no address. This expects no publish.
    EXPECT_FALSE (r.editor.portraitImage.isValid());
    EXPECT_EQ (r.published(), 3u);
    EXPECT_EQ (r.asked (r.elsewhere), 0u);
}

TEST (PlaybackActionsPortraits, ALatePortraitIsDroppedOnceTheEditorTheNameOrTheOperationMovedOn)
{
    const struct
    {
        const char* what;
        // Runs between the request and the delayed reply. Each change ends the right to show the
        // portrait in its own way: the editor's alive token goes, the name points at another
        // address, or the voice is different.
        std::function<void (PortraitRig&)> meanwhile;
        bool shown;
    } cases[] = {
        { "nothing changed", [] (PortraitRig&) {}, true },
        { "the editor closed", [] (PortraitRig& r) { r.editor.alive.reset(); }, false },
        { "the name was mapped to another portrait",
          [] (PortraitRig& r) { r.send ("preloadResultPortrait", "Ada", r.url (r.configured, "missing")); }, false },
        { "another voice is the current operation", [] (PortraitRig& r) { r.processor->setVoice ("Cy"); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The 300 ms delay keeps the reply outstanding while the change is made. An immediate
        // reply could arrive first and hide the check.
        PortraitRig r (300);
        const auto ada = r.url (r.configured, "ada.png");
        r.send ("resultPortrait", "Ada", ada);
        c.meanwhile (r);
        // The image reaches the cache in every case, so what is dropped is its delivery to the
        // editor, not the download.
        ASSERT_TRUE (r.loaded (ada));
        // Leaves room for a delivery that follows the cache entry, so the negative cases do not
        // pass merely by looking too early.
        test::pumpMessagesFor (50);
        EXPECT_EQ (r.editor.portraitImage.isValid(), c.shown);
    }
}
} // namespace
} // namespace qorm

#include "tests/workspace/PageActionsEditor.h"

namespace qorm
{
namespace
{
// The real editor: a portrait whose load ends after its editor closed touches no editor,
// not even the next one over the same processor.
TEST (PlaybackActionsPortraits, APortraitArrivingAfterItsEditorClosedReachesNoEditor)
{
    test::PageActionsEditor f;
    const auto root = f.site() + "/portraits/";
    const auto ada = root + "ada.png";
    // Registered before the command is sent. The 400 ms delay leaves time to close one editor and
    // open the next while the load is outstanding.
    servePortraits (f.service.http(), 400);
    f.processor().setVoice ("Ada");
    // Belongs to the first editor, so it must not be used once the host has closed.
    auto& view = *f.editor().getWorkspace();
    f.page->emit ("qormWorkspaceReady", test::objectOf ({ { "version", 1 }, { "documentId", "doc-1" },
                                                          { "mediaConfig", test::objectOf ({ { "portraitRoots", juce::Array<juce::var> { root } } }) } }));
    ASSERT_EQ (view.portraitRoots(), juce::StringArray { root });

    f.send ("resultPortrait", { { "name", "Ada" }, { "url", ada } });
    // Asserted before closing, because without a mapped address the test would pass with no load
    // to arrive late.
    ASSERT_EQ (f.processor().getPortraitCache().urlForKey ("Ada"), ada) << "the load started";

    f.host.close();
    // Opened before the reply, over the same processor and cache, so a delivery that looked up the
    // current editor instead of the requesting one would land here.
    auto& next = f.host.open();
    // The load outlives the closed editor and still fills the processor's cache. The short pump
    // after it gives a stray delivery its chance to appear.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.processor().getPortraitCache().find (ada).isValid(); }, 5000));
    test::pumpMessagesFor (100);
    EXPECT_EQ (next.getVisualizer().getPortraitName(), "");
}
} // namespace
} // namespace qorm
