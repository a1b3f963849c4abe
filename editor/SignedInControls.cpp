/*
 * Maps a snapshot of take and job state to what the controls show, without storing anything. The
 * job settles the Process button first; recording then disables it and takes over the record
 * caption.
 */
#include "editor/SignedInControls.h"

namespace qorm::editorShell
{
namespace
{
constexpr int cancellingPhase = 7;

// The phases in which a running job can still be cancelled from the Process button.
bool cancellableInPhase (int phase)
{
    // Phases 3 and 7 are left out, as is any value outside 1 to 8.
    return phase == 1 || phase == 2 || phase == 4 || phase == 5 || phase == 6 || phase == 8;
}
} // namespace

SignedInControls signedInControls (const SignedInInputs& in)
{
    SignedInControls out;
    out.recordShown = ! in.processing;
    out.controlsEnabled = ! in.processing;

    if (in.processing)
    {
        out.processCaption = in.jobPhase == cancellingPhase ? "Cancelling..." : "Cancel job";
        out.processShown = cancellableInPhase (in.jobPhase);
    }
    else
    {
        out.processCaption = "Process";
        // One of take, ARA binding or standalone is enough; the other four conditions must all
        // hold.
        out.processShown = in.serviceReachable && (in.hasCapturedTake || in.boundToAra || in.standalone)
                           && in.hasOriginalAudio && ! in.recording && in.voiceChosen;
    }

    out.armCapture = ! in.recording && in.captureArmed;

    // The first match wins. An armed button outside standalone and ARA matches none, so its
    // caption stays.
    if (in.recording)
    {
        out.recordCaption = juce::String ("Stop");
        out.recordActive = true;
        out.muteEnabled = in.boundToAra;
        out.processEnabled = false;
    }
    else if (in.standalone)
        out.recordCaption = juce::String ("Record");
    else if (in.boundToAra)
        out.recordCaption = juce::String ("Capture");
    else if (! in.recordButtonArmed)
        out.recordCaption = juce::String ("Record");

    return out;
}
} // namespace qorm::editorShell
