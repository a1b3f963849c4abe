#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qorm::platform
{
// A lock named across processes and inside one: two plug-in instances in one host
// exclude each other just as two programs do. (JUCE's Linux InterProcessLock is an
// fcntl lock, which a second holder in the same process passes straight through.)
// Entering the same object again while it is held only counts.
class NamedLock
{
public:
    explicit NamedLock (const juce::String& name);
    ~NamedLock();

    // timeoutMs: 0 tries once, negative waits for ever. True when held.
    bool enter (int timeoutMs = -1);
    void exit();
    bool isHeld() const noexcept { return depth > 0; }   // test seam

    const juce::String& getName() const noexcept { return name; }   // test seam

    // The file the lock is taken on; derived from the name, never from outside input.
    static juce::File lockFileFor (const juce::String& name);

    class Scoped
    {
    public:
        Scoped (NamedLock& l, int timeoutMs) : lock (l), held (l.enter (timeoutMs)) {}
        ~Scoped() { if (held) lock.exit(); }
        bool isHeld() const noexcept { return held; }

    private:
        NamedLock& lock;
        const bool held;
        JUCE_DECLARE_NON_COPYABLE (Scoped)
    };

    struct Slot; // shared by every NamedLock of one name in this process

private:
    juce::String name;
    std::shared_ptr<Slot> slot;
    int fd = -1;
    int depth = 0;

    JUCE_DECLARE_NON_COPYABLE (NamedLock)
};
} // namespace qorm::platform
