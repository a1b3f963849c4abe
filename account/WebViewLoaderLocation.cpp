/*
 * Derives from the running module's own path the single install path where the loader may lie, and
 * returns it only if a file exists there.
 */
#include "account/WebViewLoaderLocation.h"

#include "platform/ModuleFile.h"

namespace qorm
{
juce::File findWebView2Loader (const juce::String& libraryName, bool runsAsStandalone)
{
    return findWebView2LoaderFor (platform::moduleFileHoldingThisCode(), libraryName, runsAsStandalone);
}

juce::File findWebView2LoaderFor (const juce::File& moduleFile, const juce::String& libraryName, bool runsAsStandalone)
{
    if (libraryName != "WebView2Loader.dll" || moduleFile == juce::File())
        return {};

    const auto moduleFolder = moduleFile.getParentDirectory();
    // A plug-in library in Contents/x86_64-win looks in Contents/Resources; a standalone program
    // looks in its own folder.
    const auto candidate = runsAsStandalone
        ? moduleFolder.getChildFile (libraryName)
        : moduleFolder.getParentDirectory().getChildFile ("Resources").getChildFile (libraryName);

    return candidate.existsAsFile() ? candidate : juce::File();
}
} // namespace qorm
