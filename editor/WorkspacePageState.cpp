/*
 * Decides what the editor shows and permits, as functions that compute from the values passed in
 * and touch no component. Most rules read one Inputs copy, so their answers agree with each other
 * for that moment. The overlay decision builds on the timeline decision, and the timeline fade is
 * the one piece here that carries state from call to call.
 */
#include "editor/WorkspacePageState.h"

#include "core/JsonValues.h"

#include <algorithm>
#include <limits>

namespace qorm::pageState
{
namespace
{
bool capturing (const Inputs& in) noexcept { return in.recording || in.captureArmed || in.microphoneActive; }

// Grows one side pair by 5 on each end; a size that would overflow becomes 0.
int grownSize (int size) noexcept
{
    return size > std::numeric_limits<int>::max() - 10 ? 0 : size + 10;
}
} // namespace

juce::String presentationText (const juce::var& presentation, const char* key, const juce::String& fallback)
{
    // The fallback replaces a void value only; a value of another type is converted by readAsText.
    const auto& value = memberValue (presentation, key);
    return value.isVoid() ? fallback : readAsText (value);
}

bool wantsTimelineStrip (const Inputs& in)
{
    // A failed page leaves the clip to the native strip.
    if (in.signedIn && in.hasPage && ! in.pagePresented && ! in.pageLoading && in.hasOriginal)
        return true;
    // Capture keeps the strip wanted even on the home and account views, which otherwise do
    // without it.
    if (capturing (in))
        return true;
    return in.view != "home" && in.view != "account";
}

bool isTimelineShown (const Inputs& in)
{
    if (! in.signedIn || ! in.hasPage || in.pageLoading)
        return false;
    // Once the page is presented, the reveal flag alone decides; recording or audition no longer
    // forces the timeline on. The checks below therefore apply to a page that is neither loading
    // nor presented.
    if (in.presented())
        return in.workspaceRevealed;
    if (capturing (in) || in.auditionPlaying)
        return true;
    if (in.workspaceOpening)
        return false;
    return in.workspaceRevealedOnce || in.hasOriginal;
}

Overlay decideOverlay (const Inputs& in)
{
    Overlay o;
    // When signed out, the overlay stays until the session check is over and the login page is
    // both there and presented.
    o.waitingForLogin = ! in.signedIn && (in.checkingSession || ! in.hasLoginPage || ! in.loginPresented);
    o.shown = o.waitingForLogin || (in.signedIn && ! (in.presented() && in.workspaceRevealed));

    if (o.waitingForLogin)
    {
        OverlayStatus s;
        s.opening = true;
        s.reduceMotion = in.reducedMotion;
        s.checking = in.checkingSession;
        o.status = s;
    }
    else if (in.hasPage)
    {
        // Cancelling is possible in phases 1, 2, 4, 5, 6 and 8. Phase 7 is reported below as a
        // pending cancel even when cancelRequested is not set.
        const auto phaseAllowsCancel = in.jobPhase >= 1 && in.jobPhase <= 8 && in.jobPhase != 3 && in.jobPhase != 7;
        OverlayStatus s;
        s.opening = in.pageLoading || (in.presented() && ! in.workspaceRevealed);
        s.updateRequired = in.pageIncompatible;
        s.reduceMotion = in.reducedMotion;
        s.jobRunning = in.processing;
        s.cancelAvailable = in.processing && ! in.cancelRequested && phaseAllowsCancel;
        s.cancelPending = in.cancelRequested || in.jobPhase == 7;
        o.status = s;
    }

    // A page that is neither loading nor presented counts as failed, and this is the one case that
    // fills in the recovery actions.
    if (in.signedIn && in.hasPage && ! in.pagePresented && ! in.pageLoading)
    {
        RecoveryActions a;
        a.exportOriginal = ! in.recording && in.hasOriginal;
        a.exportClip = ! in.recording && ! in.processing && in.hasResult && in.resultSamples >= 1;
        a.playClip = ! in.recording && in.standalone && ! in.boundToAra && in.audibleClipLength > 0;
        a.playing = in.auditionPlaying;
        o.actions = a;
    }

    o.coversPageOnly = in.signedIn && in.hasPage && isTimelineShown (in);
    return o;
}

bool isPageVisible (const Inputs& in, bool overlayOnScreen)
{
    return in.signedIn && (in.presented() || (in.pageLoading && overlayOnScreen));
}

float fadeAlpha (double elapsedFadeMs)
{
    // Clamping keeps the alpha between 1 and 0 for times before or after the fade. Halfway, at 90
    // ms, t is 0.5 and the alpha is 0.125.
    const auto t = juce::jlimit (0.0, 1.0, elapsedFadeMs / TimelineFade::fadeMs);
    const auto rest = 1.0 - t;
    return (float) (rest * rest * rest);
}

TimelineFade::Step TimelineFade::advance (double nowMs)
{
    Step step;
    if (holding)
    {
        // An empty step tells the caller to leave the alpha as it is.
        if (nowMs - startMs < holdMs)
            return step;
        holding = false;
        // The fade starts at the tick that ends the hold, so a late tick does not skip part of it.
        // With a hold begun at 1000 and a tick at 1250, the alpha is 1 at 1250 and the fade
        // finishes at 1430.
        startMs = nowMs;
    }
    const auto elapsed = nowMs - startMs;
    step.alpha = fadeAlpha (elapsed);
    step.finished = elapsed >= fadeMs;
    return step;
}

juce::Rectangle<int> tourRectangle (juce::Rectangle<int> visualizer, juce::Rectangle<int> controls, bool controlsVisible)
{
    auto area = visualizer;
    if (controlsVisible && ! controls.isEmpty())
        area = area.isEmpty() ? controls : area.getUnion (controls);
    // A union at (0, 0) of 100 by 80 becomes (-5, -5) with 110 by 90.
    return { area.getX() - 5, area.getY() - 5, grownSize (area.getWidth()), grownSize (area.getHeight()) };
}

bool tourHighlightVisible (const juce::String& utility, const juce::String& step, juce::Rectangle<int> area)
{
    return utility == "tour" && (step == "audio" || step == "listen") && ! area.isEmpty();
}

// Equal inputs give equal text, so snapshots can be compared as strings. Each field added here
// becomes another reason for two snapshots to differ.
juce::String makeWorkspaceSnapshot (const SnapshotInputs& in)
{
    auto snapshot = std::make_unique<juce::DynamicObject>();
    auto& s = *snapshot;
    s.setProperty ("clip", in.clipId);
    auto recipe = in.recipe;
    if (in.boundToAra)
    {
        // The host owns where an ARA result lives; its path says nothing the page shows.
        auto parsed = juce::JSON::parse (recipe);
        // A recipe that does not parse to an object is kept as its original text.
        if (auto* object = parsed.getDynamicObject())
        {
            object->removeProperty ("resultPath");
            recipe = juce::JSON::toString (parsed, true);
        }
    }
    s.setProperty ("recipe", recipe);
    if (! in.boundToAra)
    {
        s.setProperty ("source", in.sourcePath);
        s.setProperty ("jobGeneration", (juce::int64) in.jobGeneration);
        s.setProperty ("captureGeneration", (juce::int64) in.captureGeneration);
    }
    else
    {
        s.setProperty ("sourceSamples", (juce::int64) in.sourceSamples);
        s.setProperty ("sourceRate", in.sourceRate);
        s.setProperty ("sourceStart", in.sourceStart);
        s.setProperty ("resultJob", in.resultJobId);
        s.setProperty ("resultAvailable", in.resultAvailable);
        s.setProperty ("resultSamples", (juce::int64) in.resultSamples);
        const auto presentation = cloneJsonValue (in.presentation);
        auto setup = std::make_unique<juce::DynamicObject>();
        // Just these eight presentation members take part, so a change to another member leaves
        // the snapshot the same.
        for (auto* key : { "view", "query", "selectedTags", "sort", "libraryPage", "panelOpen", "pendingVoice", "wizard" })
            setup->setProperty (key, memberValue (presentation, key));
        s.setProperty ("setup", juce::var (setup.release()));
    }
    s.setProperty ("stage", in.stage);
    s.setProperty ("processing", in.processing);
    s.setProperty ("recording", in.recording);
    s.setProperty ("armed", in.armed);
    s.setProperty ("microphone", in.microphone);
    // The var takes over the reference-counted object, which is why the unique_ptr releases it.
    return juce::JSON::toString (juce::var (snapshot.release()), true);
}

RecordRequest decideRecordRequest (const RecordRequestInputs& in)
{
    RecordRequest r;
    if (in.referenceRecording)
        return r;
    // Set before the refusals below, so a request that is then ignored still cancels a pending
    // monitoring start.
    r.cancelMonitoringStart = in.monitoringStartPending;
    // Running processing blocks a request only when it is not primary; the other conditions block
    // both kinds.
    if (! in.signedIn || ! in.standalone || (in.processing && ! in.primary) || in.recording || in.microphoneActive
        || in.activityRunning)
        return r;
    // A non-primary request never replaces an existing original directly: it is confirmed on a
    // presented page, or must wait for a reconnect. A primary one goes straight to the take.
    if (in.hasOriginal && ! in.primary)
    {
        r.action = in.pagePresented ? RecordRequest::Action::confirmOnPage : RecordRequest::Action::reconnectFirst;
        return r;
    }
    r.action = RecordRequest::Action::startTake;
    if (in.useCue && in.primary && ! in.auditionPlaying)
        r.cue = in.cuePosition;
    return r;
}

bool isLibraryViewOpen (bool visualizerVisible, const juce::var& presentation, bool nativeDrawerOpen, bool activityRunning)
{
    const auto view = presentationText (presentation, "view", "home");
    // Only a real boolean true counts as an open drawer; a missing member, a number or a string
    // counts as closed.
    const auto& drawerOpen = memberValue (presentation, "drawerOpen");
    return visualizerVisible && (view == "discover" || view == "personal" || view == "history")
        && presentationText (presentation, "utility").isEmpty() && ! (drawerOpen.isBool() && (bool) drawerOpen)
        && ! nativeDrawerOpen && ! activityRunning;
}
} // namespace qorm::pageState
