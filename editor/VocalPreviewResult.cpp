/*
 * Publishes a finished vocal preview to the processor as audio, identity and a document of named
 * properties. A result for a clip that is no longer current is dropped whole, leaving the document
 * and the cancel callback as they were.
 */
#include "editor/VocalPreviewResult.h"

#include "core/JsonValues.h"
#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
juce::String VocalPreviewResult::resourceFor (const juce::String& previewId, bool wet)
{
    return "audio/preview-" + previewId + (wet ? "-wet.wav" : "-dry.wav");
}

void VocalPreviewResult::apply (AudioPluginAudioProcessor& processor) const
{
    if (processor.getClipState().clipId() != clipId)
        return;

    // Starting from the existing document keeps properties not set below, such as an earlier
    // allowance when this result has none.
    auto document = processor.getVocalPreviewDocument();
    if (! isJsonObject (document))
        document = juce::var (new juce::DynamicObject());
    auto* d = document.getDynamicObject();
    d->setProperty ("busy", false);
    d->setProperty ("message", message);
    if (! allowance.isVoid())
        d->setProperty ("allowance", allowance);
    d->setProperty ("ready", ready);
    d->setProperty ("clipId", clipId);
    if (ready && wet != nullptr && dry != nullptr)
    {
        processor.setVocalPreviewAudio (*wet, *dry, expiresAtMs, sampleRate);
        processor.setVocalPreviewIdentity (previewId, voice, microphone, transpose);
        d->setProperty ("start", startSeconds);
        d->setProperty ("expiresAt", expiresAtMs);
        d->setProperty ("resourceWet", resourceFor (previewId, true));
        d->setProperty ("resourceDry", resourceFor (previewId, false));
    }
    // The document is handed over last, after the audio and identity it describes.
    processor.setVocalPreviewRequestCancel (nullptr);
    processor.setVocalPreviewDocument (document);
}
} // namespace qorm
