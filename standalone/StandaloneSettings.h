#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace qorm
{
// getQORM's settings file, "getQORM.settings" in the per-user folder: the window
// position, the audio device (the holder's "audioSetup"), the current session and
// the recent sessions.
juce::File standaloneSettingsFile();
std::unique_ptr<juce::PropertiesFile> openStandaloneSettings();

// The session open at the last quit (none when it had no file).
juce::File currentSession (const juce::PropertiesFile& settings);
void setCurrentSession (juce::PropertiesFile& settings, const juce::File& session);
// Sessions opened or saved, newest first, at most maxRecentSessions.
static constexpr int maxRecentSessions = 10;
juce::Array<juce::File> recentSessions (const juce::PropertiesFile& settings);
void addRecentSession (juce::PropertiesFile& settings, const juce::File& session);
void removeRecentSession (juce::PropertiesFile& settings, const juce::File& session);
} // namespace qorm
