#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

namespace qorm::pageState
{
// What the editor's page decisions read: its own flags, the page's, the sign-in page's
// and the processor's, copied once so that every rule sees one moment.
struct Inputs
{
    bool signedIn = false;
    bool hasPage = false, pagePresented = false, pageLoading = false, pageIncompatible = false;
    bool hasLoginPage = false, loginPresented = false;
    bool checkingSession = false;   // a saved session is being checked
    bool workspaceRevealed = false, workspaceRevealedOnce = false, workspaceOpening = false;
    bool recording = false, captureArmed = false, microphoneActive = false, auditionPlaying = false;
    bool processing = false, cancelRequested = false;
    int jobPhase = 0;
    bool hasResult = false;
    int64_t resultSamples = 0;
    bool hasOriginal = false;
    bool standalone = false, boundToAra = false;
    int64_t audibleClipLength = 0;
    bool reducedMotion = false;
    juce::String view = "home";     // the clip presentation's "view"

    bool presented() const noexcept { return hasPage && pagePresented; }
};

bool wantsTimelineStrip (const Inputs& in);
bool isTimelineShown (const Inputs& in);

// The connection overlay's seven status inputs, in WorkspaceConnectionOverlay::setStatus order.
struct OverlayStatus
{
    bool opening = false, updateRequired = false, reduceMotion = false, jobRunning = false;
    bool cancelAvailable = false, cancelPending = false, checking = false;
};

struct RecoveryActions
{
    bool exportOriginal = false, exportClip = false, playClip = false, playing = false;
};

struct Overlay
{
    bool shown = false;
    bool waitingForLogin = false;
    std::optional<OverlayStatus> status;            // empty: the status stays as it is
    std::optional<RecoveryActions> actions;         // empty: the page has not failed
    bool coversPageOnly = false;                    // else the whole editor
};

Overlay decideOverlay (const Inputs& in);
// The page loads behind the overlay and is otherwise hidden until it is presented.
bool isPageVisible (const Inputs& in, bool overlayOnScreen);

// The strip's fade once the page has taken its place: a hold, then (1 - t)^3 over the fade.
struct TimelineFade
{
    static constexpr double holdMs = 200.0;
    static constexpr double fadeMs = 180.0;

    bool holding = false;
    double startMs = 0.0;

    struct Step
    {
        std::optional<float> alpha;   // empty while the hold lasts
        bool finished = false;
    };
    Step advance (double nowMs);
};

float fadeAlpha (double elapsedFadeMs);

// The quick-tour frame: the visualizer with the record controls, grown by 5 on each side.
juce::Rectangle<int> tourRectangle (juce::Rectangle<int> visualizer, juce::Rectangle<int> controls, bool controlsVisible);
bool tourHighlightVisible (const juce::String& utility, const juce::String& step, juce::Rectangle<int> area);

// What the kept page's reuse test compares.
struct SnapshotInputs
{
    juce::String clipId, recipe, resultJobId;
    bool boundToAra = false;
    juce::String sourcePath;
    int64_t jobGeneration = 0, captureGeneration = 0;
    int64_t sourceSamples = 0;
    double sourceRate = 0.0, sourceStart = 0.0;
    bool resultAvailable = false;
    int64_t resultSamples = 0;
    juce::var presentation;
    int stage = 0;
    bool processing = false, recording = false, armed = false, microphone = false;
};

juce::String makeWorkspaceSnapshot (const SnapshotInputs& in);

// The standalone record request.
struct RecordRequestInputs
{
    bool referenceRecording = false, monitoringStartPending = false;
    bool signedIn = false, standalone = false, processing = false, primary = false;
    bool recording = false, microphoneActive = false, activityRunning = false;
    bool hasOriginal = false, pagePresented = false, auditionPlaying = false;
    bool useCue = false;
    int64_t cuePosition = 0;
};

struct RecordRequest
{
    enum class Action { ignore, confirmOnPage, reconnectFirst, startTake };
    Action action = Action::ignore;
    bool cancelMonitoringStart = false;
    std::optional<int64_t> cue;
};

RecordRequest decideRecordRequest (const RecordRequestInputs& in);

inline constexpr const char* reconnectBeforeReplacing = "Reconnect the workspace before replacing this clip.";

// Whether getQORM's own Space and R keys may act: the page shows a library page with
// nothing over it and nothing running.
bool isLibraryViewOpen (bool visualizerVisible, const juce::var& presentation, bool nativeDrawerOpen, bool activityRunning);

// The presentation's text member, with its default when missing.
juce::String presentationText (const juce::var& presentation, const char* key, const juce::String& fallback = {});
} // namespace qorm::pageState
