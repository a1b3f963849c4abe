#include "tests/support/TempHome.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace qorm::test
{
namespace
{
juce::File processHome;

// Test processes run in parallel: the folder must be claimed atomically (mkdir fails
// on an existing one), or two processes could pick the same free name and share it.
juce::File makeFreshFolder (const juce::String& prefix)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto stem = prefix + "-" + juce::String ((int) ::getpid()) + "-";

    for (int attempt = 0;; ++attempt)
    {
        auto f = temp.getChildFile (stem + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        if (::mkdir (f.getFullPathName().toRawUTF8(), 0700) == 0 || attempt > 100)
            return f;
    }
}
} // namespace

void usePrivateProcessHome()
{
    processHome = makeFreshFolder ("qorm-test-home-" + juce::String (juce::Time::currentTimeMillis()));
    ::setenv ("HOME", processHome.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("QORM_API_BASE");
    ::unsetenv ("QORM_SITE_BASE");
    std::atexit ([] { processHome.deleteRecursively(); });
}

TempHome::TempHome()
    : home (makeFreshFolder ("qorm-home")),
      previous (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
{
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
}

TempHome::~TempHome()
{
    ::setenv ("HOME", previous.toRawUTF8(), 1);
    home.deleteRecursively();
}
} // namespace qorm::test
