#pragma once

#include <juce_core/juce_core.h>

namespace qorm::platform
{
// The file of the loaded module that holds our code: the program in the standalone
// build, the plug-in's shared library inside a host. Nothing when it cannot be told.
juce::File moduleFileHoldingThisCode();
} // namespace qorm::platform
