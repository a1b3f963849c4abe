#pragma once

#include "editor/NativeClipButtons.h"
#include "editor/NativeClipPlaybackSelector.h"
#include "views/StatusGlow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qorm
{
class AudioPluginAudioProcessor;
template <typename Processor> class ClipTimelineComponent;

// The editor's clip card: the timeline view framed by a header row (state of the
// clip, its length against the processing limit) and a hint row, the result's
// portrait, the blend selector, the play, compare and export buttons, and the drop
// lanes while a file is dragged over it. It reads the processor and keeps no clip
// data of its own. Message thread only.
class AudioVisualizerComponent : public juce::Component,
                                 public juce::DragAndDropContainer,
                                 public juce::FileDragAndDropTarget,
                                 public juce::Timer
{
public:
    using TimelineView = ClipTimelineComponent<AudioPluginAudioProcessor>;

    explicit AudioVisualizerComponent (AudioPluginAudioProcessor& processor);
    ~AudioVisualizerComponent() override;

    // Filled by the editor; an empty one is skipped.
    std::function<void()> onTimelineChanged;
    std::function<void (bool showOriginal)> onCompareToggled;
    std::function<void (float)> onBlendChanged;
    std::function<void()> onBlendGestureEnded, onExport, onPlaybackChanged;
    std::function<void (const juce::File&)> onOpenAudioFile, onOpenBackingTrack;
    // A drag from the card's own area: the result file, to be handed to the system.
    std::function<void (const juce::File&)> onDragResult;
    std::function<bool()> isDropBlocked;

    void enableRoundedLayout();
    void setClipSelected (bool selected);
    bool isClipSelected() const noexcept { return clipSelected; }

    // Page and editor operations.
    void setVoicePortrait (const juce::String& name, const juce::Image& portrait);
    const juce::String& getPortraitName() const noexcept { return voiceName; }
    void setClipDurationLimit (std::optional<int> seconds);
    bool requestRemoveClip (const juce::String& clipId);
    bool requestRemoveBacking();
    bool canImportAudio() const;

    void setReduceMotion (bool reduce);
    bool isReduceMotion() const noexcept { return userReduceMotion; }
    void refresh (bool force);
    void resetWaveform();

    // What the card shows, from the processor as it stands.
    juce::String modeLabel() const;
    bool exceedsProcessingLimit() const;
    juce::String draggableResultPath() const;
    juce::String hintText() const;
    juce::String describeClip() const;

    void updateAraTimeline();
    void updateControls();
    void updateLimitWarning();
    void togglePlayback (bool play);

    // One animation step; true while the frame clock should keep running.
    bool advanceAnimation();
    // What an animation step repaints.
    juce::RectangleList<int> animatedArea() const;
    void synchroniseFrameClock();
    bool hasFrameClock() const noexcept { return frameClock != nullptr; }   // test seam
    const StatusGlow& getStatusGlow() const noexcept { return glow; }   // test seam
    float getRecordingLevel() const noexcept { return recordingLevel.load(); }   // test seam

    TimelineView* getTimelineView() const noexcept { return timelineView.get(); }   // test seam
    int backingLaneTop() const;

    NativeClipPlaybackSelector& getBlendSelector() noexcept { return blendSelector; }   // test seam
    NativeClipPlayButton& getPlayButton() noexcept { return playButton; }   // test seam
    NativeClipComparisonButton& getCompareButton() noexcept { return compareButton; }   // test seam
    NativeClipExportButton& getExportButton() noexcept { return exportButton; }   // test seam

    // JUCE's millisecond counter and the desktop's motion setting unless a test
    // replaces them, so clocks step without sleeping.
    std::function<double()> millisecondCounter;
    std::function<bool()> systemMotionReader;

    void visibilityChanged() override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;

private:
    double nowMilliseconds() const;
    bool reducedMotion() const noexcept { return userReduceMotion || systemReduceMotion; }
    bool readSystemMotion() const;
    bool primary() const noexcept;
    bool standaloneUnbound() const noexcept;
    bool canBlend() const;
    bool recordingBusy() const noexcept;
    bool activityRunning() const;
    bool glowMoving() const noexcept { return glow.wasActive || glow.visible > 0.0f; }
    bool exportRunning (float* progress = nullptr) const;
    bool canAcceptFileDrop() const;
    void beginBlendGesture();
    void endBlendGesture (bool closeEdit);
    void placeExportButton();
    juce::Rectangle<int> timelineBounds() const;
    void frameStep();
    void repaintAnimatedArea();
    juce::Rectangle<int> footerBand() const;
    juce::Rectangle<int> hintBand() const;
    void paintBackground (juce::Graphics&) const;
    void paintClipHeader (juce::Graphics&) const;
    void paintDropZones (juce::Graphics&) const;
    void updatePortrait();

    NativeClipPlaybackSelector blendSelector;
    NativeClipPlayButton playButton { "Play clip" };
    NativeClipComparisonButton compareButton { "Transformed audio" };
    NativeClipExportButton exportButton { "Export processed audio" };
    bool exportRunningShown = false;
    int exportPercentShown = 0;

    AudioPluginAudioProcessor& processor;
    std::unique_ptr<TimelineView> timelineView;
    bool backingLaneHover = false;

    bool hasDurationLimit = false;
    juce::String durationLimitClipId;
    int durationLimitSeconds = 0;
    bool limitWarning = false;
    bool blendEditOpen = false;

    std::atomic<float> recordingLevel { 0.0f };
    StatusGlow glow;
    float shownLevel = 0.0f;
    bool shownResult = false;
    bool userReduceMotion = false, systemReduceMotion = false;
    bool lastRecording = false, lastProcessing = false;
    int lastStage = 0;
    bool lastStatusSeen = false;
    int lastWholeSecond = -1;
    double lastSystemCheck = 0.0;

    bool fileDragActive = false;
    bool dragCursor = false;
    bool resultDragStarted = false;   // once per press
    bool clipSelected = false;
    bool roundedLayout = false;
    juce::String voiceName;
    juce::Image portrait;
    std::unique_ptr<juce::VBlankAttachment> frameClock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioVisualizerComponent)
};
} // namespace qorm
