#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The display choices a new editor takes from the preferences object
// (readPreferences()). Missing keys, and a void object, give the defaults. The
// window size ("sizeID") is the editor shell's to read (sizeIdFromPreference).
struct EditorPreferences
{
    bool advancedMode = false;
    bool skipStandaloneOverdubWarning = false;
    bool reduceVisualizerMotion = false;
};

// Values read as JUCE converts them (a non-zero number is true), except that only
// the boolean true skips the overdub warning.
EditorPreferences editorPreferencesFrom (const juce::var& preferences);
} // namespace qorm
