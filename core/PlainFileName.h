#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The one guard of every file name that carries text from outside (the page, a saved
// state or session, an archive, the service): an id, key, name or extension becomes
// part of a file name only through childFileInside.

// One plain file name: not empty, at most 255 bytes of UTF-8, no "/" or "\", no control
// character, not "." or "..". On Windows also no ":" (a drive or a stream) and no dot
// or space at its end, which the system would drop.
bool isPlainFileName (const juce::String& name);

// The file of that name directly inside the folder (an absolute path). An invalid
// juce::File when the name is no plain file name or, once the path is resolved, the
// file lies anywhere but directly inside the folder.
juce::File childFileInside (const juce::File& folder, const juce::String& name);
} // namespace qorm
