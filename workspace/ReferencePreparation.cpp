/*
 * Turns received or saved audio into a prepared reference: the bytes are written to a private
 * temporary file, decoded to mono at the prepared rate, checked for length and finite samples, and
 * returned as a WAV. Any step that fails ends the work with a message and no bytes.
 */
#include "workspace/ReferencePreparation.h"

#include "catalog/ReferenceSourceMatches.h"
#include "core/AudioFormats.h"
#include "core/FiniteSamples.h"
#include "core/PrivateTemporaryFile.h"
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
} // namespace

// "take.1.wav" gives ".wav". A name without a dot, or one like "a.b\c" whose last dot belongs to a
// folder, gives an empty suffix.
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
    // The match also fills saved with the file's bytes, which are used from here on; on a recall,
    // received is ignored.
    if (isRecall && ! referenceSourceMatches (savedReference, saved))
        return failure (changedSavedFileMessage);

    const auto& source = isRecall ? saved : received;
    if (! temporary.write (source.getData(), source.getSize()))
        return failure (unwritableMessage);

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    juce::AudioBuffer<float> mono;
    double duration = 0.0;
    const auto error = importAudioFile (formats, temporary.getFile(), preparedReferenceRate, mono, duration,
                                        maxReferenceSeconds, false, true, keepGoing);
    // The importer tells this case apart by its wording alone, so the prefix must change together
    // with the importer's message.
    if (error.startsWith ("File is too long"))
        return failure (tooLongMessage);
    if (error.isNotEmpty())
        return failure (error);

    // At 44100 Hz a 3 second file has 132300 samples: enough for a recall, too short for a new
    // reference.
    if (mono.getNumSamples() < (isRecall ? minRecalledReferenceSamples : minReferenceSamples))
        return failure (tooShortMessage);
    // The importer silences broken samples of a mix; nothing that is not finite reaches
    // the excerpt whatever it does.
    if (! allSamplesFinite (mono))
        return failure (nonFiniteMessage);

    // For a recall the decode served as a check only; the saved bytes go back without being
    // encoded again.
    if (isRecall)
        return { std::move (saved), {} };

    auto wav = encodeWav16 (mono, preparedReferenceRate);
    if (wav.isEmpty())
        return failure (unpreparedMessage);
    return { std::move (wav), {} };
}
} // namespace qorm
