#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qorm
{
class AudioPluginAudioProcessor;

// Placeholder of the clip visualizer until the clip visualizer issue builds it: the
// calls the editor shell makes (clip selection, reduced motion, the rounded layout,
// its 10 ms timer), the refresh the clip synchroniser asks for, and a plain background.
class AudioVisualizerComponent : public juce::Component,
                                 private juce::Timer
{
public:
    explicit AudioVisualizerComponent (AudioPluginAudioProcessor& processor);
    ~AudioVisualizerComponent() override;

    void setReduceMotion (bool reduce) noexcept { reduceMotion = reduce; }
    bool getReduceMotion() const noexcept { return reduceMotion; }
    void setClipSelected (bool selected) noexcept { clipSelected = selected; }
    bool isClipSelected() const noexcept { return clipSelected; }
    void enableRoundedLayout() noexcept { roundedLayout = true; }
    void startFrameTimer() { startTimer (10); }
    void stopFrameTimer() { stopTimer(); }
    bool isFrameTimerRunning() const noexcept { return isTimerRunning(); }
    void refresh (bool /*force*/) { repaint(); }

    // What the visualizer reports to its editor; any may be empty.
    std::function<void (const juce::File&)> onOpenAudioFile, onOpenBackingTrack;
    std::function<bool()> isDropBlocked;
    std::function<void (bool showOriginal)> onCompareToggled;
    std::function<void (float)> onBlendChanged;
    std::function<void()> onBlendGestureEnded, onExport, onPlaybackChanged, onTimelineChanged;

    void paint (juce::Graphics&) override;

private:
    void timerCallback() override {}

    AudioPluginAudioProcessor& processor;
    bool reduceMotion = false, clipSelected = false, roundedLayout = false;
};
} // namespace qorm
