#include "account/EditorPreferences.h"

namespace qorm
{
EditorPreferences editorPreferencesFrom (const juce::var& preferences, bool runsAsAudioUnitV3)
{
    EditorPreferences result;

    const int sizeId = preferences.getProperty ("sizeID", 2);
    if (! runsAsAudioUnitV3 && sizeId >= 1 && sizeId <= 4)
        result.sizeId = sizeId;

    result.advancedMode = preferences.getProperty ("advancedMode", false);
    result.reduceVisualizerMotion = preferences.getProperty ("reduceVisualizerMotion", false);

    // A number here is not a decision the user made in the warning dialog.
    const auto skip = preferences.getProperty ("skipStandaloneOverdubWarning", {});
    result.skipStandaloneOverdubWarning = skip.isBool() && (bool) skip;

    return result;
}
} // namespace qorm
