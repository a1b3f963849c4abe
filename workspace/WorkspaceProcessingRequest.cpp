/*
 * Takes a request to process the current clip through a chain of early returns and, if none is
 * taken, ends in a click of the Process button. A clip that is not ready, or a job that would
 * repeat the loaded result, stops it silently, while failed clone, quality and length checks set a
 * notice first. An unconfirmed request that would replace a loaded result is parked in the clip as
 * a pending replacement. A clone reference that is not ready leaves the rest to a callback that
 * starts the whole chain again.
 */
#include "workspace/WorkspaceProcessingRequest.h"

#include "core/GroupRates.h"
#include "core/JsonValues.h"
#include "core/ProcessingAccess.h"
#include "core/ProcessingSelection.h"
#include "core/RecordingLimits.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspaceCommandEditor.h"

#include <cmath>

namespace qorm
{
namespace
{
double timingOf (AudioPluginAudioProcessor& processor)
{
    return (double) processor.getParameterState().getRawParameterValue ("timing")->load();
}

bool hasProcessedResult (const AudioPluginAudioProcessor& processor)
{
    return processor.hasProcessedAudioLoaded() && processor.getProcessedBuffer().getNumSamples() > 0;
}

// The ARA binding is refreshed first, so the source, range and voice tests after it see the clip
// as that refresh leaves it. An empty play range, with equal ends, also refuses.
bool mayStartSilently (WorkspaceCommandEditor& editor, AudioPluginAudioProcessor& processor)
{
    if (! processor.refreshAraClipBinding() || ! editor.isSignedIn() || ! processor.isServiceReachable())
        return false;
    if (processor.getCloudJobFlags().running.load() || processor.isRecording() || processor.isMicrophonePending())
        return false;
    if (! processor.isSourceAvailable() || processor.isCaptureArmed() || processor.isCapturePending())
        return false;
    const auto range = processor.getClipPlayRange();
    return range.first != range.second && processor.getVoice().isNotEmpty() && processor.isTuningReady (false);
}

// Steps that only a Clone selection takes; false when a notice stopped the request.
bool cloneStillHolds (WorkspaceCommandEditor& editor, AudioPluginAudioProcessor& processor)
{
    const auto& access = processor.getCloneAccess();
    if (! (access.entitled && access.rateRevision > 0))
    {
        editor.setWorkspaceNotice (processingRequestTexts::noCloneAccess);
        return false;
    }
    // Either direction counts against the limit: with a limit of 12, -12 passes and 12.5 does not.
    // Without transpose support only exactly 0 passes.
    const auto transpose = processor.getEffectiveTranspose();
    if (std::abs (transpose) > access.transposeLimit || (transpose != 0.0 && ! access.transposeSupported))
    {
        editor.setWorkspaceNotice (processingRequestTexts::clonePitch);
        return false;
    }
    auto& clip = processor.getClipState();
    // A negative price means none could be worked out for this group and stack; 0 is accepted. The
    // processor's price is only written once all clone checks have passed.
    const auto price = groupCreditsPerSecond (access.creditsPerSecond, access.stacks, clip.group(), clip.harmonyStack());
    if (price < 0)
    {
        editor.setWorkspaceNotice (processingRequestTexts::priceChanged);
        return false;
    }
    processor.setCreditsPerSecond (price);
    return true;
}

// True only if the loaded result covers the clip's range, is current under ARA, and was made with
// the present voice, transpose, timing and tuning. The caller applies this even to a confirmed
// request.
bool wouldRepeatResult (AudioPluginAudioProcessor& processor)
{
    return hasProcessedResult (processor) && processor.resultCoversClipRange()
        && (! processor.isBoundToARA() || processor.isAraResultCurrent())
        && processor.getClipState().matchesLastResult (processor.getVoice(), processor.getEffectiveTranspose(),
                                                       timingOf (processor), processor.getSourceTuningSettings());
}

// Length in seconds of the play range, which is in samples: 48000 to 144000 at 48 kHz gives 2.0.
double clipSeconds (const AudioPluginAudioProcessor& processor)
{
    const auto range = processor.getClipPlayRange();
    return (double) (range.second - range.first) / processor.getCurrentSampleRate();
}
} // namespace

juce::String recordingLimitNotice (int limitSeconds)
{
    if (limitSeconds == 0)
        return formatRecordingLimit (limitSeconds) + ".";
    return formatRecordingLimit (limitSeconds) + ". Use a shorter recording.";
}

void requestWorkspaceProcessing (WorkspaceCommandEditor& editor, AudioPluginAudioProcessor& processor,
                                 int scenario, bool confirmed)
{
    if (! mayStartSilently (editor, processor))
        return;

    auto& clip = processor.getClipState();
    const auto clone = clip.clone();
    if (isJsonObject (clone) && ! cloneStillHolds (editor, processor))
        return;

    // An unconfirmed request never displaces an activity that already waits for an answer.
    if (! confirmed && ! clip.currentActivity().isVoid())
        return;
    if (wouldRepeatResult (processor))
        return;

    const auto fallbackLimit = processor.getMaxRecordingSeconds();
    // The processor's voice is put into the selection before the quality quote and the length
    // limit are looked up with it.
    auto selection = clip.toJson();
    if (auto* object = selection.getDynamicObject())
        object->setProperty ("voice", processor.getVoice());
    const auto& accessDocument = processor.getProcessingAccess().document;
    if (! isQualityQuoteCurrent (accessDocument, selection))
    {
        editor.setWorkspaceNotice (processingRequestTexts::qualityChanged);
        return;
    }
    const auto limit = qualityMaxProcessingSeconds (accessDocument, selection, fallbackLimit);
    if (! isWithinRecordingLimit (limit, clipSeconds (processor)))
    {
        editor.setWorkspaceNotice (recordingLimitNotice (limit));
        editor.publishWorkspaceState();
        return;
    }

    // Must come before the next test, which asks whether a result is loaded.
    processor.syncActiveClipResult();

    // Nothing is processed here without confirmation. The scenario and the clip's recipe are
    // stored with the pending replacement.
    if (hasProcessedResult (processor) && ! confirmed)
    {
        if (clip.currentActivity().isVoid())
        {
            auto payload = juce::var (new juce::DynamicObject());
            payload.getDynamicObject()->setProperty ("signature", editor.makeClipRecipe());
            payload.getDynamicObject()->setProperty ("scenario", scenario);
            clip.setPendingReplacement ({}, {}, false, {}, "process", payload);
        }
        return;
    }

    // Read again because the result sync has run since the first read. The callback captures by
    // value, as this call has returned by the time it runs, and it repeats all the checks.
    const auto freshClone = clip.clone();
    if (isJsonObject (freshClone)
        && ! editor.ensureWorkspaceCloneReference (freshClone, [scenario, confirmed] (WorkspaceCommandEditor& e) {
               e.requestWorkspaceProcessing (scenario, confirmed);
           }))
        return;

    // Left until no check can refuse any more, so a refused request does not interrupt playback.
    processor.stopPlayback();

    // Being signed in was tested at the start; this also demands a token, and without one the
    // login opens.
    if (editor.isSignedIn() && editor.getAccessToken().isNotEmpty())
    {
        editor.clickProcessButton();
        return;
    }
    editor.setWorkspaceNotice (processingRequestTexts::signIn);
    editor.showLoginUi();
}

// Properties keep their insertion order in the JSON text, so reordering these calls changes the
// text even when the values are equal.
juce::String makeClipRecipe (AudioPluginAudioProcessor& processor)
{
    auto& clip = processor.getClipState();
    auto recipe = juce::var (new juce::DynamicObject());
    auto& r = *recipe.getDynamicObject();
    r.setProperty ("voice", processor.getVoice());
    r.setProperty ("modelReference", clip.modelReference());
    r.setProperty ("choir", clip.choir());
    r.setProperty ("harmonyStack", clip.harmonyStack());
    r.setProperty ("cleanup", clip.cleanup());
    clip.writeSourceCleanup (recipe);
    clip.writeQuality (recipe);
    r.setProperty ("group", clip.group());
    r.setProperty ("clone", clip.clone());
    r.setProperty ("transpose", processor.getEffectiveTranspose());
    r.setProperty ("timing", timingOf (processor));
    // Only here do the tuning and the used part of the source count: moving the source start from
    // 0 to 2 seconds gives a different recipe.
    if (isPrimaryStandaloneProcessor (processor))
    {
        processor.getSourceTuningSettings().writeTo (recipe);
        r.setProperty ("sourceStart", processor.getStandaloneClipSourceStart());
        r.setProperty ("sourceDuration", clipSeconds (processor));
    }
    // With the result's settings and path included, replacing the result also changes the text.
    r.setProperty ("result", clip.currentResultSettings());
    r.setProperty ("resultPath", processor.getProcessedRecordingFilePath());
    return juce::JSON::toString (recipe);
}
} // namespace qorm
