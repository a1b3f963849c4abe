#pragma once

#include <juce_core/juce_core.h>

namespace qorm::updates
{
// Only an installed host registers with the updater, and the updater is only ever
// started from the install itself: the running module must lie in one of the
// standard install folders, and the updater program beside it.
struct InstallLayout
{
    juce::Array<juce::File> pluginFolders;    // that hold "QORM.vst3" bundles
    juce::Array<juce::File> programFolders;   // that hold the standalone program
};

// ~/.vst3, /usr/lib/vst3 and /usr/local/lib/vst3 for the plug-in; /opt/qorm for getQORM.
InstallLayout standardInstallLayout();

// "QormUpdater" ("QormUpdater.exe" where programs carry the extension).
juce::String updaterProgramName();

struct InstalledHost
{
    juce::String format;   // "VST3" or "Standalone"; empty outside the install folders
    juce::File updater;    // where this install's updater lies when it has one
};

// The install the module (the plug-in library inside its bundle, or the standalone
// program) belongs to, judged on real paths.
InstalledHost findInstalledHost (const juce::File& module, const InstallLayout& layout);
} // namespace qorm::updates
