#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qorm
{
// Hands the newest plan from one writer thread to one real-time reader without
// locks, waits or frees on the reader's side. Three slots: the writer fills its own,
// publishes it by exchanging the shared word, and gets back a slot the reader no
// longer holds (or an older plan the reader never took), which it empties on its own
// thread, so shared buffers are released there and never on the audio thread.
//
// The word's low two bits hold the parked slot's index; bit 2 marks a published slot
// the reader has not taken yet. The write index, the read index and the parked index
// are always 0, 1 and 2 in some order.
//
// A default-constructed Slot is the user's empty value: give its members the values
// an empty slot must read as.
template <typename Slot>
class TripleSlotHandoff
{
public:
    TripleSlotHandoff() = default;

    //==========================================================================
    // Writer side: one thread at a time.

    // The slot to fill before the next publish; nothing else touches it meanwhile.
    Slot& writeSlot() noexcept { return slots[(std::size_t) writeIndex]; }

    // Makes the filled slot the newest plan and empties the slot handed back.
    void publish()
    {
        const auto old = handoffWord.exchange (writeIndex | freshBit);
        writeIndex = old & indexMask;
        slots[(std::size_t) writeIndex] = Slot {};
    }

    // Empties every slot and restores the starting indices. Only while no reader can run.
    void resetAll()
    {
        for (auto& slot : slots)
            slot = Slot {};
        writeIndex = 0;
        readIndex = 1;
        handoffWord.store (2);
    }

    //==========================================================================
    // Reader side: one thread (several reading functions may share it).

    // Takes the newest published slot when there is one and returns the slot now held;
    // it stays valid until the next acquireLatest. One load, and one exchange only when
    // a new plan is waiting.
    const Slot& acquireLatest() noexcept
    {
        if ((handoffWord.load() & freshBit) != 0)
            readIndex = handoffWord.exchange (readIndex) & indexMask;
        return slots[(std::size_t) readIndex];
    }

    // The slot the reader holds, without looking for a newer one (reader thread only).
    const Slot& current() const noexcept { return slots[(std::size_t) readIndex]; }

    bool hasFreshSlot() const noexcept { return (handoffWord.load() & freshBit) != 0; }

    //==========================================================================
    // Where the three slots are; only meaningful while neither side runs.
    struct Indices
    {
        uint32_t write, read, parked;
        bool fresh;
    };
    Indices indices() const noexcept
    {
        const auto word = handoffWord.load();
        return { writeIndex, readIndex, word & indexMask, (word & freshBit) != 0 };
    }

private:
    static constexpr uint32_t indexMask = 3;
    static constexpr uint32_t freshBit = 4;

    std::array<Slot, 3> slots {};
    uint32_t writeIndex = 0;
    uint32_t readIndex = 1;
    std::atomic<uint32_t> handoffWord { 2 };

    static_assert (std::atomic<uint32_t>::is_always_lock_free);
};
} // namespace qorm
