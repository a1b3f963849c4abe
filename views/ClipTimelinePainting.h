#pragma once

#include "core/BeatGridTicks.h"
#include "processor/PeakStrip.h"
#include "timeline/BackingTrackData.h"
#include "timeline/ClipTimelineSnapshot.h"
#include "views/ClipTimelineGeometry.h"
#include "views/MergedClipLane.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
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
    // A number that changes whenever an outline clipWaveform gives may change for the
    // same entry, area and range. None: the painter keeps no picture of the clips.
    virtual std::optional<int64_t> waveformRevision() const { return std::nullopt; }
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

    // Clips at most this many pixels wide are drawn merged per lane (0: each on its own).
    float narrowClipWidth = MergedClipLane::maxClipWidth;
    // Whether everything under the playhead, the backing lane and the clips that move on
    // their own (busy or recording) is kept as a picture and drawn again from it while
    // nothing it shows changed, from the second paint of the same view on.
    bool keepsLayer = true;
    // How often that picture was drawn afresh.
    int64_t getLayerBuildCount() const noexcept { return layerBuildCount; }

private:
    enum class ClipKind { any, kept, live };

    // One clip as this paint draws it, its drag preview applied.
    struct PlacedClip
    {
        const ClipTimelineEntry* original = nullptr;
        ClipTimelineEntry moved;
        bool dragged = false;
        juce::Rectangle<float> bounds;
        bool live = false;      // redrawn on every paint: busy or recording
        bool current = false;

        const ClipTimelineEntry& entry() const noexcept { return dragged ? moved : *original; }
    };

    // What the kept picture was drawn from.
    struct Layer
    {
        juce::Image image;
        ClipTimelineGeometry geometry;
        juce::String statusText;
        std::vector<BeatGridTick> ticks;
        std::vector<ClipTimelineEntry> entries;   // the live ones by key alone
        std::vector<int> rows;
        std::vector<std::optional<float>> removeButtons;
        bool usesClipTimeline = false, hasMusicalGrid = false, keyboardFocus = false, backingSelected = false;
        bool clipDragActive = false;
        int64_t draggedKey = 0;
        ClipPlacement clipPreview;
        float vocalVolume = 0.0f, backingVolume = 0.0f, backgroundAlpha = 0.0f;
        int64_t waveformRevision = 0;
        float narrowClipWidth = 0.0f;
        bool valid = false;      // the fields above describe the last paint
        bool pictured = false;   // and the image shows it
    };

    static bool isLiveEntry (const ClipTimelineEntry&) noexcept;
    std::optional<PlacedClip> placeClip (const ClipTimelineScene&, size_t index) const;
    bool paintFromLayer (juce::Graphics&, const ClipTimelineScene&, ClipPaintSource&);
    bool layerShows (const ClipTimelineScene&, ClipPaintSource&, int64_t revision) const;
    void keepLayer (const ClipTimelineScene&, ClipPaintSource&, int64_t revision);
    bool liveClipsMayGoOnTop (const ClipTimelineScene&) const;

    bool paintUnderClips (juce::Graphics&, const ClipTimelineScene&) const;
    void paintOverUnderlay (juce::Graphics&, const ClipTimelineScene&, ClipPaintSource&, bool liveClipsOnly);
    void paintClips (juce::Graphics&, const ClipTimelineScene&, ClipPaintSource&, ClipKind);
    void paintStatusLine (juce::Graphics&, const ClipTimelineScene&) const;
    void paintLaneHeaders (juce::Graphics&, const ClipTimelineScene&) const;
    void paintTimeGrid (juce::Graphics&, const ClipTimelineScene&) const;
    void paintClip (juce::Graphics&, const ClipTimelineScene&, ClipPaintSource&, const PlacedClip&) const;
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
    Layer layer;
    int64_t layerBuildCount = 0;
    MergedClipLane::Scratch laneScratch;
};
} // namespace qorm
