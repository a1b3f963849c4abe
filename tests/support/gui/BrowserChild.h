#pragma once

// The browser child does not run under ThreadSanitizer; tests that need it skip there.
#if defined(__SANITIZE_THREAD__)
 #define QORM_SKIP_WITHOUT_BROWSER() GTEST_SKIP() << "the browser child does not run under ThreadSanitizer"
#else
 #define QORM_SKIP_WITHOUT_BROWSER() (void) 0
#endif

namespace qorm::test
{
// JUCE starts the browser child of a standalone program by running the program
// again with "--juce-gtkwebkitfork-child" (a plug-in loads its helper instead,
// which cannot load a test executable). While this scope lives, browser components
// made in this test process take the standalone road; the test main answers the
// child's command line.
class ScopedStandaloneBrowserChild
{
public:
    ScopedStandaloneBrowserChild();
    ~ScopedStandaloneBrowserChild();

    ScopedStandaloneBrowserChild (const ScopedStandaloneBrowserChild&) = delete;
    ScopedStandaloneBrowserChild& operator= (const ScopedStandaloneBrowserChild&) = delete;
};

// Runs the browser child when the command line asks for it; otherwise returns -1.
int runBrowserChildIfAsked (int argc, char** argv);
} // namespace qorm::test
