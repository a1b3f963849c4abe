#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qorm
{
// Hands the newest state from one writer thread to one real-time reader without
// locks, waits or frees on the reader's side. Three slots: the writer fills its own,
// publishes it by exchanging the shared word, and gets back a slot the reader no
// longer holds, which it resets on its own thread (so shared buffers are released
// there, never on the audio thread). The word's low two bits hold a slot index;
// bit 2 marks a published slot the reader has not taken yet.
template <typename Slot>
class TripleSlotHandoff
{
public:
    TripleSlotHandoff() = default;

    // Writer side (one thread at a time, usually the message thread).
    Slot& writeSlot() noexcept { return slots[(std::size_t) writeIndex]; }
    void publish()
    {
        const auto old = word.exchange (writeIndex | freshBit, std::memory_order_acq_rel);
        writeIndex = old & indexMask;
        slots[(std::size_t) writeIndex] = Slot {};
    }

    // Reader side (the audio thread). Takes the newest published slot when there is
    // one and returns the slot now held; it stays valid until the next acquire.
    const Slot& acquire() noexcept
    {
        if ((word.load (std::memory_order_acquire) & freshBit) != 0)
            readIndex = word.exchange (readIndex, std::memory_order_acq_rel) & indexMask;
        return slots[(std::size_t) readIndex];
    }
    const Slot& current() const noexcept { return slots[(std::size_t) readIndex]; }
    bool hasFreshSlot() const noexcept { return (word.load (std::memory_order_acquire) & freshBit) != 0; }

private:
    static constexpr int32_t indexMask = 3;
    static constexpr int32_t freshBit = 4;

    std::array<Slot, 3> slots {};
    int32_t writeIndex = 0;
    int32_t readIndex = 1;
    std::atomic<int32_t> word { 2 };
};
} // namespace qorm
