#include "account/EditorPreferences.h"

namespace qorm
{
EditorPreferences editorPreferencesFrom (const juce::var& preferences)
{
    EditorPreferences result;
    result.advancedMode = preferences.getProperty ("advancedMode", false);
    result.reduceVisualizerMotion = preferences.getProperty ("reduceVisualizerMotion", false);

    // A number here is not a decision the user made in the warning dialog.
    const auto skip = preferences.getProperty ("skipStandaloneOverdubWarning", {});
    result.skipStandaloneOverdubWarning = skip.isBool() && (bool) skip;

    return result;
}
} // namespace qorm
