// The session's global tuning, each clip's override, the bypass and the tuning state
// the workspace page shows.
#include "processor/AudioPluginAudioProcessor.h"

#include "core/JsonValues.h"

#include <cmath>

namespace qorm
{
namespace
{
bool isTuningScale (const juce::String& scale) { return scale == "chromatic" || scale == "maj" || scale == "min"; }
} // namespace

bool AudioPluginAudioProcessor::isTuningLocked() const
{
    // Covers every phase of a take, from the pending start to the ended take, and also any current
    // activity held as a JSON object.
    return takeFlags.recordData.load() != 0 || takeFlags.takeStartPending.load() != 0
           || takeFlags.standaloneTakeEnded.load() != 0 || takeFlags.captureArmed.load() != 0
           || isJsonObject (clipState.currentActivity());
}

bool AudioPluginAudioProcessor::isClipTuningLocked() const
{
    if (cloudJob.running.load())
        return true;
    const juce::ScopedLock lock (processorLock);
    const auto* clip = capturedClipTimeline != nullptr ? capturedClipTimeline->getCurrentClip() : nullptr;
    // A clip that has its own processor stays locked for as long as that processor exists, whether
    // or not its job is running.
    return clip != nullptr && clip->ownProcessor != nullptr;
}

bool AudioPluginAudioProcessor::setSourceTuning (float amount, bool global, int key, const juce::String& scale)
{
    // A key of -1 and an empty scale are valid and mean that the current value is kept. All
    // refusals come before the workspace edit is opened, so a rejected call changes nothing.
    if (key < -1 || key > 11 || (scale.isNotEmpty() && ! isTuningScale (scale)))
        return false;
    if (! isPrimaryStandaloneProcessor (*this) || ! std::isfinite (amount))
        return false;
    if (isTuningLocked())
        return false;
    // A clip change also needs a recorded take and an unlocked clip; a global change does not.
    if (! global && (isClipTuningLocked() || recordBufferLen.load() == 0))
        return false;

    // Opened before the lock and alive until the function returns, so the timeline update below
    // belongs to the same edit.
    const ScopedWorkspaceEdit edit (this, true, global ? "Change global tuning" : "Change clip tuning");
    {
        const juce::ScopedLock lock (processorLock);
        // Choosing a tuning ends the bypass.
        tuningBypassed.store (false);
        const auto base = global ? SourceTuningSettings (globalTuningStrength, globalTuningKey, globalTuningScale)
                                 : getSourceTuningSettings();
        // With key -1, scale "min" and a base key of 4, the result is key 4 in "min". A global
        // change fills the gaps from the global values, a clip change from the clip's effective
        // settings.
        const SourceTuningSettings chosen (amount, key >= 0 ? key : base.key(), scale.isNotEmpty() ? scale : base.scale());
        if (global)
        {
            setGlobalTuning (chosen);
            publishLiveTuningSettings();
        }
        else
        {
            // The raw amount is tested, not the strength in the settings object, so any negative
            // amount, such as -0.3, is stored as exactly -1.
            setClipTuning (amount < 0.0f ? -1.0f : chosen.strength(), chosen.key(), chosen.scale());
        }
    }

    syncCapturedClipTimeline();
    if (capturedClipTimeline != nullptr)
    {
        // Earlier failures are forgotten before the update, so they do not count against the new
        // settings.
        capturedClipTimeline->forgetTuningFailures();
        capturedClipTimeline->updateTuning();
    }
    notifyHostStateChanged();
    return true;
}

void AudioPluginAudioProcessor::setTuningBypassed (bool bypassed)
{
    if (! isPrimaryStandaloneProcessor (*this))
        return;
    const juce::ScopedLock lock (processorLock);
    // The flag is stored before the timeline is updated, so the update and the new plan work with
    // the new state.
    tuningBypassed.store (bypassed);
    volumeSnap.store (1);
    requestGainReset();
    if (capturedClipTimeline != nullptr)
    {
        capturedClipTimeline->updateTuning();
        // The clips' tuned audio stays as it was, so only a new plan makes the switch heard.
        capturedClipTimeline->refreshViews();
    }
}

bool AudioPluginAudioProcessor::isTuningBypassed() const noexcept { return tuningBypassed.load(); }

juce::var AudioPluginAudioProcessor::getTuningState() const
{
    // Strength, key and scale in effect come from this one copy, so the three belong together
    // wherever they are written below.
    const auto effective = getSourceTuningSettings();
    auto* state = new juce::DynamicObject();
    // The var takes shared ownership of the object, which keeps the raw pointer valid while the
    // properties are filled in.
    juce::var document (state);
    {
        // The lock keeps the global and clip values consistent with each other, as
        // setSourceTuning() changes them under the same lock.
        const juce::ScopedLock lock (processorLock);
        state->setProperty ("global", globalTuningStrength);
        state->setProperty ("override", clipTuningStrength);
        state->setProperty ("effective", effective.strength());
        state->setProperty ("globalKey", globalTuningKey);
        state->setProperty ("globalScale", globalTuningScale);
    }
    state->setProperty ("key", effective.key());
    state->setProperty ("scale", effective.scale());
    state->setProperty ("ready", isTuningReady (true));
    state->setProperty ("clipReady", isTuningReady (false));
    state->setProperty ("failed", capturedClipTimeline != nullptr && capturedClipTimeline->isTuningFailed());
    state->setProperty ("original", tuningBypassed.load());
    state->setProperty ("playbackPending", isPlaybackWaitingForTuning());
    state->setProperty ("locked", isTuningLocked());
    state->setProperty ("clipLocked", isClipTuningLocked());
    return document;
}
} // namespace qorm
