/*
 * Decides from the real location of the running module whether it belongs to an install, and of
 * which kind. standardInstallLayout() names the folders that count, and findInstalledHost()
 * resolves links on both sides before comparing. An empty format is the answer for everything
 * else.
 */
#include "updates/UpdateInstallation.h"

#include <filesystem>
#include <system_error>

namespace qorm::updates
{
namespace
{
// Gives an empty File when the path cannot be resolved, which callers must test for.
juce::File realFile (const juce::File& file)
{
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical (file.getFullPathName().toStdString(), error);
    if (error || path.empty() || ! path.is_absolute())
        return {};
    return juce::File (juce::String (path.string()));
}

// The folder passed in must already be resolved; the listed ones are resolved here.
bool isOneOf (const juce::File& folder, const juce::Array<juce::File>& folders)
{
    for (const auto& f : folders)
        if (f != juce::File() && realFile (f) == folder)
            return true;
    return false;
}
} // namespace

InstallLayout standardInstallLayout()
{
    InstallLayout layout;
    layout.pluginFolders.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"));
    layout.pluginFolders.add (juce::File ("/usr/lib/vst3"));
    layout.pluginFolders.add (juce::File ("/usr/local/lib/vst3"));
    layout.programFolders.add (juce::File ("/opt/qorm"));
    return layout;
}

juce::String updaterProgramName()
{
   #if JUCE_WINDOWS
    return "QormUpdater.exe";
   #else
    return "QormUpdater";
   #endif
}

InstalledHost findInstalledHost (const juce::File& module, const InstallLayout& layout)
{
    const auto real = module == juce::File() ? juce::File() : realFile (module);
    if (real == juce::File() || ! real.existsAsFile())
        return {};

    InstalledHost host;
    // <folder>/QORM.vst3/Contents/<architecture>/<library>
    const auto bundle = real.getParentDirectory().getParentDirectory().getParentDirectory();
    // For /usr/lib/vst3/QORM.vst3/Contents/x86_64-linux/QORM.so, three parents up is QORM.vst3,
    // and its parent /usr/lib/vst3 is in the list. The library's own name is not compared.
    if (bundle.getFileName() == "QORM.vst3" && real.getParentDirectory().getParentDirectory().getFileName() == "Contents"
        && isOneOf (bundle.getParentDirectory(), layout.pluginFolders))
        host.format = "VST3";
    else if (real.getFileNameWithoutExtension() == "getQORM" && isOneOf (real.getParentDirectory(), layout.programFolders))
        host.format = "Standalone";
    else
        return {};

    host.updater = real.getSiblingFile (updaterProgramName());
    return host;
}
} // namespace qorm::updates
