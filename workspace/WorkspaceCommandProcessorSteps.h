#pragma once

namespace qorm
{
class AudioPluginAudioProcessor;

namespace commandSteps
{
// Re-synchronises the processor's ARA clip binding; false while it is not settled.
bool refreshAraClipBinding (AudioPluginAudioProcessor& processor);
// Cancels the cloud job of the selected clip; true when one was cancelled.
bool cancelClipProcessing (AudioPluginAudioProcessor& processor);
} // namespace commandSteps
} // namespace qorm
