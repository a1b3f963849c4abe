/*
 * Checks what binding to an ARA document changes for a processor, and how one behaves without it.
 * The tests build a song with one track, create instances with chosen role flags or with no
 * document at all, and compare the processor's answers with the shares held by the document's
 * controller. The rendering test also follows the controller's call counters, which show which
 * renderer took part in a render and on which thread. These counts add up over the whole test, so
 * the order of its render calls matters.
 */
#include "tests/ara/AraInProcessQorm.h"
#include "tests/ara/InstrumentedController.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include "core/WorkspaceUndoHistory.h"
#include "processor/WorkspaceAuditionBus.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
// A song with one track, as a DAW has it before its first clip.
struct OneTrackSong
{
    // Members are initialised in this order and destroyed in reverse: the document needs the host,
    // the track needs the timeline, and the document is gone before its host.
    std::unique_ptr<AraTestHost> host = makeInProcessQormHost<InstrumentedController>();
    std::unique_ptr<AraHostDocument> document = host->createDocument ("Song");
    AraHostDocument::MusicalContext& timeline = document->addMusicalContext ("Song timeline");
    AraHostDocument::RegionSequence& track = document->addRegionSequence ("Vocals", timeline);
};

TEST (AraBinding, BoundInstancesDriveTheRenderersAndShareTheDocumentBus)
{
    OneTrackSong song;
    auto& instance = song.document->addInstance (&song.track, ARA::kARAPlaybackRendererRole | ARA::kARAEditorRendererRole, "Vocals insert");
    auto& p = processorOf (instance);
    auto* controller = controllerOf<InstrumentedController> (*song.document);
    ASSERT_NE (controller, nullptr);
    const auto shares = controller->getDocumentShares();
    EXPECT_EQ (p.getUndoHistory(), shares.undoHistory);
    p.ensureCapturedClipTimeline();   // a bound instance keeps no timeline of its own
    EXPECT_EQ (p.getCapturedClipTimeline(), nullptr);
    EXPECT_FALSE (p.isSourceAvailable());
    EXPECT_EQ (&p.getAuditionBus(), shares.auditionBus.get());

    auto& playback = controller->playbackCalls();
    auto& editor = controller->editorCalls();
    instance.prepare (48000.0, 128);
    EXPECT_EQ (playback.prepared.load(), 1);
    EXPECT_EQ (editor.prepared.load(), 1);
    EXPECT_EQ (playback.lastChannels.load(), 2);
    // Preparing and rendering run on separate host threads; the recorded thread IDs prove that the
    // calls were not made on the test's own thread.
    EXPECT_EQ (playback.prepareThread.load(), song.host->getPreparingThread().getThreadId());

    // The playback renderer replaces the track's signal with its regions: none here.
    const auto input = constantBuffer (2, 128, 0.6f);
    EXPECT_EQ (instance.render ({ 0 }, 128, 128, &input).getSample (0, 1), 0.0f);
    EXPECT_EQ (playback.processed.load(), 1);
    EXPECT_EQ (editor.processed.load(), 1);
    EXPECT_EQ (playback.processThread.load(), song.host->getAudioThread().getThreadId());
    instance.render ({ 0, false }, 128, 128, &input);
    EXPECT_EQ (playback.processed.load(), 2);   // a position is present, though stopped
    // With no position at all, the playback renderer is skipped: its count stays at 2 and the
    // input's 0.6 passes through. The editor renderer still runs, for the third time.
    EXPECT_EQ (instance.render ({ 0, false, false }, 128, 128, &input).getSample (0, 1), 0.6f);
    EXPECT_EQ (playback.processed.load(), 2);
    EXPECT_EQ (editor.processed.load(), 3);

    // The document bus plays through the editor renderer, and so only once.
    EXPECT_EQ (shares.auditionBus->getAttachedRendererCount(), 1);
    auto item = std::make_shared<juce::AudioBuffer<float>> (constantBuffer (2, 4800, 0.5f));
    ASSERT_TRUE (shares.auditionBus->start (1, "demo", item, 48000.0, 1.0f, 0.0, true));
    // The playback renderer leaves 0.0 and the item adds 0.5. Were the bus mixed in twice, the
    // sample would be 1.0.
    EXPECT_EQ (instance.render ({ 0 }, 128, 128, &input).getSample (0, 1), 0.5f);

    instance.release();
    EXPECT_EQ (playback.released.load(), 1);
    EXPECT_EQ (editor.released.load(), 1);
    EXPECT_EQ (shares.auditionBus->getAttachedRendererCount(), 0);
}

TEST (AraBinding, BoundProcessorsReportTheRolesTheHostAssigned)
{
    // The cases cover each role alone, all three together and none. With no role the processor
    // must still count as bound.
    struct Case
    {
        ARA::ARAPlugInInstanceRoleFlags roles;
        bool playback, editorRenderer, editorView;
    };
    const Case cases[] = {
        { ARA::kARAPlaybackRendererRole, true, false, false },
        { ARA::kARAEditorRendererRole, false, true, false },
        { ARA::kARAEditorViewRole, false, false, true },
        { ARA::kARAPlaybackRendererRole | ARA::kARAEditorRendererRole | ARA::kARAEditorViewRole, true, true, true },
        { 0, false, false, false },
    };

    OneTrackSong song;
    auto* controller = controllerOf<InstrumentedController> (*song.document);
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.roles);
        auto& instance = song.document->addInstance (&song.track, c.roles, "Insert");
        auto& p = processorOf (instance);
        EXPECT_TRUE (p.isBoundToARA());
        EXPECT_EQ (p.isPlaybackRenderer(), c.playback);
        EXPECT_EQ (p.isEditorRenderer(), c.editorRenderer);
        EXPECT_EQ (p.isEditorView(), c.editorView);
        EXPECT_EQ (instance.isPlaybackRenderer(), c.playback);
        // Bound, whatever its roles, the instance shares the document's history.
        EXPECT_EQ (p.getUndoHistory(), controller->getDocumentShares().undoHistory);
        // Removed before the next case, so the track never carries two of these instances at once;
        // neither reference is used after this.
        song.document->removeInstance (instance);
    }
}

TEST (AraBinding, AnUnboundInstanceRendersAsThePlainEffect)
{
    OneTrackSong song;
    auto unbound = song.host->createUnboundInstance ("Plain insert");
    auto& p = processorOf (*unbound);
    EXPECT_FALSE (p.isBoundToARA());
    EXPECT_TRUE (p.usesClipTimeline());
    // The counterpart of the bound case: here the same call does create a timeline.
    p.ensureCapturedClipTimeline();
    EXPECT_NE (p.getCapturedClipTimeline(), nullptr);
    EXPECT_TRUE (p.isSourceAvailable());

    // The 2048 samples are rendered as eight blocks of 256. A stride of 97 checks 22 samples per
    // channel and does not divide the block size, so the checks fall at varying places within the
    // blocks.
    const auto input = makeAraTestTone (2, 2048, 48000.0);
    for (const bool realtime : { true, false })
    {
        unbound->prepare (48000.0, 256, realtime);
        const auto out = unbound->render ({ 4800 }, 2048, 256, &input);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2048; i += 97)
                ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << "realtime " << realtime << " sample " << i;
    }
}
} // namespace
} // namespace qorm::test
