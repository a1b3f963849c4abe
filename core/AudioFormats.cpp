#include "core/AudioFormats.h"

#include "core/OpusAudioFormat.h"

namespace qorm
{
void registerAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats();
    manager.registerFormat (new OpusAudioFormat(), false);
}
} // namespace qorm
