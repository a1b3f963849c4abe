#pragma once

#include "standalone/SessionManager.h"
#include "standalone/StandaloneHolder.h"
#include "standalone/StandaloneWindow.h"

#include <memory>

namespace qorm
{
class AudioPluginAudioProcessor;

// getQORM's application: JUCE's holder (the audio device manager and the one
// processor), the window with the processor's editor and the session manager. The
// settings file keeps the window position, the device choice and the sessions across runs.
class StandaloneApp : public juce::JUCEApplication,
                      private juce::ChangeListener
{
public:
    StandaloneApp() = default;
    ~StandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    // Quitting goes through the session manager first.
    void systemRequestedQuit() override;

    juce::StandalonePluginHolder* getHolder() const noexcept { return holder.get(); }
    StandaloneWindow* getWindow() const noexcept { return window.get(); }
    AudioPluginAudioProcessor* getProcessor() const noexcept;
    SessionManager* getSessionManager() const noexcept { return sessions.get(); }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    static void quitOnceNothingIsModal();

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    std::unique_ptr<StandaloneWindow> window;
    std::unique_ptr<SessionManager> sessions;
};
} // namespace qorm
