/*
 * Copies a JSON-like value while keeping only known member names and bounded content.
 * sanitiseSelection walks objects and arrays, and sanitiseMember sends the settings it knows by
 * name to their own normalisers and the rest back into the walk. The depth passed between the two
 * ends the recursion. The input is not changed.
 */
#include "core/WorkspaceDocumentSanitiser.h"

#include "core/ChoirSettings.h"
#include "core/CleanupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/ProcessingSelection.h"
#include "core/ReferenceVoice.h"

#include <cmath>
#include <set>

namespace qorm
{
namespace
{
// Levels 0 to 6 are kept, counting the outermost value as 0; a value at level 7 becomes void.
constexpr int maxDepth = 7;
constexpr int maxArrayElements = 100;
constexpr int maxTextLength = 2048; // code points

// The member names the page may keep in its presentation and the settings nested in
// it. Built once, on first use.
const std::set<juce::String>& allowedMemberNames()
{
    static const std::set<juce::String> names = []
    {
        // The literals join into one string that is split at spaces, so each line but the last
        // must end with a space. Without it, the last name of one line and the first of the next
        // would merge and neither would be accepted.
        const char* const words =
            "quality qualityQuote additional_credits_per_second rate_revision processingMode sourceCleanup "
            "denoise dereverb clone performance_version harmonyStack cleanup parts interval takes "
            "model_reference breath_reduction_db group mode count takes_per_singer singer_takes stereo_width "
            "stereo_arc octave_balance stereo_placement version order pan_layout_version doubling_price_version "
            "take_price_version take_pricing kind base_credits_per_second first_takes next_takes "
            "next_take_percent additional_take_percent take_percent timing_ms pitch_cents deess_db "
            "breath_detector groupSection choir preset performance timing_spread_ms pitch_spread_cents "
            "dynamics_db choirSection choirSingersVisited ensemble octaves width seed microphone menOctave "
            "womenOctave clipId view browsing discover personal previousSort query selectedTags sort "
            "libraryPage historyPage historySort historyScope notice panelOpen pendingVoice panelSession "
            "panelPosition utility utilityDraft origin drawerOpen drawerPage acknowledgedJobs accountOrigin "
            "resumeWizard resumeAccountWizard scroll wizard key step editing draft mic transpose "
            "clonePitchEdited clonePitchDefaultKey timing harmony enabled scale degree left top voice cps "
            "configured tour demo modelName time duration volume playing pausedInPlayer";

        juce::StringArray list;
        list.addTokens (words, " ", {});
        return std::set<juce::String> (list.begin(), list.end());
    }();

    return names;
}

// The normalisers receive the whole value without a depth, so the limit applies just to what goes
// back through sanitiseSelection.
juce::var sanitiseMember (const juce::Identifier& name, const juce::var& value, int depth)
{
    const auto& text = name.toString();

    if (text == "clone")
        return normaliseReferenceVoice (value);
    if (text == "harmonyStack")
        return normaliseHarmonyStackSettings (value);
    if (text == "sourceCleanup")
        return normaliseSourceCleanup (value);
    if (text == "cleanup")
        return normaliseCleanupSettings (value);
    // An object under this name is tried as choir settings first. If the normaliser gives no
    // object, the value is copied member by member instead, and a value that is not an object goes
    // straight to the general copy below.
    if (text == "choir" && value.getDynamicObject() != nullptr)
    {
        auto choir = normaliseChoirSettings (value);
        return choir.getDynamicObject() != nullptr ? choir : sanitiseSelection (value, depth + 1);
    }
    if (text == "modelReference")
        return normaliseModelReference (value);

    return sanitiseSelection (value, depth + 1);
}
} // namespace

juce::var sanitiseSelection (const juce::var& value, int depth)
{
    // Tested before anything is read, which also stops the walk on an object that contains itself.
    if (depth >= maxDepth)
        return {};

    if (auto* object = value.getDynamicObject())
    {
        // Names with a normaliser pass even if the word list lacks them; modelReference gets
        // through this way.
        static const std::set<juce::String> settingsNames { "clone", "harmonyStack", "sourceCleanup",
                                                             "cleanup", "choir", "modelReference" };
        const auto& allowed = allowedMemberNames();
        auto result = std::make_unique<juce::DynamicObject>();

        for (const auto& member : object->getProperties())
        {
            const auto& name = member.name.toString();
            // One list serves all levels, so a name allowed in one place is allowed wherever it
            // appears. A listed member whose value is refused keeps its name and holds void.
            if (settingsNames.count (name) > 0 || allowed.count (name) > 0)
                result->setProperty (member.name, sanitiseMember (member.name, member.value, depth));
        }

        return juce::var (result.release());
    }

    if (auto* elements = value.getArray())
    {
        juce::Array<juce::var> result;
        // Elements past the limit are dropped, so a list of 250 keeps its first 100.
        const auto count = juce::jmin (elements->size(), maxArrayElements);
        result.ensureStorageAllocated (count);

        // A refused element stays as void, so those after it keep their positions.
        for (int i = 0; i < count; ++i)
            result.add (sanitiseSelection (elements->getReference (i), depth + 1));

        return result;
    }

    if (value.isString())
        return value.toString().substring (0, maxTextLength);

    if (value.isBool() || value.isInt() || value.isInt64())
        return value;

    // JSON has no form for NaN or infinity, so these fall through to void.
    if (value.isDouble() && std::isfinite (static_cast<double> (value)))
        return value;

    return {};
}
} // namespace qorm
