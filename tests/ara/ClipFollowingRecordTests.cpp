/*
 * Sets up songs in which a plug-in instance follows a clip of an ARA document, and checks when a
 * stored clip record is loaded, rebuilt, refused or written. Tests plant a record or change the
 * document, let the synchroniser catch up with settle or tick, and then read the owner's state,
 * the controller's records or the rendered sound. The order matters: a record planted before the
 * first settle is met when the clip is first bound. Further tests cover state loads, host
 * notifications, the shared timeline view, clip selection and saved jobs.
 */
#include "tests/ara/FollowingSong.h"

#include "ara/AraDocumentArchive.h"
#include "ara/ArchivedClipFiles.h"
#include "core/JsonValues.h"
#include "tests/support/MessageLoop.h"

namespace qorm::test
{
namespace
{
// A record the owner stored for the region, with the host's audio and a processed
// result of one value.
std::shared_ptr<AraArchivedClip> plantMatchingRecord (FollowingSong& song, const juce::String& regionName, float processedValue)
{
    // The audio is cut from the take at the record's own start and length, because a record that
    // differs from the host's audio is refused. The controller keeps this same object, so a test
    // can still change it through the returned pointer before settling.
    auto* region = song.region (regionName);
    auto record = clipRecordOn (*region, processedValue);
    record->unprocessed = song.takeAudio (record->sourceStart, record->regionDuration);
    song.controller.setClipRecord (region, record);
    return record;
}

// What the region sounds like at a timeline time, rendered by its track's insert.
float renderedAt (FollowingSong& song, double seconds)
{
    pumpMessagesFor (20);   // the renderer takes new results on the document's change message
    const auto at = (int64_t) std::llround (seconds * 48000.0);
    // The value is read 256 samples after the given time, so a caller comparing it with the take
    // must add 256 to its index.
    return song.insert.render ({ at }, 512, 512).getSample (0, 256);
}

int filesIn (const juce::File& folder) { return folder.getNumberOfChildFiles (juce::File::findFiles); }

// A failed open and a failed write both give an empty string, so callers have one thing to check.
// The stream closes when the function returns, before the path is used.
juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::FileOutputStream out (file);
    return out.openedOk() && writeClipAudio (audio, 48000.0, out) ? file.getFullPathName() : juce::String();
}

//==============================================================================
TEST (ClipFollowingRecords, ARecordWithProcessedAudioIsLoadedAndPlayedOnItsRegion)
{
    FollowingSong song;
    const auto record = plantMatchingRecord (song, "Verse", 0.5f);
    song.settle();
    EXPECT_EQ (song.owner.getClipState().clipId(), record->clipId);
    EXPECT_TRUE (song.owner.hasProcessedAudioLoaded());
    EXPECT_TRUE (song.owner.isAraResultCurrent());
    EXPECT_NE (song.controller.renderedResultFor (song.region ("Verse")), nullptr);
    // The verse plays from 1 s to 3 s on the timeline, so 2 s is well inside the processed result.
    EXPECT_NEAR (renderedAt (song, 2.0), 0.5f, 1.0e-6f);
    // The record's audio became the clip's files.
    EXPECT_TRUE (juce::File (song.owner.getUserRecordingFilePath()).existsAsFile());
    // One file for the original audio and one for the processed result.
    EXPECT_EQ (filesIn (defaultArchivedClipFolder()), 2);
    song.expectNoViolation();
}

TEST (ClipFollowingRecords, AClipTrimmedInTheHostGetsARebuiltRecordWhereTheEarlierResultStillPlays)
{
    FollowingSong song;
    const auto original = plantMatchingRecord (song, "Verse", 0.5f);
    song.settle();
    ASSERT_EQ (song.owner.getClipState().clipId(), original->clipId);

    song.doc.trim (song.verse, 1.0, 3.0);   // a second more of the take at the end
    song.settle();
    EXPECT_EQ (song.owner.getRecordedLength(), 3 * 48000);
    // Trimming keeps the clip's identity; only its record is built again for the new length.
    EXPECT_EQ (song.owner.getClipState().clipId(), original->clipId);
    const auto rebuilt = song.controller.clipRecordFor (song.region ("Verse"));
    ASSERT_NE (rebuilt, nullptr);
    EXPECT_EQ (rebuilt->unprocessed.getNumSamples(), 3 * 48000);
    // The earlier result is carried along in the rebuilt record, starting at the beginning of the
    // longer clip.
    ASSERT_NE (rebuilt->retained, nullptr);
    EXPECT_EQ (rebuilt->retained->start, 0.0);
    EXPECT_FALSE (song.owner.isAraResultCurrent());   // the result covers two of the three seconds

    EXPECT_NEAR (renderedAt (song, 2.0), 0.5f, 1.0e-6f);
    const auto tone = song.takeAudio (0.0, 4.0);
    // 3.5 s on the timeline is 2.5 s into the clip, past the two seconds of the result, so the
    // original take is heard. The index is 2.5 * 48000 + 256 = 120256, the sample renderedAt
    // reads.
    EXPECT_NEAR (renderedAt (song, 3.5), tone.getSample (0, (int) (2.5 * 48000) + 256), 1.0e-6f);
    song.expectNoViolation();
}

// The user turns the blend down on the DAW's control, or the DAW's automation moves it
// in the first block, and playback starts at once, before the synchroniser's timer came
// round: the first block already plays the new mix.
TEST (ClipFollowingRecords, ABlendTheHostSetsRightBeforePlaybackStartsIsHeardFromTheFirstBlock)
{
    // Both threads are tried because a parameter change can arrive on either, and neither may need
    // the message loop before the new mix is heard.
    for (const bool onAudioThread : { false, true })
    {
        SCOPED_TRACE (onAudioThread ? "automation, on the audio thread" : "the DAW's control, on the message thread");
        FollowingSong song;
        plantMatchingRecord (song, "Verse", 0.5f);
        song.settle();
        ASSERT_TRUE (song.owner.hasProcessedAudioLoaded());
        ASSERT_NEAR (renderedAt (song, 2.0), 0.5f, 1.0e-6f) << "the result alone, at the full blend";

        juce::AudioProcessorParameter* blend = nullptr;
        // The parameter is found by its displayed name, the way a host would present it.
        for (auto* parameter : song.insert.getProcessor().getParameters())
            if (parameter->getName (64) == "Blend")
                blend = parameter;
        ASSERT_NE (blend, nullptr);
        const auto turnDown = [blend] { blend->setValueNotifyingHost (0.25f); };
        if (onAudioThread)
            song.host->getAudioThread().perform (turnDown);
        else
            turnDown();

        // The verse starts at 1 s on the timeline with the take's start.
        const auto out = song.insert.render ({ (int64_t) std::llround (1.5 * 48000.0) }, 1024, 512);
        // Timeline 1.5 s less the clip's start at 1 s gives 0.5 s into the take. The output was
        // rendered without renderedAt, whose message pump would give the new blend time to arrive
        // by another way.
        const auto take = song.takeAudio (0.5, 1024.0 / 48000.0);
        // At a blend of 0.25 the expected sample is three quarters of the take plus 0.25 * 0.5 =
        // 0.125; a take sample of 0.4 gives 0.425. The worst error is kept with its index, so a
        // failure says where it happened.
        float worst = 0.0f;
        int worstAt = -1;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                if (const auto error = std::abs (out.getSample (c, i) - (0.75f * take.getSample (c, i) + 0.25f * 0.5f)); error > worst)
                    std::tie (worst, worstAt) = std::make_pair (error, i);
        EXPECT_LT (worst, 1.0e-5f) << "at sample " << worstAt;
        song.expectNoViolation();
    }
}

TEST (ClipFollowingRecords, StoredAudioUnlikeTheHostsMakesTheClipNewAndWritesNoFiles)
{
    struct Case
    {
        float offset;
        bool loads;
    };
    // The limit for a match lies between the two offsets: about 0.000061 on one sample is refused,
    // about 0.000015 is accepted.
    for (const auto& c : { Case { 1.0f / 16384.0f, false }, Case { 1.0f / 65536.0f, true } })
    {
        SCOPED_TRACE (c.offset);
        FollowingSong song;
        const auto record = plantMatchingRecord (song, "Verse", 0.5f);
        // One sample in the second channel is enough, so the comparison has to cover both channels
        // and more than the start of the clip.
        record->unprocessed.setSample (1, 4000, record->unprocessed.getSample (1, 4000) + c.offset);
        song.settle();
        EXPECT_EQ (song.owner.getClipState().clipId() == record->clipId, c.loads);
        EXPECT_EQ (song.owner.hasProcessedAudioLoaded(), c.loads);
        EXPECT_EQ (filesIn (defaultArchivedClipFolder()), c.loads ? 2 : 0);
        const auto kept = song.controller.clipRecordsOf (song.region ("Verse")->getAudioModification());
        // A refused record is also taken out of the modification's records. The search compares
        // pointers, so a new record for the same region does not count as the old one.
        EXPECT_EQ (std::find (kept.begin(), kept.end(), record) != kept.end(), c.loads);
        song.expectNoViolation();
    }
}

TEST (ClipFollowingRecords, ARecordFromTheArchiveWhoseFilesExistIsLoadedWithoutWritingFiles)
{
    FollowingSong song;
    auto record = plantMatchingRecord (song, "Verse", 0.5f);
    // A folder apart from the default one, so the two file counts below show separately that
    // neither place gained a file.
    const auto folder = song.home.folder().getChildFile ("project audio");
    ASSERT_TRUE (folder.createDirectory());
    const auto original = writeWav (folder.getChildFile ("original.wav"), record->unprocessed);
    const auto processed = writeWav (folder.getChildFile ("processed.wav"), record->processed);
    ASSERT_TRUE (original.isNotEmpty() && processed.isNotEmpty());
    // The juce::var made from this pointer below holds a counted reference, so the object needs no
    // delete.
    auto* workspace = new juce::DynamicObject();
    workspace->setProperty ("clipId", record->clipId);
    juce::StringPairArray paths;
    paths.set ("userRecordingFilePath", original);
    paths.set ("processedRecordingFilePath", processed);
    // The record now names its clip and both files, as a record read from a saved project would.
    record->savedParams = savedClipState (juce::var (workspace), paths);
    record->restoredFromArchive = true;

    song.settle();
    EXPECT_EQ (song.owner.getClipState().clipId(), record->clipId);
    // The owner points at the project's own file and not at a copy.
    EXPECT_EQ (song.owner.getUserRecordingFilePath(), original);
    EXPECT_EQ (filesIn (defaultArchivedClipFolder()), 0);
    EXPECT_EQ (filesIn (folder), 2);
    song.expectNoViolation();
}

//==============================================================================
TEST (ClipFollowingStateLoad, AtProjectOpenTheClipsRecordIsNotLoadedOverTheRestoredState)
{
    FollowingSong song;
    song.settle();
    song.owner.setVoice ("Voice of the record");
    // From here the record and the project state hold different voices, so the voice read later
    // tells which of the two won.
    song.sync.storeClipRecord();
    song.owner.setVoice ("Voice of the project");
    juce::MemoryBlock project;
    song.owner.getStateInformation (project);

    song.owner.setStateInformation (project.getData(), (int) project.getSize());   // the controller's revision is 0
    // The state load drops the source until the synchroniser has bound the clip again.
    EXPECT_FALSE (song.owner.isSourceAvailable());
    song.settle();
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));
    EXPECT_EQ (song.owner.getVoice(), "Voice of the project");

    // Once the archive brought the records, a state load takes the clip's record.
    song.owner.setVoice ("Voice of the record");
    // The voice was set back first, so the archive stores the record's voice while the project
    // block still holds the other one.
    AraArchive archive;
    ASSERT_TRUE (song.doc.store (archive));
    ASSERT_TRUE (song.doc.restore (archive));
    song.owner.setStateInformation (project.getData(), (int) project.getSize());
    song.settle();
    EXPECT_EQ (song.owner.getVoice(), "Voice of the record");
    song.expectNoViolation();
}

//==============================================================================
TEST (ClipFollowingStatus, OnlyAChangedStatusStoresTheClipAndTellsTheHost)
{
    FollowingSong song;
    song.settle();
    const auto changesBefore = song.modificationContentChanges().size();
    auto record = song.controller.clipRecordFor (song.region ("Verse"));
    ASSERT_NE (record, nullptr);
    // Nine bytes, the word without its terminator. Storing the clip would replace savedParams, so
    // finding these bytes again shows that nothing was stored.
    const juce::MemoryBlock sentinel ("unchanged", 9);
    record->savedParams = sentinel;

    // Settling with nothing changed must neither store nor notify, or the host would see the
    // project as edited on its own.
    song.settle();
    EXPECT_EQ (song.modificationContentChanges().size(), changesBefore);
    EXPECT_EQ (song.controller.clipRecordFor (song.region ("Verse"))->savedParams, sentinel);

    auto* presentation = new juce::DynamicObject();
    presentation->setProperty ("clipId", song.owner.getClipState().clipId());
    presentation->setProperty ("view", "settings");
    song.owner.getClipState().setPresentation (juce::var (presentation));
    // A single tick is enough for a changed presentation; there is no wait for the quiet time that
    // a change of clip needs.
    song.tick();
    const auto changes = song.modificationContentChanges();
    // One more notification than before, so the change is announced once and not again for the
    // store it causes.
    ASSERT_EQ (changes.size(), changesBefore + 1);
    EXPECT_EQ (changes[changes.size() - 1], "Take edit 30");
    EXPECT_NE (song.controller.clipRecordFor (song.region ("Verse"))->savedParams, sentinel);
    song.expectNoViolation();
}

//==============================================================================
juce::var viewAt (double start, double span)
{
    auto* view = new juce::DynamicObject();
    view->setProperty ("start", start);
    view->setProperty ("span", span);
    view->setProperty ("follow", false);
    return view;
}

TEST (ClipFollowingTimelineView, TheActiveInstancesViewReachesTheControllerAndTravelsWithTheState)
{
    FollowingSong song;
    auto& other = processorOf (song.doc.addInstance (&song.doubles, ARA::kARAPlaybackRendererRole, "Doubles insert"));
    song.drive (*other.getClipSynchronizer());
    song.sync.becomeActive();

    song.owner.setTimelineView (viewAt (4.0, 8.0));
    // Compared as JSON text, because two juce::var objects are equal only if they share the same
    // object.
    EXPECT_EQ (juce::JSON::toString (song.controller.rememberedTimelineView), juce::JSON::toString (song.owner.getTimelineView()));
    other.setTimelineView (viewAt (1.0, 2.0));
    // The other instance is not active, so its view stays its own and the document's view is left
    // alone.
    EXPECT_EQ ((double) song.controller.rememberedTimelineView["start"], 4.0);
    EXPECT_EQ ((double) other.getTimelineView()["start"], 1.0);

    // The other instance becomes active and takes the document's view.
    other.getClipSynchronizer()->becomeActive();
    EXPECT_EQ ((double) other.getTimelineView()["start"], 4.0);

    const auto revision = other.getTimelineViewRevision();
    // A start this far out is not accepted as a view: the stored view becomes void, yet the
    // revision still goes up by one, so readers of the revision notice the change.
    EXPECT_EQ (other.setTimelineView (viewAt (1.0e7, 8.0)), revision + 1);
    EXPECT_TRUE (other.getTimelineView().isVoid());

    // "araTimelineView" round-trips through the plug-in state.
    juce::MemoryBlock state, again;
    song.owner.getStateInformation (state);
    // This processor belongs to no document, so the view it shows can only have come from the
    // saved state.
    auto fresh = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (juce::JSON::toString (fresh->getTimelineView()), juce::JSON::toString (song.owner.getTimelineView()));
    fresh->getStateInformation (again);
    const auto saved = [] (const juce::MemoryBlock& b) { return readBinaryXml (b)->getStringAttribute ("araTimelineView"); };
    EXPECT_EQ (saved (again), saved (state));
    // Without this check two empty attributes would also compare equal.
    EXPECT_TRUE (saved (state).contains ("\"start\": 4"));
    song.expectNoViolation();
}

TEST (ClipFollowingTimelineView, LoadingAClipsRecordLeavesTheViewAndTheStateGenerationAlone)
{
    FollowingSong song;
    plantMatchingRecord (song, "Verse", 0.5f);
    song.owner.setTimelineView (viewAt (4.0, 8.0));
    // Both counters are taken after the view is set and before the record is loaded, so they
    // isolate what the loading does.
    const auto generation = song.owner.getStateGeneration();
    const auto viewRevision = song.owner.getTimelineViewRevision();
    song.settle();
    ASSERT_TRUE (song.owner.hasProcessedAudioLoaded());
    // Loading a record is the plug-in's own doing and does not count as a state load.
    EXPECT_EQ (song.owner.getStateGeneration(), generation);
    EXPECT_EQ (song.owner.getTimelineViewRevision(), viewRevision);
    EXPECT_EQ ((double) song.owner.getTimelineView()["start"], 4.0);

    juce::MemoryBlock state;
    song.owner.getStateInformation (state);
    song.owner.setStateInformation (state.getData(), (int) state.getSize());
    // A load through setStateInformation moves both counters by one, which shows that they do
    // react and that the checks above mean something.
    EXPECT_EQ (song.owner.getStateGeneration(), generation + 1);
    EXPECT_EQ (song.owner.getTimelineViewRevision(), viewRevision + 1);
}

//==============================================================================
// The owner's own state again, now with a job saved for its clip by the account.
void restoreWithSavedJob (FollowingSong& song, const juce::String& account)
{
    // Takes the owner's saved state apart, adds the job's properties and loads it back. The job is
    // tied to the clip id the owner has at this moment, so callers settle first to have the verse
    // bound.
    juce::MemoryBlock state;
    song.owner.getStateInformation (state);
    auto tree = juce::ValueTree::fromXml (*readBinaryXml (state));
    tree.setProperty ("cloudJobId", "0f8fad5b-d9cb-469f-a165-70867728950e", nullptr);
    tree.setProperty ("cloudJobSettings", "{\"voice\": \"Alto\"}", nullptr);
    tree.setProperty ("cloudJobClipId", song.owner.getClipState().clipId(), nullptr);
    tree.setProperty ("cloudJobAccount", account, nullptr);
    writeBinaryXml (*tree.createXml(), state);
    song.owner.setStateInformation (state.getData(), (int) state.getSize());
}

TEST (ClipFollowingSelectClip, PicksANumberedClipOrSaysWhyNot)
{
    FollowingSong song;
    // One second of the take, starting at 2.5 s in the source. The verse is selected next, so the
    // song starts out bound to it.
    auto& chorus = song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    song.doc.select ({ &song.verse }, {});
    song.sync.becomeActive();
    ASSERT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));
    const auto chorusNumber = song.controller.regionNumber (song.region ("Chorus"));
    juce::ignoreUnused (chorus);

    juce::String error;
    // No region in this song has a number that high, so the choice fails before anything about the
    // bound clip changes.
    EXPECT_FALSE (song.sync.selectClip (chorusNumber + 100, error));
    EXPECT_EQ (error, "This clip is no longer available.");

    // An open replacement waits for the user's answer about the current clip, so changing the clip
    // is refused until it is cleared below.
    song.owner.getClipState().setPendingReplacement (song.owner.getClipState().clipId(), {}, false, "take.wav", "file", {});
    EXPECT_FALSE (song.sync.selectClip (chorusNumber, error));
    EXPECT_EQ (error, "Finish processing or close the confirmation before selecting another clip.");
    song.owner.getClipState().clearPendingReplacement (true);

    // Success only records the choice. The source becomes unavailable at once, but the chorus is
    // bound later, by the ticks.
    EXPECT_TRUE (song.sync.selectClip (chorusNumber, error));
    EXPECT_TRUE (error.isEmpty());
    EXPECT_FALSE (song.owner.isSourceAvailable());
    EXPECT_EQ (song.controller.lastSelectedClipNumber, chorusNumber);
    // The quiet time starts again, and again on the tick that first sees the new clip.
    song.tick (100.0);
    song.tick (100.0);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));
    // This tick comes 200 ms after the one that first saw the chorus. At 100 ms the verse was
    // still bound, so the quiet time lies between the two.
    song.tick (100.0);
    EXPECT_EQ (song.sync.getBoundRegion(), song.region ("Chorus"));

    // A clip that cannot be followed is refused with its hint.
    song.doc.timeStretch (song.verse, 3.0);
    EXPECT_FALSE (song.sync.selectClip (song.controller.regionNumber (song.region ("Verse")), error));
    EXPECT_EQ (error, "Render the time-stretched clip in your DAW to use its original audio");
    // The refused clip is not pinned: the number reads 0.
    EXPECT_EQ (song.sync.getPinnedClip(), 0);
    song.expectNoViolation();
}

TEST (ClipFollowingSelectClip, ARunningJobKeepsTheClip)
{
    FollowingSong song;
    song.settle();
    // A project saved while its job ran: the restored job runs again.
    restoreWithSavedJob (song, {});
    ASSERT_TRUE (song.owner.getCloudJobFlags().running.load());

    juce::String error;
    // Even the clip the job belongs to cannot be selected while the job runs.
    EXPECT_FALSE (song.sync.selectClip (song.controller.regionNumber (song.region ("Verse")), error));
    EXPECT_EQ (error, "Finish processing or close the confirmation before selecting another clip.");
}

TEST (ClipFollowingResume, AnOwnerWhoseClipAClipProcessorHoldsLeavesItsSavedJobToIt)
{
    FollowingSong song;
    song.settle();
    restoreWithSavedJob (song, "someone else");
    song.owner.setAccessToken ("token");
    song.owner.setAccountSession ("token", "ada");
    // The job has to be waiting here, or the calls to resumeSavedCloudJob below would have nothing
    // to leave alone.
    ASSERT_TRUE (song.owner.isResumePending());

    AudioPluginAudioProcessor clip (true);
    // Binds a separate clip processor to the verse. It is declared after the processor and the
    // song it refers to, so it is destroyed before them.
    AraClipSynchronizer holder (clip, song.controller, song.region ("Verse"));
    // Emptied first, so an empty notice afterwards shows that resuming added none.
    song.owner.setProcessingNotice ({});
    song.owner.resumeSavedCloudJob();
    EXPECT_TRUE (song.owner.getProcessingNotice().isEmpty());

    // Without it the owner still runs no job of its own: it hands the job to a clip
    // processor, and only for a clip it is bound to again after the state load.
    song.controller.clipRegistry.erase (song.region ("Verse"));
    song.owner.resumeSavedCloudJob();
    // The state load has not been followed by a settle, so the owner is not bound again. It
    // therefore starts no thread and creates no clip processor.
    EXPECT_EQ (song.owner.getJobThread(), nullptr);
    EXPECT_TRUE (song.controller.clipProcessors.empty());
}
} // namespace
} // namespace qorm::test
