#include "tests/support/TempHome.h"

#include <juce_events/juce_events.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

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
    return RUN_ALL_TESTS();
}
