/*
 * Builds the plug-in's three host parameters and moves them into the layout from which the
 * processor's parameter tree is made. The identifier strings tie saved state to the parameters, so
 * renaming one would cut old sessions off from its value.
 */
#include "processor/ProcessorParameters.h"

namespace qorm
{
std::unique_ptr<juce::AudioParameterFloat> workspaceBlendParameter()
{
    // The two conversions must stay inverses: 0.35 is shown as "35.0", and typing 35 gives 0.35
    // back.
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel ("%")
                          .withStringFromValueFunction ([] (float value, int) { return juce::String (value * 100.0f, 1); })
                          .withValueFromStringFunction ([] (const juce::String& text) { return text.getFloatValue() / 100.0f; });
    // The range is continuous (interval 0) and linear (skew 1), and starts fully processed.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "blend", 1 }, "Blend",
                                                        juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f),
                                                        1.0f, attributes);
}

std::unique_ptr<juce::AudioParameterFloat> makeTimingParameter (juce::NormalisableRange<float> range, int defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "timing", 0 }, "Timing", range,
                                                        (float) defaultValue);
}

std::unique_ptr<juce::AudioParameterInt> makeTransposeParameter()
{
    // Both ends are included, and the default of 0 means no shift.
    return std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "transpose", 0 }, "Transpose", -12, 12, 0);
}

void addProcessorParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                             std::unique_ptr<juce::AudioParameterFloat> timing,
                             std::unique_ptr<juce::AudioParameterInt> transpose,
                             std::unique_ptr<juce::AudioParameterFloat> blend)
{
    // The layout takes ownership and keeps the argument order: timing, transpose, blend.
    layout.add (std::move (timing), std::move (transpose), std::move (blend));
}
} // namespace qorm
