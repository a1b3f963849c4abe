#pragma once

#include "ara/AraPreparedAudio.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qorm
{
// One audio source's prepared audio as the playback renderer's plans hold it, with
// the host's reader underneath, so the renderer can tell when the host withdrew the
// source or changed its samples.
class PreparedAraReader : public AraPreparedAudio
{
public:
    // araReader is the plain ARA reader, inside `reader` or `reader` itself. Returns
    // when loading has finished.
    PreparedAraReader (std::unique_ptr<juce::AudioFormatReader> reader, juce::ARAAudioSourceReader* araReader,
                       std::vector<Range> ranges, juce::TimeSliceThread* thread);

    // The host's source is still there with the same samples, and loading succeeded.
    // Model thread or under the document lock.
    bool isValid() const noexcept { return araReader != nullptr && araReader->isValid() && isLoaded(); }

private:
    juce::ARAAudioSourceReader* araReader = nullptr;
};
} // namespace qorm
