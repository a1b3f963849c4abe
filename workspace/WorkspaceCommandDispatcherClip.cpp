// The commands that configure the clip and start processing from the page.
#include "workspace/WorkspaceCommandDispatcher.h"

#include "catalog/CloneReferenceLookup.h"
#include "core/ChoirSettings.h"
#include "core/CleanupSettings.h"
#include "core/GroupRates.h"
#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingAccess.h"
#include "core/ProcessingSelection.h"
#include "core/ReferenceVoice.h"
#include "core/WorkspaceClipState.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspaceCommandEditor.h"

namespace qorm
{
namespace
{
constexpr const char* priceChangedNotice = "The processing price changed. Review the new price.";
constexpr const char* modePriceNotice = "The vocal processing or its price changed. Review your settings.";
constexpr const char* qualityNotice = "High Quality access or pricing changed. Review the quality setting.";
constexpr const char* locateReferenceMessage = "Locate the saved reference or choose a new clip to continue.";

constexpr double maxSliderTranspose = 12.0;   // wider Clone shifts live only in the clone selection
// Timing runs from 0 to this value, whereas transpose reaches equally far on both sides of 0.
constexpr double maxSliderTiming = 50.0;
// Upper bound for a price taken from the page when no clone is used.
constexpr int maxCreditsPerSecond = 10000;

// Both present and equal by the values' own comparison (1 equals 1.0).
bool sameValue (const juce::var& a, const juce::var& b)
{
    // Two absent values do not count as equal, so a quote without a revision cannot be confirmed
    // by a command that also lacks one.
    return ! a.isVoid() && ! b.isVoid() && a == b;
}

bool isObjectMember (const WorkspaceCommand& command, const char* key)
{
    return isJsonObject (command.value (key));
}

// A value the page sent as an object must survive its normaliser.
bool normalisesWhereSent (const WorkspaceCommand& command, const char* key, const juce::var& normalised)
{
    // A choir sent as an object but rejected by its normaliser fails here. A choir that is absent
    // or null passes, since no object was sent.
    return ! isObjectMember (command, key) || isJsonObject (normalised);
}

int groupPriceOf (const CloneAccessState& access, const juce::var& group, const juce::var& harmonyStack)
{
    // Both configureClip and cloneProcess price through this, so settings accepted by the first
    // are priced the same way when the second starts the job.
    return groupCreditsPerSecond (access.creditsPerSecond, access.stacks, group, harmonyStack);
}

bool matchesClonePrice (const CloneAccessState& access, const WorkspaceCommand& command, int groupPrice)
{
    // Revision and price must both match. An absent cps reads as -1 and so cannot match a price of
    // zero or more.
    return command.number ("rateRevision", 0.0) == (double) access.rateRevision && command.number ("cps", -1.0) == (double) groupPrice;
}
} // namespace

CommandEnd WorkspaceCommandDispatcher::cloneProcess (const WorkspaceCommand& command)
{
    auto& clip = processor.getClipState();
    const auto& access = processor.getCloneAccess();

    // The price is worked out from the group and harmony stack stored in the clip, not from
    // anything in this command. It is tested first because it is the one refusal here that sets a
    // notice.
    if (! matchesClonePrice (access, command, groupPriceOf (access, clip.group(), clip.harmonyStack())))
    {
        editor.setWorkspaceNotice (priceChangedNotice);
        return CommandEnd::quiet;
    }

    const auto clone = clip.clone();
    // The clone is read from the clip again and its key compared with the page's, so a start meant
    // for a reference that has since been replaced does nothing.
    if (access.entitled && isJsonObject (clone) && command.text ("referenceId") == referenceVoiceKey (clone)
        && clipMatches (command))
        editor.requestWorkspaceProcessing (0, false);
    return CommandEnd::quiet;
}

// Checks everything before the first write to the clip, so a refusal leaves its settings as they
// were and at most sets a message. New checks belong above the block of setters, which has no
// early return.
CommandEnd WorkspaceCommandDispatcher::configureClip (const WorkspaceCommand& command)
{
    const auto& payload = command.payload;
    const auto cleanOnly = isCleanOnlyMode (payload);
    const auto enhance = isEnhanceMode (payload);
    // In the two special modes the name is fixed here and the page's voice is ignored.
    const auto voiceName = enhance ? juce::String ("Enhance") : cleanOnly ? juce::String ("Clean only") : command.text ("voice");
    const auto transpose = command.number ("transpose", 0.0);
    const auto timing = command.number ("timing", 0.0);

    // Finite values are required up front because jlimit does not hold back NaN: infinity would be
    // cut to 12 further down, but NaN would pass straight through to the slider.
    if (! clipMatches (command) || isBusy() || ! processor.isSourceAvailable() || ! isAcceptableVoiceName (voiceName)
        || ! std::isfinite (transpose) || ! std::isfinite (timing))
        return CommandEnd::quiet;

    // Stricter than the settings normalised further down: anything sent here, not only an object,
    // must come out as an object.
    const auto sourceCleanup = normaliseSourceCleanup (command.value ("sourceCleanup"));
    if (! command.value ("sourceCleanup").isVoid() && ! isJsonObject (sourceCleanup))
        return CommandEnd::quiet;
    // Clean only has no voice step, so without a source cleanup there would be nothing to process.
    if (cleanOnly && ! hasSourceCleanup (sourceCleanup))
        return CommandEnd::quiet;
    // These modes stand alone: any shift, timing, clone, group, choir, stack or cleanup sent along
    // refuses the whole command.
    if ((enhance || cleanOnly)
        && (transpose != 0.0 || timing != 0.0 || isObjectMember (command, "clone") || isObjectMember (command, "group")
            || isObjectMember (command, "choir") || isObjectMember (command, "harmonyStack") || isObjectMember (command, "cleanup")))
        return CommandEnd::quiet;

    // Stays void outside the two special modes, and is stored that way with the clip.
    juce::var modeQuote;
    if (enhance || cleanOnly)
    {
        const auto& section = memberValue (processor.getProcessingAccess().document, "source_cleanup");
        // The quote comes from the processor's access document and the page must repeat it. With
        // revision 3 at 5 credits, a page sending 3 and 5 passes, while 3 and 4 gets the notice. A
        // selection that is not allowed leaves the quote void and ends in the same notice.
        modeQuote = isCleanupSelectionAllowed (section, payload) ? cleanupRateFor (section, payload) : juce::var();
        if (! isJsonObject (modeQuote) || ! sameValue (command.value ("rateRevision"), modeQuote["revision"])
            || ! sameValue (command.value ("cps"), modeQuote["credits_per_second"]))
        {
            editor.setWorkspaceNotice (modePriceNotice);
            return CommandEnd::quiet;
        }
    }

    auto& access = processor.getCloneAccess();
    auto clone = normaliseReferenceVoice (command.value ("clone"));
    // Tests what was sent rather than the normalised result, so a malformed clone is refused
    // instead of being treated as an ordinary voice.
    if (isObjectMember (command, "clone"))
    {
        // The voice name must agree with the settings: no group gives Clone, a group alone
        // Doubles, and a group with a harmony stack Harmony stack.
        const auto operation = isObjectMember (command, "group")
                                 ? juce::String (isObjectMember (command, "harmonyStack") ? "Harmony stack" : "Doubles")
                                 : juce::String ("Clone");
        // The shift must really be sent, since an absent one reads as 0 but fails isNumber. Where
        // shifting is unsupported, 0 still passes and 5 does not.
        const auto shiftAllowed = isNumber (command.value ("transpose")) && isValidTranspose (transpose)
                               && std::abs (transpose) <= (double) access.transposeLimit
                               && (transpose == 0.0 || access.transposeSupported);
        if (! isJsonObject (clone) || ! access.entitled || voiceName != operation || ! shiftAllowed || timing != 0.0
            || isObjectMember (command, "choir") || isObjectMember (command, "cleanup"))
            return CommandEnd::quiet;
    }

    const auto groupPrice = groupPriceOf (access, command.value ("group"), command.value ("harmonyStack"));
    // A negative group price means there is none to agree on, so it is refused even if the page
    // sent the same number.
    if (isJsonObject (clone) && (groupPrice < 0 || ! matchesClonePrice (access, command, groupPrice)))
    {
        editor.setWorkspaceNotice (priceChangedNotice);
        return CommandEnd::quiet;
    }

    // Either a usable reference or an available local file is enough; the command is refused only
    // when both are lacking.
    if (isJsonObject (clone)
        && ! isReferenceVoiceUsable (clone, processor.getCloneReferenceUpload().reference, editor.currentTimeMs())
        && ! isReferenceFileAvailable (processor.getCloneReferences().find (clone)))
    {
        // The clone panel shows this, not the notice line.
        access.message = locateReferenceMessage;
        return CommandEnd::quiet;
    }

    const auto choir = normaliseChoirSettings (command.value ("choir"));
    const auto group = normaliseGroupSettings (command.value ("group"));
    const auto harmonyStack = normaliseHarmonyStackSettings (command.value ("harmonyStack"));
    const auto cleanup = normaliseCleanupSettings (command.value ("cleanup"));
    if (! normalisesWhereSent (command, "choir", choir) || ! normalisesWhereSent (command, "group", group)
        || ! normalisesWhereSent (command, "harmonyStack", harmonyStack) || ! normalisesWhereSent (command, "cleanup", cleanup))
        return CommandEnd::quiet;
    // A harmony stack has meaning only on top of a group in harmony mode.
    if (isJsonObject (harmonyStack) && readAsText (group["mode"]) != "harmony")
        return CommandEnd::quiet;

    // Applies to every mode, and comes last so that nothing has been written when the quality
    // quote turns out to be old.
    if (! isQualityQuoteCurrent (processor.getProcessingAccess().document, payload))
    {
        editor.setWorkspaceNotice (qualityNotice);
        return CommandEnd::quiet;
    }

    auto& clip = processor.getClipState();
    clip.setQuality (payload);
    clip.setHarmonyStack (harmonyStack);
    clip.setCleanup (cleanup);
    clip.setSourceCleanup (sourceCleanup, cleanOnly);
    clip.setProcessingMode (processingModeName (payload));
    clip.setRecordedVocalQuote (modeQuote);
    // Edits the object that clone refers to, so it must come before setClone. A shift of 19 is
    // kept in the clone while the slider shows 12; a shift of 7 lives in the slider alone, and any
    // older transpose property is removed.
    if (auto* cloneObject = clone.getDynamicObject())
    {
        if (std::abs (transpose) > maxSliderTranspose)
            cloneObject->setProperty ("transpose", (int) transpose);
        else
            cloneObject->removeProperty ("transpose");
    }
    clip.setClone (clone);
    clip.setGroup (group);
    clip.setChoir (choir);
    processor.setVoice (voiceName);
    clip.setModelReference (command.value ("modelReference"));
    // A clone is charged the price computed above. Otherwise the page's figure is used, 1 if
    // absent, and held between 0 and 10000.
    processor.setCreditsPerSecond (isJsonObject (clone) ? groupPrice
                                                        : juce::jlimit (0, maxCreditsPerSecond, command.integer ("cps", 1)));
    editor.setTransposeSliderValue (juce::jlimit (-maxSliderTranspose, maxSliderTranspose, transpose));
    // Out-of-range timing is clamped, not refused: -5 becomes 0 and 80 becomes 50.
    editor.setTimingSliderValue (juce::jlimit (0.0, maxSliderTiming, timing));
    // Set only once all the clip's settings are in place.
    clip.setConfigured (true);
    editor.setVoiceLabelText ("Voice: " + voiceName);
    return CommandEnd::publish;
}
} // namespace qorm
