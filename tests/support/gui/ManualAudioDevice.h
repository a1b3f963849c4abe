#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace qorm::test
{
// An audio device that the test runs by hand: each process call is one device block,
// given to the device manager's callback on the calling thread. One rate, one buffer
// size, as many inputs as asked for (none: a device without a microphone).
class ManualAudioDevice final : public juce::AudioIODevice
{
public:
    static constexpr int blockSize = 512;

    ManualAudioDevice (double sampleRate, int inputs);
    ~ManualAudioDevice() override;

    // One block of at most blockSize samples; the inputs hold one pointer per active input.
    void process (const float* const* inputs, int numSamples);

    // Restarts the device, as a settings change does.
    void restart();

    juce::StringArray getOutputChannelNames() override { return { "Out" }; }
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return running != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    const double rate;
    const int inputCount;
    bool opened = false;
    juce::BigInteger activeInputs, activeOutputs;
    juce::AudioIODeviceCallback* running = nullptr;
    juce::AudioBuffer<float> output { 1, blockSize };
};

// A device manager whose only device is a ManualAudioDevice, opened with its inputs.
struct ManualAudioSetup
{
    ManualAudioSetup (double sampleRate, int inputs = 1);
    ManualAudioDevice& device();

    juce::AudioDeviceManager manager;
};
} // namespace qorm::test
