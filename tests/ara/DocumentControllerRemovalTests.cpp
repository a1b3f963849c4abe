/*
 * Removes regions, and finally the whole document, and checks what goes with them and in which
 * order. Clip processors are planted straight into the controller's map, and their destructors
 * write to a shared log, which lets a test read the order of destruction afterwards. The removal
 * tests destroy one region at a time and look at what its neighbour keeps. The teardown test
 * closes the song while an instance still holds the controller, then lets that instance go.
 */
#include "tests/ara/ClipSong.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "core/WorkspaceUndoHistory.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/support/MessageLoop.h"

namespace qorm::test
{
namespace
{
// A region's clip processor with the synchroniser it keeps: registered in the
// controller's callback map and listening to its broadcaster, leaving both as it goes.
// It writes what it still found into the log.
class RecordingClipProcessor : public AudioPluginAudioProcessor
{
public:
    RecordingClipProcessor (YourDocumentController& owner, juce::ARAPlaybackRegion* region, const juce::String& processorName,
                            std::shared_ptr<juce::StringArray> eventLog)
        : AudioPluginAudioProcessor (true), controller (owner), name (processorName), log (std::move (eventLog)),
          synchronizer (std::make_unique<AraClipSynchronizer> (*this, owner, region))
    {
    }

    ~RecordingClipProcessor() override
    {
        // Has to be read before the reset, since the synchroniser takes its callback out of the
        // map as it is destroyed. The sample thread is looked up afterwards, so the controller
        // must still be whole while its processors go.
        const bool hadCallback = controller.storeCallbacks.count (synchronizer.get()) == 1;
        synchronizer.reset();
        const auto& thread = controller.getSampleThread();
        log->add (name + (hadCallback ? " left its callback" : " found no callback")
                  + (thread != nullptr && thread->isThreadRunning() ? ", sample thread running" : ", no sample thread"));
    }

private:
    YourDocumentController& controller;
    juce::String name;
    std::shared_ptr<juce::StringArray> log;
    std::unique_ptr<AraClipSynchronizer> synchronizer;
};

// Logs when the callback map that holds it is destroyed.
struct CallbackMapProbe
{
    explicit CallbackMapProbe (std::shared_ptr<juce::StringArray> eventLog) : log (std::move (eventLog)) {}
    ~CallbackMapProbe() { log->add ("callback map destroyed"); }
    std::shared_ptr<juce::StringArray> log;
};

struct CountingListener : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
    int messages = 0;
};

void plantClipProcessor (ClipSong& song, const juce::String& regionName, const std::shared_ptr<juce::StringArray>& log)
{
    auto* region = song.region (regionName);
    // The map owns the processor, so erasing the region's entry is what triggers the log line.
    song.controller.clipProcessors[region] = std::make_unique<RecordingClipProcessor> (song.controller, region, regionName, log);
}

TEST (DocumentControllerRemoval, ABareRegionTakesOnlyItsOwnEntriesWithIt)
{
    ClipSong song;
    // Split before anything is planted, so the Chorus has no record. Splitting a planted Verse
    // would give the new piece a copy.
    auto& chorus = song.doc.split (song.verse, 2.0, "Chorus");
    const auto clip = song.plant ("Verse", 0.5f);
    const auto verseNumber = song.controller.regionNumber (song.region ("Verse"));
    const auto verseId = song.controller.regionIdText (song.region ("Verse"));
    CountingListener listener;
    song.controller.addChangeListener (&listener);
    // Change messages arrive asynchronously. Those caused by the set-up are delivered first and
    // the count is cleared, so a later message can only come from the removal.
    pumpMessagesFor (10);
    listener.messages = 0;

    song.doc.destroy (chorus);
    EXPECT_EQ (song.controller.regionNumber (song.region ("Verse")), verseNumber);
    EXPECT_EQ (song.controller.regionIdText (song.region ("Verse")), verseId);
    EXPECT_EQ (song.playing ("Verse"), clip);
    EXPECT_EQ (song.controller.clipRecordsOf (song.region ("Verse")->getAudioModification()),
               std::vector<std::shared_ptr<AraArchivedClip>> { clip });
    EXPECT_TRUE (pumpMessagesUntil ([&listener] { return listener.messages > 0; }));
    // The broadcaster holds a plain pointer, and the listener is destroyed before the song, so it
    // has to be taken off here.
    song.controller.removeChangeListener (&listener);
    song.expectNoViolation();
}

TEST (DocumentControllerRemoval, ARegionTakesItsClipProcessorNumberAndUndoEntries)
{
    ClipSong song;
    auto& chorus = song.doc.split (song.verse, 2.0, "Chorus");
    const auto verseClip = song.plant ("Verse", 0.5f);
    const auto chorusClip = song.plant ("Chorus", 0.75f);
    const auto log = std::make_shared<juce::StringArray>();
    plantClipProcessor (song, "Verse", log);
    plantClipProcessor (song, "Chorus", log);
    // Points the selection at the Verse: removing the Chorus must leave it alone, removing the
    // Verse must reset it to 0.
    song.controller.lastSelectedClipNumber = song.controller.regionNumber (song.region ("Verse"));

    // Each clip's own entries, kinds 0 and 3, before and after the cursor, among others.
    auto& history = *song.controller.getDocumentShares().undoHistory;
    const WorkspaceHistoryEntry entries[] = {
        { WorkspaceUndoHistory::clipWorkspace, verseClip->clipId, "Voice", "a", "b" },
        { WorkspaceUndoHistory::clipList, {}, "Clips", "[]", "[1]" },
        { WorkspaceUndoHistory::clipPlacement, verseClip->clipId, "Move", "a", "b" },
        { WorkspaceUndoHistory::clipWorkspace, chorusClip->clipId, "Tone", "a", "b" },
        { WorkspaceUndoHistory::clipWorkspace, verseClip->clipId, "Blend", "a", "b" },
    };
    for (const auto& entry : entries)
        history.record (entry);
    // Undoes the newest entry, Blend. The cursor then has Voice, Clips, Move and Tone before it
    // and Blend after it.
    ASSERT_TRUE (history.markApplied (false, history.peek (false)->sequence));

    song.doc.destroy (chorus);
    EXPECT_EQ (*log, juce::StringArray ({ "Chorus left its callback, sample thread running" }));
    EXPECT_EQ (song.controller.clipProcessors.size(), 1u);
    EXPECT_NE (song.controller.lastSelectedClipNumber, 0);
    EXPECT_FALSE (history.isReferenced (chorusClip->clipId));
    // Tone went with the Chorus, so Move is now the next entry to undo, while Blend can still be
    // redone.
    EXPECT_EQ (history.peek (false)->label, "Move");
    EXPECT_EQ (history.peek (true)->label, "Blend");

    song.doc.destroy (song.verse);
    EXPECT_EQ (log->size(), 2);
    EXPECT_TRUE (song.controller.clipProcessors.empty());
    EXPECT_EQ (song.controller.lastSelectedClipNumber, 0);
    // Two of the verse's three entries stood before the cursor: it moved back by two.
    EXPECT_FALSE (history.isReferenced (verseClip->clipId));
    ASSERT_TRUE (history.peek (false).has_value());
    EXPECT_EQ (history.peek (false)->label, "Clips");
    // Blend was the only entry to redo and belonged to the Verse, so nothing is left after the
    // cursor.
    EXPECT_FALSE (history.peek (true).has_value());
    song.expectNoViolation();
}

TEST (DocumentControllerTeardown, ClipProcessorsGoFirstWhileTheRestStillStands)
{
    const auto log = std::make_shared<juce::StringArray>();
    // A weak pointer watches the sample thread without keeping it alive, which would spoil the
    // final check.
    std::weak_ptr<SharedTimeSliceThread> thread;
    {
        ClipSong song;
        song.doc.split (song.verse, 2.0, "Chorus");
        auto& insert = song.doc.addInstance (&song.vocals, ARA::kARAPlaybackRendererRole, "Vocals insert");
        plantClipProcessor (song, "Verse", log);
        plantClipProcessor (song, "Chorus", log);
        thread = song.controller.getSampleThread();

        // The regions go with the song; their processors with them.
        song.doc.closeKeepingInstances();
        // Only the count is checked, as the order in which the two regions go does not matter
        // here.
        EXPECT_EQ (log->size(), 2);
        log->clear();
        // The lambda holds the only reference to the probe, so the probe logs at the moment its
        // map entry is destroyed.
        song.controller.storeCallbacks[nullptr] = [probe = std::make_shared<CallbackMapProbe> (log)] {};

        // A clip processor made after the song closed goes with the controller, which
        // stays until its last instance goes.
        song.controller.clipProcessors[nullptr] = std::make_unique<RecordingClipProcessor> (song.controller, nullptr, "Late", log);
        EXPECT_FALSE (thread.expired());
        song.doc.removeInstance (insert);
        song.expectNoViolation();
    }
    // The order is the point: the late processor still found its callback and a running thread,
    // and the callback map went after it.
    EXPECT_EQ (*log, juce::StringArray ({ "Late left its callback, sample thread running", "callback map destroyed" }));
    EXPECT_TRUE (thread.expired());
}
} // namespace
} // namespace qorm::test
