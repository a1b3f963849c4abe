#include "tests/support/gui/BrowserChild.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

#if defined (__SANITIZE_ADDRESS__)
 #include <sanitizer/lsan_interface.h>
#endif

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace qorm::test
{
namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

// JUCE 8.0.12 stops a child that is slow to quit with SIGTERM, then waits in a loop
// until the child has exited normally: one ended by the signal never has, so the test
// process hangs and keeps signalling whatever process takes the child's pid next. The
// child ends with a normal exit instead.
void exitOnTerminate (int) { ::_exit (0); }
} // namespace

ScopedStandaloneBrowserChild::ScopedStandaloneBrowserChild()
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
}

ScopedStandaloneBrowserChild::~ScopedStandaloneBrowserChild()
{
    juce::JUCEApplicationBase::createInstance = nullptr;
}

int runBrowserChildIfAsked (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
    {
       #if defined (__SANITIZE_ADDRESS__)
        __lsan_disable();   // GTK and WebKit keep their allocations until the child exits
       #endif
        struct sigaction terminate {};
        terminate.sa_handler = exitOnTerminate;
        ::sigaction (SIGTERM, &terminate, nullptr);
        return juce_gtkWebkitMain (argc, argv);
    }
    return -1;
}
} // namespace qorm::test
