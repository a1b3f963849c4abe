#pragma once

#include "tests/support/TempHome.h"
#include "tests/support/gui/BareDisplay.h"
#include "tests/support/gui/BrowserChild.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace qorm::bench
{
// The main of the workspace view's benchmarks: the program doubles as its browser
// child, and runs with a home of its own on a bare display.
inline int runWorkspaceBenchmarks (int argc, char** argv)
{
    if (const auto child = test::runBrowserChildIfAsked (argc, argv); child >= 0)
        return child;

    test::usePrivateProcessHome();
    test::prepareBareDisplay();
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace qorm::bench
