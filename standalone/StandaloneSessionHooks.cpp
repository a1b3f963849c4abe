#include "standalone/StandaloneSessionHooks.h"

namespace qorm
{
// Placeholder until the session archive issue: no session is opened.
void openStartupSession (AudioPluginAudioProcessor&, const juce::String&) {}

// Placeholder until the session archive issue: quitting just quits.
void requestSessionQuit (AudioPluginAudioProcessor&, std::function<void()> quit)
{
    quit();
}
} // namespace qorm
