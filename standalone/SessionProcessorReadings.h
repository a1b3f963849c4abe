#pragma once

namespace qorm
{
class AudioPluginAudioProcessor;

// What the session manager reads of the processor before it reads its state: a take
// being recorded or finished, and a backing track still loading, leave no state worth
// writing, and reading the state would finish the take under the recorder.
bool isSessionTakeRecording (AudioPluginAudioProcessor& processor);
bool isSessionBackingTrackLoading (AudioPluginAudioProcessor& processor);
} // namespace qorm
