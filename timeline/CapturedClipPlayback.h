#pragma once

#include "core/GainRamp.h"
#include "core/TripleSlotHandoff.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qorm
{
// Carries the timeline's clips to the audio thread. The message thread builds an
// immutable plan and publishes it through the three-slot handoff; the audio thread
// takes the newest plan at the start of every block and renders it without locks,
// allocation or frees. Per-clip 20 ms gain ramps smooth blend changes and 5 ms edge
// fades avoid clicks at clip and result boundaries.
class CapturedClipPlayback
{
public:
    using SharedAudio = std::shared_ptr<const juce::AudioBuffer<float>>;

    struct ClipRamp
    {
        int64_t key = 0;   // the plan clip this ramp last served
        GainRamp gain;     // floor(rate x 0.02) steps long
    };

    // The ramp state the plans share, one ramp per plan clip by index. Only the audio
    // thread changes it; the message thread makes new ones.
    struct Dsp
    {
        Dsp (size_t clips, int32_t rampLength);

        std::vector<ClipRamp> ramps;
        // The audio thread's list of clips under the block, sized with the ramps so a
        // block never allocates.
        std::vector<int32_t> overlapping;
    };

    struct PlaybackClip
    {
        int64_t key = 0;              // the clip's serial
        SharedAudio original;         // unprocessed audio, or its tuned copy
        SharedAudio processed;        // null when the clip has no result with samples
        int64_t startSample = 0;
        int64_t endSample = 0;
        int64_t sourceOffset = 0;     // index into original of the clip's first sample
        int64_t processedOffset = 0;  // index on original's axis where processed begins
        int64_t timelineEndSample = 0;
        float blend = 1.0f;
        bool live = false;            // the current clip: its blend follows the live blend
        bool tuningPending = false;   // left out of renderTimeline until its tuning is current
    };

    // The default value is the empty slot: no gain state means there is no plan.
    struct Plan
    {
        std::vector<PlaybackClip> clips;
        std::shared_ptr<Dsp> dsp;
        double sampleRate = 44100.0;
        int64_t timelineEndSample = 0;
        bool overdub = false;   // the timeline's overdub choice when the plan was built
    };

    CapturedClipPlayback() = default;

    // Message thread: attaches the gain state and publishes. The slot handed back is
    // emptied here, so audio only an old plan held is freed on this thread.
    void setPlan (Plan plan);

    //==========================================================================
    // Audio thread; the three readers share one read index and one thread.

    // Lays the clips over the block at the host's playhead, mixed by blend, so the
    // input passes unchanged where a clip has no result or blend 0. Samples at
    // timeline positions inside the skip range stay as they are and no ramp moves.
    void renderAtPlayhead (juce::AudioBuffer<float>& block, int64_t blockStart, float liveBlend, bool useLiveBlend,
                           bool resetRamps, int64_t skipStart, int64_t skipLength) noexcept;

    // Writes the clips into the block on the standalone transport, unprocessed and
    // processed audio crossfaded by blend. Samples no clip covers stay as they are.
    void renderTimeline (juce::AudioBuffer<float>& block, int64_t blockStart, float liveBlend, bool resetRamps) noexcept;

    // How many of count samples, from blockPosition on, a take that began at takeStart
    // may record before it reaches a clip of the newest plan; sets hitClip when a clip
    // limited it. Clips that end at or before the take's start and overdub plans never do.
    int clampTake (int64_t blockPosition, int64_t takeStart, int count, bool& hitClip) noexcept;

    //==========================================================================
    // Written by setPlan; read without a lock on any thread, each value on its own.
    std::atomic<int64_t> timelineEndSample { 0 };
    std::atomic<int64_t> liveClipStartSample { 0 };   // kept when a later plan has no live clip

private:
    static void renderClip (juce::AudioBuffer<float>& block, int64_t blockStart, const PlaybackClip& clip,
                            int fadeLength, GainRamp& ramp) noexcept;

    TripleSlotHandoff<Plan> handoff;
    std::shared_ptr<Dsp> dsp;
    double dspSampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE (CapturedClipPlayback)
};

namespace detail
{
// Equal for a ramp's purposes: non-finite values only when identical; otherwise
// within the smallest normal float, or within float epsilon times the larger magnitude.
bool rampValuesMatch (float a, float b) noexcept;
} // namespace detail
} // namespace qorm
