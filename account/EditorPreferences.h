#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// What a new editor takes from the preferences object (readPreferences()): the
// window size choice and three display choices. Missing keys, and a void object,
// give the defaults.
struct EditorPreferences
{
    int sizeId = 2;                             // 1..4: 85 %, 100 %, 120 %, 140 %
    bool advancedMode = false;
    bool skipStandaloneOverdubWarning = false;
    bool reduceVisualizerMotion = false;
};

// Values read as JUCE converts them (a non-zero number is true), except that only
// the boolean true skips the overdub warning. A size outside 1..4 gives 2, and so
// does any size when the editor runs as an AudioUnit v3 plug-in, which keeps none.
EditorPreferences editorPreferencesFrom (const juce::var& preferences, bool runsAsAudioUnitV3 = false);
} // namespace qorm
