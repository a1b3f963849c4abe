#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The page's reference recording from the microphone (standalone program).
// Placeholder until reference recording is built: no recording ever starts, so there
// is nothing to cancel or fail.
class ReferenceRecordingSession
{
public:
    // Stops a recording of the page; with report the page is told it was cancelled.
    void cancel (bool report) { juce::ignoreUnused (report); }

    // Reports the message to the page and cancels.
    void fail (const juce::String& message) { juce::ignoreUnused (message); }

    bool isRecording() const noexcept { return false; }

    // Whether the page state still matches the one the recording started with.
    bool isSessionUnchanged() const noexcept { return true; }
};
} // namespace qorm
