/*
 * Checks the processor's backing track commands from the import request to the undo step each edit
 * leaves. A rig swaps in a loader without a thread, so a test takes the waiting request, builds
 * the track it would decode to, posts it back and polls the processor to make it act on the
 * result. A result must carry its request's generation, and an import answers twice, first with
 * the track and then with the analysis. The last test runs the processor's own loader and listens
 * to the audio it plays.
 */
#include "core/JsonValues.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qorm
{
namespace
{
using Processor = AudioPluginAudioProcessor;
using Request = BackingTrackLoader::Request;

// One second at 44.1 kHz, so an untrimmed track has a duration of 1.0 and, placed at 0, ends at
// sample 44100.
constexpr int trackFrames = 44100;

// Without a key argument the key is -1 and its confidence 0, which stands for no key found. A key
// of 0 or above gets 0.9, so a test that passes one also gets a confident key.
BackingTrackAnalysis analysed (double tempo, double tempoConfidence, int key = -1, const char* scale = "")
{
    BackingTrackAnalysis a;
    a.tempo = tempo;
    a.tempoConfidence = tempoConfidence;
    a.key = key;
    a.scale = scale;
    a.keyConfidence = key >= 0 ? 0.9 : 0.0;
    return a;
}

// A standalone processor whose loader has no thread: the test answers each request
// the way the loader's thread does, with the track before its analysis, then with it.
struct BackingRig
{
    explicit BackingRig (double rate = 44100.0) : processor (test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone))
    {
        // The rate given here is the one the requests ask for. The file below stays at 44.1 kHz
        // whatever the rate.
        processor->prepareToPlay (rate, 512);
        auto owned = std::make_unique<BackingTrackLoader> (false);
        // The pointer is read before the move, because the move leaves owned empty. The processor
        // owns the loader from then on.
        loader = owned.get();
        processor->setBackingTrackLoader (std::move (owned));
        file = home.folder().getChildFile ("Song.mix.wav");
        test::writeWavFile (file, test::constantBuffer (2, trackFrames, 0.25f), 44100.0, 16);
    }

    Processor& p() { return *processor; }

    // Takes the waiting request off the loader. If none waits, the expectation fails but the test
    // runs on with an empty request, so reading the result does not crash.
    Request take()
    {
        auto request = loader->takeRequest();
        EXPECT_TRUE (request.has_value()) << "a request waits";
        return request.value_or (Request {});
    }

    // The track a request decodes to: a constant at the request's rate, placed as asked.
    static std::shared_ptr<BackingTrackData> trackFor (const Request& r)
    {
        auto track = std::make_shared<BackingTrackData>();
        // The frame count follows the rate so the track stays one second long: a target of 48000
        // gives 44100 * 48000 / 44100 = 48000 frames.
        const auto frames = (int) std::llround (trackFrames * r.targetRate / 44100.0);
        track->audio = std::make_shared<juce::AudioBuffer<float>> (test::constantBuffer (2, frames, 0.25f));
        track->id = r.id;
        track->name = r.name;
        track->path = r.path;
        track->sampleRate = r.targetRate;
        // A fresh import has a void placement and keeps the default start and volume. An undo, a
        // restore or a reload sends an object, and its values go onto the track here.
        if (isJsonObject (r.placement))
            EXPECT_TRUE (track->readJson (r.placement));
        return track;
    }

    // Posting and polling happen in one call on the test's thread, so the processor has handled
    // the result by the time this returns. The generation ties the result to its request.
    void post (const Request& r, std::shared_ptr<const BackingTrackData> track, bool complete)
    {
        loader->postResult ({ r.generation, std::move (track), complete, {} });
        processor->pollBackingTrackImport();
    }

    // Both results of a request; the analysis given, or the notice of this build.
    void answer (const Request& r, std::optional<BackingTrackAnalysis> analysis = std::nullopt)
    {
        auto track = trackFor (r);
        post (r, track, false);
        // The first result is already with the processor, so the analysis goes onto a copy instead
        // of changing a track in use. The copy shares the same audio buffer.
        auto done = std::make_shared<BackingTrackData> (*track);
        done->hasAnalysis = true;
        if (analysis.has_value())
            done->analysis = *analysis;
        else
            done->analysis.notice = "Set them manually here.";
        post (r, done, true);
    }

    // Runs a whole import, both results included, and returns the request it answered. Without an
    // analysis the track carries the notice, so no tempo or key comes into play.
    Request importSong (std::optional<BackingTrackAnalysis> analysis = std::nullopt)
    {
        EXPECT_TRUE (processor->importBackingTrack (file, {}));
        auto r = take();
        answer (r, analysis);
        return r;
    }

    // Empty when no track is held.
    juce::String id() const
    {
        const auto track = processor->getBackingTrack();
        return track != nullptr ? track->id : juce::String();
    }

    juce::var state() const { return processor->getBackingTrackState(); }
    // False looks at the undo side, as it does for applyWorkspaceSnapshot, and leaves the step in
    // place.
    std::optional<WorkspaceHistoryEntry> lastStep() { return processor->getUndoHistory()->peek (false); }

    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the processor and outlives it.
    test::TempHome home;
    std::unique_ptr<Processor> processor;
    // Not owned: valid as long as the processor keeps this loader.
    BackingTrackLoader* loader = nullptr;
    juce::File file;
};

TEST (BackingCommands, TheTrackIsNamedAfterItsFileUnlessANameIsGiven)
{
    // Just the last extension is dropped, so "Song.mix.wav" gives "Song.mix", and a name without
    // one stays whole. A given name wins over the file's.
    const struct
    {
        const char* fileName;
        const char* given;
        const char* expected;
    } cases[] = {
        { "Song.mix.wav", "", "Song.mix" },
        { "Beat", "", "Beat" },
        { "C:\\Music\\Song.mix.wav", "", "Song.mix" },   // a Windows path kept as one name here
        { "Song.mix.wav", "Chorus loop", "Chorus loop" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        BackingRig rig;
        const auto file = rig.home.folder().getChildFile (c.fileName);
        ASSERT_TRUE (test::writeWavFile (file, test::constantBuffer (1, 100, 0.1f), 44100.0, 16));
        ASSERT_TRUE (rig.p().importBackingTrack (file, c.given));
        const auto r = rig.take();
        EXPECT_EQ (r.name, c.expected);
        EXPECT_EQ (r.path, file.getFullPathName());
        EXPECT_EQ (r.id.length(), 32);
        EXPECT_TRUE (r.id.containsOnly ("0123456789abcdef"));
        EXPECT_TRUE (r.placement.isVoid()) << "a fresh import is copied, not placed";
    }
}

// Follows one import through its two results. Loading holds until the first, which sets the track
// and records the step. Analysing holds until the second, which replaces the track without a new
// step.
TEST (BackingCommands, AnImportIsOneUndoableStepThatTheAudioThreadReceives)
{
    BackingRig rig;
    EXPECT_FALSE (rig.p().importBackingTrack (rig.home.folder().getChildFile ("gone.wav"), {}));
    ASSERT_TRUE (rig.p().importBackingTrack (rig.file, {}));
    const auto r = rig.take();
    EXPECT_TRUE ((bool) rig.state()["loading"]);
    EXPECT_FALSE (rig.p().beginStandaloneTake (0, false)) << "no take while a backing track loads";
    EXPECT_FALSE (rig.p().canPlayTimeline (false));

    const auto track = BackingRig::trackFor (r);
    rig.post (r, track, false);
    EXPECT_FALSE ((bool) rig.state()["loading"]);
    EXPECT_TRUE ((bool) rig.state()["analysing"]);
    // The same object, not an equal one: the processor holds the very track the loader posted.
    EXPECT_EQ (rig.p().getBackingTrack(), track);
    EXPECT_EQ (rig.p().getBackingEndSample(), trackFrames);
    const auto step = rig.lastStep();
    ASSERT_TRUE (step.has_value());
    EXPECT_EQ (step->label, "Import backing track");
    EXPECT_EQ (step->kind, WorkspaceUndoHistory::backingTrack);

    auto done = std::make_shared<BackingTrackData> (*track);
    done->hasAnalysis = true;
    done->analysis.notice = "Set them manually here.";
    rig.post (r, done, true);
    // Sequence numbers tell steps apart even when their labels match, so an equal number shows
    // nothing was recorded in between.
    EXPECT_EQ (rig.lastStep()->sequence, step->sequence) << "the analysis is no step of its own";
    const auto state = rig.state();
    EXPECT_FALSE ((bool) state["analysing"]);
    EXPECT_EQ (state["message"].toString(), "Set them manually here.");
    EXPECT_EQ (state["name"].toString(), "Song.mix");
    EXPECT_EQ (state["keyDecision"].toString(), "pending");
    EXPECT_DOUBLE_EQ ((double) state["volume"], 1.0);
    EXPECT_TRUE (isJsonObject (state["analysis"]));
    EXPECT_TRUE (rig.p().canPlayTimeline (false));

    juce::String message;
    // A single undo takes back both results: the track, its end sample and its saved description
    // all go.
    ASSERT_TRUE (rig.p().applyWorkspaceSnapshot (false, message)) << message;
    EXPECT_EQ (rig.p().getBackingTrack(), nullptr);
    EXPECT_EQ (rig.p().getBackingEndSample(), 0);
    EXPECT_TRUE (rig.p().getBackingTrackDescription().isVoid());
}

// A drag passes the placement the view saw and the one it wants. The first must still match the
// track and the second must fit the timeline and the audio. An accepted drag is named a trim when
// the range within the audio changed and a move when just the start did.
TEST (BackingCommands, ADragIsCheckedAgainstTheTrackAndNamedByWhatItChanged)
{
    // One sample in seconds, about 0.0000227, used as the unit for the tolerances below.
    const auto sample = 1.0 / 44100.0;
    struct Case
    {
        const char* what;
        std::function<void (BackingRig&)> before;
        std::function<void (ClipPlacement& from, ClipPlacement& to)> drag;
        bool useOtherId;
        bool accepted;
        const char* message;
        const char* label;   // null: no step
    };
    // The two seen starts bracket the tolerance: 0.4 samples off still counts as the same place, a
    // whole sample does not. The start trim fits the one-second track because 0.25 + 0.5 = 0.75,
    // while a duration of 3.0 runs past its end. Each refusal has its own sentence, except that
    // loading, a waiting take and a review share one.
    const std::vector<Case> cases = {
        { "a move", {}, [] (ClipPlacement&, ClipPlacement& to) { to.start = 2.0; }, false, true, "", "Move backing track" },
        { "a trim of the start", {}, [] (ClipPlacement&, ClipPlacement& to) { to.sourceStart = 0.25; to.duration = 0.5; to.trimmed = true; },
          false, true, "", "Trim backing track" },
        { "a trim of the end", {}, [] (ClipPlacement&, ClipPlacement& to) { to.duration = 0.5; to.trimmed = true; }, false, true, "",
          "Trim backing track" },
        { "a seen start 0.4 samples off", {},
          [sample] (ClipPlacement& from, ClipPlacement& to) { from.start += 0.4 * sample; to.start = 1.0; }, false, true, "",
          "Move backing track" },
        { "a seen start one sample off", {},
          [sample] (ClipPlacement& from, ClipPlacement& to) { from.start += sample; to.start = 1.0; }, false, false,
          "The backing track changed. Try dragging again.", nullptr },
        { "a drag that ends where it began", {}, [] (ClipPlacement&, ClipPlacement&) {}, false, true, "", nullptr },
        { "a target before the timeline", {}, [] (ClipPlacement&, ClipPlacement& to) { to.start = -1.0; }, false, false,
          "Choose a valid backing track range.", nullptr },
        { "a target past the audio", {}, [] (ClipPlacement&, ClipPlacement& to) { to.duration = 3.0; }, false, false,
          "Choose a valid backing track range.", nullptr },
        { "another track's id", {}, [] (ClipPlacement&, ClipPlacement& to) { to.start = 2.0; }, true, false,
          "This backing track is no longer available.", nullptr },
        { "while an import loads", [] (BackingRig& r) { ASSERT_TRUE (r.p().importBackingTrack (r.file, {})); },
          [] (ClipPlacement&, ClipPlacement& to) { to.start = 2.0; }, false, false,
          "Finish recording or reviewing this change before editing the backing track.", nullptr },
        { "while a take start waits", [] (BackingRig& r) { r.p().beginTakeStartRequest(); },
          [] (ClipPlacement&, ClipPlacement& to) { to.start = 2.0; }, false, false,
          "Finish recording or reviewing this change before editing the backing track.", nullptr },
        { "while a job is under review",
          [] (BackingRig& r) { r.p().getClipState().setPendingReplacement ("clip-1", juce::File(), false, "take.wav", "job", {}); },
          [] (ClipPlacement&, ClipPlacement& to) { to.start = 2.0; }, false, false,
          "Finish recording or reviewing this change before editing the backing track.", nullptr },
    };
    // Each case gets its own rig, so a pending import, take or review cannot leak into the next
    // one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BackingRig rig;
        rig.importSong();
        const auto track = rig.p().getBackingTrack();
        ASSERT_NE (track, nullptr);
        // The import's step. A refused or empty drag must leave it the latest.
        const auto steps = rig.lastStep()->sequence;
        if (c.before)
            c.before (rig);

        // Both start as the track's current placement, so a case states just what differs.
        // Changing from imitates a view that is out of date.
        auto from = track->placement();
        auto to = from;
        c.drag (from, to);
        juce::String message;
        EXPECT_EQ (rig.p().moveOrTrimBackingTrack (c.useOtherId ? "0000" : track->id, from, to, message), c.accepted);
        EXPECT_EQ (message, c.message);
        const auto step = rig.lastStep();
        // Covers the refusals and also the drag that ends where it began, which is accepted with
        // an empty message but records nothing.
        if (c.label == nullptr)
        {
            EXPECT_EQ (step->sequence, steps);
            continue;
        }
        ASSERT_GT (step->sequence, steps);
        EXPECT_EQ (step->label, c.label);
        EXPECT_EQ (step->kind, WorkspaceUndoHistory::backingTrack);
        const auto moved = rig.p().getBackingTrack();
        // The placement may differ from the request by up to one sample. The saved description
        // below must match the track exactly.
        EXPECT_NEAR (moved->start, to.start, sample);
        EXPECT_NEAR (moved->resolvedDuration(), to.duration, sample);
        const auto state = rig.p().getBackingTrackDescription();
        EXPECT_DOUBLE_EQ ((double) state["start"], moved->start);
        EXPECT_DOUBLE_EQ ((double) state["duration"], moved->resolvedDuration());
        EXPECT_EQ ((bool) state["trimmed"], moved->trimmed);
        // The move to 2.0 ends at 3.0 seconds, sample 132300. The end trim leaves 0.5 seconds,
        // sample 22050.
        EXPECT_EQ (rig.p().getBackingEndSample(), std::llround (moved->endSeconds() * 44100.0));

        // Undo brings the old placement back onto the same decoded audio.
        juce::String undoMessage;
        ASSERT_TRUE (rig.p().applyWorkspaceSnapshot (false, undoMessage)) << undoMessage;
        const auto back = rig.p().getBackingTrack();
        EXPECT_EQ (back->audio, track->audio);
        EXPECT_TRUE (back->placement().approximatelyEquals (track->placement(), 0.01 * sample));
    }
}

// This command takes just the start the view saw and the new one. A seen start of 0.001 is about
// 44 samples away from the real 0, so it is refused.
TEST (BackingCommands, ADragToAStartChecksWhereTheViewSawTheTrack)
{
    BackingRig rig;
    rig.importSong();
    const auto id = rig.id();
    juce::String message;
    EXPECT_FALSE (rig.p().moveBackingTrackTo (id, 0.001, 1.5, message));
    EXPECT_EQ (message, "The backing track position changed. Try dragging again.");
    // Cleared so that the next check cannot pass on the sentence left by the previous call.
    message.clear();
    // NaN compares false with every number, so a plain "too far apart" test would let it through.
    // It has to be refused like a wrong start.
    EXPECT_FALSE (rig.p().moveBackingTrackTo (id, std::nan (""), 1.5, message));
    EXPECT_EQ (message, "The backing track position changed. Try dragging again.");
    message.clear();
    ASSERT_TRUE (rig.p().moveBackingTrackTo (id, 0.0, 1.5, message)) << message;
    EXPECT_DOUBLE_EQ (rig.p().getBackingTrack()->start, 1.5);
    EXPECT_EQ (rig.lastStep()->label, "Move backing track");
}

TEST (BackingCommands, VolumeAndRemovalAreStepsRefusedWhileATakeOrAReviewRuns)
{
    BackingRig rig;
    rig.importSong();
    EXPECT_FALSE (rig.p().setBackingTrackVolume (std::nanf ("")));
    EXPECT_FALSE (rig.p().setBackingTrackVolume (INFINITY));
    // A finite volume above the range is accepted and limited to 1.0, unlike NaN and infinity,
    // which are refused.
    ASSERT_TRUE (rig.p().setBackingTrackVolume (1.5f));
    EXPECT_DOUBLE_EQ ((double) rig.state()["volume"], 1.0);
    ASSERT_TRUE (rig.p().setBackingTrackVolume (0.25f));
    EXPECT_EQ (rig.lastStep()->label, "Change backing volume");
    EXPECT_DOUBLE_EQ ((double) rig.p().getBackingTrackDescription()["volume"], 0.25);

    rig.p().beginTakeStartRequest();
    EXPECT_TRUE ((bool) rig.state()["locked"]);
    EXPECT_FALSE (rig.p().setBackingTrackVolume (0.5f));
    // Removal returns nothing, so a refusal shows in the track still being there.
    rig.p().removeBackingTrack();
    EXPECT_NE (rig.p().getBackingTrack(), nullptr);
    rig.p().dropTakeStartRequest();
    EXPECT_FALSE ((bool) rig.state()["locked"]);

    rig.p().removeBackingTrack();
    EXPECT_EQ (rig.p().getBackingTrack(), nullptr);
    EXPECT_EQ (rig.lastStep()->label, "Remove backing track");
    // With no track the state reports full volume, not the 0.25 of the removed one.
    EXPECT_DOUBLE_EQ ((double) rig.state()["volume"], 1.0);
    juce::String message;
    ASSERT_TRUE (rig.p().applyWorkspaceSnapshot (false, message));
    // The decoded audio went with the removal: undo imports the track's file again.
    const auto r = rig.take();
    EXPECT_DOUBLE_EQ ((double) r.placement["volume"], 0.25);
    rig.answer (r);
    ASSERT_NE (rig.p().getBackingTrack(), nullptr) << "undo of the removal brings the track back";
    EXPECT_FLOAT_EQ ((float) (double) rig.state()["volume"], 0.25f);
    // With the removal undone, the volume change is the latest step again.
    EXPECT_EQ (rig.lastStep()->label, "Change backing volume") << "the reload is no step";
}

// The tempo is taken over when it is confident and in range, the user has not set one since the
// import started, and no take is starting. A session begins at 120, so 120 in the table means the
// analysis was not applied.
TEST (BackingCommands, AReliableAnalysedTempoBecomesTheSessionTempoOnceNothingRecords)
{
    struct Case
    {
        const char* what;
        BackingTrackAnalysis analysis;
        std::function<void (BackingRig&)> meanwhile;   // after the import started
        std::function<void (BackingRig&)> afterwards;  // after the analysis arrived
        double expected;
    };
    const std::vector<Case> cases = {
        { "reliable", analysed (128.0, 0.9), {}, {}, 128.0 },
        { "not confident enough", analysed (128.0, 0.5), {}, {}, 120.0 },
        { "out of range", analysed (250.0, 0.9), {}, {}, 120.0 },
        { "the user set a tempo meanwhile", analysed (128.0, 0.9), [] (BackingRig& r) { ASSERT_TRUE (r.p().setSessionTempo (100.0)); },
          {}, 100.0 },
        { "a take start waits, then is dropped", analysed (128.0, 0.9), [] (BackingRig& r) { r.p().beginTakeStartRequest(); },
          [] (BackingRig& r) {
              EXPECT_DOUBLE_EQ (r.p().getSessionTempo(), 120.0) << "not while a take starts";
              r.p().dropTakeStartRequest();
              // The answer's own poll came while the take start was waiting and left the tempo
              // alone. It takes another poll after the drop to apply it.
              r.p().pollBackingTrackImport();
          },
          128.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BackingRig rig;
        ASSERT_TRUE (rig.p().importBackingTrack (rig.file, {}));
        const auto r = rig.take();
        // Runs after the request was taken and before its results, which is when a user could act
        // during an import.
        if (c.meanwhile)
            c.meanwhile (rig);
        rig.answer (r, c.analysis);
        if (c.afterwards)
            c.afterwards (rig);
        EXPECT_DOUBLE_EQ (rig.p().getSessionTempo(), c.expected);
        EXPECT_EQ ((bool) rig.state()["usingTempo"], c.expected == 128.0);
        // The tempo change is a step of its own on top of the import, recorded under this label.
        if (c.expected == 128.0)
            EXPECT_EQ (rig.lastStep()->label, "Change vocal lane");
    }

    // A restored track's tempo is offered, not applied.
    BackingRig rig;
    rig.importSong (analysed (128.0, 0.9));
    ASSERT_TRUE (rig.p().setSessionTempo (90.0));
    auto saved = rig.p().getBackingTrackDescription();
    // A different id, so the restored track is not the one already in use.
    saved.getDynamicObject()->setProperty ("id", "ffffffffffffffffffffffffffffffff");
    ASSERT_TRUE (rig.p().restoreBackingTrack (saved));
    rig.answer (rig.take(), analysed (128.0, 0.9));
    EXPECT_DOUBLE_EQ (rig.p().getSessionTempo(), 90.0);
    EXPECT_TRUE ((bool) rig.state()["reliableTempo"]);
    // An explicit request applies the tempo even though the user had set 90. It must name the
    // current track.
    ASSERT_TRUE (rig.p().useBackingTrackTempo (rig.id()));
    EXPECT_DOUBLE_EQ (rig.p().getSessionTempo(), 128.0);
    EXPECT_FALSE (rig.p().useBackingTrackTempo ("0000"));
}

// The suggestion appears with the analysis and goes with the first answer, whichever it is.
// Applying sets key and scale and leaves the strength alone; keeping changes no tuning.
TEST (BackingCommands, TheAnalysedKeyIsOfferedUntilTheFirstAnswer)
{
    for (const bool apply : { false, true })
    {
        SCOPED_TRACE (apply ? "applied" : "kept");
        BackingRig rig;
        ASSERT_TRUE (rig.p().importBackingTrack (rig.file, {}));
        const auto r = rig.take();
        rig.post (r, BackingRig::trackFor (r), false);
        EXPECT_FALSE ((bool) rig.state()["suggestKey"]);
        EXPECT_FALSE (rig.p().decideBackingTrackKey (rig.id(), apply)) << "not while the analysis runs";

        auto done = std::make_shared<BackingTrackData> (*rig.p().getBackingTrack());
        done->hasAnalysis = true;
        // The tempo confidence of 0.2 is too low to be taken over, so no tempo step gets in the
        // way of the tuning step checked below.
        done->analysis = analysed (90.0, 0.2, 9, "min");
        rig.post (r, done, true);
        EXPECT_TRUE ((bool) rig.state()["suggestKey"]);
        EXPECT_FALSE (rig.p().decideBackingTrackKey ("0000", apply));

        const auto before = rig.p().getSourceTuningSettings();
        ASSERT_TRUE (rig.p().decideBackingTrackKey (rig.id(), apply));
        EXPECT_FALSE ((bool) rig.state()["suggestKey"]);
        EXPECT_EQ (rig.state()["keyDecision"].toString(), apply ? "applied" : "kept");
        // The opposite answer is tried, so the decision would visibly flip if a second one were
        // accepted.
        EXPECT_FALSE (rig.p().decideBackingTrackKey (rig.id(), ! apply)) << "a second answer";
        EXPECT_EQ (rig.state()["keyDecision"].toString(), apply ? "applied" : "kept");

        const auto after = rig.p().getSourceTuningSettings();
        EXPECT_EQ (after.key(), apply ? 9 : before.key());
        EXPECT_EQ (after.scale(), apply ? "min" : before.scale());
        EXPECT_FLOAT_EQ (after.strength(), before.strength());
        if (apply)
            EXPECT_EQ (rig.lastStep()->label, "Change global tuning");
    }
}

TEST (BackingCommands, AMissingFileLeavesTrackAndStateAsTheyWere)
{
    BackingRig rig;
    rig.importSong();
    const auto track = rig.p().getBackingTrack();
    const auto saved = rig.p().getBackingTrackDescription();
    for (const char* path : { "/nowhere/Song.wav", "relative/Song.wav", "" })
    {
        SCOPED_TRACE (path);
        // A plain copy of a juce::var shares its object, so setting the path on one would change
        // saved too and spoil the later comparison.
        auto moved = cloneJsonValue (saved);
        moved.getDynamicObject()->setProperty ("path", path);
        EXPECT_FALSE (rig.p().restoreBackingTrack (moved));
        EXPECT_EQ (rig.state()["message"].toString(), "Backing track is missing. Drop the file into the lower lane to reload it.");
        EXPECT_EQ (rig.p().getBackingTrack(), track);
        EXPECT_TRUE (jsonEquals (rig.p().getBackingTrackDescription(), saved));
        // The refusal comes before anything is queued, so the loader has no work.
        EXPECT_FALSE (rig.loader->takeRequest().has_value());
    }
    for (const char* bad : { R"({"id":"a","path":"/x.wav","start":-1})", R"({"id":"a","path":"/x.wav","start":86401})" })
        EXPECT_FALSE (rig.p().restoreBackingTrack (juce::JSON::parse (bad))) << bad;
    EXPECT_EQ (rig.p().getBackingTrack(), track);
}

// The decoded audio fits one rate, so a new device rate needs a new import. The request carries
// the same id and the placement, which is how start, volume and key decision survive.
TEST (BackingCommands, ADeviceRateChangeImportsAgainAndKeepsWhatTheUserSet)
{
    BackingRig rig;
    rig.importSong (analysed (90.0, 0.2, 4, "maj"));
    juce::String message;
    ASSERT_TRUE (rig.p().moveBackingTrackTo (rig.id(), 0.0, 2.0, message)) << message;
    ASSERT_TRUE (rig.p().setBackingTrackVolume (0.5f));
    ASSERT_TRUE (rig.p().decideBackingTrackKey (rig.id(), false));
    const auto id = rig.id();
    const auto steps = rig.lastStep()->sequence;

    rig.p().prepareToPlay (48000.0, 512);
    // Until the reload finishes the timeline is blocked.
    EXPECT_FALSE (rig.p().canPlayTimeline (false)) << "the 44.1 kHz track does not play at 48 kHz";
    rig.p().pollBackingTrackImport();
    const auto r = rig.take();
    EXPECT_DOUBLE_EQ (r.targetRate, 48000.0);
    EXPECT_EQ (r.id, id);
    EXPECT_DOUBLE_EQ ((double) r.placement["start"], 2.0);
    EXPECT_TRUE ((bool) rig.state()["loading"]);
    // The saved analysis comes back with the placement, as the loader reuses it.
    auto track = BackingRig::trackFor (r);
    track->hasAnalysis = true;
    track->analysis = BackingTrackAnalysis::fromJson (r.placement["analysis"]);
    // One complete result is enough here: it brings track and analysis together, with no earlier
    // partial result.
    rig.post (r, track, true);

    const auto now = rig.p().getBackingTrack();
    ASSERT_NE (now, nullptr);
    EXPECT_DOUBLE_EQ (now->sampleRate, 48000.0);
    EXPECT_DOUBLE_EQ (now->start, 2.0);
    const auto state = rig.state();
    EXPECT_DOUBLE_EQ ((double) state["volume"], 0.5);
    EXPECT_EQ (state["keyDecision"].toString(), "kept");
    EXPECT_TRUE (rig.p().canPlayTimeline (false));
    // Start 2.0 plus one second of audio ends at 3.0 seconds, now counted at 48 kHz: sample
    // 144000.
    EXPECT_EQ (rig.p().getBackingEndSample(), 3 * 48000);
    EXPECT_EQ (rig.lastStep()->sequence, steps) << "a reload is no step";
}

// The device rate changes between request and result. The 44.1 kHz result is dropped and the same
// poll asks again at 48 kHz under a new generation, by which later results of the first request
// are told apart.
TEST (BackingCommands, AUserImportThatFinishesAtAnOldRateIsImportedAgainAsTheUsersStep)
{
    BackingRig rig;
    ASSERT_TRUE (rig.p().importBackingTrack (rig.file, {}));
    const auto first = rig.take();
    rig.p().prepareToPlay (48000.0, 512);
    rig.post (first, BackingRig::trackFor (first), false);
    EXPECT_EQ (rig.p().getBackingTrack(), nullptr);
    const auto second = rig.take();
    EXPECT_DOUBLE_EQ (second.targetRate, 48000.0);
    EXPECT_NE (second.generation, first.generation);
    rig.post (first, BackingRig::trackFor (first), true);   // the superseded request's late analysis
    EXPECT_EQ (rig.p().getBackingTrack(), nullptr);

    rig.answer (second, analysed (128.0, 0.9));
    ASSERT_NE (rig.p().getBackingTrack(), nullptr);
    EXPECT_DOUBLE_EQ (rig.p().getBackingTrack()->sampleRate, 48000.0);
    // A restored track would leave the tempo at 120, so 128 shows the second request still counts
    // as an import by the user.
    EXPECT_DOUBLE_EQ (rig.p().getSessionTempo(), 128.0) << "still the user's import";
    juce::String message;
    // Undo runs from the latest step back, so the tempo goes first and the track with the second
    // call.
    ASSERT_TRUE (rig.p().applyWorkspaceSnapshot (false, message));   // the tempo
    ASSERT_TRUE (rig.p().applyWorkspaceSnapshot (false, message));   // the import
    EXPECT_EQ (rig.p().getBackingTrack(), nullptr);
}

TEST (BackingCommands, ALoaderFailureEndsTheImportWithItsSentence)
{
    BackingRig rig;
    rig.importSong();
    const auto track = rig.p().getBackingTrack();
    ASSERT_TRUE (rig.p().importBackingTrack (rig.file, {}));
    const auto r = rig.take();
    // Posted directly because the rig's post sends no message. A failure has no track, just the
    // sentence to show.
    rig.loader->postResult ({ r.generation, nullptr, false, "Choose a backing track up to 256 MB." });
    rig.p().pollBackingTrackImport();
    const auto state = rig.state();
    EXPECT_FALSE ((bool) state["loading"]);
    EXPECT_EQ (state["message"].toString(), "Choose a backing track up to 256 MB.");
    EXPECT_EQ (rig.p().getBackingTrack(), track) << "the track in use stays";
}

// A plug-in refuses the import, the restore and the volume. The file exists and is readable, so
// the refusals do not come from a missing file.
TEST (BackingCommands, OnlyThePrimaryStandaloneInstanceHoldsATrack)
{
    test::TempHome home;
    const auto file = home.folder().getChildFile ("Beat.wav");
    ASSERT_TRUE (test::writeWavFile (file, test::constantBuffer (1, 100, 0.1f), 44100.0, 16));
    auto plugin = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_FALSE (plugin->importBackingTrack (file, {}));
    EXPECT_FALSE (plugin->restoreBackingTrack (juce::JSON::parse ("{\"id\":\"a\",\"path\":\"" + file.getFullPathName() + "\"}")));
    EXPECT_FALSE (plugin->setBackingTrackVolume (0.5f));
    EXPECT_EQ (plugin->getBackingTrack(), nullptr);
    EXPECT_TRUE (plugin->getBackingTrackDescription().isVoid());
}

// The real loader: a saved session's track is decoded on its thread and then plays.
TEST (BackingCommands, ARestoredSessionsTrackPlaysOnceItsImportFinishes)
{
    test::TempHome home;
    const auto file = home.folder().getChildFile ("Beat.wav");
    ASSERT_TRUE (test::writeWavFile (file, test::constantBuffer (2, 48000, 0.5f), 48000.0, 16));
    auto p = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    p->prepareToPlay (48000.0, 512);
    // Starts from a state the processor saved itself and adds the track as JSON text, the form the
    // state keeps it in. No duration is given.
    auto tree = test::savedTree (*p);
    tree.setProperty ("standaloneBackingTrack",
                      juce::JSON::toString (makeJsonObject ({ { "id", "0123456789abcdef0123456789abcdef" },
                                                              { "path", file.getFullPathName() },
                                                              { "name", "Beat" },
                                                              { "start", 0.5 },
                                                              { "volume", 0.5 },
                                                              { "keyDecision", "kept" } })),
                      nullptr);
    test::restoreTree (*p, tree);
    EXPECT_TRUE ((bool) p->getBackingTrackState()["loading"]);

    // A loader that never finishes ends the wait after 20 seconds, and the checks below then fail
    // instead of the test hanging.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (((bool) p->getBackingTrackState()["loading"] || (bool) p->getBackingTrackState()["analysing"])
           && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Thread::sleep (5);
        // The loader's thread just posts its results. The processor takes them in when polled, so
        // without this call the flags would not change.
        p->pollBackingTrackImport();
    }
    const auto track = p->getBackingTrack();
    ASSERT_NE (track, nullptr);
    EXPECT_EQ (track->name, "Beat");
    EXPECT_DOUBLE_EQ (track->start, 0.5);
    EXPECT_EQ (p->getBackingTrackState()["keyDecision"].toString(), "kept");
    EXPECT_TRUE (p->getUndoHistory()->peek (false) == std::nullopt) << "a restore is no step";

    // Saved again, the state carries the track as it now is.
    const auto saved = juce::JSON::parse (test::savedTree (*p).getProperty ("standaloneBackingTrack").toString());
    EXPECT_EQ (saved["path"].toString(), file.getFullPathName());
    EXPECT_DOUBLE_EQ ((double) saved["volume"], 0.5);
    // Worked out from the audio, 48000 frames at 48 kHz, since the restored JSON had none.
    EXPECT_DOUBLE_EQ ((double) saved["duration"], 1.0);

    ASSERT_TRUE (p->setTimelinePlaying (true));
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    // The track starts at sample 24000, inside the 47th block of 512. The limit of 188 blocks is
    // about two seconds, past the track's end at 1.5, and the loop stops at the first block with
    // sound.
    for (int b = 0; b < 94 * 2 && peak == 0.0f; ++b)   // past the half second of silence before it
    {
        // Cleared each time, so a peak can come from this call alone and not from an earlier
        // block.
        block.clear();
        p->processBlock (block, midi);
        peak = block.getMagnitude (0, block.getNumSamples());
    }
    EXPECT_GT (peak, 0.0f) << "the track is heard";
}
} // namespace
} // namespace qorm
