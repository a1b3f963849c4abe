/*
 * A pass-through effect with fixed answers for the host: one program, no MIDI, no tail and no
 * saved state. It holds no audio resources, so the prepare and release calls have nothing to set
 * up or free.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qorm
{
// Stand-in until the product's processor exists: passes audio straight through,
// so the VST3 bundle and getQORM build and run end to end.
class PassThroughProcessor final : public juce::AudioProcessor
{
public:
    PassThroughProcessor();

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "QORM"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    // One program rather than none, because some hosts do not cope with an empty program list.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Leaves the block empty, so a saved session carries nothing for setStateInformation to
    // restore.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PassThroughProcessor)
};
} // namespace qorm
