/*
 * Chains the permission request, a hop to the message thread and the device check into one answer
 * for the caller. The reference variant wraps the plain request and adds the device manager to
 * that answer. Both keep the processor by weak reference, since it may be deleted while the user
 * decides.
 */
#include "standalone/StandaloneInput.h"

#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneHolder.h"

namespace qorm
{
namespace
{
juce::Result checkStandaloneInput (const AudioPluginAudioProcessor& processor)
{
    auto* holder = standaloneHolderOf (processor);
    auto* device = holder != nullptr ? holder->deviceManager.getCurrentAudioDevice() : nullptr;
    // An open device may have no active input, as with output only, and that also counts as no
    // microphone.
    if (device == nullptr || ! device->isOpen() || device->getActiveInputChannels().isZero())
        return juce::Result::fail (noMicrophoneMessage);
    return juce::Result::ok();
}
} // namespace

void requestStandaloneInput (AudioPluginAudioProcessor& processor, std::function<void (juce::Result)> completion,
                             std::function<bool()> predicate)
{
    juce::WeakReference<AudioPluginAudioProcessor> target (&processor);
    // Desktop Linux and Windows grant at once; where the system asks the user, the
    // answer may come later and on another thread.
    juce::RuntimePermissions::request (juce::RuntimePermissions::recordAudio,
                                       [target, completion = std::move (completion), predicate = std::move (predicate)] (bool granted)
    {
        // Posted even when permission is granted at once, so the completion never runs inside the
        // caller's own request.
        juce::MessageManager::callAsync ([target, completion, predicate, granted]
        {
            auto* p = target.get();
            // The processor is tested first, so the predicate is not asked on behalf of one that
            // is gone.
            if (p == nullptr || (predicate != nullptr && ! predicate()))
                return;
            if (completion != nullptr)
                completion (granted ? checkStandaloneInput (*p) : juce::Result::fail (microphoneRefusedMessage));
        });
    });
}

void requestStandaloneReferenceInput (AudioPluginAudioProcessor& processor, std::function<bool()> stillCurrent,
                                      std::function<void (juce::Result, juce::AudioDeviceManager*)> inputReady)
{
    juce::WeakReference<AudioPluginAudioProcessor> target (&processor);
    requestStandaloneInput (processor, [target, inputReady = std::move (inputReady)] (juce::Result result)
    {
        // Looked up again at answer time, so no holder pointer is kept across the wait.
        auto* holder = target != nullptr ? standaloneHolderOf (*target) : nullptr;
        if (inputReady != nullptr)
            inputReady (result, result.wasOk() && holder != nullptr ? &holder->deviceManager : nullptr);
    }, std::move (stillCurrent));
}
} // namespace qorm
