#include "processor/LivePitchCorrection.h"

#include <cmath>

namespace qorm
{
void makeLivePitchCorrector (std::unique_ptr<LivePitchCorrector>& slot, double rate)
{
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0)
        rate = 48000.0;
    auto corrector = std::make_unique<LivePitchCorrector>();
    corrector->sampleRate = rate;
    corrector->analysisWindow.setSize (1, (int) std::ceil (rate * 0.12));
    corrector->analysisWindow.clear();
    corrector->analysisHop = (int) std::ceil (rate * 0.01);
    corrector->smoothing = 1.0 - std::exp (-1.0 / (rate * 0.01));
    corrector->rampIncrement = 1.0 / (rate * 0.005);
    corrector->reference = 240.0;
    corrector->lastIndex = -1;
    corrector->lastPeriodIndex = -1;
    slot = std::move (corrector);
}

void destroyLivePitchCorrector (std::unique_ptr<LivePitchCorrector>& slot) { slot.reset(); }

void processLivePitchCorrection (LivePitchCorrector* corrector, float* samples, int count, float strength, int key,
                                 int scale) noexcept
{
    if (corrector != nullptr && samples != nullptr && count > 0)
        corrector->process (samples, count, strength, key, scale);
}

void resetLivePitchCorrector (LivePitchCorrector* corrector) noexcept
{
    if (corrector != nullptr)
        corrector->reset();
}
} // namespace qorm
