/*
 * Edits a small song through the host document and checks what the plug-in's own model objects
 * look like afterwards. EditableSong builds the host, the document and one region; the edit tests
 * call the document's editing methods, and expectSeen finds a region by name on the plug-in side
 * and compares it field by field. InstrumentedController logs through static functions, so its
 * model log is shared between songs and has to be cleared before the part under test. The last
 * test sends selections instead and reads them back from an editor view.
 */
#include "tests/ara/AraInProcessQorm.h"
#include "tests/ara/InstrumentedController.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
// A take on two tracks of one song, on an instrumented controller.
struct EditableSong
{
    // The body runs after the members below are built, so the model log starts out empty once the
    // song stands and leaves out its creation.
    EditableSong() { InstrumentedController::clearModelLog(); }

    // Members are built in the order they are declared: the document needs the host, and the
    // references need the document that made their objects. Destruction runs the other way, so the
    // document goes before its host.
    std::unique_ptr<AraTestHost> host = makeInProcessQormHost<InstrumentedController>();
    std::unique_ptr<AraHostDocument> document = host->createDocument ("Song");
    AraHostDocument::MusicalContext& timeline = document->addMusicalContext ("Song timeline");
    AraHostDocument::RegionSequence& vocals = document->addRegionSequence ("Vocals", timeline);
    AraHostDocument::RegionSequence& doubles = document->addRegionSequence ("Doubles", timeline);
    // Four seconds of stereo, of which the verse uses the first two.
    AraHostDocument::AudioSource& take = document->addAudioSource ("Take", makeAraTestTone (2, 4 * 48000, 48000.0), 48000.0);
    AraHostDocument::AudioModification& edit = document->addAudioModification (take, "Take edit");
    AraHostDocument::PlaybackRegion& verse = document->addPlaybackRegion (edit, vocals, AraPlacement::of (0.0, 2.0, 1.0), "Verse");
};

// What the plug-in holds for one region, in seconds. Start and duration appear twice, once in the
// modification and once in the song, because a time stretch lets the two durations differ.
struct Seen
{
    double startInModification, durationInModification, startInPlayback, durationInPlayback;
    juce::String modification, sequence;
};

Seen seenByThePlugIn (const AraHostDocument& document, const juce::String& region)
{
    const auto* r = plugInRegionNamed (document, region);
    // A missing region gives values that no region in these tests has, so the comparison fails
    // with readable output instead of following a null pointer.
    if (r == nullptr)
        return { -1, -1, -1, -1, "(missing)", {} };
    return { r->getStartInAudioModificationTime(), r->getDurationInAudioModificationTime(), r->getStartInPlaybackTime(),
             r->getDurationInPlaybackTime(), juce::String (r->getAudioModification()->getName()), juce::String (r->getRegionSequence()->getName()) };
}

void expectSeen (const AraHostDocument& document, const juce::String& region, const Seen& expected)
{
    // Names the region in every failure below, since one test runs the same checks for several
    // regions.
    SCOPED_TRACE (region);
    const auto seen = seenByThePlugIn (document, region);
    EXPECT_DOUBLE_EQ (seen.startInModification, expected.startInModification);
    EXPECT_DOUBLE_EQ (seen.durationInModification, expected.durationInModification);
    EXPECT_DOUBLE_EQ (seen.startInPlayback, expected.startInPlayback);
    EXPECT_DOUBLE_EQ (seen.durationInPlayback, expected.durationInPlayback);
    EXPECT_EQ (seen.modification, expected.modification);
    EXPECT_EQ (seen.sequence, expected.sequence);
}

TEST (AraHostEdits, EachScriptedEditReachesThePlugInAsADawMakesIt)
{
    EditableSong song;
    auto& doc = *song.document;

    doc.move (song.verse, 1.5);
    expectSeen (doc, "Verse", { 0.0, 2.0, 1.5, 2.0, "Take edit", "Vocals" });
    // The left edge goes from 1.5 s to 1.75 s, so the start in the modification moves by the same
    // 0.25 s and the remaining audio keeps its place in the song. The end is now 1.75 + 1.5 = 3.25
    // s.
    doc.trim (song.verse, 1.75, 1.5);
    expectSeen (doc, "Verse", { 0.25, 1.5, 1.75, 1.5, "Take edit", "Vocals" });

    // Cuts at 2.5 s of song time: Verse keeps 2.5 - 1.75 = 0.75 s, and Chorus starts in the
    // modification at 0.25 + 0.75 = 1.0 s.
    doc.split (song.verse, 2.5, "Chorus");
    expectSeen (doc, "Verse", { 0.25, 0.75, 1.75, 0.75, "Take edit", "Vocals" });
    expectSeen (doc, "Chorus", { 1.0, 0.75, 2.5, 0.75, "Take edit", "Vocals" });

    // A duplicate gets a modification of its own, cloned from the first, while the copy to the
    // other track further down shares the original one.
    auto& copy = doc.duplicate (song.verse, 6.0, "Verse copy");
    expectSeen (doc, "Verse copy", { 0.25, 0.75, 6.0, 0.75, "Take edit clone", "Vocals" });
    EXPECT_TRUE (InstrumentedController::clones().contains ("Take edit clone of Take edit"));
    EXPECT_NE (copy.modification, song.verse.modification);

    auto& onDoubles = doc.copyToSequence (song.verse, song.doubles, 1.75, "Verse double");
    expectSeen (doc, "Verse double", { 0.25, 0.75, 1.75, 0.75, "Take edit", "Doubles" });
    // The 1.5 is the new length in the song, not a factor: 0.75 s of the take now fill 1.5 s.
    doc.timeStretch (onDoubles, 1.5);
    expectSeen (doc, "Verse double", { 0.25, 0.75, 1.75, 1.5, "Take edit", "Doubles" });

    // The will-form of every update saw the region before and its new properties.
    const auto updates = InstrumentedController::regionUpdates();
    // The move and the trim are the first two updates and the ones compared here, so the size only
    // needs a lower bound.
    ASSERT_GE (updates.size(), 2u);
    EXPECT_EQ (updates[0].region, "Verse");
    EXPECT_DOUBLE_EQ (updates[0].oldStart, 1.0);
    EXPECT_DOUBLE_EQ (updates[0].newStart, 1.5);
    EXPECT_DOUBLE_EQ (updates[1].oldStart, 1.5);
    EXPECT_DOUBLE_EQ (updates[1].newStart, 1.75);
    EXPECT_DOUBLE_EQ (updates[1].newDuration, 1.5);

    // Changes length, channel count and rate at once. Sample access has to be on again when the
    // call returns.
    doc.replaceAudio (song.take, makeAraTestTone (1, 48000, 44100.0), 44100.0);
    const auto* source = plugInSourceNamed (doc, "Take");
    EXPECT_EQ (source->getSampleCount(), 48000);
    EXPECT_EQ (source->getChannelCount(), 1);
    EXPECT_DOUBLE_EQ (source->getSampleRate(), 44100.0);
    EXPECT_TRUE (source->isSampleAccessEnabled());
    EXPECT_TRUE (song.host->getLog().violations().isEmpty()) << song.host->getLog().violations().joinIntoString ("\n");
}

TEST (AraHostEdits, DestructionGoesFromRegionsToSourcesAndRenderersGiveTheirRegionsBack)
{
    EditableSong song;
    auto& doc = *song.document;
    auto& insert = doc.addInstance (&song.vocals, ARA::kARAPlaybackRendererRole, "Vocals insert");
    // Both regions lie on the vocal track, so the insert's renderer is given the two of them.
    auto& copy = doc.duplicate (song.verse, 4.0, "Verse copy");
    auto* renderer = processorOf (insert).getPlaybackRenderer();
    ASSERT_NE (renderer, nullptr);
    EXPECT_EQ (renderer->getPlaybackRegions().size(), 2u);

    // A region goes while its renderer is prepared: the host unprepares it first.
    insert.prepare (48000.0, 512);
    // Takes away the region but not its cloned modification, which turns up again when the take is
    // destroyed below.
    doc.destroy (copy);
    EXPECT_TRUE (insert.isPrepared());
    EXPECT_EQ (renderer->getPlaybackRegions().size(), 1u);

    // Drops what was logged so far, so the text compared below holds just the destruction of the
    // take.
    InstrumentedController::clearModelLog();
    // Everything under the source goes with it, children before parents: the region, both
    // modifications, then the source.
    doc.destroy (song.take);
    EXPECT_EQ (InstrumentedController::modelLog().joinIntoString ("|"),
               "destroy PlaybackRegion Verse|destroy AudioModification Take edit|destroy AudioModification Take edit clone|destroy AudioSource Take");
    EXPECT_TRUE (renderer->getPlaybackRegions().empty());
    EXPECT_TRUE (song.host->getLog().violations().isEmpty()) << song.host->getLog().violations().joinIntoString ("\n");
}

TEST (AraHostSelection, SelectionsReachTheEditorView)
{
    EditableSong song;
    auto& doc = *song.document;
    // Verse runs from 1 s to 3 s, so the cut leaves two regions of one second each.
    auto& chorus = doc.split (song.verse, 2.0, "Chorus");
    auto& editor = doc.addInstance (&song.vocals, ARA::kARAEditorViewRole, "Editor");
    auto* view = processorOf (editor).getEditorView();
    ASSERT_NE (view, nullptr);

    struct Case
    {
        std::vector<AraHostDocument::PlaybackRegion*> regions;
        std::vector<AraHostDocument::RegionSequence*> sequences;
        std::optional<juce::Range<double>> range;
        // Region names, then sequence names, then the time range if there is one, separated by
        // bars.
        juce::String expected;
    };
    const Case cases[] = {
        { { &song.verse }, {}, std::nullopt, "Verse|" },
        { { &song.verse, &chorus }, {}, std::nullopt, "Verse,Chorus|" },
        { {}, { &song.vocals }, juce::Range<double> (1.5, 2.5), "|Vocals|1.5-2.5" },
        { {}, {}, std::nullopt, "|" },
    };
    // One view serves all cases in turn, so each selection has to replace the one before. The
    // empty case comes last and shows that nothing is left over.
    for (const auto& c : cases)
    {
        doc.select (c.regions, c.sequences, c.range);
        const auto& selection = view->getViewSelection();
        juce::StringArray regions, sequences;
        for (auto* r : selection.getPlaybackRegions<juce::ARAPlaybackRegion>())
            regions.add (juce::String (r->getName()));
        for (auto* s : selection.getRegionSequences<juce::ARARegionSequence>())
            sequences.add (juce::String (s->getName()));
        auto described = regions.joinIntoString (",") + "|" + sequences.joinIntoString (",");
        // The range comes as start and duration, so its end is added up here: 1.5 + 1.0 = 2.5.
        if (const ARA::ARAContentTimeRange* range = selection.getTimeRange())
            described << "|" << juce::String (range->start) << "-" << juce::String (range->start + range->duration);
        EXPECT_EQ (described, c.expected);
    }
}
} // namespace
} // namespace qorm::test
