/*
 * Checks when usesBluetoothAudio reports that a device manager's current device runs over
 * Bluetooth. Fake JUCE devices with chosen names stand in for hardware, and a fake endpoint tree
 * with the same names tells which of them hang on Bluetooth. A test puts a fake device type into a
 * Rig, opens a device by name with a number of channels, then asks for the answer. The tree is
 * handed over as a callback that counts its calls, so a test can also see whether the endpoints
 * were consulted. One test opens a real ALSA device instead, declared in a temporary home folder.
 */
#include "tests/support/AudioTestDevices.h"
#include "tests/support/FakeAudioEndpoints.h"
#include "tests/support/TempHome.h"
#include "timeline/gui/BluetoothOutput.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Flow = platform::AudioEndpoints::Flow;

// A device that opens at once and never calls back.
class SilentDevice : public juce::AudioIODevice
{
public:
    // The base class takes a single device name, so the output name wins when both sides are
    // given; the two names are kept apart for the index lookup in SilentDeviceType.
    SilentDevice (const juce::String& output, const juce::String& input, const juce::String& type)
        : juce::AudioIODevice (output.isNotEmpty() ? output : input, type), outputName (output), inputName (input)
    {
    }

    // A side without a name has no channels, which makes "Headphones" with an empty input an
    // output-only device.
    juce::StringArray getOutputChannelNames() override { return outputName.isNotEmpty() ? juce::StringArray { "L", "R" } : juce::StringArray(); }
    juce::StringArray getInputChannelNames() override { return inputName.isNotEmpty() ? juce::StringArray { "In" } : juce::StringArray(); }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
    int getDefaultBufferSize() override { return 512; }
    // Keeps the requested channel sets just as they come, since they are what the active channel
    // getters report later. An empty string means success to JUCE.
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        activeInputs = inputs;
        activeOutputs = outputs;
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    // The callback is dropped, so no audio thread ever runs during these tests.
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    const juce::String outputName, inputName;

private:
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
};

class SilentDeviceType : public juce::AudioIODeviceType
{
public:
    SilentDeviceType (const juce::String& name, juce::StringArray outputs, juce::StringArray inputs)
        : juce::AudioIODeviceType (name), outputNames (std::move (outputs)), inputNames (std::move (inputs))
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? inputNames : outputNames; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // Compares by the name of the asked side, so one device can have different indexes as input
    // and as output. A device of another class gives -1.
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* d = dynamic_cast<SilentDevice*> (device);
        return d == nullptr ? -1 : (asInput ? inputNames.indexOf (d->inputName) : outputNames.indexOf (d->outputName));
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        // The caller owns the new device. It carries this type's name, which lets one class pose
        // as Windows Audio, ASIO or any other type.
        return new SilentDevice (output, input, getTypeName());
    }

private:
    juce::StringArray outputNames, inputNames;
};

// A USB microphone and two outputs, one of them Bluetooth headphones.
std::unique_ptr<platform::AudioEndpoints> studioTree()
{
    // The endpoint names equal the device names that Rig offers, so a device can be found here by
    // name. Of the three, just "Headphones" has a path under the Bluetooth enumerator BTHENUM.
    auto tree = std::make_unique<test::FakeAudioEndpoints>();
    tree->addEndpoint ("mic", "USB Microphone", Flow::capture, "USB\\VID_1\\1");
    tree->addEndpoint ("speakers", "Speakers", Flow::render, "HDAUDIO\\FUNC_01\\1");
    tree->addEndpoint ("phones", "Headphones", Flow::render, "BTHENUM\\{0000110b}\\1");
    return tree;
}

struct Rig
{
    explicit Rig (const juce::String& typeName)
    {
        // Adding a type while the manager has none keeps JUCE from creating the platform's own
        // types, so the machine's real devices stay out of the test. The manager owns the type.
        manager.addAudioDeviceType (std::make_unique<SilentDeviceType> (
            typeName, juce::StringArray { "Speakers", "Headphones" }, juce::StringArray { "USB Microphone" }));
        manager.setCurrentAudioDeviceType (typeName, true);
    }

    bool open (const juce::String& output, const juce::String& input, int outputs, int inputs)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = output;
        setup.inputDeviceName = input;
        // With the default flags on, JUCE would choose the channels itself and ignore the ranges
        // set below. A count of 0 leaves that side's set empty.
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.outputChannels.setRange (0, outputs, true);
        setup.inputChannels.setRange (0, inputs, true);
        // An empty error is not enough: JUCE also returns one when both names are empty and it has
        // closed the device.
        return manager.setAudioDeviceSetup (setup, true).isEmpty() && manager.getCurrentAudioDevice() != nullptr;
    }

    bool check()
    {
        return usesBluetoothAudio (manager, [this] {
            ++opened;
            return studioTree();
        });
    }

    juce::AudioDeviceManager manager;
    // How often check() had its endpoint callback run.
    int opened = 0;
};

TEST (BluetoothOutput, TheDeviceManagersCurrentDeviceIsCheckedOnItsActiveSides)
{
    // The last row names the Bluetooth headphones but turns their channels off, so a matching name
    // without an active channel must give false.
    const struct
    {
        const char* what;
        const char* output;
        const char* input;
        int outputs, inputs;
        bool bluetooth;
    } cases[] = {
        { "Bluetooth headphones for output only", "Headphones", "", 2, 0, true },
        { "a USB microphone with Bluetooth headphones", "Headphones", "USB Microphone", 2, 1, true },
        { "a USB microphone with wired speakers", "Speakers", "USB Microphone", 2, 1, false },
        { "Bluetooth headphones with every channel off", "Headphones", "USB Microphone", 0, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig ("Windows Audio");
        ASSERT_TRUE (rig.open (c.output, c.input, c.outputs, c.inputs));
        EXPECT_EQ (rig.check(), c.bluetooth);
    }
}

TEST (BluetoothOutput, OtherDeviceTypesAreNeverBluetoothAndLeaveTheEndpointsAlone)
{
    // The device name matches the Bluetooth endpoint, so the type name alone has to settle the
    // answer. A count of 0 shows that this happens before the endpoints are opened.
    for (const char* type : { "ASIO", "DirectSound", "JACK" })
    {
        SCOPED_TRACE (type);
        Rig rig (type);
        ASSERT_TRUE (rig.open ("Headphones", "", 2, 0));
        EXPECT_FALSE (rig.check());
        EXPECT_EQ (rig.opened, 0);
    }

    // No device at all.
    juce::AudioDeviceManager empty;
    EXPECT_FALSE (usesBluetoothAudio (empty));

    // The Windows types here: the system has no endpoints to find the device among.
    Rig windows ("Windows Audio (Low Latency Mode)");
    ASSERT_TRUE (windows.open ("Headphones", "", 2, 0));
    EXPECT_FALSE (usesBluetoothAudio (windows.manager));
}

TEST (BluetoothOutput, AnAlsaDeviceIsNotBluetooth)
{
    // The order matters: the device is declared in the temporary home's folder, and this has to be
    // done before the manager scans for devices.
    test::TempHome home;
    test::declareAlsaTestDevice (home.folder());
    juce::AudioDeviceManager manager;
    manager.getAvailableDeviceTypes();   // made and scanned on first use
    manager.setCurrentAudioDeviceType ("ALSA", true);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = test::alsaTestDeviceName;
    setup.inputDeviceName = {};
    setup.useDefaultOutputChannels = true;
    const auto error = manager.setAudioDeviceSetup (setup, true);
    ASSERT_TRUE (error.isEmpty()) << error;
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    int opened = 0;
    EXPECT_FALSE (usesBluetoothAudio (manager, [&opened] {
        ++opened;
        return studioTree();
    }));
    // The callback would have offered Bluetooth headphones, yet it must not be called for ALSA.
    EXPECT_EQ (opened, 0);
    EXPECT_FALSE (usesBluetoothAudio (manager));
    manager.closeAudioDevice();
}
} // namespace
} // namespace qorm
