#include "tests/support/TempHome.h"

#include <juce_events/juce_events.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

// Every test process gets a private HOME before anything reads it, and a message
// thread (this one) for code that posts results back.
int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    qorm::test::usePrivateProcessHome();
    ::testing::InitGoogleMock (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
