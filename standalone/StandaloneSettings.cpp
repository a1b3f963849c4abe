/*
 * Opens getQORM's settings file and keeps session paths in it: the current one as plain text, the
 * recent ones as a list in XML. The session functions hold no state of their own, so the
 * PropertiesFile passed in is the one source. Each change to the list reads it, edits the copy and
 * stores it whole.
 */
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
    // The file is passed in explicitly, so the name and suffix in the options do not decide where
    // it is stored.
    return std::make_unique<juce::PropertiesFile> (file, options);
}

namespace
{
constexpr const char* currentSessionKey = "currentSession";
constexpr const char* recentSessionsKey = "recentSessions";

void storeRecentSessions (juce::PropertiesFile& settings, const juce::Array<juce::File>& sessions)
{
    juce::XmlElement list ("sessions");
    for (const auto& session : sessions)
        list.createNewChildElement ("session")->setAttribute ("path", session.getFullPathName());
    settings.setValue (recentSessionsKey, &list);
}
} // namespace

juce::File currentSession (const juce::PropertiesFile& settings)
{
    const auto path = settings.getValue (currentSessionKey);
    // A missing key reads as an empty string, which is not an absolute path, so it gives an empty
    // File just as a relative path does.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

void setCurrentSession (juce::PropertiesFile& settings, const juce::File& session)
{
    settings.setValue (currentSessionKey, session.getFullPathName());
}

juce::Array<juce::File> recentSessions (const juce::PropertiesFile& settings)
{
    juce::Array<juce::File> sessions;
    if (const auto list = settings.getXmlValue (recentSessionsKey))
        for (const auto* item : list->getChildWithTagNameIterator ("session"))
        {
            const auto path = item->getStringAttribute ("path");
            if (juce::File::isAbsolutePath (path) && sessions.size() < maxRecentSessions)
                sessions.addIfNotAlreadyThere (juce::File (path));
        }
    return sessions;
}

void addRecentSession (juce::PropertiesFile& settings, const juce::File& session)
{
    auto sessions = recentSessions (settings);
    // Removing first moves a known session to the front instead of listing it twice. With ten
    // stored, a new one makes eleven and the oldest drops off; jmin keeps resize from padding a
    // shorter list with empty Files.
    sessions.removeFirstMatchingValue (session);
    sessions.insert (0, session);
    sessions.resize (juce::jmin (sessions.size(), maxRecentSessions));
    storeRecentSessions (settings, sessions);
}

void removeRecentSession (juce::PropertiesFile& settings, const juce::File& session)
{
    auto sessions = recentSessions (settings);
    sessions.removeFirstMatchingValue (session);
    storeRecentSessions (settings, sessions);
}
} // namespace qorm
