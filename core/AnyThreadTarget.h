#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace qorm
{
// An object the message thread points at and any thread may reach, the audio thread
// included, without a lock, a wait or an allocation. The message thread may point it
// elsewhere at any time: what it pointed at before is kept until no thread can still
// be using it, and let go on the message thread.
template <typename T>
class AnyThreadTarget
{
public:
    AnyThreadTarget() = default;
    AnyThreadTarget (const AnyThreadTarget&) = delete;
    AnyThreadTarget& operator= (const AnyThreadTarget&) = delete;

    // Message thread: from now on users reach `next` (none for null).
    void reset (std::shared_ptr<T> next)
    {
        if (next == held)
            return;
        current.store (next.get());
        if (held != nullptr)
            retired.push_back (std::move (held));
        held = std::move (next);
        releaseRetired();
    }

    // Message thread: lets go of what no user can hold any more.
    void releaseRetired()
    {
        // A user counted now may hold any earlier target; one that comes later finds
        // the current one only.
        if (users.load() == 0)
            retired.clear();
    }

    bool pointsAt (const T* target) const noexcept { return held.get() == target; }

    // Any thread: calls use (T&) with the current target, if there is one.
    template <typename Use>
    void use (Use&& useTarget) noexcept
    {
        users.fetch_add (1);
        if (auto* target = current.load())
            useTarget (*target);
        users.fetch_sub (1);
    }

private:
    std::atomic<T*> current { nullptr };
    std::atomic<int> users { 0 };
    std::shared_ptr<T> held;
    std::vector<std::shared_ptr<T>> retired;
};
} // namespace qorm
