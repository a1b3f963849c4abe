/*
 * Paints the clip timeline and its tool buttons into software images and checks single pixels,
 * repainted areas and the number of waveform paths built. The fixture ties a fake processor, the
 * view on it and an inspector that steps the view. Tests change the processor or the view, poll or
 * run a frame where the view has to take the change in, and then render. The expected positions
 * follow from the shown range of 0 to 10 s.
 */
#include "editor/WorkspaceTheme.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/ClipTimelineInspector.h"
#include "tests/views/ImageProbes.h"
#include "tests/views/RepaintRecorder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;
using test::channelDistance;
using test::differingPixels;
using test::gradientAt;
using test::FakeTimelineProcessor;
using test::makeTimelineEntry;
using View = ClipTimelineComponent<FakeTimelineProcessor>;
using Inspector = ClipTimelineInspector<FakeTimelineProcessor>;

// Draws into a cleared software image, so the pixels can be read back directly and image
// coordinates equal the component's own. The last argument of paintEntireComponent ignores the
// component's own alpha, so dimming shows up here only when it is painted. The component needs a
// size first.
juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// A view over the fake processor showing 0 to 10 s, its clips' overviews loaded.
struct Timeline
{
    // The order matters: clip audio and the stored range go into the processor before the view is
    // built on it. The stored range keeps the view from fitting itself to the clips, which would
    // move every expected x.
    explicit Timeline (FakeTimelineProcessor::Mode mode, std::vector<ClipTimelineEntry> entries, int width = 600, int height = 200)
        : processor (mode)
    {
        processor.snapshot.entries = std::move (entries);
        for (const auto& e : processor.snapshot.entries)
            processor.setClipAudio (e.key, e.sourceExtent, 48000.0);
        processor.storeViewFromOutside (juce::JSON::parse (R"({"start": 0, "span": 10, "overview": false, "follow": false})"));
        view = std::make_unique<View> (processor, true, false, 16.0);
        view->setSize (width, height);
        inspector = std::make_unique<Inspector> (*view);
        inspector->poll();
        // Polling goes on inside the wait because one poll starts only two new overviews; with
        // five clips in view it takes three polls to start them all. Without clips there is
        // nothing to wait for.
        if (! processor.snapshot.entries.empty())
            test::pumpMessagesUntil ([this] {
                inspector->poll();
                return inspector->allLoaded();
            });
    }

    ClipTimelineGeometry geometry() const { return inspector->geometry(); }

    // Declared in order of dependence. Destruction runs backwards, so the inspector goes before
    // its view and the view before the processor it refers to.
    FakeTimelineProcessor processor;
    std::unique_ptr<View> view;
    std::unique_ptr<Inspector> inspector;
};

using test::RepaintRecorder;

TEST (TimelinePaintingView, RepeatedPaintsBuildNoWaveformPaths)
{
    // Takes on one lane, some far out of view.
    std::vector<ClipTimelineEntry> entries;
    // Starts are 0, 2, 4 and so on up to 22 s. Those at 0, 2, 4, 6 and 8 fall in the range; the
    // one at 10 s only touches its right edge and is not counted, which gives the 5 below.
    for (int i = 0; i < 12; ++i)
        entries.push_back (makeTimelineEntry (i + 1, i * 2.0, 1.5));
    Timeline timeline (FakeTimelineProcessor::Mode::standalone, entries);
    auto backing = std::make_shared<BackingTrackData>();
    backing->id = "backing-1";
    backing->name = "Backing";
    backing->audio = std::make_shared<juce::AudioBuffer<float>> (1, 48000 * 8);
    backing->sampleRate = 48000.0;
    backing->waveform.assign (400, { -0.5f, 0.5f });
    timeline.processor.backingTrack = backing;
    timeline.inspector->poll();

    render (*timeline.view);
    const auto built = timeline.inspector->pathBuildCount();
    const auto backingBuilt = timeline.inspector->backingPathBuildCount();
    EXPECT_EQ (built, 5) << "the clips in view, 0 to 10 s";
    EXPECT_EQ (backingBuilt, 1);

    // A poll comes before each paint because it must not throw away cached paths when the model
    // has not changed.
    for (int i = 0; i < 3; ++i)
    {
        timeline.inspector->poll();
        render (*timeline.view);
    }
    EXPECT_EQ (timeline.inspector->pathBuildCount(), built);
    EXPECT_EQ (timeline.inspector->backingPathBuildCount(), backingBuilt);
}

TEST (TimelinePaintingView, BusyClipsWithoutProgressRepaintOnlyTheirTopStrip)
{
    // Of the three clips only this one, busy but given no progress value, is expected to cause
    // repaints. The second has a progress that stays at 0.4 and the third has no job, so neither
    // may add an area.
    auto waiting = makeTimelineEntry (1, 1.0, 2.0);
    waiting.jobStage = 6;
    auto measured = makeTimelineEntry (2, 4.0, 2.0);
    measured.jobStage = 1;
    measured.progress = 0.4f;
    const auto idle = makeTimelineEntry (3, 7.0, 2.0);

    for (const auto reduceMotion : { false, true })
    {
        Timeline timeline (FakeTimelineProcessor::Mode::ara, { waiting, measured, idle });
        timeline.view->reduceMotion = reduceMotion;
        // JUCE drops repaint requests of an invisible component, so without this nothing would be
        // recorded.
        timeline.view->setVisible (true);
        // The view takes ownership of the recorder. It must not be deleted here, and its areas
        // have to be read before the call with nullptr below destroys it.
        RepaintRecorder* recorder = new RepaintRecorder;
        timeline.view->setCachedComponentImage (recorder);

        // One second of display frames.
        for (int frame = 0; frame < 60; ++frame)
            timeline.inspector->poll (1.0 / 60.0);

        // Rounded outwards to whole pixels, as repaint areas are integer rectangles.
        const auto strip = timeline.inspector->clipBounds (0).withHeight (18.0f).getSmallestIntegerContainer();
        for (const auto& area : recorder->areas)
            EXPECT_EQ (area, strip) << "reduce motion " << reduceMotion;
        // The 60 frames give about 30 repaints, one for every second frame. With reduced motion
        // about one is left for the whole second; both counts may be off by one.
        EXPECT_NEAR ((double) recorder->areas.size(), reduceMotion ? 1.0 : 30.0, 1.0) << "reduce motion " << reduceMotion;
        timeline.view->setCachedComponentImage (nullptr);
    }
}

TEST (TimelinePaintingView, ToolButtonsShowTheirState)
{
    Timeline timeline (FakeTimelineProcessor::Mode::ara, {});
    auto* follow = dynamic_cast<juce::Button*> (timeline.view->findChildWithID ("timeline-follow"));
    auto* fitAll = dynamic_cast<juce::Button*> (timeline.view->findChildWithID ("timeline-fit-all"));
    ASSERT_NE (follow, nullptr);
    ASSERT_NE (fitAll, nullptr);

    // Toggled on: the accent pill over the button's face, away from the glyph.
    follow->setToggleState (false, juce::dontSendNotification);
    const auto off = render (*follow);
    follow->setToggleState (true, juce::dontSendNotification);
    const auto on = render (*follow);
    const auto pill = workspaceTheme::buttonVisualBounds (*follow);
    // Three pixels in from the pill's left edge at half height.
    const auto probe = juce::Point<int> ((int) pill.getX() + 3, (int) pill.getCentreY());
    // An alpha of 0x2e is 46 of 255, about 18 %, so the expected colour is computed from the same
    // pixel in the off state rather than written down.
    EXPECT_COLOUR_NEAR (on.getPixelAt (probe.x, probe.y),
                        off.getPixelAt (probe.x, probe.y).overlaidWith (palette::accent.withAlpha ((juce::uint8) 0x2e)), 2);

    // Disabled (no clips to fit): the glyph's ink at 0.4 of the enabled one's.
    ASSERT_FALSE (fitAll->isEnabled());
    const auto disabled = render (*fitAll);
    fitAll->setEnabled (true);
    const auto enabled = render (*fitAll);
    // The glyph's corner brackets lie inside x 5..17, y 4..16 of the 22 by 20 button,
    // clear of the face's outline; its centre is bare face.
    ASSERT_EQ (fitAll->getWidth(), 22);
    ASSERT_EQ (fitAll->getHeight(), 20);
    // Bare face is the zero level for both sums, so each adds up only how far the glyph's green
    // rises above it over the 13 by 13 pixels.
    const auto face = enabled.getPixelAt (11, 10);
    double inkEnabled = 0.0, inkDisabled = 0.0;
    for (int y = 4; y < 17; ++y)
        for (int x = 5; x < 18; ++x)
        {
            inkEnabled += enabled.getPixelAt (x, y).getGreen() - face.getGreen();
            inkDisabled += disabled.getPixelAt (x, y).getGreen() - face.getGreen();
        }
    // Keeps the ratio below from dividing by next to nothing if the glyph was not drawn.
    ASSERT_GT (inkEnabled, 100.0);
    EXPECT_NEAR (inkDisabled / inkEnabled, 0.4, 0.03);
}

TEST (TimelinePaintingView, APartlyProcessedClipBlendsOnlyItsProcessedSpan)
{
    // An ARA row 600 px over 10 s; the result covers 2 s to 5 s of the clip (x 120 to
    // 300), heard at full blend; the overview comes from the clip's audio.
    auto e = makeTimelineEntry (1, 0.0, 10.0);
    e.hasProcessed = true;
    e.resultSourceStart = 2.0;
    e.processedLength = 3.0;
    e.blend = 1.0f;
    Timeline timeline (FakeTimelineProcessor::Mode::ara, { e });
    const auto image = render (*timeline.view);

    const auto r = timeline.inspector->clipBounds (0);
    // Half way down the part below the 18 px strip, on the waveform's centre line.
    const auto waveY = (int) (r.getY() + 18.0f + (r.getBottom() - r.getY() - 18.0f) * 0.5f);
    // The processed gradient runs over the result's span alone: pixel 200, sampled at its centre,
    // lies (200.5 - 120) / 180, about 45 %, along it. Pixel 450 is at 7.5 s, past the result, so
    // it takes the unblended gradient stretched over the whole clip.
    EXPECT_COLOUR_NEAR (image.getPixelAt (200, waveY), gradientAt (1.0f, 120.0f, 300.0f, 200.5f), 6);
    EXPECT_COLOUR_NEAR (image.getPixelAt (450, waveY), gradientAt (0.0f, r.getX(), r.getRight(), 450.5f), 6);

    // Near the bottom edge a bar marks the processed span. Pixel 450 has no bar and serves as the
    // background; 200 (3.3 s) lies inside the span and 100 (1.7 s) before it.
    const auto barY = (int) r.getBottom() - 3;
    const auto body = image.getPixelAt (450, barY);
    EXPECT_COLOUR_NEAR (image.getPixelAt (200, barY), body.overlaidWith (palette::success.withAlpha (0.8f)), 3);
    EXPECT_COLOUR_NEAR (image.getPixelAt (100, barY), body, 1);
}

TEST (TimelinePaintingView, APlayheadOnTheCueShowsOnlyWhilePlaying)
{
    for (const auto playing : { false, true })
    {
        Timeline timeline (FakeTimelineProcessor::Mode::standalone, { makeTimelineEntry (1, 0.0, 8.0) });
        timeline.processor.cueFollows = false;
        timeline.processor.cuePosition = 96000;   // 2 s at 48 kHz
        // The reference is taken before the transport has a position, with the cue already at 2 s,
        // so later differences come from the playhead.
        const auto withoutPlayhead = render (*timeline.view);

        timeline.processor.playing = playing;
        timeline.processor.transport.hasPosition = true;
        timeline.processor.transport.transportKnown = true;
        timeline.processor.transport.sampleRate = 48000.0;
        timeline.processor.transport.timeInSamples = 96000;
        // Stamped with the inspector's present time and followed by a step of 0 s, so a playing
        // position is not carried on past 2 s.
        timeline.processor.transport.publishedAtSeconds = timeline.inspector->now;
        timeline.inspector->frame (0.0);
        const auto image = render (*timeline.view);

        const auto x = (int) timeline.geometry().timeToX (2.0);
        const auto content = timeline.geometry().contentArea();
        // The compared column is 7 px wide, 3 px to each side of the cue's x. Any difference there
        // must occur exactly when playing.
        EXPECT_EQ (differingPixels (image, withoutPlayhead, { x - 3, content.getY(), 7, content.getHeight() }) > 0, playing)
            << (playing ? "playing" : "stopped");

        // Parked elsewhere, the stopped playhead shows.
        timeline.processor.transport.timeInSamples = 240000;
        timeline.inspector->frame (0.0);
        // Sample 240000 at 48 kHz is 5 s, well away from the cue at 2 s.
        const auto x5 = (int) timeline.geometry().timeToX (5.0);
        EXPECT_GT (differingPixels (render (*timeline.view), withoutPlayhead, { x5 - 3, content.getY(), 7, content.getHeight() }), 0);
    }
}
} // namespace
} // namespace qorm
