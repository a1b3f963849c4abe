/*
 * Passes the processor's create, destroy, process and reset steps on to a corrector kept in a slot
 * the caller owns; the last two also accept an empty slot.
 */
#include "processor/LivePitchCorrection.h"

namespace qorm
{
void makeLivePitchCorrector (std::unique_ptr<LivePitchCorrector>& slot, double rate)
{
    slot = LivePitchCorrector::create (rate);
}

void destroyLivePitchCorrector (std::unique_ptr<LivePitchCorrector>& slot) { slot.reset(); }

void processLivePitchCorrection (LivePitchCorrector* corrector, float* samples, int count,
                                 LivePitchSettings& settings) noexcept
{
    // With no corrector the samples stay exactly as they came in.
    if (corrector != nullptr && samples != nullptr && count > 0)
        corrector->process (samples, count, settings);
}

void resetLivePitchCorrector (LivePitchCorrector* corrector) noexcept
{
    if (corrector != nullptr)
        corrector->reset();
}
} // namespace qorm
