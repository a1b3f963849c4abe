#include "tests/support/gui/BrowserChild.h"

#include "core/gui/WebViewProcesses.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstring>

#if defined (__SANITIZE_ADDRESS__)
 #include <sanitizer/lsan_interface.h>
#endif

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace qorm::test
{
namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }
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
        webBridge::exitOnTerminate();   // as every browser child of ours does
        return juce_gtkWebkitMain (argc, argv);
    }
    return -1;
}
} // namespace qorm::test
