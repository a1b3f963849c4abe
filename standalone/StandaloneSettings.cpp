#include "standalone/StandaloneSettings.h"

#include "platform/AppFolders.h"

namespace qorm
{
juce::File standaloneSettingsFile()
{
    return platform::userDataFolder().getChildFile ("getQORM.settings");
}

std::unique_ptr<juce::PropertiesFile> openStandaloneSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "getQORM";
    options.filenameSuffix = ".settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Short, so a device choice survives a crash soon after it was made.
    options.millisecondsBeforeSaving = 500;

    const auto file = standaloneSettingsFile();
    platform::createFolder (file.getParentDirectory());
    return std::make_unique<juce::PropertiesFile> (file, options);
}
} // namespace qorm
