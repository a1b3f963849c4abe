/*
 * Exercises how a clip's cloud job runs in a clip processor of its own while the owner goes on
 * serving the editor. Starting a job on the owner puts a processor into the controller's map under
 * the clip's region, becomeActive makes the owner mirror that job's flags, and an owner tick after
 * the job's end releases the processor, with the result kept in the clip's record. The map holds
 * the processor, so a raw pointer to it is good only until that tick: the tests pump messages
 * until the job has ended and only then tick. Other cases plant saved job keys or saved results
 * and check when they are followed, attached or refused.
 */
#include "tests/ara/ClipProcessorSong.h"

#include "core/BinaryXml.h"
#include "cloud/ProcessedResultRecovery.h"
#include "core/JsonValues.h"

namespace qorm::test
{
namespace
{
constexpr const char* savedJobId = "0c8f7a1e-1111-4222-8333-944455556666";

// The verse's record as a project stores it while its job runs: the host's audio, no
// result yet, the job's keys in its saved parameters.
std::shared_ptr<AraArchivedClip> plantJobRecord (ClipProcessorSong& song, const juce::String& account)
{
    // The region must already have a place in the song, but the verse need not be bound: the
    // record goes straight to the controller, so the next becomeActive finds it as it would in a
    // reopened project.
    auto* region = song.region ("Verse");
    auto record = clipRecordOn (*region, 0.0f);
    record->unprocessed = song.takeAudio (record->sourceStart, record->regionDuration);
    // An empty processed buffer beside the job keys is what makes this a clip still waiting for
    // its result.
    record->processed.setSize (0, 0);
    auto* workspace = new juce::DynamicObject();
    workspace->setProperty ("clipId", record->clipId);
    juce::StringPairArray job;
    job.set ("cloudJobId", savedJobId);
    job.set ("cloudJobSettings", R"({"voice":"Alto"})");
    // The job names the same clip as the record that carries it, so the account is the only key
    // the callers vary.
    job.set ("cloudJobClipId", record->clipId);
    job.set ("cloudJobAccount", account);
    record->savedParams = savedClipState (juce::var (workspace), job);
    song.controller.setClipRecord (region, record);
    return record;
}

// Gives an empty string both for a null processor and for one without a job thread, so it can be
// polled before the clip processor exists.
juce::String jobThreadName (const AudioPluginAudioProcessor* p)
{
    const auto* thread = p != nullptr ? p->getJobThread() : nullptr;
    return thread != nullptr ? thread->getThreadName() : juce::String();
}

TEST (ClipProcessorJob, ProcessOnTheOwnersClipRunsInTheBackgroundAndTheOwnerTakesTheClipOver)
{
    ClipProcessorSong song;
    song.bindVerse();
    ASSERT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));

    song.owner.startCloudProcessing (song.settings(), "take.wav");
    // No message is pumped between the start and this lookup: the clip processor has to be in the
    // map by the time startCloudProcessing returns.
    auto* clip = song.clipProcessor ("Verse");
    ASSERT_NE (clip, nullptr);
    EXPECT_TRUE (clip->isSecondary());
    EXPECT_TRUE (song.sync.hasDedicatedClipProcessor());
    EXPECT_TRUE (song.owner.getCloudJobFlags().running.load());
    EXPECT_EQ (song.owner.getJobThread(), nullptr) << "the owner runs no job of its own";

    // The job waits at the stand-in's first step: the owner, showing the clip, mirrors
    // it as it stands.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return song.service.jobCount() == 1 && clip->getCloudJobFlags().stage.load() > 1; }));
    song.sync.becomeActive();
    const auto& mine = song.owner.getCloudJobFlags();
    const auto& theirs = clip->getCloudJobFlags();
    EXPECT_TRUE (mine.running.load());
    EXPECT_EQ (mine.stage.load(), theirs.stage.load());
    EXPECT_EQ (mine.startTimeSeconds.load(), theirs.startTimeSeconds.load());
    EXPECT_EQ (mine.cancelPending.load(), theirs.cancelPending.load());
    EXPECT_EQ (song.owner.getProcessingNotice(), clip->getProcessingNotice());

    song.finishJob();
    // jobEnded reads through the raw pointer, so this wait only pumps messages. The ticks in the
    // next wait release the processor, and clip must not be used after that.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ClipProcessorSong::jobEnded (*clip); }, 20000));
    ASSERT_TRUE (song.tickUntil ([&] { return song.controller.clipProcessors.empty(); }));

    // The owner holds the clip with its result, and the verse plays it.
    EXPECT_FALSE (song.sync.hasDedicatedClipProcessor());
    EXPECT_FALSE (song.owner.getCloudJobFlags().running.load());
    EXPECT_TRUE (song.owner.hasProcessedAudioLoaded());
    const auto record = song.controller.clipRecordFor (song.region ("Verse"));
    ASSERT_NE (record, nullptr);
    EXPECT_GT (record->processed.getNumSamples(), 0);
    const auto tone = song.takeAudio (0.0, 4.0);
    // This is the sample renderedAt reads: 1.5 s at 48 kHz is 72000, and it takes sample 256 of
    // the block rendered from there, so 72256.
    const auto original = tone.getSample (0, (int) (1.5 * 48000) + 256);
    // A sample near zero would equal its own inverse within the tolerance. Above 0.05, an
    // uninverted take would miss the expected value by more than 0.1, ten times the 0.01 allowed.
    ASSERT_GT (std::abs (original), 0.05f);
    EXPECT_NEAR (song.renderedAt (1.5), -original, 0.01f) << "the stand-in's inverted take plays";
    // Exact counts, because the owner's repeated mirroring of one job must not tell the editor
    // about its end twice.
    EXPECT_EQ (song.editorCount ("account info"), 1);
    EXPECT_EQ (song.editorCount ("audio recovery"), 1);
    song.expectNoViolation();
}

TEST (ClipProcessorJob, AnotherClipSelectedWhileOneProcessesBindsAndBackTheOwnerMirrorsTheJob)
{
    ClipProcessorSong song;
    song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 3.0), "Chorus");
    song.bindVerse();
    song.owner.startCloudProcessing (song.settings(), "take.wav");
    auto* clip = song.clipProcessor ("Verse");
    ASSERT_NE (clip, nullptr);
    // The id is kept by value so that it can be compared after the owner has moved to the other
    // clip and come back.
    const auto verseClipId = clip->getClipState().clipId();

    // Picked on the clip timeline, as the user switches clips there.
    juce::String error;
    ASSERT_TRUE (song.sync.selectClip (song.controller.regionNumber (song.region ("Chorus")), error)) << error;
    song.sync.becomeActive();   // the editor shows it
    // Selecting only asks for the clip. The binding follows over later ticks, so nothing about the
    // chorus may be checked before this wait is over.
    ASSERT_TRUE (song.tickUntil ([&] { return song.sync.getBoundRegion() == song.region ("Chorus"); }));
    EXPECT_FALSE (song.owner.getCloudJobFlags().running.load()) << "the chorus has no job";
    EXPECT_NE (song.owner.getClipState().clipId(), verseClipId);
    // Comparing the pointers shows that the same processor is still there, and not a new one made
    // for the verse after the switch.
    EXPECT_EQ (song.clipProcessor ("Verse"), clip) << "the job goes on in the background";

    ASSERT_TRUE (song.sync.selectClip (song.controller.regionNumber (song.region ("Verse")), error)) << error;
    song.sync.becomeActive();
    ASSERT_TRUE (song.tickUntil ([&] { return song.sync.getBoundRegion() == song.region ("Verse"); }));
    // Called again now that the verse is bound, so that the flags compared below are mirrored from
    // the verse's processor as it stands at this moment.
    song.sync.becomeActive();
    EXPECT_TRUE (song.owner.getCloudJobFlags().running.load());
    EXPECT_EQ (song.owner.getCloudJobFlags().stage.load(), clip->getCloudJobFlags().stage.load());
    EXPECT_EQ (song.owner.getClipState().clipId(), verseClipId);
    EXPECT_TRUE (song.sync.hasDedicatedClipProcessor());
    song.expectNoViolation();
}

TEST (ClipProcessorSettings, TheClipProcessorActsWithTheOwnersAccountButNeverSavesTheTokens)
{
    ClipProcessorSong song;
    // Reachability and recovery status are set on the owner before any clip processor exists, so
    // finding them on the processor later shows that they were handed over when it was made.
    song.owner.setServiceReachable (true);
    song.owner.setAudioRecoveryStatus (parseJsonDocument (R"({"enabled": true})"), clipJobToken);
    EXPECT_EQ (song.sync.createClipProcessor (false), nullptr) << "no clip bound yet";
    song.bindVerse();

    // Made directly, without a job, so the checks below see just what creation sets up and no job
    // thread can change it meanwhile.
    auto* clip = song.sync.createClipProcessor (false);
    ASSERT_NE (clip, nullptr);
    EXPECT_EQ (clip->getAccessToken(), clipJobToken);
    EXPECT_EQ (clip->getSessionUserName(), "ada");
    EXPECT_TRUE (clip->isServiceReachable());
    EXPECT_TRUE (isJsonObject (clip->getAudioRecoveryState().audioRecovery));
    EXPECT_EQ (clip->getAudioRecoveryState().audioRecoveryOwner, clipJobToken);
    EXPECT_EQ (clip->getMaxRecordingSeconds(), song.owner.getMaxRecordingSeconds());
    EXPECT_EQ (clip->getRecordedLength(), song.owner.getRecordedLength());
    EXPECT_EQ (clip->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (clip->getClipState().clipId(), song.owner.getClipState().clipId());
    EXPECT_EQ (song.sync.createClipProcessor (false), nullptr) << "one clip processor per clip";

    // The processor holds the token in memory, as checked above, while its saved state must not.
    // The whole XML is searched as text, so the token would be found under any attribute name.
    juce::MemoryBlock saved;
    clip->getStateInformation (saved);
    const auto text = readBinaryXml (saved)->toString();
    EXPECT_FALSE (text.contains (clipJobToken));
    EXPECT_TRUE (clip->getUserRecordingFilePath().isNotEmpty());
    song.expectNoViolation();
}


//==============================================================================
TEST (ClipProcessorResume, ARecordNamingAJobIsResumedOnceAndOnlyThroughTheActiveSynchroniser)
{
    ClipProcessorSong song;
    StandInJobSeed seed;
    seed.id = savedJobId;
    seed.audio = song.takeAudio (0.0, 2.0);
    seed.rate = 48000.0;
    song.service.addJob (seed);
    // Planted before any synchroniser becomes active, so both instances get to see the same
    // unfinished job.
    plantJobRecord (song, "ada");

    // A second instance that does not follow the host's selection leaves it alone.
    auto& doubles = song.doc.addInstance (&song.doubles, FollowingSong::insertRoles, "Doubles insert");
    auto& other = processorOf (doubles);
    ClipProcessorSong::signIn (other, clipJobToken, "ada");
    auto& otherSync = *other.getClipSynchronizer();
    song.drive (otherSync);
    for (int i = 0; i < 3; ++i)
    {
        // The callback is driven by hand with the song's time moved on by 200 before each call,
        // 600 in all, so the second instance has had its turns before the map is checked.
        song.now += 200.0;
        otherSync.timerCallback();
    }
    // Checked before the owner becomes active: the processor that appears afterwards can then only
    // come from the active synchroniser.
    EXPECT_TRUE (song.controller.clipProcessors.empty());

    song.sync.becomeActive();
    auto* clip = song.clipProcessor ("Verse");
    ASSERT_NE (clip, nullptr);
    // The processor is there as soon as becomeActive returns, but its job thread starts later from
    // the message loop, so the thread needs a wait of its own.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return clip->getJobThread() != nullptr; }, 10000));
    EXPECT_EQ (jobThreadName (clip), "Restore processing job");
    // Further ticks see the same record with the same job keys. The map must still hold one
    // processor, or one job would be followed twice.
    for (int i = 0; i < 3; ++i)
        song.tick();
    EXPECT_EQ (song.controller.clipProcessors.size(), 1u);
    EXPECT_EQ (song.service.attempts (JobRequestKind::create), 0) << "followed, never made again";
    EXPECT_EQ (song.owner.getJobThread(), nullptr);

    ASSERT_TRUE (pumpMessagesUntil ([&] { return ClipProcessorSong::jobEnded (*clip); }, 20000));
    EXPECT_TRUE (song.tickUntil ([&] { return song.controller.clipProcessors.empty(); }));
    song.expectNoViolation();
}

TEST (ClipProcessorResume, AnOwnersRestoredJobIsFollowedByAClipProcessorItMirrors)
{
    ClipProcessorSong song;
    StandInJobSeed seed;
    seed.id = savedJobId;
    // A job left in the running state does not end by itself, so the processor is still there when
    // the owner's mirrored flags are compared with its own.
    seed.state = "running";
    song.service.addJob (seed);
    song.bindVerse();

    juce::MemoryBlock state;
    // The owner's real state is taken and only the four job keys are added. All else in it, the
    // clip's id included, stays as the owner wrote it, so the job is the one thing that differs
    // after restoring.
    song.owner.getStateInformation (state);
    auto tree = juce::ValueTree::fromXml (*readBinaryXml (state));
    tree.setProperty ("cloudJobId", savedJobId, nullptr);
    tree.setProperty ("cloudJobSettings", R"({"voice": "Alto"})", nullptr);
    // Clip and account have to agree with the owner's bound clip and with the sign-in as \"ada\";
    // the next test shows that a job of another account is left alone.
    tree.setProperty ("cloudJobClipId", song.owner.getClipState().clipId(), nullptr);
    tree.setProperty ("cloudJobAccount", "ada", nullptr);
    writeBinaryXml (*tree.createXml(), state);
    song.owner.setStateInformation (state.getData(), (int) state.getSize());
    // Restoring alone starts nothing. The job is only marked as pending, and the ticks that follow
    // pass it to a clip processor.
    ASSERT_TRUE (song.owner.isResumePending());

    // The owner binds the clip again, and its follow-up hands the job on.
    ASSERT_TRUE (song.tickUntil ([&] { return jobThreadName (song.clipProcessor ("Verse")) == "Restore processing job"; }));
    EXPECT_EQ (song.owner.getJobThread(), nullptr);
    song.sync.becomeActive();
    EXPECT_TRUE (song.owner.getCloudJobFlags().running.load());
    EXPECT_EQ (song.owner.getCloudJobFlags().stage.load(), song.clipProcessor ("Verse")->getCloudJobFlags().stage.load());
    EXPECT_EQ (song.controller.clipProcessors.size(), 1u);
    EXPECT_EQ (song.service.attempts (JobRequestKind::create), 0);
    song.expectNoViolation();
}

TEST (ClipProcessorResume, AJobOfAnotherAccountOrWithoutASignInIsNotResumed)
{
    for (const bool otherAccount : { true, false })
    {
        // The two cases fail for one reason each. With true the owner is signed in as \"ada\" and
        // the record names someone else; with false the record names \"ada\" and the owner has no
        // sign-in.
        SCOPED_TRACE (otherAccount);
        ClipProcessorSong song;
        plantJobRecord (song, otherAccount ? "someone else" : "ada");
        // The song's constructor has already signed the owner in, so the empty token and user have
        // to replace that before the synchroniser becomes active.
        if (! otherAccount)
            ClipProcessorSong::signIn (song.owner, {}, {});
        song.sync.becomeActive();
        for (int i = 0; i < 3; ++i)
            song.tick();
        EXPECT_TRUE (song.controller.clipProcessors.empty());
        song.expectNoViolation();
    }
}

//==============================================================================
TEST (ClipProcessorRelease, AClipProcessorWithWorkLeftSurvivesEveryTickAndGoesAtTheNextOneAfter)
{
    ClipProcessorSong song;
    song.bindVerse();
    // A preparation whose service check has no answer yet, then a job that waits.
    std::vector<std::function<void (bool)>> checks;
    // The probe keeps the callback instead of answering, which holds the processor in its
    // preparation, before any job thread exists, for as long as the test wants.
    song.owner.setReachabilityProbe ([&checks] (std::function<void (bool)> done) { checks.push_back (std::move (done)); });
    song.owner.startCloudProcessing (song.settings(), "take.wav");
    auto* clip = song.clipProcessor ("Verse");
    ASSERT_NE (clip, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! checks.empty(); }));
    // A processor that is preparing has no job thread yet, so the lack of a thread must not count
    // as idle. Five ticks give a wrong release the chance to happen.
    for (int i = 0; i < 5; ++i)
    {
        pumpMessagesFor (20);
        song.tick();
        ASSERT_EQ (song.clipProcessor ("Verse"), clip) << "preparing";
    }
    // Answering the held check lets the preparation go on to the job. The wait below asks for both
    // the thread and the job at the service, so the second round of ticks meets a job that is
    // really running.
    checks.front() (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return clip->getJobThread() != nullptr && song.service.jobCount() == 1; }));
    for (int i = 0; i < 5; ++i)
    {
        pumpMessagesFor (20);
        song.tick();
        ASSERT_EQ (song.clipProcessor ("Verse"), clip) << "job running";
    }

    song.finishJob();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ClipProcessorSong::jobEnded (*clip); }, 20000));
    pumpMessagesFor (200);   // the clip processor's own ticks publish its status
    // The job has ended and messages were pumped, yet the processor is still there: releasing it
    // is the work of the owner's tick, and of nothing the processor does itself.
    EXPECT_EQ (song.clipProcessor ("Verse"), clip);
    song.modificationContentChanges();
    song.tick();
    EXPECT_EQ (song.clipProcessor ("Verse"), nullptr) << "released at the owner's next tick";
    const auto record = song.controller.clipRecordFor (song.region ("Verse"));
    ASSERT_NE (record, nullptr);
    EXPECT_GT (record->processed.getNumSamples(), 0) << "its status was stored before it went";
    song.expectNoViolation();
}

//==============================================================================
TEST (ClipProcessorHistory, UndoOnAClipNoProcessorHoldsChangesOnlyItsRecord)
{
    // The blend is written only when the two snapshots differ in it. From 1.0 to 0.25 the record
    // takes 0.25; from 1.0 to 1.0 it keeps its own 0.7, even though that is not the snapshot's
    // value.
    struct Case
    {
        const char* name;
        double fromBlend, toBlend;
        float expectedBlend;
    };
    for (const auto& c : { Case { "blend changed", 1.0, 0.25, 0.25f }, Case { "blend alike", 1.0, 1.0, 0.7f } })
    {
        SCOPED_TRACE (c.name);
        ClipProcessorSong song;
        auto& chorus = song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 3.0), "Chorus");
        juce::ignoreUnused (chorus);
        const auto record = clipRecordOn (*song.region ("Chorus"), 0.5f);
        // 0.7 is in neither snapshot, so an unwanted write of the blend would show in the second
        // case.
        record->blend.store (0.7f);
        song.controller.setClipRecord (song.region ("Chorus"), record);
        // The owner holds the verse, so no processor has the chorus and the snapshot can only go
        // into the record's saved parameters and blend.
        song.bindVerse();
        const auto ownerVoice = song.owner.getVoice();
        song.modificationContentChanges();

        const auto from = parseJsonDocument (R"({"voice": "Alto", "blend": )" + juce::String (c.fromBlend) + "}");
        const auto to = parseJsonDocument (R"({"voice": "Bass", "blend": )" + juce::String (c.toBlend) + "}");
        juce::String error;
        ASSERT_TRUE (song.sync.applyHistorySnapshot (record->clipId, from, to, error)) << error;
        EXPECT_EQ (readBinaryXml (record->savedParams)->getStringAttribute ("voice"), "Bass");
        EXPECT_FLOAT_EQ (record->blend.load(), c.expectedBlend);
        EXPECT_EQ (song.owner.getVoice(), ownerVoice) << "the owner's own clip is left alone";
        EXPECT_TRUE (song.modificationContentChanges().contains ("Take edit 30"));
        song.expectNoViolation();
    }
}

TEST (ClipProcessorHistory, TheOwnersUndoAndRedoReachTheClipItShows)
{
    ClipProcessorSong song;
    song.bindVerse();
    // The begin and end calls bracket the change into one history step. The voice before it is the
    // \"Alto\" set by the song's constructor, and that is what undo has to bring back.
    song.owner.beginWorkspaceEdit ("Change clip settings");
    song.owner.setVoice ("Bass");
    song.owner.endWorkspaceEdit();
    ASSERT_EQ (song.owner.getVoice(), "Bass");

    song.owner.undoOrRedo (false);
    EXPECT_EQ (song.owner.getVoice(), "Alto") << song.owner.getLastHistoryMessage();
    song.owner.undoOrRedo (true);
    EXPECT_EQ (song.owner.getVoice(), "Bass") << song.owner.getLastHistoryMessage();
    song.expectNoViolation();
}

TEST (ClipProcessorHistory, UndoThatCannotApplySaysWhy)
{
    ClipProcessorSong song;
    song.bindVerse();
    // The same valid pair of snapshots is used for both refusals, so the reason lies in the clip:
    // first an id that no clip has, then a clip whose processor is busy.
    const auto from = parseJsonDocument (R"({"voice": "Alto"})");
    const auto to = parseJsonDocument (R"({"voice": "Bass"})");
    juce::String error;
    EXPECT_FALSE (song.sync.applyHistorySnapshot ("no such clip", from, to, error));
    EXPECT_EQ (error, "This clip is no longer available.");

    song.owner.startCloudProcessing (song.settings(), "take.wav");
    ASSERT_NE (song.clipProcessor ("Verse"), nullptr);
    const auto verseClip = song.controller.clipRecordFor (song.region ("Verse"));
    // The record is there, so the second refusal is not the missing clip again. It has to come
    // from the job in progress, and its message has to replace the one left in error.
    ASSERT_NE (verseClip, nullptr);
    EXPECT_FALSE (song.sync.applyHistorySnapshot (verseClip->clipId, from, to, error));
    EXPECT_EQ (error, "Wait for this clip to finish loading or processing.");
    song.expectNoViolation();
}

//==============================================================================
TEST (ClipProcessorTeardown, ARunningClipProcessorGoesWithItsRegionOrItsDocument)
{
    for (const bool regionOnly : { true, false })
    {
        SCOPED_TRACE (regionOnly);
        ClipProcessorSong song;
        song.bindVerse();
        song.owner.startCloudProcessing (song.settings(), "take.wav");
        auto* clip = song.clipProcessor ("Verse");
        ASSERT_NE (clip, nullptr);
        // Waits until the thread exists and the service has the job, so that what follows takes
        // down a processor in the middle of its work.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return clip->getJobThread() != nullptr && song.service.jobCount() == 1; }));

        if (regionOnly)
        {
            // The map and the registry must be empty as soon as the region is destroyed, and clip
            // points at nothing from here on. The owner learns of it later, which is why its flags
            // are read only after settle.
            song.doc.destroy (song.verse);
            EXPECT_TRUE (song.controller.clipProcessors.empty());
            EXPECT_TRUE (song.controller.clipRegistry.empty());
            song.settle();
            EXPECT_FALSE (song.owner.getCloudJobFlags().running.load()) << "the owner mirrors nothing any more";
        }
        else
        {
            // Closing also marks the song as closed, so its destructor leaves the owner and the
            // controller alone when the loop's turn ends.
            song.close();
        }
        pumpMessagesFor (100);   // nothing that was posted calls back into what went
        song.expectNoViolation();
    }
}

//==============================================================================
// A saved result of the owner's verse, as the recovery worker hands it over.
ProcessedResultRecoveryRequest savedResultRequest (ClipProcessorSong& song, const juce::String& members)
{
    ProcessedResultRecoveryRequest request;
    // The extra members are pasted in before the closing brace, so they have to be empty or begin
    // with a comma for the text to parse.
    request.savedResult = parseJsonDocument ("{\"jobId\": \"j1\", \"account\": \"ada\", \"clipId\": \""
                                             + song.owner.getClipState().clipId() + "\"" + members + "}");
    request.accessToken = clipJobToken;
    request.sampleRate = 48000.0;
    request.clipAudio = song.heldAudio();
    request.clipLength = request.clipAudio.getNumSamples();
    return request;
}

TEST (ClipProcessorSavedResult, AResultReachesTheClipOnlyWhenItIsTheClipsAndItsRangeIsThere)
{
    const juce::String notThisClip ("This saved result does not belong to the selected clip.");
    const juce::String unavailable ("The saved result's original audio range is unavailable. Your clip and settings are unchanged.");
    // One sample at 48 kHz, written as 0.000020833333. Twelve decimals keep the rounding error
    // below the 1.0e-12 allowed when the start is compared.
    const auto sample = juce::String (1.0 / 48000.0, 12);
    struct Case
    {
        const char* name;
        juce::String members;   // beyond jobId, account and clipId; "@" stands for the clip's id
                                // (only the first case's job is in the clip's list)
        juce::String error;
        double renderStart;
    };
    // The clip starts at 0 and lasts 2 s, or 96000 samples. A length of 96001.5 samples and a
    // start one sample late still pass, while a start at 0.5 s is 24000 samples late and is
    // refused.
    const Case cases[] = {
        { "a job of the clip's list made for another clip", R"(, "jobClipId": "another clip")", notThisClip, 0.0 },
        { "no start, the record's length within two samples", R"(, "jobClipId": "@", "araRenderDuration": )" + juce::String (2.0 + 1.5 / 48000.0, 12), {}, 0.0 },
        { "rendered from a sample after the clip's start", R"(, "jobClipId": "@", "araRenderStart": )" + sample + R"(, "araRenderDuration": 2.0)", {}, 1.0 / 48000.0 },
        { "the clip starts well before the rendered range", R"(, "jobClipId": "@", "araRenderStart": 0.5, "araRenderDuration": 1.5)", unavailable, 0.0 },
        { "a range beyond the source", R"(, "jobClipId": "@", "araRenderStart": 0.0, "araRenderDuration": 9.0)", unavailable, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ClipProcessorSong song;
        song.bindVerse();
        // Only this case puts j1 into the clip's job list, to show that being listed is not enough
        // when the result names another clip.
        if (c.error == notThisClip)
            song.owner.getClipState().recordJob (parseJsonDocument (R"({"id": "j1", "clipId": "another clip", "state": "succeeded"})"));
        // The clip's id exists only once the song is bound, so the table carries \"@\" and each
        // turn fills in the id of its own song.
        auto request = savedResultRequest (song, c.members.replace ("@", song.owner.getClipState().clipId()));
        juce::String error;
        const bool attached = song.sync.attachSavedResult (request, error);
        EXPECT_EQ (attached, c.error.isEmpty());
        EXPECT_EQ (error, c.error);
        // A refused request must come back without a captured range, and there is no range audio
        // to compare.
        if (! attached)
        {
            EXPECT_FALSE (request.rangeCaptured);
            continue;
        }
        EXPECT_TRUE (request.rangeCaptured);
        EXPECT_NEAR (request.renderStart, c.renderStart, 1.0e-12);
        EXPECT_EQ (request.clipKey, song.sync.getClipKey());
        EXPECT_NEAR ((double) request.savedResult["araRenderStart"], c.renderStart, 1.0e-12);
        // For the start one sample late this gives 1, so the captured audio has to equal the take
        // from its second sample on. The difference must be exactly zero: the range is cut out,
        // not resampled.
        const auto first = (int) std::lround (c.renderStart * 48000.0);
        EXPECT_EQ (largestDifference (request.rangeAudio, song.takeAudio (first / 48000.0, request.rangeAudio.getNumSamples() / 48000.0)), 0.0f);
    }
}

TEST (ClipProcessorSavedResult, ARecoveredResultIsNotInstalledWhenTheHostsAudioChangedMeanwhile)
{
    ClipProcessorSong song;
    song.bindVerse();
    auto request = savedResultRequest (song, R"(, "jobClipId": ")" + song.owner.getClipState().clipId() + R"(", "araRenderDuration": 2.0)");
    juce::String error;
    ASSERT_TRUE (song.sync.attachSavedResult (request, error)) << error;

    RecoveredProcessedFile recovered;
    // The recovered audio is exactly as long as the captured range, so its length cannot be the
    // reason for the refusal below.
    recovered.audio = constantBuffer (2, request.rangeAudio.getNumSamples(), -0.3f);
    const auto clipId = song.owner.getClipState().clipId();

    auto changed = song.takeAudio (0.0, 4.0);
    // One sample, half a second in, moves by 0.001. Even so small a change means that the result
    // was made from other audio than the clip now has.
    changed.setSample (0, 24000, changed.getSample (0, 24000) + 0.001f);
    song.doc.replaceAudio (song.take, changed, 48000.0);
    EXPECT_FALSE (song.sync.applyRecoveredResult (request, recovered));
    EXPECT_FALSE (song.owner.hasProcessedAudioLoaded());
    // The clip kept its id through the change of audio, so the id alone could not have told that
    // the result no longer fits.
    EXPECT_EQ (song.owner.getClipState().clipId(), clipId);

    auto elsewhere = request;
    elsewhere.clipKey = "another clip's key";
    EXPECT_FALSE (song.sync.applyRecoveredResult (elsewhere, recovered));
    song.expectNoViolation();
}

//==============================================================================
// Run under ThreadSanitizer too: the owner copies the clip processor's saved job under
// both job locks, the clip processor's first, while its job thread ends under its own.
TEST (ClipProcessorThreads, TheOwnerTakesTheSavedJobOverWhileTheJobThreadEnds)
{
    // Nothing in this test advances the job: this plan brings it to its end unaided while the loop
    // below keeps the owner busy.
    ClipProcessorSong song (JobPlan::succeeding (5));
    song.bindVerse();
    song.owner.startCloudProcessing (song.settings(), "take.wav");
    auto* clip = song.clipProcessor ("Verse");
    ASSERT_NE (clip, nullptr);

    // Bounded by time, not by turns: a loaded machine's job takes longer, not fewer turns.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (! ClipProcessorSong::jobEnded (*clip) && juce::Time::getMillisecondCounter() < deadline)
    {
        // Each turn makes the owner take over the job's state, about once a millisecond, so some
        // turns fall close to the moment the thread ends. The loop never ticks, which keeps the
        // processor that jobEnded reads alive.
        song.sync.becomeActive();
        pumpMessagesFor (1);
    }
    // The loop also stops at its deadline, so this tells a finished job from one that ran out of
    // time.
    ASSERT_TRUE (ClipProcessorSong::jobEnded (*clip));
    ASSERT_TRUE (song.tickUntil ([&] { return song.controller.clipProcessors.empty(); }));
    EXPECT_TRUE (song.owner.hasProcessedAudioLoaded());
    // Once the job is delivered the owner must not keep its id, or a project saved now would name
    // a job to resume.
    EXPECT_TRUE (song.owner.getSavedCloudJob().jobId.isEmpty());
    song.expectNoViolation();
}

TEST (ClipProcessorSavedResult, AClipWhoseProcessedFileIsMissingGetsItBackAndPlaysIt)
{
    ClipProcessorSong song;
    ASSERT_TRUE (song.deliverVerseJob());
    ASSERT_TRUE (song.owner.hasProcessedAudioLoaded());

    // The project reopens on a machine where the processed file is gone.
    juce::MemoryBlock state;
    // The state is taken while the result is still there, so it carries the path of the processed
    // file, which is then deleted before the same state is restored.
    song.owner.getStateInformation (state);
    const auto saved = readBinaryXml (state);
    const juce::File result (saved->getStringAttribute ("processedRecordingFilePath"));
    ASSERT_TRUE (result.deleteFile());
    song.owner.setStateInformation (state.getData(), (int) state.getSize());
    // Reachability and recovery status are set after the restore, so the owner first has a clip
    // without its file and only then learns that the service can give it back.
    song.owner.setServiceReachable (true);
    song.owner.setAudioRecoveryStatus (parseJsonDocument (R"({"enabled": true, "available_bytes": 1000000000})"), clipJobToken);
    ASSERT_TRUE (song.tickUntil ([&] { return song.owner.hasProcessedAudioLoaded(); })) << song.owner.getProcessingNotice();

    // Having the audio in memory is not enough: the result must also be a file again, since the
    // saved state refers to it by path.
    EXPECT_TRUE (juce::File (song.owner.getProcessedRecordingFilePath()).existsAsFile());
    const auto original = song.takeAudio (0.0, 4.0).getSample (0, (int) (1.5 * 48000) + 256);
    EXPECT_NEAR (song.renderedAt (1.5), -original, 0.01f) << "the recovered result plays";
    song.expectNoViolation();
}
} // namespace
} // namespace qorm::test
