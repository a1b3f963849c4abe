#include "workspace/ReferencePreparation.h"

#include "catalog/ReferenceSourceMatches.h"
#include "core/AudioFormats.h"
#include "core/Wav16.h"
#include "timeline/AudioFileImport.h"

namespace qorm
{
namespace
{
constexpr double maxReferenceSeconds = 300.0;
constexpr int minReferenceSamples = 308700;           // 7 seconds
constexpr int minRecalledReferenceSamples = 88200;    // 2 seconds: a saved excerpt may be short

constexpr const char* changedSavedFileMessage = "The saved reference is missing or changed. Locate it to continue.";
constexpr const char* unwritableMessage = "Could not read this reference. Choose the file again.";
constexpr const char* tooLongMessage = "This recording is too long to open. Choose a shorter file to select a section.";
constexpr const char* tooShortMessage = "Choose at least 7 seconds of clear singing.";
constexpr const char* nonFiniteMessage = "Could not read this reference. Choose a different audio file.";
constexpr const char* unpreparedMessage = "Could not prepare this reference. Choose the file again.";

PreparedReferenceAudio failure (const juce::String& error) { return { {}, error }; }

// The importer keeps two channels as they are; they become one here, with equal weights.
juce::AudioBuffer<float> toMono (juce::AudioBuffer<float> audio)
{
    if (audio.getNumChannels() < 2)
        return audio;

    juce::AudioBuffer<float> mono (1, audio.getNumSamples());
    mono.copyFrom (0, 0, audio.getReadPointer (0), audio.getNumSamples(), 0.5f);
    mono.addFrom (0, 0, audio, 1, 0, audio.getNumSamples(), 0.5f);
    return mono;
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
    const juce::TemporaryFile temporary (referenceFileSuffix (name));

    juce::MemoryBlock saved;
    if (isRecall && ! referenceSourceMatches (savedReference, saved))
        return failure (changedSavedFileMessage);

    const auto& source = isRecall ? saved : received;
    if (! temporary.getFile().replaceWithData (source.getData(), source.getSize()))
        return failure (unwritableMessage);

    // Two channels are kept so that the importer's sample check sees every sample as
    // decoded; its own mix would turn a broken sample into silence.
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    juce::AudioBuffer<float> audio;
    double duration = 0.0;
    const auto error = importAudioFile (formats, temporary.getFile(), preparedReferenceRate, audio, duration,
                                        maxReferenceSeconds, true, false, keepGoing);
    if (error.startsWith ("File is too long"))
        return failure (tooLongMessage);
    if (error == nonFiniteSampleMessage)
        return failure (nonFiniteMessage);
    if (error.isNotEmpty())
        return failure (error);

    if (audio.getNumSamples() < (isRecall ? minRecalledReferenceSamples : minReferenceSamples))
        return failure (tooShortMessage);

    if (isRecall)
        return { std::move (saved), {} };

    auto wav = encodeWav16 (toMono (std::move (audio)), preparedReferenceRate);
    if (wav.isEmpty())
        return failure (unpreparedMessage);
    return { std::move (wav), {} };
}
} // namespace qorm
