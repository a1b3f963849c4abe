/*
 * Gives archive tests a small ARA song and the means to see whether something touched it. A test
 * builds an ArchiveSong, plants clip records on its regions by name, and takes a ControllerState
 * before and after a restore to compare the two with ==. The snapshot looks up "Verse" and
 * "Harmony", so it depends on the region names the song's constructor gives. The remaining helpers
 * supply WAV bytes in memory, collect log lines and check that the host logged no violation.
 */
#pragma once

#include "core/AudioWriters.h"
#include "core/WorkspaceUndoHistory.h"
#include "tests/ara/ArchiveBytes.h"
#include "tests/ara/ClipSong.h"

#include <gtest/gtest.h>

#include <tuple>

namespace qorm::test
{
// Two takes, a modification and a region each, on two tracks, with QORM's controller
// behind them. Unrelated sources made first shift every persistent ID, as in a song
// that imports another's archive.
struct ArchiveSong
{
    ArchiveSong (AraTestHost& host, const juce::String& name, int unrelatedSourcesFirst = 0)
        : document (host.createDocument (name)), controller (*controllerOf (*document))
    {
        auto& doc = *document;
        for (int i = 0; i < unrelatedSourcesFirst; ++i)
            doc.addAudioSource ("Unrelated", makeAraTestTone (1, 480, 48000.0), 48000.0);
        auto& timeline = doc.addMusicalContext ("Timeline");
        auto& vocals = doc.addRegionSequence ("Vocals", timeline);
        auto& doubles = doc.addRegionSequence ("Doubles", timeline);
        // The two takes differ in channels, length and rate (stereo, 3 s at 48 kHz against mono, 2
        // s at 44.1 kHz), so audio restored to the wrong one can be told apart.
        auto& take = doc.addAudioSource ("Take", makeAraTestTone (2, 3 * 48000, 48000.0), 48000.0);
        auto& second = doc.addAudioSource ("Second take", makeAraTestTone (1, 2 * 44100, 44100.0), 44100.0);
        takeEdit = &doc.addAudioModification (take, "Take edit");
        secondEdit = &doc.addAudioModification (second, "Second take edit");
        doc.addPlaybackRegion (*takeEdit, vocals, AraPlacement::of (0.5, 1.0, 2.0), "Verse");
        doc.addPlaybackRegion (*secondEdit, doubles, AraPlacement::of (0.0, 0.5, 1.0), "Harmony");
    }

    juce::ARAPlaybackRegion* region (const juce::String& name) const { return plugInRegionNamed (*document, name); }
    // Dereferences the region found, so the name must be one the document holds.
    juce::ARAAudioModification* modificationOf (const juce::String& regionName) const { return region (regionName)->getAudioModification(); }

    std::shared_ptr<AraArchivedClip> plant (const juce::String& regionName, float processedValue)
    {
        return plantClipRecord (controller, region (regionName), processedValue);
    }

    // Goes by the region's modification, not the region itself: two regions of one modification
    // would give the same list.
    std::vector<std::shared_ptr<AraArchivedClip>> records (const juce::String& regionName) const
    {
        return controller.clipRecordsOf (modificationOf (regionName));
    }

    // Asked per region, unlike records(), so a test can see which of a modification's records this
    // region plays.
    std::shared_ptr<AraArchivedClip> playing (const juce::String& regionName) const { return clipPlayingOn (controller, region (regionName)); }

    // The restore filter that maps this song's modifications to the other's.
    AraHostDocument::RestoreFilter mappingTo (const ArchiveSong& other, bool mapSecond = true) const
    {
        AraHostDocument::RestoreFilter filter { false, {}, { { takeEdit->persistentId, other.takeEdit->persistentId } } };
        // Without this pair the filter names the first modification alone, which lets a test
        // restore part of a song.
        if (mapSecond)
            filter.modifications.emplace_back (secondEdit->persistentId, other.secondEdit->persistentId);
        return filter;
    }

    // Must stay declared before controller: members are initialised in declaration order, and the
    // reference is taken from this document.
    std::unique_ptr<AraHostDocument> document;
    YourDocumentController& controller;
    AraHostDocument::AudioModification* takeEdit = nullptr;
    AraHostDocument::AudioModification* secondEdit = nullptr;
};

// What a restore may change in the controller, by identity.
struct ControllerState
{
    // The pointers own nothing and are only compared. A record replaced by an equal copy therefore
    // counts as a change.
    std::vector<const AraArchivedClip*> verseRecords, harmonyRecords;
    const AraArchivedClip* versePlays = nullptr;
    const AraArchivedClip* harmonyPlays = nullptr;
    int64_t revision = 0, undoChanges = 0;
    size_t clipProcessors = 0;

    static ControllerState of (const ArchiveSong& song)
    {
        const auto pointers = [] (const std::vector<std::shared_ptr<AraArchivedClip>>& records)
        {
            std::vector<const AraArchivedClip*> list;
            for (const auto& record : records)
                list.push_back (record.get());
            return list;
        };
        // Aggregate initialisation: the values must keep the order in which the members are
        // declared.
        return { pointers (song.records ("Verse")), pointers (song.records ("Harmony")), song.playing ("Verse").get(),
                 song.playing ("Harmony").get(), song.controller.getRevision(),
                 song.controller.getDocumentShares().undoHistory->getChangeCounter(), song.controller.clipProcessors.size() };
    }

    bool operator== (const ControllerState& o) const
    {
        // A member added to the snapshot has to be listed on both sides here, or its changes go
        // unnoticed.
        return std::tie (verseRecords, harmonyRecords, versePlays, harmonyPlays, revision, undoChanges, clipProcessors)
               == std::tie (o.verseRecords, o.harmonyRecords, o.versePlays, o.harmonyPlays, o.revision, o.undoChanges, o.clipProcessors);
    }
};

// A WAV file's bytes, written by JUCE's writer (32 bits are float).
inline juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
{
    juce::MemoryBlock bytes;
    {
        // The inner scope destroys writer and stream before the bytes are returned. JUCE's WAV
        // writer completes its header on destruction, and the memory stream then trims the block
        // to the size written.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        auto writer = makeAudioWriter (wav, stream, rate, audio.getNumChannels(), bits);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failure is
        // recorded and the caller still gets whatever bytes there are.
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            ADD_FAILURE() << "could not write the WAV fixture";
    }
    return bytes;
}

// Every line JUCE's logger receives while it lives.
class LogCapture : public juce::Logger
{
public:
    // JUCE does not own the current logger, so the destructor has to unregister this one. It
    // leaves no logger set rather than the previous one, so captures should not be nested.
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    juce::StringArray lines;

private:
    void logMessage (const juce::String& message) override { lines.add (message); }
};

inline void expectNoViolation (AraTestHost& host)
{
    const auto violations = host.getLog().violations();
    EXPECT_TRUE (violations.isEmpty()) << violations.joinIntoString ("\n");
}
} // namespace qorm::test
