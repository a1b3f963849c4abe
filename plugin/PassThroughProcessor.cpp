/*
 * Leaves audio unchanged: input and output share one buffer, so samples that are not touched are
 * already the output.
 */
#include "plugin/PassThroughProcessor.h"

namespace qorm
{
PassThroughProcessor::PassThroughProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

bool PassThroughProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    // Mono or stereo, with the input equal to the output, so no channel needs mixing.
    return (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo())
        && layouts.getMainInputChannelSet() == out;
}

void PassThroughProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    // Output channels beyond the inputs may hold garbage and are silenced; with equal counts the
    // loop does nothing.
    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

juce::AudioProcessorEditor* PassThroughProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new juce::GenericAudioProcessorEditor (*this);
}
} // namespace qorm

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qorm::PassThroughProcessor();
}
