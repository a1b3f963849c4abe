#pragma once

#include "timeline/LivePitchCorrector.h"

#include <memory>

namespace qorm
{
// Glue between the live chain and its pitch corrector. Only the make and destroy
// functions allocate or free; they run on the message thread in prepareToPlay.
void makeLivePitchCorrector (std::unique_ptr<LivePitchCorrector>& slot, double sampleRate);
void destroyLivePitchCorrector (std::unique_ptr<LivePitchCorrector>& slot);
void processLivePitchCorrection (LivePitchCorrector* corrector, float* samples, int count, float strength, int key,
                                 int scale) noexcept;
void resetLivePitchCorrector (LivePitchCorrector* corrector) noexcept;
} // namespace qorm
