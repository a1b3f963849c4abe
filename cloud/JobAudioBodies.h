#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace qorm
{
// The clip travels to the service as FLAC and the processed audio comes back as
// FLAC; the rest of the program handles WAV bytes and float buffers. These are the
// conversions between the two, run once over a whole clip in memory on the job
// thread. They report failure by their result only.

// True when the service's audio-transport document asks for exactly the upload we
// write: schema 1, "flac", 44100 Hz, 16 bits.
bool isFlacUploadTransport (const juce::var& transportDocument);

// The clip's WAV bytes (44100 Hz, 16-bit integer, one or two channels) as a FLAC
// stream at compression level 5. Other input is refused and leaves the output as it
// was; after a failed encode the output holds nothing usable.
bool encodeFlacUpload (const juce::MemoryBlock& wav, juce::MemoryBlock& flacOut);

// A FLAC result as a canonical 16-bit PCM WAV file (44-byte header). The stream must
// open with STREAMINFO and describe 16-bit audio of 1 or 2 channels at 8 to 192 kHz
// within 256 MiB of float samples, every frame must decode cleanly and agree with
// it, and the decoded audio must match the stream's MD5 signature (an unset
// signature is refused). On refusal the output is left as it was.
bool decodeFlacResultToWav (const juce::MemoryBlock& flac, juce::MemoryBlock& wavOut);
// The same over bytes held elsewhere (a mapped file).
bool decodeFlacResultToWav (const void* flac, size_t flacSize, juce::MemoryBlock& wavOut);

// RMS of the first sampleCount samples of the first channelCount channels
// (non-finite samples count as silence). With mixToMid, one channel asked for and a
// stereo buffer, the level of the mid signal (L + R) / sqrt 2.
double measureRms (const juce::AudioBuffer<float>& buffer, int sampleCount, int channelCount, bool mixToMid);

// Scales the result to the reference's level over their common length, never above
// a peak of 0.95, and clears non-finite samples. A silent reference silences the
// result (gain 0); nothing to compare leaves it unchanged (gain 1). A test seam:
// conforming takes these steps spread over threads, and is checked against this.
double matchResultLevel (juce::AudioBuffer<float>& result, const juce::AudioBuffer<float>& reference,
                         int sampleCount, int channelCount, bool mixToMid);

// The decoded result at the clip's rate (at most two channels), level-matched to the
// unprocessed clip audio. Empty (0 x 0) when it cannot be made.
juce::AudioBuffer<float> conformResultToClip (const juce::AudioBuffer<float>& result, double resultRate,
                                              double clipRate, const juce::AudioBuffer<float>& reference,
                                              int sampleCount, int channelCount, bool mixToMid);
} // namespace qorm
