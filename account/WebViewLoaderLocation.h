#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Where the web views' loader library lies, in the install only: beside the program
// in the standalone build, in the Resources folder of the plug-in's bundle (the
// parent of the library's folder) otherwise. Nothing when it is not there, or for
// any name but "WebView2Loader.dll": native code is never loaded from a folder
// the user can write to, such as the per-user folder.
juce::File findWebView2Loader (const juce::String& libraryName, bool runsAsStandalone);

// The same lookup for a given module file (the program or the plug-in library).
juce::File findWebView2LoaderFor (const juce::File& moduleFile, const juce::String& libraryName, bool runsAsStandalone);
} // namespace qorm
