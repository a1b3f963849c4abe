/*
 * Turns the plug-in's notifications into a list that a test can read afterwards. The four
 * callbacks convert their typed host reference to a plain pointer and pass it to record(), which
 * checks the call, looks up the object's name and stores the entry.
 */
#include "tests/support/plugin/AraHostModelUpdates.h"

namespace qorm::test
{
AraHostModelUpdates::AraHostModelUpdates (AraHostLog& hostLog, std::function<juce::String (const void*)> names)
    : log (hostLog), nameOf (std::move (names))
{
}

std::vector<AraModelUpdate> AraHostModelUpdates::updates() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return list;
}

// A breach goes to the log but does not stop the recording, so the list also holds the
// notifications that broke a rule.
void AraHostModelUpdates::record (const char* what, const void* object, ARA::ARAContentUpdateFlags flags, float progress)
{
    if (! inside.load())
        log.violation (juce::String (what) + " notified outside notifyModelUpdates");
    // Looked up before the lock is taken, so the host's function never runs while this mutex is
    // held. An empty name means the object is unknown.
    const auto name = nameOf (object);
    if (name.isEmpty())
        log.violation (juce::String (what) + " notified for an object the host does not know");

    const std::lock_guard<std::mutex> lock (mutex);
    list.push_back ({ what, name, flags, progress });
}

void AraHostModelUpdates::notifyAudioSourceAnalysisProgress (ARA::ARAAudioSourceHostRef source, ARA::ARAAnalysisProgressState,
                                                             float value) noexcept
{
    // The progress state is not kept, only the value, and the flags stay 0.
    record ("analysis progress", juce::ARAHostModel::ConversionFunctions<const void*, ARA::ARAAudioSourceHostRef>::fromHostRef (source), 0, value);
}

void AraHostModelUpdates::notifyAudioSourceContentChanged (ARA::ARAAudioSourceHostRef source, const ARA::ARAContentTimeRange*,
                                                           ARA::ContentUpdateScopes scopeFlags) noexcept
{
    // The time range is dropped, so an entry tells what kind of content changed but not where.
    record ("source content", juce::ARAHostModel::ConversionFunctions<const void*, ARA::ARAAudioSourceHostRef>::fromHostRef (source), scopeFlags, 0.0f);
}

void AraHostModelUpdates::notifyAudioModificationContentChanged (ARA::ARAAudioModificationHostRef modification, const ARA::ARAContentTimeRange*,
                                                                 ARA::ContentUpdateScopes scopeFlags) noexcept
{
    record ("modification content",
            juce::ARAHostModel::ConversionFunctions<const void*, ARA::ARAAudioModificationHostRef>::fromHostRef (modification), scopeFlags, 0.0f);
}

void AraHostModelUpdates::notifyPlaybackRegionContentChanged (ARA::ARAPlaybackRegionHostRef region, const ARA::ARAContentTimeRange*,
                                                              ARA::ContentUpdateScopes scopeFlags) noexcept
{
    record ("region content", juce::ARAHostModel::ConversionFunctions<const void*, ARA::ARAPlaybackRegionHostRef>::fromHostRef (region), scopeFlags, 0.0f);
}
} // namespace qorm::test
