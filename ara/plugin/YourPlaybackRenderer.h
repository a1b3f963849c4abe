#pragma once

#include "ara/AraArchivedClip.h"
#include "ara/SharedTimeSliceThread.h"
#include "ara/plugin/AraDocumentPlayback.h"
#include "ara/plugin/PreparedAraReader.h"
#include "core/HostTimelineState.h"
#include "core/TripleSlotHandoff.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qorm
{
// Plays the host's playback regions in place: each region's audio from the host, and
// where its clip has a processed result, the unprocessed and processed audio mixed by
// the clip's blend. Everything that allocates or reads the host's samples runs before
// playback (preparation, document changes); the audio thread gets a finished render
// plan through a three-slot hand-off and only copies and mixes memory. It also
// publishes the host transport it sees.
//
// The document lock orders it with the controller: written while preparing, releasing
// and swapping in new results, read while copying document data; never on the audio
// thread.
class YourPlaybackRenderer : public juce::ARAPlaybackRenderer,
                             public juce::ChangeListener
{
public:
    // A region's clip result at the renderer's rate, kept across plan rebuilds while its
    // record and the rate stay, so its blend ramp carries on.
    struct RenderedResult
    {
        std::shared_ptr<AraArchivedClip> clip;
        juce::AudioBuffer<float> unprocessed, processed;
        double sampleRate = 0.0;
        // Advanced only by the audio thread.
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> blend;
    };

    struct PlannedRegion
    {
        int64_t start = 0, end = 0;       // playback samples at the plan's rate
        int64_t sourceOffset = 0;         // source sample = playback sample + sourceOffset
        int64_t renderedOffset = 0;       // result index = playback sample - renderedOffset
        int32_t channels = 0;
        bool sampleAccess = false;
        std::shared_ptr<PreparedAraReader> reader;
        std::shared_ptr<RenderedResult> result;
    };

    // A default slot is the empty plan.
    struct RenderPlan
    {
        double sampleRate = 48000.0;
        std::shared_ptr<juce::AudioBuffer<float>> scratch;
        std::vector<PlannedRegion> regions;
    };

    YourPlaybackRenderer (ARA::PlugIn::DocumentController* controller, std::shared_ptr<SharedTimeSliceThread> sampleThread,
                          const juce::ReadWriteLock& documentLock, juce::ChangeBroadcaster& documentChanged,
                          const std::atomic<bool>& editing, std::shared_ptr<AraDocumentPlayback> playback,
                          juce::ChangeBroadcaster& playbackChanged);
    ~YourPlaybackRenderer() override;

    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision,
                        AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no) override;
    void releaseResources() override;
    // Host audio thread: no lock, no allocation, no host call. False without a prepared
    // plan or when a region could not be rendered in full.
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using juce::ARAPlaybackRenderer::processBlock;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Writer side of the plan hand-off (message or preparing thread, in the write lock).
    void publishPlan();
    // Only while the audio thread cannot render.
    void resetPlans();

    const std::shared_ptr<SharedTimeSliceThread>& getSampleThread() const noexcept { return sampleThread; }   // test seam
    const std::shared_ptr<HostTimelineState>& getHostTimelineState() const noexcept { return transport; }   // test seam

    // What the renderer holds now, under the read lock.
    std::shared_ptr<PreparedAraReader> readerFor (const juce::ARAAudioSource* source) const;   // test seam
    std::shared_ptr<RenderedResult> renderedResultFor (const juce::ARAPlaybackRegion* region) const;   // test seam

protected:
    void willAddPlaybackRegion (ARA::PlugIn::PlaybackRegion* region) noexcept override;
    void didAddPlaybackRegion (ARA::PlugIn::PlaybackRegion* region) noexcept override;
    void willRemovePlaybackRegion (ARA::PlugIn::PlaybackRegion* region) noexcept override;
    void didRemovePlaybackRegion (ARA::PlugIn::PlaybackRegion* region) noexcept override;

private:
    void prepareRenderer (double rate, int maximumBlock, int numChannels, bool realtimeCapable);
    void refreshRenderedResults();
    void buildPlan();
    void pruneReaders();
    bool needsReprepare() const;
    bool plays (const juce::ARAPlaybackRegion* region) const;
    bool canFollowDocument() const;
    bool hasDocument() const noexcept;
    // continuing: the block follows the one played before, so a blend change ramps.
    bool renderRegion (const RenderPlan& plan, const PlannedRegion& region, juce::AudioBuffer<float>& output, int64_t blockStart,
                       int64_t s, int n, bool realtime, bool continuing) noexcept;

    const juce::ReadWriteLock* documentLock;
    juce::ChangeBroadcaster* documentChanged;
    const std::atomic<bool>* editing;
    bool prepared = false;
    std::shared_ptr<HostTimelineState> transport;
    int channels = 1;
    double sampleRate = 48000.0;
    int maximumBlock = 128;
    std::shared_ptr<juce::AudioBuffer<float>> scratch;
    std::map<const juce::ARAAudioSource*, std::shared_ptr<PreparedAraReader>> readers;
    bool useSampleThread = true;
    std::shared_ptr<AraDocumentPlayback> playback;
    juce::ChangeBroadcaster* playbackChanged;
    std::map<const juce::ARAPlaybackRegion*, std::shared_ptr<RenderedResult>> renderedResults;
    TripleSlotHandoff<RenderPlan> plans;
    std::shared_ptr<SharedTimeSliceThread> sampleThread;
    // The audio thread's: where the block after the last one played would start.
    std::optional<int64_t> playedUpTo;
};
} // namespace qorm
