#include "editor/AudioPluginAudioProcessorEditor.h"

#include "core/JobErrorTexts.h"
#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
namespace
{
constexpr double fileTooLongNoticeMs = 8000;

double nowMs (const std::function<double()>& clock)
{
    return clock ? clock() : (double) juce::Time::currentTimeMillis();
}
}

juce::int64 AudioPluginAudioProcessorEditor::getNoticeExpiryRevision() const { return noticeExpiryRevision; }

void AudioPluginAudioProcessorEditor::showFileTooLongNotice (const juce::String& notice)
{
    workspaceNotice = notice;
    audioProcessor.setProcessingNotice (notice);
    ++noticeExpiryRevision;
    fileTooLongDeadlineMs = nowMs (noticeClock) + fileTooLongNoticeMs;
}

void AudioPluginAudioProcessorEditor::clearFileTooLongNotice()
{
    // Only our own notice goes; a text that replaced it stays.
    if (isFileTooLongMessage (workspaceNotice))
        workspaceNotice.clear();
    if (isFileTooLongMessage (audioProcessor.getProcessingNotice()))
        audioProcessor.setProcessingNotice ({});
}

void AudioPluginAudioProcessorEditor::expireFileTooLongNotice()
{
    if (fileTooLongDeadlineMs <= 0)
        return;
    if (nowMs (noticeClock) < fileTooLongDeadlineMs)
        return;
    clearFileTooLongNotice();
    fileTooLongDeadlineMs = 0;
    ++noticeExpiryRevision;
    visualizer.repaint();
}
} // namespace qorm
