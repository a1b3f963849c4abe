#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
class AudioPluginAudioProcessor;

// Where getQORM hands over to its session manager: the session named on the command
// line once the window is up, and every quit request, which the manager may hold
// back while it asks to save changes.
void openStartupSession (AudioPluginAudioProcessor& processor, const juce::String& commandLine);
void requestSessionQuit (AudioPluginAudioProcessor& processor, std::function<void()> quit);
} // namespace qorm
