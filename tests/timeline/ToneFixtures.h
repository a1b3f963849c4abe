/*
 * Makes test signals with known pitch or known randomness, and measures pitch so that tests can
 * check tuned audio against them. The generators turn a length in seconds into whole frames at the
 * given rate and return a new buffer, so no state is shared between calls. A test can render a
 * tone, process it, measure a stretch of it in hertz and compare the result in semitones through
 * the MIDI conversions.
 */
#pragma once

#include "tests/support/AudioFixtures.h"
#include "timeline/SourceTuning.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qorm::test
{
// 440 Hz is note 69 and each doubling adds 12, so 880 Hz gives 81. The frequency must be above
// zero for the logarithm to be finite.
inline double midiOf (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
inline double hzOf (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

// A sine on every channel.
inline juce::AudioBuffer<float> sineTone (double hz, double seconds, double rate, int channels = 1,
                                          float amplitude = 0.5f)
{
    // Rounded rather than cut off, so a product just below a whole number does not lose a frame:
    // 0.2 s at 44100 is 8820 frames.
    juce::AudioBuffer<float> buffer (channels, (int) std::llround (seconds * rate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto value = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, value);
    }
    return buffer;
}

// A sine on every channel, by length in frames.
inline juce::AudioBuffer<float> sine (int channels, int frames, double rate, double hz = 440.0, float level = 0.5f)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return b;
}

// A band-limited-enough saw (twelve harmonics), optionally with vibrato of the given
// depth in semitones at 5.5 Hz: a stand-in for a sung note.
inline juce::AudioBuffer<float> sawTone (double hz, double seconds, double rate, double vibratoSemitones = 0.0,
                                         float amplitude = 0.4f)
{
    juce::AudioBuffer<float> buffer (1, (int) std::llround (seconds * rate));
    double phase = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // The exponent is in octaves, hence the division by 12. A depth of 1 swings the frequency
        // between about 0.944 and 1.059 times hz, and a depth of 0 leaves it steady.
        const auto f = hz * std::pow (2.0, vibratoSemitones * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * i / rate) / 12.0);
        // Phase is summed in cycles because the frequency changes from frame to frame; working it
        // out from the frame index alone would be wrong under vibrato.
        phase += f / rate;
        double value = 0.0;
        // The twelfth harmonic must stay under half the rate, so at 44100 the note should be below
        // about 1837 Hz to avoid aliasing.
        for (int h = 1; h <= 12; ++h)
            value += std::sin (2.0 * juce::MathConstants<double>::pi * h * phase) / h;
        buffer.setSample (0, i, amplitude * (float) (value * 0.55));
    }
    return buffer;
}

inline juce::AudioBuffer<float> noise (double seconds, double rate, int channels, float amplitude, int64_t seed)
{
    // One generator fills the channels in turn, so they differ from each other, while the same
    // seed and sizes repeat the same samples.
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, (int) std::llround (seconds * rate));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

// The median pitch the tuning detector finds in [from, to) seconds of the first
// channel, 0 when none.
inline double measuredPitchHz (const juce::AudioBuffer<float>& audio, double rate, double from, double to)
{
    const auto analysis = SourceTuning::analyse (audio, rate, [] { return true; });
    // A failed analysis and a stretch without pitch both give 0, so a caller cannot tell them
    // apart.
    if (analysis == nullptr)
        return 0.0;
    std::vector<double> found;
    // Pitches are spaced 10 ms apart, so entry 25 stands for 0.25 s. Entries without a positive
    // pitch are left out and cannot pull the median down.
    for (size_t i = 0; i < analysis->pitchesHz.size(); ++i)
        if (const auto t = (double) i * 0.01; t >= from && t < to && analysis->pitchesHz[i] > 0.0)
            found.push_back (analysis->pitchesHz[i]);
    if (found.empty())
        return 0.0;
    // Only the middle element has to be in its sorted place. With an even count this is the upper
    // of the two middle values: of four, the third smallest.
    std::nth_element (found.begin(), found.begin() + (long) found.size() / 2, found.end());
    return found[found.size() / 2];
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 24)
{
    return writeWavFile (file, audio, rate, bits);
}
} // namespace qorm::test
