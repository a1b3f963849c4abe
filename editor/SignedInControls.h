#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qorm::editorShell
{
// What the signed-in editor's processing controls show, from the processor's take and
// job state when the signed-in panels are built.
struct SignedInInputs
{
    bool processing = false;
    int jobPhase = 0;              // 1 to 8 while a job runs; 7 while it is being cancelled
    bool serviceReachable = false; // at the last check
    bool hasCapturedTake = false;
    bool boundToAra = false;
    bool standalone = false;
    bool hasOriginalAudio = false;
    bool recording = false;
    bool voiceChosen = false;
    bool captureArmed = false;
    bool recordButtonArmed = false;
};

struct SignedInControls
{
    bool recordShown = false;
    bool controlsEnabled = false;      // credits and the two sliders
    juce::String processCaption;
    bool processShown = false;
    bool processEnabled = true;
    std::optional<juce::String> recordCaption;   // none: left as it is
    bool recordActive = false;
    bool muteEnabled = true;
    bool armCapture = false;           // a capture armed before this editor: label and publish it
};

SignedInControls signedInControls (const SignedInInputs& in);
} // namespace qorm::editorShell
