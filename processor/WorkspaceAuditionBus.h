#pragma once

#include "core/TripleSlotHandoff.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace qorm
{
// Plays one keyed audition item (voice demo, clone reference, vocal preview, clip
// result) into the output and reports its status to the page. The message thread
// changes it under a short spin lock; the audio thread reads the newest state
// through a three-slot hand-off and never waits, allocates or frees.
class WorkspaceAuditionBus
{
public:
    using SharedBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

    WorkspaceAuditionBus() = default;
    ~WorkspaceAuditionBus() = default;

    // Message thread.
    void prepare (double sampleRate);
    bool start (uint64_t key, const juce::String& name, SharedBuffer buffer, double bufferSampleRate,
                float gain, double startSeconds, bool play);
    void stop (uint64_t key, const juce::String& name);   // an empty name matches any
    void seek (uint64_t key, const juce::String& name, double seconds);
    // The current item's gain, when it is the key's; heard from the next block.
    void setGain (uint64_t key, float gain);
    juce::var getStatus (uint64_t key) const;

    // Audio thread: true when it played something.
    bool render (juce::AudioBuffer<float>& output, double outputSampleRate, bool enabled, bool keepExisting) noexcept;

    // Written by a recording or busy processor's audio thread: that owner's items stay silent.
    void suppressKey (uint64_t key) noexcept { suppressedKey.store ((int64_t) key); }

    // Editor renderers that play this bus through the host; while any is attached,
    // processors leave the bus to them so an item is heard once.
    void attachRenderer() noexcept { ++activeRenderers; }
    void detachRenderer() noexcept { --activeRenderers; }
    int getAttachedRendererCount() const noexcept { return activeRenderers.load(); }

    int getAudioPosition() const noexcept { return audioPosition.load(); }
    double getSampleRate() const;

private:
    struct Slot
    {
        SharedBuffer buffer;
        double sampleRate = 44100.0;
        int startPosition = 0;
        float gain = 0.25f;
        bool playing = false;
        uint64_t revision = 0;
        uint64_t key = 0;
    };

    class ScopedSpin;
    void publishState (bool bumpRevision);   // with the spin lock held
    int knownPosition() const noexcept;      // with the spin lock held

    std::atomic<int> activeRenderers { 0 };
    TripleSlotHandoff<Slot> slots;
    std::atomic<int> renderGuard { 0 };
    std::atomic<int64_t> renderedRevision { -1 };
    std::atomic<int64_t> endedRevision { -1 };
    std::atomic<int> audioPosition { 0 };
    std::atomic<int64_t> suppressedKey { -1 };
    uint64_t revisionCounter = 0;

    // The audio thread's own cursor.
    int64_t slotRevisionSeen = -1;
    int renderPosition = 0;

    // Guarded by the spin lock.
    mutable std::atomic<int> spin { 0 };
    SharedBuffer buffer;
    juce::String name;
    uint64_t key = 0;
    int position = 0;
    double sampleRate = 44100.0;
    float gain = 0.25f;
    bool playing = false;

    JUCE_DECLARE_NON_COPYABLE (WorkspaceAuditionBus)
};
} // namespace qorm
