/*
 * Gives renderer tests a ready song and an independent calculation of how it must sound.
 * RenderSong builds the document and feeds blocks to the renderer, collecting the audio and the
 * return values, while plant attaches a clip to a region and waits until a prepared renderer uses
 * it. ExpectedRegion works out the same samples from plain buffers, and worstDifference compares
 * the two. The insert starts unprepared, so a test has to prepare it before it can expect audio.
 */
#pragma once

#include "ara/plugin/YourPlaybackRenderer.h"
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace qorm::test
{
using Realtime = juce::AudioProcessor::Realtime;

inline juce::AudioPlayHead::PositionInfo hostPositionAt (int64_t samples, bool playing = true)
{
    juce::AudioPlayHead::PositionInfo position;
    position.setTimeInSamples (samples);
    position.setIsPlaying (playing);
    return position;
}

// What a region must sound like, worked out sample by sample from its parts: its
// source, and with a result the stored unprocessed audio where it has some, faded
// into the processed audio by the blend.
struct ExpectedRegion
{
    // The buffers are borrowed and must outlive this struct. The source is required; stored and
    // processed may stay null.
    const juce::AudioBuffer<float>* source = nullptr;
    // The region covers start up to but not including end, in timeline samples. Adding
    // sourceOffset to a timeline sample gives the source sample: 48000 with an offset of -24000
    // reads 24000.
    int64_t start = 0, end = 0, sourceOffset = 0;
    const juce::AudioBuffer<float>* stored = nullptr;
    const juce::AudioBuffer<float>* processed = nullptr;
    // The timeline sample at which both stored and processed begin.
    int64_t renderedOffset = 0;
    double rate = 48000.0;
    // Takes a timeline sample, not an index into the processed audio. The default leaves the
    // processed audio at full strength between its fades.
    std::function<float (int64_t)> blendAt = [] (int64_t) { return 1.0f; };

    // Clamps x to 0..1 and eases it with zero slope at both ends: 0.25 gives 0.0625 * 2.5 =
    // 0.15625, and 0.5 gives 0.5.
    static float smoothstep (double x)
    {
        const auto t = (float) juce::jlimit (0.0, 1.0, x);
        return t * t * (3.0f - 2.0f * t);
    }

    float sample (int64_t p, int channel, int outputChannels) const
    {
        if (p < start || p >= end)
            return 0.0f;
        const auto k = p - renderedOffset;
        const auto channelsOf = [] (const juce::AudioBuffer<float>* b) { return b != nullptr ? b->getNumChannels() : 0; };
        // Stored audio wins where it covers the position, then the source, then silence. The
        // channel index is limited by the source's channel count only, so stored needs at least as
        // many channels as the source.
        const auto unprocessed = [&] (int c)
        {
            if (stored != nullptr && k >= 0 && k < stored->getNumSamples())
                return stored->getSample (c, (int) k);
            const auto at = p + sourceOffset;
            return at >= 0 && at < source->getNumSamples() ? source->getSample (c, (int) at) : 0.0f;
        };
        // Stereo played into one channel is summed and divided by the square root of 2, so 0.5 on
        // both sides gives about 0.707. Otherwise a missing channel repeats the last one, and a
        // mono source fills both outputs.
        const bool fold = outputChannels == 1 && source->getNumChannels() == 2;
        const auto u = fold ? (unprocessed (0) + unprocessed (1)) / std::sqrt (2.0f) : unprocessed (std::min (channel, source->getNumChannels() - 1));
        // Beyond the processed audio there is nothing to blend, so the unprocessed sample stands
        // alone.
        if (processed == nullptr || k < 0 || k >= processed->getNumSamples())
            return u;

        const auto length = processed->getNumSamples();
        // A fade of 5 ms, which is 240 samples at 48 kHz. The lower limit of 1 keeps the divisions
        // below valid at very low rates.
        const auto fade = std::max (1.0, (double) std::lround (rate * 0.005));
        // The gain is 0 on the first and last processed samples and reaches full blend 240 samples
        // in from either end at 48 kHz; at k = 120 the opening fade is at one half. When the audio
        // is shorter than two fades, both act at once and their product stays below 1.
        const auto g = smoothstep ((double) k / fade) * smoothstep ((double) (length - 1 - k) / fade) * blendAt (p);
        const auto pc = channelsOf (processed);
        // Processed stereo folds to mono as a plain average, unlike the unprocessed signal above,
        // so 0.5 on both sides stays 0.5.
        const auto wet = outputChannels == 1 && pc == 2 ? (processed->getSample (0, (int) k) + processed->getSample (1, (int) k)) * 0.5f
                                                         : processed->getSample (std::min (channel, pc - 1), (int) k);
        return (1.0f - g) * u + g * wet;
    }

    // The largest difference from what was rendered from `from` on.
    float worstDifference (const juce::AudioBuffer<float>& rendered, int64_t from) const
    {
        float worst = 0.0f;
        for (int c = 0; c < rendered.getNumChannels(); ++c)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (rendered.getSample (c, i) - sample (from + i, c, rendered.getNumChannels())));
        return worst;
    }
};

// A 48 kHz stereo take on one track, its verse playing 0.5 s to 1.5 s of it at 1 s on
// the timeline, and the track's insert as the playback renderer, with QORM's
// controller behind it.
struct RenderSong
{
    static constexpr double rate = 48000.0;

    // Members are initialised in this order, and those below use the ones above: the references
    // point into the document, which the host created. Destruction runs backwards, so the document
    // goes before its host.
    std::unique_ptr<AraTestHost> host = makeInProcessQormHost();
    std::unique_ptr<AraHostDocument> document = host->createDocument ("Song");
    AraHostDocument& doc = *document;
    YourDocumentController& controller = *controllerOf (doc);
    AraHostDocument::MusicalContext& timeline = doc.addMusicalContext ("Song timeline");
    AraHostDocument::RegionSequence& track = doc.addRegionSequence ("Vocals", timeline);
    AraHostDocument::AudioSource& take = doc.addAudioSource ("Take", makeAraTestTone (2, 3 * 48000, rate), rate);
    AraHostDocument::AudioModification& edit = doc.addAudioModification (take, "Take edit");
    AraHostDocument::PlaybackRegion& verse = doc.addPlaybackRegion (edit, track, AraPlacement::of (0.5, 1.0, 1.0), "Verse");
    AraHostInstance& insert = doc.addInstance (&track, ARA::kARAPlaybackRendererRole, "Vocals insert");

    // Where the verse plays and reads, at 48 kHz.
    static constexpr int64_t verseStart = 48000, verseEnd = 96000, verseSourceOffset = -24000;

    YourPlaybackRenderer& renderer() { return *processorOf (insert).getPlaybackRenderer<YourPlaybackRenderer>(); }
    juce::ARAPlaybackRegion* region (const juce::String& name) const { return plugInRegionNamed (doc, name); }
    const juce::AudioBuffer<float>& takeAudio() const { return *take.audio; }

    struct Rendered
    {
        juce::AudioBuffer<float> audio;
        // Turns false as soon as one block returns false and stays so.
        bool allTrue = true;
    };

    // Calls the renderer block after block from `from` (advancing only while playing),
    // each block starting full of garbage, on the calling thread.
    Rendered renderHere (int64_t from, int numSamples, int blockSize, int outputChannels = 2, Realtime realtime = Realtime::yes,
                         bool playing = true)
    {
        Rendered result { juce::AudioBuffer<float> (outputChannels, numSamples) };
        auto& playback = renderer();
        juce::AudioBuffer<float> block (outputChannels, blockSize);
        auto at = from;
        for (int done = 0; done < numSamples; done += blockSize)
        {
            // The last block may be shorter: 1000 samples in blocks of 512 come as 512 and 488.
            const auto n = std::min (blockSize, numSamples - done);
            block.setSize (outputChannels, n, false, false, true);
            for (int c = 0; c < outputChannels; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 9.0f, n);
            // The call stands before the &&, so a block that fails does not keep the later ones
            // from being rendered.
            result.allTrue = playback.processBlock (block, realtime, hostPositionAt (at, playing)) && result.allTrue;
            for (int c = 0; c < outputChannels; ++c)
                result.audio.copyFrom (c, done, block, c, 0, n);
            if (playing)
                at += n;
        }
        return result;
    }

    // The same on the host's audio thread.
    Rendered render (int64_t from, int numSamples, int blockSize, int outputChannels = 2, Realtime realtime = Realtime::yes,
                     bool playing = true)
    {
        Rendered result;
        // The lambda writes to a local by reference, so perform has to finish before result is
        // returned.
        host->getAudioThread().perform ([&] { result = renderHere (from, numSamples, blockSize, outputChannels, realtime, playing); });
        return result;
    }

    // A record made the region's clip and its result played there, as a synchroniser
    // does; waits for a prepared renderer to take it.
    std::shared_ptr<AraArchivedClip> plant (const juce::String& regionName, juce::AudioBuffer<float> unprocessed,
                                            juce::AudioBuffer<float> processed, double recordRate, double sourceStart, float blend)
    {
        auto* target = region (regionName);
        auto clip = std::make_shared<AraArchivedClip>();
        clip->clipId = juce::Uuid().toString();
        clip->unprocessed = std::move (unprocessed);
        clip->processed = std::move (processed);
        clip->rate = recordRate;
        clip->sourceRate = target->getAudioModification()->getAudioSource()->getSampleRate();
        clip->sourceStart = sourceStart;
        // The region's start is taken in the modification's time but its duration in playback
        // time.
        clip->regionStart = target->getStartInAudioModificationTime();
        clip->regionDuration = target->getDurationInPlaybackTime();
        clip->blend.store (blend);
        // Record and result are the same object, which lets isPlaying recognise the clip by its
        // pointer.
        controller.setClipRecord (target, clip);
        controller.setRenderedResult (target, clip);
        if (insert.isPrepared())
        {
            // The renderer takes up a new result through the message loop, so the loop must run
            // before a test renders. An unprepared insert is not waited for.
            EXPECT_TRUE (pumpMessagesUntil ([&] { return isPlaying (regionName, clip); }));
        }
        return clip;
    }

    // Compares pointers, not contents, so an equal but separate clip does not count. No result at
    // all gives false.
    bool isPlaying (const juce::String& regionName, const std::shared_ptr<AraArchivedClip>& clip)
    {
        const auto result = renderer().renderedResultFor (region (regionName));
        return result != nullptr && result->clip == clip;
    }

    void expectNoViolation() const
    {
        const auto violations = host->getLog().violations();
        EXPECT_TRUE (violations.isEmpty()) << violations.joinIntoString ("\n");
    }
};
} // namespace qorm::test
