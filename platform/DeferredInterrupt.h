#pragma once

namespace qorm::platform
{
// While it lives, an interrupt (Ctrl-C) for the program waits instead of breaking into
// this thread; it arrives when the scope ends. Threads started meanwhile never take
// one. JUCE's Linux web view reads its browser child's first reply without retrying
// a read an interrupt broke off, then waits for the child in a loop that never ends,
// so an interrupt while the editor's web views start would hang the program. Nothing
// to do where interrupts do not break into reads.
class DeferredInterrupt
{
public:
    DeferredInterrupt();
    ~DeferredInterrupt();

    DeferredInterrupt (const DeferredInterrupt&) = delete;
    DeferredInterrupt& operator= (const DeferredInterrupt&) = delete;

private:
    bool blocked = false;
};
} // namespace qorm::platform
