#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace qorm
{
// getQORM's settings file, "getQORM.settings" in the per-user folder: the window
// position and the audio device (the holder's "audioSetup"); the session archive
// adds the current and recent sessions.
juce::File standaloneSettingsFile();
std::unique_ptr<juce::PropertiesFile> openStandaloneSettings();
} // namespace qorm
