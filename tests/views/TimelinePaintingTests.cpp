/*
 * Tests how the clip timeline is drawn: first the functions that choose texts, ruler ticks and
 * clip decorations, checked against tables, then the painter itself, rendered into software images
 * and probed pixel by pixel. A Scene owns the clips, their rows, the grid ticks and one painter,
 * and the painter reads the vectors through pointers, so a test edits them in place and renders
 * again. Small paint sources stand in for real waveforms by returning a plain band. Since a
 * Scene's painter lives through several renders, its build counters tell whether the backing
 * outline or the kept picture was reused. Many image tests compare two renders that differ in one
 * respect, so that whatever else is drawn cancels out.
 */
#include "editor/WorkspaceTheme.h"
#include "tests/support/gui/FakeTimelineProcessor.h"
#include "tests/views/ImageProbes.h"
#include "views/ClipTimelinePainting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;
using test::channelDistance;
using test::differingPixels;
using test::gradientAt;
using test::makeTimelineEntry;

//==============================================================================
TEST (TimelinePaintingText, StatusLine)
{
    // The first number selects what is read out: 0 shows the placement's start, while 1 and 2 show
    // its length. The third number of the placement is that length, so trimStartTo2 reads 2.00 s,
    // not its start of 4.0.
    const DragReadout moveTo12_5 { 0, { 12.5, 0.0, 3.0, false } };
    const DragReadout trimTo1_25 { 2, { 4.0, 0.0, 1.25, true } };
    const DragReadout trimStartTo2 { 1, { 4.0, 0.5, 2.0, true } };
    struct Case
    {
        const char* what;
        std::optional<DragReadout> backing, clip;
        const char* message;
        size_t entries;
        const char* expected;
    };
    // The cases fix an order of precedence: a backing drag, then a clip drag, then the message,
    // then the clip count. With both drags set, the 1.25 s trim wins over the move to 12.50 s.
    const Case cases[] = {
        { "no clips", {}, {}, "", 0, "0 clips" },
        { "one clip", {}, {}, "", 1, "1 clip" },
        { "two clips", {}, {}, "", 2, "2 clips" },
        { "a moved clip drag", {}, moveTo12_5, "", 2, "Start: 12.50 s" },
        { "a trim reads the length", {}, trimTo1_25, "", 2, "Length: 1.25 s" },
        { "trimming the start too", {}, trimStartTo2, "", 2, "Length: 2.00 s" },
        { "the backing drag comes first", trimTo1_25, moveTo12_5, "", 2, "Length: 1.25 s" },
        { "a drag hides the message", {}, moveTo12_5, "Refused.", 2, "Start: 12.50 s" },
        { "a message replaces the count", {}, {}, "Refused.", 2, "Refused." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (timelineStatusText (c.backing, c.clip, c.message, c.entries), c.expected) << c.what;
}

TEST (TimelinePaintingText, SecondsRulerStepsAndLabels)
{
    struct Case
    {
        double start, span;
        int width;
        double step;
        std::vector<const char*> firstLabels;
    };
    // The step is the time that 60 pixels cover, rounded up to a round value. For 30 s over 600
    // pixels that is 30 / 600 * 60 = 3 s, which becomes 5 s. A zero width counted as one pixel
    // gives 10 * 60 = 600 s, which becomes 1000 s.
    const Case cases[] = {
        { 0.0, 10.0, 600, 1.0, { "0 s", "1 s", "2 s" } },
        { 0.0, 100.0, 600, 10.0, { "0 s", "10 s", "20 s" } },
        { 0.5, 10.0, 600, 1.0, { "1 s", "2 s" } },           // ticks start at the first whole step
        { 0.0, 20.0, 600, 2.0, { "0 s", "2 s" } },            // 2 s per 60 px
        { 0.0, 30.0, 600, 5.0, { "0 s", "5 s" } },            // 3 s per 60 px rounds up to 5
        { 0.0, 1.0, 600, 0.1, { "0.00 s", "0.10 s", "0.20 s" } },
        { -3.0, 10.0, 600, 1.0, { "-3 s", "-2 s" } },
        { 0.0, 10.0, 0, 1000.0, { "0 s" } },                  // no width counts as one pixel
    };
    for (const auto& c : cases)
    {
        // The tolerance scales with the step, because these run from 0.1 to 1000 and a fixed one
        // would be too loose for the small or too tight for the large.
        EXPECT_NEAR (secondsRulerStep (c.span, c.width), c.step, c.step * 1e-9) << c.span << " over " << c.width;
        const auto ticks = secondsRulerTicks (c.start, c.span, c.width);
        // An assertion that ends the test, since the loop below indexes ticks up to this count and
        // back() needs at least one element.
        ASSERT_GE (ticks.size(), c.firstLabels.size());
        for (size_t i = 0; i < c.firstLabels.size(); ++i)
            EXPECT_EQ (ticks[i].label, c.firstLabels[i]) << c.span << " tick " << i;
        // No tick may lie past the view's end. In the zero-width case the step of 1000 s exceeds
        // the whole 10 s view, so only the tick at 0 s can remain.
        EXPECT_LE (ticks.back().seconds, c.start + c.span);
    }

    // A span far too wide for its pixels stops at 256 ticks.
    EXPECT_EQ (secondsRulerTicks (0.0, 1.0e6, 100000000).size(), 256u);
    // Ten steps of 1 s need eleven ticks, 0 to 10 inclusive; leaving out the end of the range
    // would give ten.
    EXPECT_EQ (secondsRulerTicks (0.0, 10.0, 600).size(), 11u) << "the tick at the view's end is drawn";
}

TEST (TimelinePaintingText, WhatFitsAClip)
{
    struct Case
    {
        float width;
        bool busy, editable, current, processed;
        bool header, name, trimHandles, mixText;
    };
    // The widths sit on both sides of each limit, and the limits themselves are exclusive: a
    // header and name need more than 32 pixels, trim handles more than 24, and the mix text more
    // than 140. At 32.0 a clip thus has handles but no header. A busy clip ignores the limits: it
    // has its header and name at 10 pixels and neither handles nor mix text at 141.
    const Case cases[] = {
        { 32.0f, false, true, true, true, false, false, true, false },
        { 32.5f, false, true, true, true, true, true, true, false },
        { 24.0f, false, true, true, false, false, false, false, false },
        { 24.5f, false, true, true, false, false, false, true, false },
        { 140.0f, false, true, true, true, true, true, true, false },
        { 141.0f, false, true, true, true, true, true, true, true },
        { 141.0f, false, true, true, false, true, true, true, false },   // nothing processed: no mix
        { 141.0f, false, false, true, true, true, true, false, true },   // not editable: no handles
        { 141.0f, false, true, false, true, true, true, false, true },   // not current: no handles
        { 141.0f, true, true, true, true, true, false, false, false },   // busy shows its progress instead
        { 10.0f, true, true, true, true, true, false, false, false },    // even when narrow
    };
    for (const auto& c : cases)
    {
        const auto d = clipDecorations (c.width, c.busy, c.editable, c.current, c.processed);
        // The flags are spelled out in the failure text because the rows have no names and several
        // share the width 141.
        const auto what = ::testing::Message() << c.width << (c.busy ? " busy" : "") << (c.editable ? " editable" : "")
                                               << (c.current ? " current" : "") << (c.processed ? " processed" : "");
        EXPECT_EQ (d.header, c.header) << what;
        EXPECT_EQ (d.name, c.name) << what;
        EXPECT_EQ (d.trimHandles, c.trimHandles) << what;
        EXPECT_EQ (d.mixText, c.mixText) << what;
    }
}

TEST (TimelinePaintingText, RemoveMarkIsAsTallAsACapitalAndKept)
{
    const auto& mark = removeMarkPath();
    // Comparing addresses shows that both calls return the same stored path, which equal contents
    // alone would not prove.
    EXPECT_EQ (&mark, &removeMarkPath()) << "laid out once";

    // Lays out a capital H in the 10.5 point interface font and measures its outline, so the
    // expected height follows the font instead of being a fixed number.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (workspaceTheme::uiFont (10.5f), "H", 0.0f, 0.0f);
    juce::Path capital;
    glyphs.createPath (capital);
    const auto bounds = mark.getBounds();
    EXPECT_NEAR (bounds.getHeight(), capital.getBounds().getHeight(), 0.01f);
    // The mark is centred on the origin, so a caller can place it by translating it to the wanted
    // centre.
    EXPECT_NEAR (bounds.getCentreX(), 0.0f, 0.01f);
    EXPECT_NEAR (bounds.getCentreY(), 0.0f, 0.01f);
}

//==============================================================================
// Rendering: a scene painted into an image, probed where a fault would show.

// Every clip has an outline: a band across the middle of its waveform area.
class BandSource : public ClipPaintSource
{
public:
    const juce::Path* clipWaveform (const ClipTimelineEntry&, juce::Rectangle<float> area, double, double) override
    {
        ++requests;
        band.clear();
        // Removing 30% of the height at the top and at the bottom leaves the middle 40% filled
        // over the full width, so a probe at mid-height lands on the waveform at whatever x it is
        // taken.
        band.addRectangle (area.reduced (0.0f, area.getHeight() * 0.3f));
        // The pointer refers to the member, so the path holds only until the next call replaces
        // it.
        return &band;
    }
    juce::Path band;
    int requests = 0;
};

// A scene with its own painter. The constructor stores the addresses of the vectors below in s, so
// a copied or moved Scene would still point at the old object's vectors; the tests build it in
// place and keep it there.
struct Scene
{
    explicit Scene (bool standalone, int width = 600, int height = 200)
    {
        s.geometry.width = width;
        s.geometry.height = height;
        s.geometry.standalone = standalone;
        s.geometry.hasBackingLane = standalone;
        s.geometry.start = 0.0;
        // Ten seconds over the default 600 pixels make 60 pixels a second in a view whose content
        // takes the full width, which the ARA tests use for their pixel positions.
        s.geometry.span = 10.0;
        s.valid = true;
        s.entries = &entries;
        s.rows = &rows;
        s.gridTicks = &ticks;
        s.usesClipTimeline = standalone;
        s.statusText = "status";
        s.sampleRate = 48000.0;
    }

    // Keeps entries and rows the same length, with the row of a clip at the clip's own index, and
    // raises the row count to cover it. Adding a single clip on row 4 therefore makes five rows.
    void add (const ClipTimelineEntry& e, int row = 0)
    {
        entries.push_back (e);
        rows.push_back (row);
        s.geometry.rowCount = std::max (s.geometry.rowCount, row + 1);
    }

    juce::Image render (ClipPaintSource& source)
    {
        // The image starts cleared, and the software type keeps its pixels in memory, where the
        // probes read them back directly.
        juce::Image image (juce::Image::ARGB, s.geometry.width, s.geometry.height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // The same painter serves every render of this scene, so what it cached in one call is
        // available to the next.
        painter.paint (g, s, source);
        return image;
    }

    juce::Image render()
    {
        BandSource source;
        return render (source);
    }

    ClipTimelineScene s;
    std::vector<ClipTimelineEntry> entries;
    std::vector<int> rows;
    std::vector<BeatGridTick> ticks;
    ClipTimelinePainter painter;
};

TEST (TimelinePaintingImage, PartlyProcessedClipShowsItsProcessedSpanOnly)
{
    // An ARA row 600 px over 10 s: the clip fills it, its result covers 2 s to 5 s
    // (x 120 to 300), heard at full blend.
    Scene scene (false);
    auto e = makeTimelineEntry (1, 0.0, 10.0);
    e.hasProcessed = true;
    e.resultSourceStart = 2.0;
    e.processedLength = 3.0;
    e.blend = 1.0f;
    scene.add (e);
    const auto image = scene.render();

    const auto r = scene.s.geometry.clipRectangle (0.0, 10.0, 0);
    // The waveform area starts 18 pixels below the clip's top, under the header; this is the row
    // halfway down the rest, inside the source's band.
    const auto waveY = (int) (r.getY() + 18.0f + (r.getBottom() - r.getY() - 18.0f) * 0.5f);
    // The expected colour is taken at 200.5, the centre of pixel 200. The gradient's ends are the
    // span's 120 and 300 here, but the clip's own edges for the unprocessed parts below.
    EXPECT_COLOUR_NEAR (image.getPixelAt (200, waveY), gradientAt (1.0f, 120.0f, 300.0f, 200.5f), 6)
        << "inside the span: the blend's colours, running across the span";
    EXPECT_COLOUR_NEAR (image.getPixelAt (450, waveY), gradientAt (0.0f, r.getX(), r.getRight(), 450.5f), 6)
        << "outside the span: the unprocessed colours, running across the clip";
    EXPECT_COLOUR_NEAR (image.getPixelAt (60, waveY), gradientAt (0.0f, r.getX(), r.getRight(), 60.5f), 6);

    // The processed bar: 2 pixels at the clip's bottom - 4, only under the span.
    const auto barY = (int) r.getBottom() - 3;
    // Pixel 450 is at 7.5 s, outside the 2 s to 5 s span, so it gives the clip's bare body colour,
    // from which the bar's translucent colour is computed.
    const auto body = image.getPixelAt (450, barY);
    EXPECT_COLOUR_NEAR (image.getPixelAt (200, barY), body.overlaidWith (palette::success.withAlpha (0.8f)), 3);
    EXPECT_COLOUR_NEAR (image.getPixelAt (100, barY), body, 1);
    EXPECT_COLOUR_NEAR (image.getPixelAt (320, barY), body, 1);

    // Thin lines mark the span's ends above the bar.
    const auto brightestNear = [&] (int x) {
        float best = 0.0f;
        for (int dx = -1; dx <= 1; ++dx)
            best = std::max (best, image.getPixelAt (x + dx, (int) r.getY() + 30).getBrightness());
        return best;
    };
    // The comparison value comes from the same row between the two lines, so shading that varies
    // with height does not count as a line.
    const auto plain = image.getPixelAt (200, (int) r.getY() + 30).getBrightness();
    EXPECT_GT (brightestNear (120), plain + 0.2f);
    EXPECT_GT (brightestNear (300), plain + 0.2f);

    // Processed throughout: no bar, and the blend colours across the whole clip.
    Scene whole (false);
    e.resultSourceStart = 0.0;
    e.processedLength = 10.0;
    whole.add (e);
    const auto all = whole.render();
    EXPECT_COLOUR_NEAR (all.getPixelAt (450, waveY), gradientAt (1.0f, r.getX(), r.getRight(), 450.5f), 6);
    EXPECT_COLOUR_NEAR (all.getPixelAt (200, barY), all.getPixelAt (450, barY), 1);
}

// The width of the progress fill of a busy clip's header strip, at the strip's last row
// (below the caption).
int progressWidth (const juce::Image& image, juce::Rectangle<float> clip)
{
    // Counts pixels from just inside the left edge until one is within 4 of the empty surface
    // colour. An empty strip gives 0, and a full one stops short of the right edge, leaving the
    // outline columns out at both sides.
    const auto y = (int) clip.getY() + 16;
    const auto empty = workspaceTheme::palette::surface;
    int x = (int) clip.getX() + 1;
    while (x < (int) clip.getRight() - 1 && channelDistance (image.getPixelAt (x, y), empty) > 4)
        ++x;
    return x - ((int) clip.getX() + 1);
}

TEST (TimelinePaintingImage, BusyClipWithoutProgressShowsAGrowingEstimate)
{
    for (const auto reduceMotion : { false, true })
    {
        Scene scene (false);
        auto e = makeTimelineEntry (1, 0.0, 10.0);
        e.jobStage = 6;
        // The stage time is in milliseconds while the scene's now is in seconds, hence the factor
        // of 1000.
        e.jobStageTime = 95.0 * 1000.0;   // the stage began at 95 s on the steady clock
        scene.add (e);
        scene.s.reduceMotion = reduceMotion;
        const auto r = scene.s.geometry.clipRectangle (0.0, 10.0, 0);
        const auto at = [&] (double now) {
            scene.s.now = now;
            return progressWidth (scene.render(), r);
        };

        // The stage has then run for 5.2, 5.9 and 6.1 s. The first two share a whole second and
        // the third falls in the next, so an estimate that moves in whole seconds changes only at
        // the third.
        const auto first = at (100.2), sameSecond = at (100.9), nextSecond = at (101.1);
        EXPECT_GT (first, 0);
        EXPECT_GT (nextSecond, first) << "reduce motion " << reduceMotion;
        if (reduceMotion)
            EXPECT_EQ (sameSecond, first) << "with reduce motion the estimate moves once a second";
        else
            EXPECT_GT (sameSecond, first);
    }
}

TEST (TimelinePaintingImage, PlayheadOnTheCueShowsOnlyWhileTheTransportRuns)
{
    struct Case
    {
        const char* what;
        double playhead;
        bool running;
        bool drawn;
    };
    // One sample at the scene's 48000 Hz. At this zoom it is far less than a pixel, so the cases
    // close to the cue differ in the rule applied, not in where the playhead would appear.
    constexpr double sample = 1.0 / 48000.0;
    const Case cases[] = {
        { "on the cue, stopped", 2.0, false, false },
        { "within half a sample, stopped", 2.0 + 0.4 * sample, false, false },
        { "on the cue, playing", 2.0, true, true },
        { "a sample away, stopped", 2.0 + sample, false, true },
        { "elsewhere, stopped", 6.0, false, true },
    };
    for (const auto& c : cases)
    {
        Scene scene (true);
        scene.add (makeTimelineEntry (1, 0.0, 8.0));
        scene.s.cueShown = true;
        scene.s.cueSeconds = 2.0;
        // The cue is already shown in this render, so the comparison below picks up the playhead
        // alone and not the cue mark under it.
        const auto withoutPlayhead = scene.render();
        scene.s.playheadValid = true;
        scene.s.playheadSeconds = c.playhead;
        scene.s.transportRunning = c.running;
        const auto image = scene.render();

        const auto x = (int) scene.s.geometry.timeToX (c.playhead);
        const auto content = scene.s.geometry.contentArea();
        // Only a strip of seven columns around the playhead's x is compared, from three to the
        // left to three to the right.
        const auto changed = differingPixels (image, withoutPlayhead, { x - 3, content.getY(), 7, content.getHeight() });
        EXPECT_EQ (changed > 0, c.drawn) << c.what;
    }
}

TEST (TimelinePaintingImage, ClipsDrawNothingOutsideTheContentArea)
{
    struct Case
    {
        const char* what;
        bool standalone;
        double start;
        int row;
        double verticalScroll;
    };
    const Case cases[] = {
        { "standalone clip begun before the view, under the header column", true, -3.0, 0, 0.0 },
        { "standalone clip past the right edge", true, 8.0, 0, 0.0 },
        { "row scrolled up under the status line", false, 2.0, 0, 20.0 },
        { "row scrolled down over the scrollbar", false, 2.0, 4, 0.0 },
        { "ARA clip begun before the view", false, -3.0, 0, 0.0 },
    };
    for (const auto& c : cases)
    {
        // The same scene with the clip far away is the reference: only the content
        // area may differ.
        const auto render = [&] (double start) {
            Scene scene (c.standalone, 600, 200);
            scene.add (makeTimelineEntry (1, start, 5.0), c.row);
            // The scroll and scrollbar are set the same way for the clip and its reference, so
            // both renders share one content area and the same surroundings.
            scene.s.geometry.verticalScroll = c.verticalScroll;
            scene.s.geometry.verticalBarVisible = c.row > 0;
            return std::pair { scene.render(), scene.s.geometry.contentArea() };
        };
        const auto [image, content] = render (c.start);
        const auto reference = render (1000.0).first;

        // Makes sure that the clip is partly visible; otherwise finding no change outside the
        // content area would prove nothing.
        EXPECT_GT (differingPixels (image, reference, content), 0) << c.what << ": the clip shows";
        juce::RectangleList<int> outside (image.getBounds());
        // Leaves the image minus the content area as rectangles that do not overlap, so their
        // counts can be summed.
        outside.subtract (content);
        int changed = 0;
        for (const auto& area : outside)
            changed += differingPixels (image, reference, area);
        EXPECT_EQ (changed, 0) << c.what;
    }
}

TEST (TimelinePaintingImage, RepeatedPaintsReuseTheBackingOutline)
{
    Scene scene (true);
    auto track = std::make_shared<BackingTrackData>();
    track->id = "backing-1";
    track->name = "Backing";
    track->audio = std::make_shared<juce::AudioBuffer<float>> (1, 48000 * 8);
    track->sampleRate = 48000.0;
    // 800 pairs of lowest and highest value over 8 s of audio, 100 a second.
    for (int i = 0; i < 800; ++i)
        track->waveform.push_back ({ -0.5f, 0.5f });
    scene.s.backing = track;

    scene.render();
    scene.render();
    // The count is a running total, so two renders of an unchanged view add one build, and the
    // later expectations of 2 and 3 each mean one more.
    EXPECT_EQ (scene.painter.getBackingPathBuildCount(), 1);

    scene.s.geometry.start = 1.0;
    scene.render();
    EXPECT_EQ (scene.painter.getBackingPathBuildCount(), 2) << "a scroll rebuilds it";
    scene.s.backingPreview = ClipPlacement { 0.5, 0.0, 7.0, true };
    scene.render();
    scene.render();
    EXPECT_EQ (scene.painter.getBackingPathBuildCount(), 3) << "a drag preview rebuilds it once";
}

//==============================================================================
// The fast paths: narrow clips merged per lane, and the kept picture.

// The largest channel difference in each pixel row of two images.
std::vector<int> rowDistances (const juce::Image& a, const juce::Image& b)
{
    // Both images must have the same size, as the first one's width and height index the two of
    // them.
    std::vector<int> rows ((size_t) a.getHeight(), 0);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            rows[(size_t) y] = std::max (rows[(size_t) y], channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)));
    return rows;
}

TEST (TimelinePaintingImage, NarrowClipsDrawnTogetherLookAsDrawnOneByOne)
{
    struct Case
    {
        const char* what;
        bool standalone;
        double pitch;              // seconds from one clip to the next, 60 px a second
        double verticalScroll;
        std::function<void (ClipTimelineEntry&, int)> vary;
    };
    // In the ARA cases the clips are dealt to three rows in turn, so neighbours in a row lie three
    // pitches apart: with 0.07 s that is 0.21 s, or 12.6 pixels, for clips of 3.36 pixels.
    const Case cases[] = {
        { "a lane of 2-pixel clips overlapping", true, 0.025, 0.0, {} },
        { "narrow clips with gaps", true, 0.06, 0.0, {} },
        { "ARA rows scrolled by a fraction", false, 0.035, 3.5, {} },
        { "ARA rows with gaps", false, 0.07, 0.0, {} },
        { "a current clip among them is drawn as itself", true, 0.05, 0.0,
          [] (ClipTimelineEntry& e, int i) { e.isCurrent = i == 40; } },
        { "a busy clip among them", false, 0.05, 0.0, [] (ClipTimelineEntry& e, int i) { e.jobStage = i == 12 ? 6 : 0; } },
        { "a partly processed one keeps its marks", true, 0.06, 0.0,
          [] (ClipTimelineEntry& e, int i) {
              if (i != 30)
                  return;
              e.hasProcessed = true;
              e.blend = 1.0f;
              e.processedLength = e.sourceSpan * 0.5;
          } },
        // Drawn after the narrow clips under it: those must not end up on top.
        { "a wide clip later in the order over narrow ones", true, 0.04, 0.0,
          [] (ClipTimelineEntry& e, int i) {
              if (i == 99)
              {
                  // Covers 1 s to 3 s, over the narrow clips numbered 18 to 67, which start at
                  // 1.02 s to 2.98 s. As the last entry it has to stay on top of them after
                  // merging.
                  e.start = 1.0;
                  e.duration = 2.0;
              }
          } },
    };
    for (const auto& c : cases)
    {
        const auto render = [&c] (float mergeBelow) {
            Scene scene (c.standalone, 600, 200);
            for (int i = 0; i < 100; ++i)
            {
                auto e = makeTimelineEntry (i + 1, 0.3 + i * c.pitch, c.pitch * 0.8);
                // Some cases leave vary empty, and calling an empty std::function throws. The
                // change must also come before add, which stores a copy of the entry.
                if (c.vary)
                    c.vary (e, i);
                scene.add (e, c.standalone ? 0 : i % 3);
            }
            scene.s.geometry.verticalScroll = c.verticalScroll;
            scene.painter.narrowClipWidth = mergeBelow;
            return std::pair { scene.render(), scene.s.geometry };
        };
        const auto [merged, geometry] = render (MergedClipLane::maxClipWidth);
        // No clip is narrower than 0, so this render draws them one by one and serves as the
        // reference.
        const auto each = render (0.0f).first;

        // The rounded ends of a clip this narrow are a fraction of a pixel wide: within
        // five rows of a lane's top or bottom they may differ a little more.
        std::set<int> endRows;
        for (int row = 0; row < (c.standalone ? 1 : 3); ++row)
        {
            const auto lane = geometry.clipRectangle (0.0, 1.0, row);
            for (int k = 0; k < 5; ++k)
            {
                // Rounding outwards covers lanes that start between pixels, as with the scroll of
                // 3.5. A lane from 10.5 to 60.5 marks rows 10 to 14 and 56 to 60.
                endRows.insert ((int) std::floor (lane.getY()) + k);
                endRows.insert ((int) std::ceil (lane.getBottom()) - 1 - k);
            }
        }
        const auto distances = rowDistances (merged, each);
        // Rows near a lane's ends may differ by 16 in a channel, the others by no more than 3.
        for (int y = 0; y < (int) distances.size(); ++y)
            EXPECT_LE (distances[(size_t) y], endRows.count (y) != 0 ? 16 : 3) << c.what << ", row " << y;
    }
}

// The clips' outlines as a band whose height follows a revision, as thumbnails that
// fill in change a clip's outline.
class RevisedBandSource : public ClipPaintSource
{
public:
    const juce::Path* clipWaveform (const ClipTimelineEntry&, juce::Rectangle<float> area, double, double) override
    {
        band.clear();
        // Revision 1 insets the band by 15% at each side and revision 2 by 20%, so raising the
        // revision by one visibly changes the outline. The shapes repeat after five revisions.
        band.addRectangle (area.reduced (0.0f, area.getHeight() * (0.1f + 0.05f * (float) (revision % 5))));
        return &band;
    }
    // Tells the painter whether outlines it has already drawn are still current; it has to change
    // whenever clipWaveform would return something else.
    std::optional<int64_t> waveformRevision() const override { return revision; }

    juce::Path band;
    int64_t revision = 1;
};

TEST (TimelinePaintingImage, AKeptPictureShowsWhatPaintingAfreshShows)
{
    // One painter keeps its picture through a run of changes; after each, its second
    // paint comes from the picture and must equal a painter that keeps none.
    Scene scene (false, 600, 200);
    for (int i = 0; i < 6; ++i)
    {
        auto e = makeTimelineEntry (i + 1, 0.5 + i * 1.5, 1.2);
        e.hasProcessed = i % 2 == 0;
        e.processedLength = e.sourceSpan;
        e.blend = 0.5f;
        scene.add (e, i % 2);
    }
    scene.entries[0].isCurrent = true;
    scene.ticks = { { 2.0, "2" }, { 4.0, "3" } };
    RevisedBandSource source;

    struct Step
    {
        const char* what;
        std::function<void()> change;
        int pictures = 1;   // how often the picture is drawn afresh: once for each change it shows
    };
    // The steps build on one another: each starts from the state the previous ones left, and the
    // lambdas change scene and source by reference. Reordering them changes what is tested and how
    // many pictures are expected. A count of 0 marks changes confined to clips drawn live over the
    // picture.
    const Step steps[] = {
        { "the first view", [] {} },
        { "a scroll", [&] { scene.s.geometry.start = 0.75; } },
        { "a zoom", [&] { scene.s.geometry.span = 8.0; } },
        { "a blend", [&] { scene.entries[2].blend = 1.0f; } },
        { "another current clip", [&] { scene.entries[0].isCurrent = false; scene.entries[3].isCurrent = true; } },
        { "outlines that filled in", [&] { ++source.revision; } },
        { "a status message", [&] { scene.s.statusText = "Refused."; } },
        { "keyboard focus", [&] { scene.s.keyboardFocus = true; } },
        { "other bars", [&] { scene.ticks = { { 3.0, "4" } }; } },
        { "a drag preview", [&] {
              scene.s.clipDragActive = true;
              scene.s.draggedKey = 5;
              scene.s.clipPreview = { 6.25, 0.0, 1.2, false };
          } },
        { "the drag ends", [&] { scene.s.clipDragActive = false; } },
        { "a clip starts processing", [&] { scene.entries[4].jobStage = 6; scene.entries[4].jobStageTime = 1000.0; } },
        { "its progress runs on", [&] { scene.s.now += 3.0; }, 0 },
        { "it measures its progress", [&] { scene.entries[4].progress = 0.4f; scene.entries[4].progressLabel = "Fetching"; }, 0 },
        // A live clip under a later kept one is drawn in the model's order, not over the picture.
        { "a kept clip after it moves over it", [&] { scene.entries[5].start = scene.entries[4].start; scene.rows[5] = scene.rows[4]; },
          0 },
        { "a recording take at the end", [&] {
              // The fifth clip stops being busy and returns to the picture, which accounts for the
              // one new build; the recording take added below it becomes entry 6.
              scene.entries[4].jobStage = 0;
              scene.entries[4].progress = -1.0f;
              auto take = makeTimelineEntry (7, 8.0, 1.0);
              take.isRecording = true;
              scene.add (take, 0);
          } },
        { "the backing lane is selected", [&] { scene.s.backingSelected = true; } },
    };

    auto builds = scene.painter.getLayerBuildCount();
    for (const auto& step : steps)
    {
        step.change();
        ClipTimelinePainter fresh;
        // This painter draws everything directly, so its image cannot be affected by a picture
        // left from an earlier step.
        fresh.keepsLayer = false;
        juce::Image reference (juce::Image::ARGB, 600, 200, true, juce::SoftwareImageType());
        {
            juce::Graphics g (reference);
            fresh.paint (g, scene.s, source);
        }
        // Two paints without a change between them: the first may build the picture, the second
        // must reuse it. The same source is passed to both so that they see the current revision.
        const auto first = scene.render (source);
        const auto second = scene.render (source);
        EXPECT_EQ (differingPixels (first, reference, reference.getBounds()), 0) << step.what << ", painted afresh";
        EXPECT_EQ (differingPixels (second, reference, reference.getBounds()), 0) << step.what << ", from the picture";
        // Covers both paints together, so an expected 1 also proves that the second one built
        // nothing.
        EXPECT_EQ (scene.painter.getLayerBuildCount() - builds, step.pictures) << step.what;
        builds = scene.painter.getLayerBuildCount();
    }

    // Live clips alone change from paint to paint: the picture under them stays.
    const auto kept = scene.painter.getLayerBuildCount();
    scene.render (source);
    // Entry 6 is the take added in a step above. Only its length changes, and it is drawn live, so
    // no new picture is due.
    scene.entries[6].duration = 1.5;   // the take grows
    scene.render (source);
    EXPECT_EQ (scene.painter.getLayerBuildCount(), kept);
}
} // namespace
} // namespace qorm

