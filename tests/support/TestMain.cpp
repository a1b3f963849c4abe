#include "tests/support/TempHome.h"

#include <juce_events/juce_events.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#if defined(__SANITIZE_ADDRESS__)
 #include <dlfcn.h>
#endif

#if JUCE_MODULE_AVAILABLE_juce_gui_extra
 #include "tests/support/gui/BareDisplay.h"
 #include "tests/support/gui/BrowserChild.h"
#endif

#include "tests/support/SanitizerDefaults.h"

// Every test process gets a private HOME before anything reads it, and a message
// thread (this one) for code that posts results back.
int main (int argc, char** argv)
{
#if JUCE_MODULE_AVAILABLE_juce_gui_extra
    if (const auto childResult = qorm::test::runBrowserChildIfAsked (argc, argv); childResult >= 0)
        return childResult;
#endif
    std::signal (SIGPIPE, SIG_IGN);
#if JUCE_MODULE_AVAILABLE_juce_gui_extra
    qorm::test::prepareBareDisplay();
    qorm::test::ignoreWindowsGoneMeanwhile();
#endif
    qorm::test::usePrivateProcessHome();
    ::testing::InitGoogleMock (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // JUCE unloads GTK at shutdown, and cairo's pixman with it, whose initialiser's
    // table then looks leaked to the leak check: pixman stays loaded.
    dlopen ("libpixman-1.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
    return result;
}
