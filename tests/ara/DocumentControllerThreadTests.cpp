/*
 * Runs a reading thread against twenty rounds of host edits to show that the two can overlap. The
 * reader copies the playable regions under the document's read lock and sums their placements,
 * while the main thread moves, splits, duplicates and destroys. The round's last trim brings the
 * Verse back to 2.0 s, so the next split again finds a full second on either side.
 */
#include "tests/ara/ClipSong.h"

#include <atomic>
#include <thread>

namespace qorm::test
{
namespace
{
// A renderer's view of the document while the host edits it: the editing flag without
// a lock, the playable regions and their records copied under the read side.
TEST (DocumentControllerThreads, ARendererReadsWhileTheHostEdits)
{
    ClipSong song;
    song.plant ("Verse", 0.5f);
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, sawEditing { 0 };
    // Not atomic: only the renderer writes it, and the main thread reads it after the join.
    double placementSum = 0.0;

    std::thread renderer ([&]
    {
        while (! stop.load())
        {
            if (song.controller.isEditing())
                ++sawEditing;
            const juce::ScopedReadLock lock (song.controller.getDocumentLock());
            const auto copy = song.controller.getPlayback()->regionClips;
            for (const auto& [region, clip] : copy)
                placementSum += clip->regionStart + clip->playbackStart + clip->blend.load();
            ++reads;
        }
    });

    for (int round = 0; round < 20; ++round)
    {
        song.doc.move (song.verse, 1.0 + 0.1 * round);
        auto& piece = song.doc.split (song.verse, song.verse.placement.startInPlayback + 1.0, "Piece");
        auto& copy = song.doc.duplicate (piece, 8.0, "Copy");
        auto* clone = copy.modification;
        song.doc.destroy (copy);
        song.doc.destroy (*clone);
        song.doc.destroy (piece);
        song.doc.trim (song.verse, song.verse.placement.startInPlayback, 2.0);
    }
    // The edits may finish before the renderer gets going, so at least ten complete reads are
    // awaited before it is stopped.
    while (reads.load() < 10)
        std::this_thread::yield();
    stop.store (true);
    renderer.join();

    EXPECT_NE (song.playing ("Verse"), nullptr);
    EXPECT_GE (placementSum, 0.0);
    song.expectNoViolation();
}
} // namespace
} // namespace qorm::test
