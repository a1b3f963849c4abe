#pragma once

#include "core/BinaryXml.h"
#include "processor/AudioPluginAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

namespace qorm::test
{
// Wrappers record their format in a global before they build the processor; tests
// do the same to get each kind of instance.
class ScopedWrapperType
{
public:
    explicit ScopedWrapperType (juce::AudioProcessor::WrapperType type)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    }
    ~ScopedWrapperType() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
};

inline std::unique_ptr<AudioPluginAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType type, bool secondary = false)
{
    const ScopedWrapperType scope (type);
    return std::make_unique<AudioPluginAudioProcessor> (secondary);
}

// The processor's saved state as a tree (invalid when it cannot be read), and a tree
// restored into a processor the way a host hands the saved block back.
inline juce::ValueTree savedTree (AudioPluginAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = readBinaryXml (block);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

inline void restoreTree (AudioPluginAudioProcessor& p, const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A take, and its processed result when one is given, from files, restored the way a
// host hands a saved state back.
inline void restoreTakeFiles (AudioPluginAudioProcessor& p, const juce::File& take, const juce::File& result, double rate)
{
    auto tree = savedTree (p);
    tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
    if (result != juce::File())
    {
        // A result older than its take is not loaded.
        take.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
        tree.setProperty ("processedRecordingFilePath", result.getFullPathName(), nullptr);
    }
    tree.setProperty ("clipPositionSampleRate", rate, nullptr);
    restoreTree (p, tree);
}

// A host transport the test moves by hand.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};
        return info;
    }

    void play (int64_t samples, double rate, bool playing = true)
    {
        info.setIsPlaying (playing);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
    }

    PositionInfo info;
    bool present = true;
};

inline void fill (juce::AudioBuffer<float>& buffer, float value)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, buffer.getNumSamples());
}

// A host that prepared a processor and plays blocks of one input value to it.
struct PluginHost
{
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    FakePlayHead head;
    juce::MidiBuffer midi;
    double rate;

    PluginHost (juce::AudioProcessor::WrapperType type, double sampleRate, int block, bool secondary = false)
        : processor (makeProcessor (type, secondary)), rate (sampleRate)
    {
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, block);
    }

    CapturedClipTimeline& timeline() { return *processor->getCapturedClipTimeline(); }

    juce::AudioBuffer<float> block (int64_t at, float input, int length = 512, bool playing = true)
    {
        head.play (at, rate, playing);
        juce::AudioBuffer<float> buffer (2, length);
        fill (buffer, input);
        processor->processBlock (buffer, midi);
        return buffer;
    }

    void setBlend (float value) { processor->getParameterState().getParameter ("blend")->setValueNotifyingHost (value); }
};

// True when every sample is finite and none is denormal.
inline bool cleanSamples (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = buffer.getSample (c, i);
            if (! std::isfinite (v) || (v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL))
                return false;
        }
    return true;
}
} // namespace qorm::test
