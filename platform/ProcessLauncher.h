#pragma once

#include <juce_core/juce_core.h>

namespace qorm::platform
{
// Starts the program (an absolute path, run as it is, never through a shell) with the
// arguments and does not wait for it. Its standard streams go to /dev/null and it
// inherits none of our other descriptors. True when it started.
// Finished children are reaped by later launches.
bool launchDetachedProcess (const juce::File& program, const juce::StringArray& arguments);
} // namespace qorm::platform
