#pragma once

#include "tests/support/plugin/AraHostArchiving.h"
#include "tests/support/plugin/AraHostAudioAccess.h"
#include "tests/support/plugin/AraHostContentAccess.h"
#include "tests/support/plugin/AraHostInstance.h"
#include "tests/support/plugin/AraHostModelUpdates.h"
#include "tests/support/plugin/AraHostPlaybackRequests.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qorm::test
{
class AraTestHost;

// The host ref the plug-in is given for one of the document's own records.
template <typename Record, typename HostRef>
HostRef hostRefOf (Record* record)
{
    return juce::ARAHostModel::ConversionFunctions<Record*, HostRef>::toHostRef (record);
}

// Where a playback region takes its audio from (modification time) and where it sounds
// (playback time), in seconds.
struct AraPlacement
{
    double startInModification = 0.0, durationInModification = 0.0;
    double startInPlayback = 0.0, durationInPlayback = 0.0;

    // Plays `duration` seconds of the modification from `from` at `at` on the timeline.
    static AraPlacement of (double from, double duration, double at) { return { from, duration, at, duration }; }
    double endInPlayback() const noexcept { return startInPlayback + durationInPlayback; }
};

// One ARA document of the test host with its document controller and the host's side
// of every ARA interface. It keeps the song the way a DAW does: every change inside an
// edit bracket, full properties on every update, regions destroyed before their
// modifications and those before their sources, instances unprepared while regions
// are assigned to their playback renderers. All calls on the model thread.
class AraHostDocument
{
public:
    struct MusicalContext
    {
        juce::String name;
        int orderIndex = 0;
        std::unique_ptr<juce::ARAHostModel::MusicalContext> model;
    };
    struct RegionSequence
    {
        juce::String name;
        int orderIndex = 0;
        MusicalContext* context = nullptr;
        std::unique_ptr<juce::ARAHostModel::RegionSequence> model;
    };
    struct AudioSource
    {
        juce::String name, persistentId;
        std::shared_ptr<const juce::AudioBuffer<float>> audio;
        double sampleRate = 48000.0;
        bool sampleAccess = false;
        std::unique_ptr<juce::ARAHostModel::AudioSource> model;
    };
    struct AudioModification
    {
        juce::String name, persistentId;
        AudioSource* source = nullptr;
        AudioModification* clonedFrom = nullptr;
        ARA::ARAAudioModificationRef ref = nullptr;
    };
    struct PlaybackRegion
    {
        juce::String name;
        AudioModification* modification = nullptr;
        RegionSequence* sequence = nullptr;
        AraPlacement placement;
        ARA::ARAPlaybackRegionRef ref = nullptr;
    };

    // The host filters of a partial store or restore. Restore pairs map archived
    // persistent IDs to the current ones; empty lists with documentData false map nothing.
    struct StoreFilter
    {
        bool documentData = true;
        std::vector<AudioSource*> sources;
        std::vector<AudioModification*> modifications;
    };
    struct RestoreFilter
    {
        bool documentData = true;
        std::vector<std::pair<juce::String, juce::String>> sources, modifications;
    };

    AraHostDocument (AraTestHost& host, const juce::String& name);
    ~AraHostDocument();

    bool isOpen() const noexcept { return hostController != nullptr; }
    const juce::String& getName() const noexcept { return name; }
    ARA::Host::DocumentController& getController() const;
    // The plug-in's document controller, as the host hands it to instances.
    ARA::ARADocumentControllerRef getControllerRef() const;

    AraHostAudioAccess& getAudioAccess() noexcept { return *audioAccess; }
    AraHostArchiving& getArchiving() noexcept { return *archiving; }
    AraHostContentAccess& getContentAccess() noexcept { return *contentAccess; }
    AraHostModelUpdates& getModelUpdates() noexcept { return *modelUpdates; }
    AraHostPlaybackRequests& getPlaybackRequests() noexcept { return *playbackRequests; }

    //==========================================================================
    // The song.
    MusicalContext& addMusicalContext (const juce::String& contextName, AraMusicalContent content = AraMusicalContent::constant (120.0));
    RegionSequence& addRegionSequence (const juce::String& sequenceName, MusicalContext& context);
    AudioSource& addAudioSource (const juce::String& sourceName, juce::AudioBuffer<float> audio, double sampleRate);
    // A WAV file's audio, read once into memory; null when it cannot be read.
    AudioSource* addAudioSource (const juce::String& sourceName, const juce::File& wavFile);
    AudioModification& addAudioModification (AudioSource& source, const juce::String& modificationName);
    PlaybackRegion& addPlaybackRegion (AudioModification& modification, RegionSequence& sequence,
                                       AraPlacement placement, const juce::String& regionName);

    const std::vector<std::unique_ptr<AudioSource>>& getAudioSources() const noexcept { return sources; }
    const std::vector<std::unique_ptr<AudioModification>>& getAudioModifications() const noexcept { return modifications; }
    const std::vector<std::unique_ptr<PlaybackRegion>>& getPlaybackRegions() const noexcept { return regions; }
    // Every model object the host still holds.
    int countModelObjects() const noexcept;

    //==========================================================================
    // Plug-in instances. Bound with all three roles known and the given ones assigned:
    // as playback renderer it renders every region of its track, as editor renderer it
    // previews its track's sequence, as editor view it receives the selection. Throws
    // std::runtime_error when the plug-in makes no instance.
    AraHostInstance& addInstance (RegionSequence* track, ARA::ARAPlugInInstanceRoleFlags roles, const juce::String& instanceName);
    void removeInstance (AraHostInstance& instance);
    std::vector<AraHostInstance*> getInstances() const;

    //==========================================================================
    // Scripted edits, each one edit bracket.
    void move (PlaybackRegion& region, double startInPlayback);
    // New bounds on the timeline; the audio under the region stays where it was.
    void trim (PlaybackRegion& region, double startInPlayback, double durationInPlayback);
    // Cuts at a playback time; the new region is the right-hand part.
    PlaybackRegion& split (PlaybackRegion& region, double atPlaybackTime, const juce::String& rightName);
    // A copy on a clone of the region's modification, as DAWs duplicate clips.
    PlaybackRegion& duplicate (PlaybackRegion& region, double atPlaybackTime, const juce::String& copyName);
    // A copy on another track that shares the region's modification.
    PlaybackRegion& copyToSequence (PlaybackRegion& region, RegionSequence& sequence, double atPlaybackTime, const juce::String& copyName);
    // A new length on the timeline for the same audio. The stretch flag is set only
    // when the factory offers stretching.
    void timeStretch (PlaybackRegion& region, double durationInPlayback);
    // New samples (and, when they differ, new length, rate or channels) for a source:
    // sample access goes off around the change, as a DAW's does.
    void replaceAudio (AudioSource& source, juce::AudioBuffer<float> audio, double sampleRate);
    // A content update of a source without new samples: with the signal-unchanged flag
    // (only other content changed), or without it (the signal did change).
    void updateContent (AudioSource& source, bool signalUnchanged);
    void updateMusicalContent (MusicalContext& context, AraMusicalContent content);
    void setSampleAccess (AudioSource& source, bool enabled);
    // From now on the host's reads of this source fail, as on a network drive gone away.
    void setReadsFail (AudioSource& source, bool fail);
    void destroy (PlaybackRegion& region);
    void destroy (AudioModification& modification);   // its regions first
    void destroy (AudioSource& source);               // its modifications first

    // A selection in the DAW, sent to every editor view.
    void select (const std::vector<PlaybackRegion*>& selectedRegions, const std::vector<RegionSequence*>& selectedSequences,
                 std::optional<juce::Range<double>> timeRange = std::nullopt);

    // The DAW's idle call that lets the plug-in deliver its model updates.
    void deliverModelUpdates();
    // The DAW's idle time: its message loop runs for ms (the plug-in's timers tick in it
    // when the plug-in runs on the host's message thread), then model updates go out.
    void idle (int ms);

    //==========================================================================
    // Archives: a store outside any edit, a restore inside one of its own.
    bool store (AraArchive& archive, const StoreFilter* filter = nullptr, AraArchiveFault fault = AraArchiveFault::none());
    bool restore (const AraArchive& archive, const RestoreFilter* filter = nullptr, AraArchiveFault fault = AraArchiveFault::none());

    //==========================================================================
    // Teardown as a DAW closes a project: the instances first, then the song from its
    // regions up, then the document controller.
    void close();
    // The song and the document controller go while the instances stay bound; the
    // plug-in then keeps its controller until the last instance goes.
    void closeKeepingInstances();

private:
    struct Binding
    {
        std::unique_ptr<AraHostInstance> instance;
        RegionSequence* track = nullptr;
        std::vector<PlaybackRegion*> rendered;
        bool previewsTrack = false;
    };
    struct PausedInstance
    {
        AraHostInstance* instance;
        double sampleRate;
        int blockSize;
        bool realtime;
    };

    juce::String nameOf (const void* hostRecord) const;
    ARA::ARAPlaybackRegionProperties propertiesOf (const PlaybackRegion& region) const;
    ARA::ARAAudioSourceProperties propertiesOf (const AudioSource& source) const;
    void updateRegion (PlaybackRegion& region);
    PlaybackRegion& createRegion (AudioModification& modification, RegionSequence& sequence, AraPlacement placement, const juce::String& regionName);
    AudioModification& createModification (AudioSource& source, AudioModification* cloneOf, const juce::String& modificationName);
    // Playback renderers may gain or lose regions only while unprepared.
    std::vector<PausedInstance> pauseRenderersOf (const RegionSequence* track);
    void resume (const std::vector<PausedInstance>& paused);
    void assignToRenderers (PlaybackRegion& region);
    void withdrawFromRenderers (PlaybackRegion& region);
    void destroyRegionNow (PlaybackRegion& region);
    void destroyModificationNow (AudioModification& modification);
    void destroySourceNow (AudioSource& source);
    void destroySong();

    AraTestHost& host;
    juce::String name;
    int nextId = 1;
    AraHostAudioAccess* audioAccess = nullptr;
    AraHostArchiving* archiving = nullptr;
    AraHostContentAccess* contentAccess = nullptr;
    AraHostModelUpdates* modelUpdates = nullptr;
    AraHostPlaybackRequests* playbackRequests = nullptr;
    std::unique_ptr<juce::ARAHostDocumentController> hostController;

    std::vector<std::unique_ptr<MusicalContext>> contexts;
    std::vector<std::unique_ptr<RegionSequence>> sequences;
    std::vector<std::unique_ptr<AudioSource>> sources;
    std::vector<std::unique_ptr<AudioModification>> modifications;
    std::vector<std::unique_ptr<PlaybackRegion>> regions;
    std::vector<Binding> bindings;
};
} // namespace qorm::test
