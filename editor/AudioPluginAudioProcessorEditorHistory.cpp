// The account's processing history from the service: one page per request, merged
// into the clip record's job list by the result that is still current.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "catalog/JobHistoryResult.h"
#include "cloud/ProcessingHistoryPage.h"
#include "editor/EditorResultMessage.h"

namespace qorm
{
void AudioPluginAudioProcessorEditor::resetJobHistoryForUser (const juce::String& accountKey)
{
    audioProcessor.getAccountRequestScope().rebind (signInState->getAccountId(), accountKey);

    auto& clip = audioProcessor.getClipState();
    audioProcessor.getJobHistory().update ([&] (JobHistoryState::Fields& history)
    {
        if (history.user == accountKey)
            return;
        mergeJobHistoryPage (clip, juce::Array<juce::var>(), false);
        JobHistoryState::Fields fresh;
        fresh.user = accountKey;
        fresh.generation = history.generation + 1;
        history = fresh;
    });
}

void AudioPluginAudioProcessorEditor::requestJobHistory (const juce::String& cursor, bool merge)
{
    if (! isSignedIn())
        return;

    // A history still bound to an earlier account would drop this answer and stay busy.
    resetJobHistoryForUser (getAccessToken());

    auto capture = RequestCapture::of (*this);
    audioProcessor.getJobHistory().update ([&] (JobHistoryState::Fields& history)
    {
        history.busy = true;
        capture.documentGeneration = ++history.generation;
    });

    const auto cancelled = audioProcessor.getAccountRequestScope().cancelFlag();
    const auto launched = launchBackgroundTask ([capture, cursor, merge, cancelled]
    {
        const auto page = fetchJobHistoryPage (capture.token, cursor, merge, cancelled);
        postProcessorResult (capture, resultRows::jobHistory,
                             [page] (AudioPluginAudioProcessor& processor)
                             { page.apply (processor.getJobHistory(), processor.getClipState()); });
    });

    if (! launched)
        JobHistoryResult { 0, merge, {} }.apply (audioProcessor.getJobHistory(), audioProcessor.getClipState());
}
} // namespace qorm
