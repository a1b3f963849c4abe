/*
 * Answers the page's play and stop requests for a prepared clone reference and reports the
 * audition's state back. A play request goes from previewReference, which checks that it belongs
 * to the current page, reference and clip, to playReferenceSection, which cuts the section out of
 * the prepared WAV and hands it to playReference. The text that comes back, empty on success, goes
 * out through emitReferencePreviewState. All three work on preparedReference, which
 * applyReferencePreparation must have filled before.
 */
#include "workspace/PluginWorkspaceComponent.h"

#include "core/JsonValues.h"
#include "workspace/ReferencePreparation.h"
#include "workspace/WorkspacePageFields.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace qorm
{
namespace
{
// 7 and 20 seconds, each widened by one sample at 44100 Hz.
constexpr double minSectionSeconds = 6.999977324263039;
constexpr double maxSectionSeconds = 20.00002267573696;
constexpr juce::int64 minSectionSamples = 308700;
constexpr juce::int64 maxSectionSamples = 882000;

// Compared with the id in the audition status; a status with another id is reported to the page as
// not playing, at position 0.
constexpr const char* auditionKey = "clone-reference";
constexpr const char* invalidSectionMessage = "Choose a valid section before previewing it.";
constexpr const char* outsideSectionMessage = "Choose a section within this recording.";
constexpr const char* notPlayedMessage = "Stop capture and try previewing this section again.";
} // namespace

void PluginWorkspaceComponent::previewReference (const juce::Array<juce::var>& args, Completion completion)
{
    if (completion != nullptr)
        completion ({});

    const auto& request = args[0];
    if (! page.pageReady || ! page.pagePresented || ! isShowing() || preparedReference.requestId.isEmpty()
        || readAsText (memberValue (request, "requestId")) != preparedReference.requestId || ! isCurrentPage (request))
        return;

    const auto action = readAsText (memberValue (request, "action"));
    if (action == "stop")
    {
        if (stopReference != nullptr)
            stopReference();
        emitReferencePreviewState ({});
        return;
    }

    const auto state = stateProvider != nullptr ? stateProvider() : juce::var();
    // A stop is honoured above without these checks, but a play must still match the upload
    // generation and the clip the reference was prepared for. A missing start or length reads as
    // -1.0, which playReferenceSection turns down.
    if (action != "play" || int64Field (request, "uploadGeneration", -2) != uploadGenerationOf (state)
        || clipIdOf (state) != preparedReference.clipId)
        return;

    emitReferencePreviewState (playReferenceSection (doubleField (request, "start", -1.0), doubleField (request, "seconds", -1.0)));
}

juce::String PluginWorkspaceComponent::playReferenceSection (double startSeconds, double seconds)
{
    juce::WavAudioFormat wav;
    // The stream reads preparedReference.bytes in place, without a copy, so those bytes must stay
    // put while the reader lives. The last argument has the stream deleted if no reader can be
    // made.
    const std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (preparedReference.bytes, false), true));
    if (reader == nullptr)
        return invalidSectionMessage;

    const auto length = reader->lengthInSamples;
    // The finite and range tests must come before the rounding below, because llround has no
    // defined result for NaN or for a value its type cannot hold.
    if (! std::isfinite (startSeconds) || ! std::isfinite (seconds) || startSeconds < 0.0
        || startSeconds > (double) length / preparedReferenceRate || seconds < minSectionSeconds || seconds > maxSectionSeconds
        || reader->sampleRate != preparedReferenceRate || reader->numChannels != 1 || reader->bitsPerSample != 16)
        return invalidSectionMessage;

    const auto first = (juce::int64) std::llround (startSeconds * preparedReferenceRate);
    const auto count = (juce::int64) std::llround (seconds * preparedReferenceRate);
    // The sample counts set the exact limits: 6.99999 s passes the widened check and rounds to
    // 308700, while 308699 samples are refused here. Comparing with length - count also covers a
    // section longer than the recording. With 441000 samples and a 7 second section, first may be
    // at most 132300.
    if (first < 0 || count < minSectionSamples || count > maxSectionSamples || first > length - count)
        return outsideSectionMessage;

    juce::AudioBuffer<float> section (1, (int) count);
    if (! reader->read (&section, 0, (int) count, first, true, false) || playReference == nullptr
        || ! playReference (std::move (section), preparedReferenceRate))
        return notPlayedMessage;
    return {};
}

void PluginWorkspaceComponent::emitReferencePreviewState (const juce::String& error)
{
    if (preparedReference.requestId.isEmpty())
        return;

    const auto status = readAuditionStatus != nullptr ? readAuditionStatus() : juce::var();
    const auto ours = readAsText (memberValue (status, "id")) == auditionKey;
    const auto& playing = memberValue (status, "playing");
    const auto payload = eventObject ({ { "requestId", preparedReference.requestId },
                                        { "documentId", page.documentId },
                                        { "presentationId", page.presentationId },
                                        { "playing", ours && playing.isBool() && (bool) playing },
                                        { "position", ours ? readAsNumber (memberValue (status, "positionSeconds")) : 0.0 },
                                        { "error", error } });

    auto text = juce::JSON::toString (payload);
    // An unchanged state is not sent twice. resetReferencePreparation clears the stored text, so
    // the next reference starts with nothing to match.
    if (text == lastPreviewStateJson)
        return;
    lastPreviewStateJson = std::move (text);
    channel->emitEvent ("qormWorkspaceReferencePreviewState", payload, true);
}
} // namespace qorm
