#include "tests/support/TempHome.h"

#include <cstdlib>

namespace qorm::test
{
namespace
{
juce::File processHome;

juce::File makeFreshFolder (const juce::String& prefix)
{
    auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile (prefix, {}, false);
    f.createDirectory();
    return f;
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
