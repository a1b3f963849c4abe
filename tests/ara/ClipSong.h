#pragma once

#include "ara/plugin/YourDocumentController.h"
#include "core/BinaryXml.h"
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

namespace qorm::test
{
// A clip's saved processor state: the root "savedParams" with its workspace document
// and any further properties.
inline juce::MemoryBlock savedClipState (const juce::var& workspace, const juce::StringPairArray& properties = {})
{
    juce::XmlElement state ("savedParams");
    state.setAttribute ("workspace", juce::JSON::toString (workspace));
    for (const auto& key : properties.getAllKeys())
        state.setAttribute (key, properties[key]);
    juce::MemoryBlock block;
    writeBinaryXml (state, block);
    return block;
}

// A record as a synchroniser stores it for the region: taken from the region's audio as
// it is now, its processed audio one value throughout.
inline std::shared_ptr<AraArchivedClip> clipRecordOn (const juce::ARAPlaybackRegion& region, float processedValue)
{
    const auto* source = region.getAudioModification()->getAudioSource();
    auto clip = std::make_shared<AraArchivedClip>();
    clip->clipId = juce::Uuid().toString();
    clip->rate = clip->sourceRate = source->getSampleRate();
    clip->sourceSamples = source->getSampleCount();
    clip->sourceChannels = (int32_t) source->getChannelCount();
    clip->sourceStart = clip->regionStart = region.getStartInAudioModificationTime();
    clip->regionDuration = region.getDurationInPlaybackTime();
    const auto samples = (int) std::lround (clip->regionDuration * clip->rate);
    clip->unprocessed = constantBuffer (clip->sourceChannels, samples, 0.25f);
    clip->processed = constantBuffer (clip->sourceChannels, samples, processedValue);
    auto* workspace = new juce::DynamicObject();
    workspace->setProperty ("clipId", clip->clipId);
    clip->savedParams = savedClipState (juce::var (workspace));
    return clip;
}

// A record made the region's clip and played there, as a synchroniser does.
inline std::shared_ptr<AraArchivedClip> plantClipRecord (YourDocumentController& controller, juce::ARAPlaybackRegion* region,
                                                         float processedValue)
{
    auto clip = clipRecordOn (*region, processedValue);
    controller.setClipRecord (region, clip);
    controller.setRenderedResult (region, clip);
    return clip;
}

// What the renderers would play on the region: its record, or null for its own audio.
inline std::shared_ptr<AraArchivedClip> clipPlayingOn (YourDocumentController& controller, const juce::ARAPlaybackRegion* region)
{
    const juce::ScopedReadLock lock (controller.getDocumentLock());
    const auto& shown = controller.getPlayback()->regionClips;
    const auto found = shown.find (region);
    return found != shown.end() ? found->second : nullptr;
}

// One take on two tracks of a song, with QORM's document controller behind it.
struct ClipSong
{
    std::unique_ptr<AraTestHost> host = makeInProcessQormHost();
    std::unique_ptr<AraHostDocument> document = host->createDocument ("Song");
    AraHostDocument& doc = *document;
    YourDocumentController& controller = *controllerOf (doc);
    AraHostDocument::MusicalContext& timeline = doc.addMusicalContext ("Song timeline");
    AraHostDocument::RegionSequence& vocals = doc.addRegionSequence ("Vocals", timeline);
    AraHostDocument::RegionSequence& doubles = doc.addRegionSequence ("Doubles", timeline);
    AraHostDocument::AudioSource& take = doc.addAudioSource ("Take", makeAraTestTone (2, 4 * 48000, 48000.0), 48000.0);
    AraHostDocument::AudioModification& edit = doc.addAudioModification (take, "Take edit");
    AraHostDocument::PlaybackRegion& verse = doc.addPlaybackRegion (edit, vocals, AraPlacement::of (0.0, 2.0, 1.0), "Verse");

    juce::ARAPlaybackRegion* region (const juce::String& name) const { return plugInRegionNamed (doc, name); }

    std::shared_ptr<AraArchivedClip> plant (const juce::String& regionName, float processedValue)
    {
        return plantClipRecord (controller, region (regionName), processedValue);
    }

    std::shared_ptr<AraArchivedClip> playing (const juce::String& regionName) const { return clipPlayingOn (controller, region (regionName)); }

    // Delivered to the host at its idle call: "<modification> <flags>" for each.
    juce::StringArray modificationContentChanges()
    {
        doc.deliverModelUpdates();
        juce::StringArray changes;
        for (const auto& update : doc.getModelUpdates().updates())
            if (update.what == "modification content")
                changes.add (update.object + " " + juce::String ((int) update.flags));
        return changes;
    }

    void expectNoViolation() const
    {
        const auto violations = host->getLog().violations();
        EXPECT_TRUE (violations.isEmpty()) << violations.joinIntoString ("\n");
    }
};
} // namespace qorm::test
