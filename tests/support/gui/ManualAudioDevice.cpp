/*
 * Lets a test drive JUCE's audio callback by hand, with no hardware or audio thread.
 * ManualAudioSetup registers a type whose createDevice makes a ManualAudioDevice, and the manager
 * opens and starts it. From then on each process call hands one block to the callback that start
 * stored, using the channel masks that open trimmed.
 */
#include "tests/support/gui/ManualAudioDevice.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
constexpr const char* manualTypeName = "Manual test device";

class ManualDeviceType final : public juce::AudioIODeviceType
{
public:
    ManualDeviceType (double sampleRate, int inputs) : juce::AudioIODeviceType (manualTypeName), rate (sampleRate), inputCount (inputs) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Manual" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        return new ManualAudioDevice (rate, inputCount);
    }

private:
    const double rate;
    const int inputCount;
};
} // namespace

ManualAudioDevice::ManualAudioDevice (double sampleRate, int inputs)
    : juce::AudioIODevice ("Manual", manualTypeName), rate (sampleRate), inputCount (inputs)
{
}

ManualAudioDevice::~ManualAudioDevice()
{
    // A callback still attached gets its audioDeviceStopped before the device goes.
    close();
}

juce::StringArray ManualAudioDevice::getInputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < inputCount; ++i)
        names.add ("In " + juce::String (i + 1));
    return names;
}

juce::String ManualAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int)
{
    activeInputs = inputChannels;
    // Drops requested channels the device lacks: with inputCount 1 and bits 0 and 1 set, one bit
    // is cleared from bit 1. An empty mask has highest bit -1, which max turns into a length of 0.
    activeInputs.setRange (inputCount, std::max (0, activeInputs.getHighestBit() + 1 - inputCount), false);
    activeOutputs = outputChannels;
    // The output buffer has one channel, so no bit above 0 may stay set.
    activeOutputs.setRange (1, std::max (0, activeOutputs.getHighestBit()), false);
    opened = true;
    return {};
}

void ManualAudioDevice::close()
{
    stop();
    opened = false;
}

void ManualAudioDevice::start (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr)
        return;
    // The callback prepares itself before it is stored and can receive blocks.
    callback->audioDeviceAboutToStart (this);
    running = callback;
}

void ManualAudioDevice::stop()
{
    // Clearing running first means a second stop, as from close, notifies nobody.
    if (auto* callback = std::exchange (running, nullptr))
        callback->audioDeviceStopped();
}

void ManualAudioDevice::restart()
{
    // stop clears running, so the callback is kept here; on a stopped device it is null and start
    // returns at once.
    auto* callback = running;
    stop();
    start (callback);
}

void ManualAudioDevice::process (const float* const* inputs, int numSamples)
{
    jassert (numSamples <= blockSize);
    if (running == nullptr)
        return;
    running->audioDeviceIOCallbackWithContext (inputs, activeInputs.countNumberOfSetBits(), output.getArrayOfWritePointers(),
                                               activeOutputs.countNumberOfSetBits(), numSamples, {});
}

ManualAudioSetup::ManualAudioSetup (double sampleRate, int inputs)
{
    // Added before initialise, because the manager creates the platform's own device types only
    // while its list is empty.
    manager.addAudioDeviceType (std::make_unique<ManualDeviceType> (sampleRate, inputs));
    const auto error = manager.initialise (inputs, 1, nullptr, false);
    EXPECT_TRUE (error.isEmpty()) << error;
}

ManualAudioDevice& ManualAudioSetup::device()
{
    return *dynamic_cast<ManualAudioDevice*> (manager.getCurrentAudioDevice());
}
} // namespace qorm::test
