#include "workspace/ReferencePreparation.h"

#include "catalog/ReferenceSourceMatches.h"
#include "core/AudioFormats.h"
#include "core/FiniteSamples.h"
#include "core/PrivateTemporaryFile.h"
#include "core/Wav16.h"
#include "platform/Resampler.h"
#include "timeline/AudioFileImport.h"

#include <cmath>
#include <memory>

namespace qorm
{
namespace
{
constexpr double maxReferenceSeconds = 300.0;
constexpr int minReferenceSamples = 308700;           // 7 seconds
constexpr int minRecalledReferenceSamples = 88200;    // 2 seconds: a saved excerpt may be short
// Twice the importer's default: the two channels are kept, so a file fits whenever its
// mix to one channel would.
constexpr juce::int64 maxDecodedBytes = 2 * 134217728;

constexpr const char* changedSavedFileMessage = "The saved reference is missing or changed. Locate it to continue.";
constexpr const char* unwritableMessage = "Could not read this reference. Choose the file again.";
constexpr const char* tooLongMessage = "This recording is too long to open. Choose a shorter file to select a section.";
constexpr const char* tooShortMessage = "Choose at least 7 seconds of clear singing.";
constexpr const char* nonFiniteMessage = "Could not read this reference. Choose a different audio file.";
constexpr const char* unpreparedMessage = "Could not prepare this reference. Choose the file again.";

PreparedReferenceAudio failure (const juce::String& error) { return { {}, error }; }

// The importer keeps two channels as they are; they become one here, with equal
// weights, mixed into the first so that no third buffer is needed.
juce::AudioBuffer<float> resampledToMono (juce::AudioBuffer<float> audio, double rate)
{
    const auto length = audio.getNumSamples();
    if (audio.getNumChannels() == 2)
    {
        audio.applyGain (0, 0, length, 0.5f);
        audio.addFrom (0, 0, audio, 1, 0, length, 0.5f);
    }
    const juce::AudioBuffer<float> mono (audio.getArrayOfWritePointers(), 1, length);
    return resampleAudioBuffer (mono, rate, preparedReferenceRate);
}

// The rate the file's reader announces; 44100 Hz when none opens it, so that the
// importer reports the file in its own words.
double fileSampleRate (juce::AudioFormatManager& formats, const juce::File& file)
{
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr && std::isfinite (reader->sampleRate) && reader->sampleRate > 0.0 ? reader->sampleRate
                                                                                               : preparedReferenceRate;
}

} // namespace

juce::String referenceFileSuffix (const juce::String& name)
{
    const auto dot = name.lastIndexOfChar ('.');
    return dot >= 0 && dot > name.lastIndexOfChar ('\\') ? name.substring (dot) : juce::String();
}

PreparedReferenceAudio prepareReferenceAudio (const juce::MemoryBlock& received, const juce::String& name,
                                              bool isRecall, const juce::var& savedReference,
                                              const std::function<bool()>& keepGoing)
{
    PrivateTemporaryFile temporary (referenceFileSuffix (name));

    juce::MemoryBlock saved;
    if (isRecall && ! referenceSourceMatches (savedReference, saved))
        return failure (changedSavedFileMessage);

    const auto& source = isRecall ? saved : received;
    if (! temporary.write (source.getData(), source.getSize()))
        return failure (unwritableMessage);

    // Decoded at the file's own rate with two channels kept: the importer's sample check
    // then sees every sample as decoded (its own mix would turn a broken one into
    // silence), and the channels are mixed before the one conversion to 44100 Hz.
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto decodeRate = fileSampleRate (formats, temporary.getFile());
    juce::AudioBuffer<float> audio;
    double duration = 0.0;
    const auto error = importAudioFile (formats, temporary.getFile(), decodeRate, audio, duration,
                                        maxReferenceSeconds, true, false, keepGoing, maxDecodedBytes);
    if (error.startsWith ("File is too long"))
        return failure (tooLongMessage);
    if (error == nonFiniteSampleMessage)
        return failure (nonFiniteMessage);
    if (error.isNotEmpty())
        return failure (error);

    const auto mono = resampledToMono (std::move (audio), decodeRate);
    if (mono.getNumSamples() < (isRecall ? minRecalledReferenceSamples : minReferenceSamples))
        return failure (tooShortMessage);
    // The filter can still overshoot to infinity on samples near the float limit.
    if (! allSamplesFinite (mono))
        return failure (nonFiniteMessage);

    if (isRecall)
        return { std::move (saved), {} };

    auto wav = encodeWav16 (mono, preparedReferenceRate);
    if (wav.isEmpty())
        return failure (unpreparedMessage);
    return { std::move (wav), {} };
}
} // namespace qorm
