#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace qorm
{
// Decodes an audio file into float samples at targetRate with the formats of the
// caller's manager. Returns an empty string on success, else the sentence to show;
// on failure destination and durationSeconds keep their contents.
//
// maxSeconds: below 0 no limit, exactly 0 refuses every file (the voice takes no new
// processing), above 0 the longest accepted duration.
// keepStereo: a two-channel file stays two channels (any other count becomes the mean
// of its channels); it also turns on the sample check, which refuses a file holding a
// non-finite sample (nonFiniteSampleMessage). Without it such samples become 0.
// normalisePeaks (with keepStereo): a peak above 0.95 is scaled down to 0.95, and the
// default decoded-size limit doubles.
// keepGoing: asked before each 4096-frame block and once at the end; false cancels.
// maxDecodedBytes: the size limit of the decoded float audio; 0 or less takes the default.
// durationSeconds receives the source's own duration (frames / source rate).
// A file whose header claims more audio than its bytes can hold gets
// damagedFileMessage before anything is allocated for it.
inline constexpr const char* nonFiniteSampleMessage = "Could not read this audio file completely.";
inline constexpr const char* damagedFileMessage = "This audio file is damaged: it claims more audio than it holds.";

juce::String importAudioFile (juce::AudioFormatManager& formatManager, const juce::File& file, double targetRate,
                              juce::AudioBuffer<float>& destination, double& durationSeconds, double maxSeconds,
                              bool keepStereo, bool normalisePeaks, const std::function<bool()>& keepGoing,
                              juce::int64 maxDecodedBytes = 0);
} // namespace qorm
