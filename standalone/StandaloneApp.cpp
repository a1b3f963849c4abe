#include "standalone/StandaloneApp.h"

#include "platform/DeferredInterrupt.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneSettings.h"

namespace qorm
{
namespace
{
// When no device is open (the saved one and the type's default are gone), opens the
// first output of the first device type that opens, for this run only: the saved
// choice stays and is tried again at the next start.
void openFirstAvailableDevice (juce::AudioDeviceManager& manager)
{
    const auto isOpen = [&manager]
    {
        auto* device = manager.getCurrentAudioDevice();
        return device != nullptr && device->isOpen();
    };
    if (isOpen())
        return;

    for (auto* type : manager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        const auto inputs = type->getDeviceNames (true);
        for (const auto& output : type->getDeviceNames (false))
        {
            manager.setCurrentAudioDeviceType (type->getTypeName(), false);   // tries the type's default
            if (isOpen())
                return;
            auto setup = manager.getAudioDeviceSetup();
            setup.outputDeviceName = output;
            setup.inputDeviceName = inputs.contains (output) ? output : inputs[type->getDefaultDeviceIndex (true)];
            setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
            if (manager.setAudioDeviceSetup (setup, false).isEmpty() && isOpen())
                return;
        }
    }
}
} // namespace

StandaloneApp::~StandaloneApp()
{
    shutdown();
}

const juce::String StandaloneApp::getApplicationName() { return "getQORM"; }
const juce::String StandaloneApp::getApplicationVersion() { return JucePlugin_VersionString; }

AudioPluginAudioProcessor* StandaloneApp::getProcessor() const noexcept
{
    return holder != nullptr ? dynamic_cast<AudioPluginAudioProcessor*> (holder->processor.get()) : nullptr;
}

void StandaloneApp::initialise (const juce::String& commandLine)
{
    const platform::DeferredInterrupt noInterruptWhileStarting;
    settings = openStandaloneSettings();
    // The holder opens the saved device, or the default one, as it is made.
    holder = std::make_unique<juce::StandalonePluginHolder> (settings.get(), false);
    // The holder mutes the input against feedback by default; the processor never
    // passes its raw input to the output, and recording needs it.
    holder->getMuteInputValue().setValue (false);
    openFirstAvailableDevice (holder->deviceManager);
    holder->deviceManager.addChangeListener (this);

    if (! juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        window = std::make_unique<StandaloneWindow> (*holder);
        window->setVisible (true);
    }

    if (auto* processor = getProcessor(); processor != nullptr && isPrimaryStandaloneProcessor (*processor))
    {
        sessions = std::make_unique<SessionManager> (*processor, *settings, SessionManager::makeWindowUi (window.get()));
        sessions->start (commandLine);
    }
}

void StandaloneApp::shutdown()
{
    if (holder != nullptr)
        holder->deviceManager.removeChangeListener (this);
    sessions.reset();
    window.reset();
    holder.reset();   // saves the device state as it goes
    if (settings != nullptr)
        settings->saveIfNeeded();
    settings.reset();
}

void StandaloneApp::systemRequestedQuit()
{
    if (sessions != nullptr)
        sessions->requestQuit (&StandaloneApp::quitOnceNothingIsModal);
    else
        quitOnceNothingIsModal();
}

void StandaloneApp::quitOnceNothingIsModal()
{
    // A modal prompt's callback must run before the window goes.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        juce::Timer::callAfterDelay (100, &StandaloneApp::quitOnceNothingIsModal);
    else
        quit();
}

void StandaloneApp::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (holder != nullptr)
        holder->saveAudioDeviceState();
}

} // namespace qorm
