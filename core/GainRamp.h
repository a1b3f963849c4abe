#pragma once

#include <atomic>
#include <cstdint>

namespace qorm
{
// Linear gain ramp stepped once per sample on the audio thread; the last step lands
// exactly on the target. The snap flag lets the message thread ask for an immediate
// jump to the target at the start of the next block.
class GainRamp
{
public:
    void setLength (int steps) noexcept { length = steps > 0 ? steps : 0; }
    int getLength() const noexcept { return length; }   // test seam

    // current = target = value, no steps left.
    void reset (float value) noexcept
    {
        current = target = value;
        remaining = 0;
        step = 0.0f;
    }

    // Re-setting the same target leaves a running ramp alone, so callers may set it
    // every block.
    void setTarget (float newTarget) noexcept
    {
        if (newTarget == target)
            return;
        target = newTarget;
        if (length == 0)
        {
            reset (newTarget);
            return;
        }
        step = (target - current) / (float) length;
        remaining = length;
    }

    float next() noexcept
    {
        if (remaining > 0)
            current = --remaining == 0 ? target : current + step;
        return current;
    }

    void advance (int64_t steps) noexcept
    {
        if (steps <= 0)
            return;
        if (steps < remaining)
        {
            current += (float) steps * step;
            remaining -= (int) steps;
        }
        else
        {
            current = target;
            remaining = 0;
        }
    }

    // Audio thread: honours a pending snap request (clearing it) by jumping to value.
    bool applySnap (std::atomic<uint8_t>& snapFlag, float value) noexcept
    {
        if (snapFlag.exchange (0) == 0)
            return false;
        reset (value);
        return true;
    }

    float getCurrent() const noexcept { return current; }
    float getTarget() const noexcept { return target; }
    int getRemaining() const noexcept { return remaining; }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int remaining = 0, length = 0;
};
} // namespace qorm
