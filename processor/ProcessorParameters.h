#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qorm
{
// "blend": 0 plays the unprocessed clip, 1 the processed result; shown in percent.
std::unique_ptr<juce::AudioParameterFloat> workspaceBlendParameter();

// "timing": loose (0) to tight (50); changes the upload render, not the live audio.
std::unique_ptr<juce::AudioParameterFloat> makeTimingParameter (juce::NormalisableRange<float> range, int defaultValue);

// "transpose": whole semitones applied by the service.
std::unique_ptr<juce::AudioParameterInt> makeTransposeParameter();

// Hosts list parameters in layout order, so the order is part of the plug-in's face.
void addProcessorParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                             std::unique_ptr<juce::AudioParameterFloat> timing,
                             std::unique_ptr<juce::AudioParameterInt> transpose,
                             std::unique_ptr<juce::AudioParameterFloat> blend);
} // namespace qorm
