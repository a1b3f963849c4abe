#pragma once

#include "tests/support/gui/FakeTimelineProcessor.h"
#include "views/ClipTimelineComponent.h"

namespace qorm
{
// Reaches into a view over the fake processor for the tests and the benchmarks, and
// steps its steady clock instead of sleeping.
template <>
struct ClipTimelineInspector<test::FakeTimelineProcessor>
{
    using View = ClipTimelineComponent<test::FakeTimelineProcessor>;

    explicit ClipTimelineInspector (View& v) : view (v)
    {
        view.steadyClock = [this] { return now; };
        view.lastPollTime = 0.0;
    }

    // Moves the clock on past the poll period and runs one refresh.
    void poll (double seconds = 0.2)
    {
        now += seconds;
        view.refresh (true);
    }

    // The frame step alone, as a display frame without a model poll runs it.
    void frame (double seconds)
    {
        now += seconds;
        view.frameStep();
    }

    const TimelineViewState& state() const { return view.view; }
    TimelineViewState& state() { return view.view; }
    int rowCount() const { return view.rowCount; }
    bool verticalBarVisible() const { return view.verticalBar.isVisible(); }
    bool fitAllEnabled() const { return view.fitAllButton.isEnabled(); }
    void beginDrag (const ClipTimelineEntry& entry)
    {
        view.clipDrag.entry = entry;
        view.clipDrag.active = true;
    }
    bool dragActive() const { return view.clipDrag.active; }
    // A finger of a touch screen, as JUCE reports it where it has touch input (not on
    // Linux): true when the pinch took the event from the mouse steps.
    bool touchDown (int finger, juce::Point<float> at) { return view.pinchPress (finger, at); }
    bool touchMove (int finger, juce::Point<float> at) { return view.pinchDrag (finger, at); }
    bool touchUp (int finger) { return view.pinchRelease (finger); }
    bool dragInvalidated() const { return view.dragInvalidated; }
    int generatedCount() const { return view.generatedCount; }
    int restoredCount() const { return view.restoredCount; }
    size_t thumbnailCount() const { return view.thumbnails.size(); }
    bool hasThumbnail (const juce::String& key) const { return view.thumbnails.count (key) != 0; }
    bool isGenerating (const juce::String& key) const { return view.generating.count (key) != 0; }
    bool allLoaded() const
    {
        for (const auto& [key, thumbnail] : view.thumbnails)
            if (! thumbnail->isFullyLoaded())
                return false;
        return ! view.thumbnails.empty();
    }
    juce::AudioThumbnail* thumbnail (const juce::String& key) const
    {
        const auto found = view.thumbnails.find (key);
        return found != view.thumbnails.end() ? found->second.get() : nullptr;
    }
    const juce::Path& path (int64_t id, juce::AudioThumbnail& t, juce::Rectangle<float> area, double s, double e)
    {
        return view.clipWaveformPath (id, t, area, s, e);
    }
    juce::Rectangle<float> clipBounds (size_t index) const { return view.clipBounds (index); }
    int64_t pathBuildCount() const { return view.pathBuildCount; }
    int64_t backingPathBuildCount() const { return view.painter.getBackingPathBuildCount(); }
    ClipTimelineGeometry geometry() const { return view.geometry(); }
    void selectClip (int64_t id, bool announce, bool delay) { view.selectClip (id, announce, delay); }
    const juce::String& statusMessage() const { return view.statusMessage; }
    const std::vector<BeatGridTick>& gridTicks() const { return view.gridTicks; }

    // Interaction: the drags, the remove buttons, the prompt and the mix sliders.
    bool backingDragActive() const { return view.backingDrag.active; }
    const ClipPlacement& clipPreview() const { return view.clipDrag.preview; }
    bool backingSelected() const { return view.backingSelected; }
    juce::String statusLine() const { return view.paintScene().statusText; }
    juce::Button* removeButton (int64_t id) const
    {
        const auto found = view.removeButtons.find (id);
        return found != view.removeButtons.end() ? found->second.get() : nullptr;
    }
    size_t removeButtonCount() const { return view.removeButtons.size(); }
    juce::Button& backingRemoveButton() { return view.backingRemoveButton; }
    workspacePrompts::Prompt* prompt() const { return view.pendingPrompt.get(); }
    juce::Slider& reverbKnob() { return *view.reverbKnob; }
    juce::Slider& delayKnob() { return *view.delayKnob; }
    juce::Slider& vocalVolumeSlider() { return *view.vocalVolumeSlider; }
    bool autoScrolling() const { return view.autoScroll.isTimerRunning(); }

    View& view;
    double now = 1000.0;
};

} // namespace qorm
