#pragma once

namespace qorm
{
class AudioPluginAudioProcessor;

// What the session manager reads of the processor before it saves or replaces a
// session: a take being recorded, and a backing track still loading, leave no state
// worth writing.
bool isSessionTakeRecording (AudioPluginAudioProcessor& processor);
bool isSessionBackingTrackLoading (AudioPluginAudioProcessor& processor);
} // namespace qorm
