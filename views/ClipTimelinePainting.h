#pragma once

#include "core/BeatGridTicks.h"
#include "processor/PeakStrip.h"
#include "timeline/BackingTrackData.h"
#include "timeline/ClipTimelineSnapshot.h"
#include "views/ClipTimelineGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace qorm
{
// What the clip timeline view draws, as plain functions of its state and one painter
// that keeps the few paths worth keeping between paints. Message thread only.

// A drag that has moved: what the status line reads out.
struct DragReadout
{
    int mode = 0;   // 0 move, 1 trim the start, 2 trim the end
    ClipPlacement preview;
};

// The status line: a moved backing drag, then a moved clip drag, then the message,
// else the number of clips.
juce::String timelineStatusText (const std::optional<DragReadout>& backingDrag,
                                 const std::optional<DragReadout>& clipDrag,
                                 const juce::String& statusMessage, size_t entryCount);

// A ruler in whole seconds for views without a musical grid: a 1-2-5 step of about one
// label per 60 pixels, at most 256 ticks.
double secondsRulerStep (double span, int contentWidth);
std::vector<BeatGridTick> secondsRulerTicks (double start, double span, int contentWidth);

// Which parts of a clip's decoration fit its width in pixels.
struct ClipDecorations
{
    bool header = false;        // the strip with the name or the progress
    bool name = false;
    bool trimHandles = false;
    bool mixText = false;
};
ClipDecorations clipDecorations (float width, bool busy, bool editable, bool current, bool processed);

// The glyph of a tool button (0 Fit all, 1 Fit selected, 2 Zoom out, 3 Zoom in,
// 4 Follow) on its 16 by 16 grid.
juce::Path toolIconPath (int tool, bool showsPause);

// The "×" of a remove button, as tall as a capital H, centred on the origin. Laid out
// once and kept.
const juce::Path& removeMarkPath();

void paintToolButtonFace (juce::Graphics& g, juce::Button& button, int tool, bool showsPause,
                          bool highlighted, bool down);
void paintRemoveButtonFace (juce::Graphics& g, juce::Button& button, bool anchorTopRight,
                            bool highlighted, bool down);

// What the view hands the painter for a clip's waveform and its remove button.
class ClipPaintSource
{
public:
    virtual ~ClipPaintSource() = default;
    // The clip's cached outline over area for the source range; null while the clip
    // has no thumbnail with samples.
    virtual const juce::Path* clipWaveform (const ClipTimelineEntry& entry, juce::Rectangle<float> area,
                                            double sourceFrom, double sourceTo) = 0;
    // The left edge of the clip's remove button, when it has one.
    virtual std::optional<float> removeButtonLeft (const ClipTimelineEntry&) { return std::nullopt; }
};

// Everything one paint reads of the view and its processor.
struct ClipTimelineScene
{
    ClipTimelineGeometry geometry;
    bool valid = false;
    const std::vector<ClipTimelineEntry>* entries = nullptr;
    const std::vector<int>* rows = nullptr;
    bool usesClipTimeline = false;
    bool hasMusicalGrid = false;
    const std::vector<BeatGridTick>* gridTicks = nullptr;
    juce::String statusText;
    bool keyboardFocus = false;
    bool reduceMotion = false;
    double now = 0.0;   // steady-clock seconds, the clock the job stages are stamped with
    float backgroundAlpha = 1.0f;

    // The clip being dragged is drawn at its preview and as the current clip.
    bool clipDragActive = false;
    int64_t draggedKey = 0;
    ClipPlacement clipPreview;

    // Standalone lanes.
    float vocalVolume = 1.0f, backingVolume = 1.0f;
    std::shared_ptr<const BackingTrackData> backing;
    bool importingBacking = false;
    bool backingSelected = false;
    bool backingEditable = false;
    std::optional<ClipPlacement> backingPreview;

    // Cue and playhead.
    bool cueShown = false;   // a cue is pending or the cue does not follow the playhead
    double cueSeconds = 0.0;
    bool playheadValid = false;
    double playheadSeconds = 0.0;
    bool transportRunning = false;   // playing or recording
    double sampleRate = 44100.0;
    const PeakStrip* liveStrip = nullptr;
};

class ClipTimelinePainter
{
public:
    void paint (juce::Graphics& g, const ClipTimelineScene& scene, ClipPaintSource& source);

    // How often the backing track's outline was made; it is kept while its inputs stay.
    int64_t getBackingPathBuildCount() const noexcept { return backingPathBuildCount; }   // test seam
    void dropBackingPath() noexcept { backingPath.reset(); }

private:
    void paintStatusLine (juce::Graphics&, const ClipTimelineScene&) const;
    void paintLaneHeaders (juce::Graphics&, const ClipTimelineScene&) const;
    void paintTimeGrid (juce::Graphics&, const ClipTimelineScene&) const;
    void paintClip (juce::Graphics&, const ClipTimelineScene&, ClipPaintSource&, const ClipTimelineEntry&, int row,
                    juce::Rectangle<int> clipBounds) const;
    void paintBackingLane (juce::Graphics&, const ClipTimelineScene&);
    void paintCueAndPlayhead (juce::Graphics&, const ClipTimelineScene&) const;
    const juce::Path& backingWaveform (const ClipTimelineScene&, const ClipPlacement&, juce::Rectangle<float> area);

    struct BackingPath
    {
        juce::String key;
        juce::Rectangle<float> area;
        double start = 0.0, span = 0.0;
        ClipPlacement placement;
        juce::Path path;
    };
    std::optional<BackingPath> backingPath;
    int64_t backingPathBuildCount = 0;
};
} // namespace qorm
