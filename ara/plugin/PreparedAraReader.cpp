/*
 * Hands reader, ranges and thread to the base class, then keeps the bare ARA reader pointer for
 * isValid().
 */
#include "ara/plugin/PreparedAraReader.h"

namespace qorm
{
PreparedAraReader::PreparedAraReader (std::unique_ptr<juce::AudioFormatReader> reader, juce::ARAAudioSourceReader* ara,
                                      std::vector<Range> ranges, juce::TimeSliceThread* thread)
    : AraPreparedAudio (std::move (reader), std::move (ranges), thread)
{
    araReader = ara;
}
} // namespace qorm
