/*
 * Keeps the session tempo and the vocal lane settings, and switches live input monitoring on and
 * off. The lane values sit in separate atomics, and processorLock makes them change and read as
 * one group together with the tempo revision. The public setters check and clamp, then store
 * inside a workspace edit, while storeLaneSettings writes what it is given. Switching monitoring
 * off, or changing the kind of output, advances monitoringGeneration, so a number handed out
 * earlier for a pending request no longer matches.
 */
#include "processor/AudioPluginAudioProcessor.h"

#include <cmath>

namespace qorm
{
//==============================================================================
// Vocal lane and session tempo.

double AudioPluginAudioProcessor::getSessionTempo() const { return laneTempo.load(); }

int64_t AudioPluginAudioProcessor::getSessionTempoRevision() const
{
    const juce::ScopedLock lock (processorLock);
    return sessionTempoRevision;
}

bool AudioPluginAudioProcessor::setSessionTempo (double bpm)
{
    // Tempos outside 40 to 240 are refused, not clamped: 240.0 passes and 240.5 returns false.
    if (! isPrimaryStandaloneProcessor (*this) || ! std::isfinite (bpm) || bpm < 40.0 || bpm > 240.0)
        return false;
    auto settings = getVocalLaneSettings();
    settings.tempo = (float) bpm;
    return setVocalLaneSettings (settings);
}

VocalLaneSettings AudioPluginAudioProcessor::getVocalLaneSettings() const
{
    // Without the lock a reader could get some values from before a store and some from after it.
    const juce::ScopedLock lock (processorLock);
    return { laneVolume.load(), laneReverb.load(), laneDelay.load(), laneTempo.load(),
             laneNote.load(), laneFeedback.load(), laneDecay.load() };
}

void AudioPluginAudioProcessor::storeLaneSettings (const VocalLaneSettings& lane)
{
    const juce::ScopedLock lock (processorLock);
    const auto oldTempo = laneTempo.load();
    if (! (lane.tempo == oldTempo))   // also when either is NaN
        ++sessionTempoRevision;
    laneVolume.store (lane.volume);
    laneReverb.store (lane.reverb);
    laneDelay.store (lane.delay);
    laneTempo.store (lane.tempo);
    laneNote.store (lane.note);
    laneFeedback.store (lane.feedback);
    laneDecay.store (lane.decay);
}

bool AudioPluginAudioProcessor::setVocalLaneSettings (const VocalLaneSettings& settings)
{
    // The named copy selects the overload taking a non-const reference. Passing settings straight
    // on would make this method call itself without end.
    auto copy = settings;
    return setVocalLaneSettings (copy);
}

// On success the caller's settings hold the clamped values that were stored; on refusal they are
// untouched.
bool AudioPluginAudioProcessor::setVocalLaneSettings (VocalLaneSettings& settings)
{
    if (! isPrimaryStandaloneProcessor (*this) || ! settings.isFinite() || ! areSessionEditsAllowed())
        return false;

    {
        // Declared before the lock, so the edit closes after the lock is released. Both end before
        // the host is notified.
        const ScopedWorkspaceEdit edit (this, true, "Change vocal lane");
        const juce::ScopedLock lock (processorLock);
        settings = settings.clamped();
        storeLaneSettings (settings);
    }
    notifyHostStateChanged();
    return true;
}

//==============================================================================
// Input monitoring.

bool AudioPluginAudioProcessor::isStandaloneMonitoringActive() const noexcept
{
    return isPrimaryStandaloneProcessor (*this) && bluetoothOutput.load() == 0 && monitoringSwitch.load() != 0;
}

bool AudioPluginAudioProcessor::setInputMonitoring (bool on)
{
    const bool primary = isPrimaryStandaloneProcessor (*this);
    // Switching off works in any state, while switching on can be refused.
    if (! on)
    {
        ++monitoringGeneration;
        monitoringRequestPending.store (0);
        monitoringSwitch.store (0);
        return primary;
    }

    const juce::ScopedLock lock (processorLock);
    const auto rate = clipRate();
    if (! primary || bluetoothOutput.load() != 0 || devicePrepared.load() == 0 || liveChainReady.load() == 0
        || ! std::isfinite (rate) || rate <= 0.0)
        return false;
    // If monitoring is already on, the running chain is left alone and the call still succeeds.
    if (monitoringSwitch.load() == 0)
    {
        // Settings and generation go out before the switch, so monitoring is not seen as on with
        // the old ones.
        publishLiveTuningSettings();
        ++liveChainGeneration;   // the audio thread starts the chain afresh
        monitoringSwitch.store (1);
    }
    return true;
}

void AudioPluginAudioProcessor::switchOffStandaloneMonitoring() noexcept { setInputMonitoring (false); }

int64_t AudioPluginAudioProcessor::beginMonitoringRequest() noexcept
{
    monitoringRequestPending.store (1);
    return ++monitoringGeneration;
}

void AudioPluginAudioProcessor::setBluetoothOutput (bool isBluetooth)
{
    if (! isPrimaryStandaloneProcessor (*this))
        return;
    // exchange returns the old value, so repeating the same state leaves monitoring alone.
    if ((bluetoothOutput.exchange (isBluetooth ? 1 : 0) != 0) != isBluetooth)
    {
        ++monitoringGeneration;
        monitoringRequestPending.store (0);
        monitoringSwitch.store (0);
    }
}
} // namespace qorm
