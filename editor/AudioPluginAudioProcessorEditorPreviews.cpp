// The cloud vocal preview of the page's request.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "catalog/VocalPreviewRequest.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "core/VocalPreviewRequest.h"
#include "editor/EditorResultMessage.h"
#include "editor/VocalPreviewResult.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
namespace
{
// Changes just these two keys, so an earlier preview's other entries stay in the document. A value
// that is not an object is replaced first, since it could not take properties.
void setPreviewState (AudioPluginAudioProcessor& processor, bool busy, const juce::String& message)
{
    auto document = processor.getVocalPreviewDocument();
    if (! isJsonObject (document))
        document = juce::var (new juce::DynamicObject());
    document.getDynamicObject()->setProperty ("busy", busy);
    document.getDynamicObject()->setProperty ("message", message);
    processor.setVocalPreviewDocument (document);
}
} // namespace

// Makes its checks before anything is marked busy: sign-in, a usable request body, an excerpt with
// samples, then the Clone reference. Only after them is the request registered with the processor
// and handed to a background task.
void AudioPluginAudioProcessorEditor::generateVocalPreview (const juce::var& request)
{
    if (! isSignedIn())
        return;

    auto& p = audioProcessor;
    // Shared exit for failures: it clears the busy state, stores the message and publishes both to
    // the page.
    const auto stop = [this, &p] (const char* message)
    {
        setPreviewState (p, false, message);
        if (workspace != nullptr)
            workspace->publishWorkspaceState (true);
    };

    const auto body = buildVocalPreviewRequest (request);
    if (! isJsonObject (body))
        return stop (previewMessages::couldNotStart);

    double start = 0.0;
    auto excerpt = p.pickVocalPreviewExcerpt (VocalPreviewRequest::excerptSeconds, start);
    if (excerpt.getNumSamples() == 0)
        return stop (previewMessages::noSinging);

    // A Clone voice needs its reference on the service; a re-upload runs this request
    // again, with the checks above made against the state as it is then.
    const auto clone = request["settings"]["clone"];
    if (isJsonObject (clone)
        && ! ensureCloneReference (clone, [request] (AudioPluginAudioProcessorEditor& editor) { editor.generateVocalPreview (request); }))
        return;

    // The processor and the job share this flag, so the processor can cancel work already running.
    // The generation returned with it marks which request the result belongs to.
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    auto capture = RequestCapture::of (*this);
    capture.documentGeneration = (juce::uint64) p.beginVocalPreviewRequest (cancel);
    setPreviewState (p, true, {});

    VocalPreviewRequest job { capture.token, VocalPreviewRequest::makeMetadata (request, body, start), std::move (excerpt),
                              p.getCurrentSampleRate(), cancel };
    // The choices are fixed now and joined to the outcome later, so a clip or voice changed
    // meanwhile does not relabel the result.
    VocalPreviewResult identity;
    identity.clipId = p.getClipState().clipId();
    identity.voice = readAsText (request["voice"]);
    identity.microphone = readAsText (request["microphone"]);
    identity.transpose = (int) request["transpose"];
    identity.startSeconds = start;

    // Captures no editor pointer; the result is posted to the processor, which applies it.
    const auto launched = launchBackgroundTask ([capture, job, identity, clock = requestClock]
    {
        const auto outcome = job.run (clock);
        auto result = identity;
        result.previewId = outcome.previewId;
        result.message = outcome.message;
        result.status = outcome.status;
        result.ready = outcome.ready;
        result.wet = outcome.wet;
        result.dry = outcome.dry;
        result.sampleRate = VocalPreviewRequest::previewRate;
        result.allowance = outcome.allowance;
        result.expiresAtMs = outcome.expiresAtMs;
        postProcessorResult (capture, resultRows::vocalPreview, [result] (AudioPluginAudioProcessor& processor) { result.apply (processor); });
    });
    // Busy was set above, so a refused task has to clear it or the page would go on waiting.
    if (! launched)
        return stop (previewMessages::couldNotStart);
    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}
} // namespace qorm
