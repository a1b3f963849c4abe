// The editor's side of the page's preferences: the automatic-updates choice, which the
// update client saves on its own thread.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "editor/EditorResultMessage.h"
#include "updates/UpdateHost.h"

namespace qorm
{
namespace
{
constexpr const char* updateNotSavedNotice = "Could not save this setting. Please try again.";
} // namespace

void AudioPluginAudioProcessorEditor::setAutomaticDownloadsSaver (AutomaticDownloadsSaver saver)
{
    automaticDownloadsSaver = std::move (saver);
}

void AudioPluginAudioProcessorEditor::saveAutomaticUpdates (bool enabled)
{
    updateNotice.clear();
    const auto serial = ++preferenceSaveSerial;
    auto completion = [capture = RequestCapture::of (*this), serial] (bool saved)
    {
        postEditorResult (capture, resultRows::preferenceSave, [serial, saved] (AudioPluginAudioProcessorEditor& editor)
        {
            editor.finishAutomaticUpdatesSave (serial, saved);
        });
    };
    if (automaticDownloadsSaver != nullptr)
        automaticDownloadsSaver (enabled, std::move (completion));
    else
        updates::setAutomaticDownloads (enabled, std::move (completion));
}

void AudioPluginAudioProcessorEditor::finishAutomaticUpdatesSave (juce::int64 serial, bool saved)
{
    // A later change is under way: its outcome is the one to show.
    if (serial != preferenceSaveSerial)
        return;
    updateNotice = saved ? juce::String() : juce::String (updateNotSavedNotice);
    publishWorkspaceState();
    // The drawer's switch may have made the change; it shows the outcome beside it.
    if (drawer.isVisible())
        drawer.refreshFromState();
}
} // namespace qorm
