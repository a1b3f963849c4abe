#pragma once

#include "timeline/LivePitchCorrector.h"

#include <memory>

namespace qorm
{
// The processor's names for the live corrector's steps. Only the make and destroy
// functions allocate or free; they run on the message thread in prepareToPlay.
void makeLivePitchCorrector (std::unique_ptr<LivePitchCorrector>& slot, double sampleRate);
void destroyLivePitchCorrector (std::unique_ptr<LivePitchCorrector>& slot);
void processLivePitchCorrection (LivePitchCorrector* corrector, float* samples, int count,
                                 LivePitchSettings& settings) noexcept;
void resetLivePitchCorrector (LivePitchCorrector* corrector) noexcept;
} // namespace qorm
