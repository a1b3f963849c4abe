/*
 * Drives an AudioVisualizerComponent over a real processor and checks what it says, paints,
 * repaints and accepts. A fixture writes constant-level WAV files, restores them into the
 * processor and puts the card in its workspace layout; tests then change the blend parameter, the
 * clip id or the job flags and read the result back through getters, callbacks or pixels of an
 * offscreen render. The card reads that shared processor state itself, so a test changes the
 * processor first and then asks, refreshes or ticks the card. Duration limits depend on order too,
 * because a limit is tied to the clip current when it is set.
 */
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/TakeRig.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"
#include "tests/views/ImageProbes.h"
#include "tests/views/RepaintRecorder.h"
#include "views/AudioVisualizerComponent.h"
#include "views/ClipPresentation.h"
#include "views/ClipTimelineComponent.h"

#include <gtest/gtest.h>

#include <optional>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

// A processor with a clip loaded the way a saved state brings one back, and the card
// over it in the workspace layout.
struct Card
{
    // The rounded layout has to be enabled for the timeline view to exist, and the bounds come
    // after it so that the view gets its place in the same pass.
    explicit Card (Wrapper wrapper = Wrapper::wrapperType_VST3, int width = 800, int height = 220)
        : processor (test::makeProcessor (wrapper))
    {
        processor->prepareToPlay (rate, 512);
        card = std::make_unique<AudioVisualizerComponent> (*processor);
        card->enableRoundedLayout();
        card->setBounds (0, 0, width, height);
    }

    // Writes the take, and on request a result at half its level, then restores both into the
    // processor. A failed ASSERT returns from this helper but not from the calling test, which
    // carries on with a partly loaded card.
    void load (double seconds, bool withResult, const juce::String& clipId = "clip-1")
    {
        // Rounds instead of truncating, so a product just under a whole number loses no sample.
        // The limit cases depend on it: 90.0005 s gives 720004 samples, four past 90 s, and 90.002
        // s gives 720016.
        const auto length = (int) std::llround (seconds * rate);
        const auto take = home.folder().getChildFile ("take.wav"), result = home.folder().getChildFile ("result.wav");
        ASSERT_TRUE (test::writeWavFile (take, test::constantBuffer (1, length, 0.5f), rate, 16));
        if (withResult)
            ASSERT_TRUE (test::writeWavFile (result, test::constantBuffer (1, length, 0.25f), rate, 16));
        // A default-constructed File stands for "no result"; the check on hasProcessedAudioLoaded
        // below confirms that it is taken that way.
        test::restoreTakeFiles (*processor, take, withResult ? result : juce::File(), rate);
        setClipId (clipId);
        ASSERT_EQ (processor->getRecordedLength(), length);
        ASSERT_EQ (processor->hasProcessedAudioLoaded(), withResult);
    }

    // Replaces the clip state with one holding just this id and an empty job list. The loaded
    // audio keeps its length, which lets a test switch clips without loading again. The id goes
    // into the JSON unescaped, so it must contain no quotes or backslashes.
    void setClipId (const juce::String& clipId)
    {
        processor->getClipState().restore (test::json ("{\"clipId\":\"" + clipId + "\",\"jobs\":[]}"));
    }

    // The value is JUCE's normalised 0 to 1 position of the parameter, not a value in its own
    // units.
    void setBlend (float value) { processor->getParameterState().getParameter ("blend")->setValueNotifyingHost (value); }
    // Gives write access to flags the processor hands out as const, so that a test can pretend a
    // job runs without starting one. The cast is legal because the processor object itself is not
    // const. Tests that set running put it back before the fixture goes away.
    CloudJobFlags& job() { return const_cast<CloudJobFlags&> (processor->getCloudJobFlags()); }

    // Paints the card and its children into an image that starts fully transparent, ignoring the
    // component's own alpha. No window or message loop is needed, and the picture shows the state
    // at the moment of the call.
    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, card->getWidth(), card->getHeight(), true);
        juce::Graphics g (image);
        card->paintEntireComponent (g, true);
        return image;
    }

    // JUCE counts a component as showing only when it is visible and has a native window beneath
    // it, so the tests of the frame clock and of hidden cards need this step.
    void showOnDesktop()
    {
        card->addToDesktop (0);
        card->setVisible (true);
    }

    // Low rate: the long clips of the limit cases stay small files.
    static constexpr double rate = 8000.0;
    // Declaration order matters: members are destroyed in reverse, so the card goes before the
    // processor it refers to, and the processor before the folder its files were loaded from.
    test::TempHome home;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::unique_ptr<AudioVisualizerComponent> card;
};

// Pixels in area close to colour.
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    // The right and bottom edges are excluded, as in juce::Rectangle, so adjacent areas never
    // count a pixel twice.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test::channelDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
    return n;
}

// Counts text-like pixels without tying the test to one colour. Brightness is the largest channel:
// the background 0xff111317 gives about 0.09 and the card's 0xff23232d about 0.18, while the
// secondary text colour 0xffa9aab2 gives about 0.70 and counts.
int brightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    return n;
}

// A path alone is enough for the drag tests: their callbacks just note the name or count the call,
// and no test here creates the file.
const juce::StringArray oneWav { "/tmp/take.wav" };

//==============================================================================
TEST (ClipVisualizerText, ModeLabelFollowsTheBlendOfAResult)
{
    Card f;
    f.load (1.0, true);
    const struct { float blend; const char* label; } cases[] = {
        { 0.0f, "Original audio" }, { 0.5f, "Blended audio" }, { 1.0f, "Processed audio" },
    };
    for (const auto& c : cases)
    {
        f.setBlend (c.blend);
        EXPECT_EQ (f.card->modeLabel(), c.label) << c.blend;
    }

    // Without a result the blend has nothing to mix in, so even a full blend must leave the label
    // on the original.
    Card withoutResult;
    withoutResult.load (1.0, false);
    withoutResult.setBlend (1.0f);
    EXPECT_EQ (withoutResult.card->modeLabel(), "Original audio");
}

TEST (ClipVisualizerText, ProcessingLimitWarnsPastAMillisecondOverTheBindingLimit)
{
    // With no page limit, 90 s applies with a tolerance: 0.5 ms over passes, 2 ms over warns. Zero
    // is a real limit that any length exceeds, whereas a negative one switches the warning off
    // even at 120 s. In the last row 95 s would fit the page's 100, but that limit belongs to the
    // other clip, so the 90 s one decides.
    const struct { const char* what; double seconds; std::optional<int> pageLimit; bool otherClip; bool warns; } cases[] = {
        { "half a millisecond over", 90.0005, std::nullopt, false, false },
        { "two milliseconds over", 90.002, std::nullopt, false, true },
        { "limit 0, any length", 0.5, 0, false, true },
        { "negative limit", 120.0, -1, false, false },
        { "page limit under the length", 3.0, 2, false, true },
        { "page limit of another clip", 3.0, 2, true, false },
        { "page limit of another clip over the length", 95.0, 100, true, true },
    };
    for (const auto& c : cases)
    {
        Card f;
        f.load (c.seconds, false);
        // The limit has to be set while clip-1 is current, since it is tied to that clip. Changing
        // the id first would tie it to clip-2 and the "another clip" rows would test nothing.
        f.card->setClipDurationLimit (c.pageLimit);
        if (c.otherClip)
            f.setClipId ("clip-2");
        EXPECT_EQ (f.card->exceedsProcessingLimit(), c.warns) << c.what;
    }
}

TEST (ClipVisualizerText, SettingTheSameLimitAgainDoesNothingUntilTheClipChanges)
{
    Card f;
    f.load (3.0, false);
    f.card->setClipDurationLimit (2);
    EXPECT_TRUE (f.card->exceedsProcessingLimit());
    EXPECT_TRUE (f.card->getDescription().contains ("exceeds the selected processing limit"));

    // A marker text: if the repeated call evaluated the limit again, the card would write its own
    // description over it.
    f.card->setDescription ("kept");
    f.card->setClipDurationLimit (2);
    EXPECT_EQ (f.card->getDescription(), "kept") << "nothing re-evaluated";

    // The limit of 2 no longer counts for the new clip, and 3 s is well under the 90 s that
    // applies instead.
    f.setClipId ("clip-2");
    EXPECT_FALSE (f.card->exceedsProcessingLimit()) << "the limit belongs to clip-1";
    // The same number must not be skipped here: what makes a call a repeat is the limit together
    // with the clip, not the limit alone.
    f.card->setClipDurationLimit (2);
    EXPECT_TRUE (f.card->exceedsProcessingLimit()) << "bound again, to the clip now current";
}

TEST (ClipVisualizerText, HintFollowsItsChain)
{
    {
        // An empty standalone card offers importing only with a callback set and the card enabled;
        // taking either away empties the hint.
        Card empty (Wrapper::wrapperType_Standalone);
        EXPECT_EQ (empty.card->hintText(), "") << "nothing to import into without the callback";
        empty.card->onOpenAudioFile = [] (const juce::File&) {};
        EXPECT_EQ (empty.card->hintText(), "Drag and drop audio or record with your mic");
        empty.card->setEnabled (false);
        EXPECT_EQ (empty.card->hintText(), "");
    }
    {
        Card take;
        take.load (1.0, false);
        EXPECT_EQ (take.card->hintText(), "Click your clip to choose a voice or instrument");
        take.job().running.store (true);
        EXPECT_EQ (take.card->hintText(), "") << "processing";
        take.job().running.store (false);
        // The file does not exist and need not: a pending replacement in the clip state is enough
        // to count as a running activity. The job flag is cleared first, so that it cannot be what
        // hides the hint.
        take.processor->getClipState().setPendingReplacement ("clip-1", juce::File ("/nowhere/take.wav"), false, {}, "record", {});
        EXPECT_EQ (take.card->hintText(), "") << "an activity runs";
    }
    {
        // A card with a result has a take as well, so this also shows that the dragging hint wins
        // over the one about choosing a voice.
        Card result;
        result.load (1.0, true);
        EXPECT_EQ (result.card->hintText(), "Drag transformed audio to your DAW");
    }
}

TEST (ClipVisualizerText, RecordingShowsOnlyTheFooter)
{
    Card f (Wrapper::wrapperType_VST3);
    f.card->onOpenAudioFile = [] (const juce::File&) {};
    test::FakePlayHead head;
    // The processor keeps a pointer to this local, which is destroyed before the fixture, so the
    // test clears the pointer at its end.
    f.processor->setPlayHead (&head);
    f.processor->enableRecording (true, false);
    ASSERT_TRUE (f.processor->isRecording());
    juce::AudioBuffer<float> block (2, 512);
    test::fill (block, 0.25f);
    juce::MidiBuffer midi;
    head.play (8000, Card::rate);
    f.processor->processBlock (block, midi);

    EXPECT_EQ (f.card->hintText(), "");
    const auto image = f.render();
    const auto h = f.card->getHeight();
    // Footer left, the header says "Recording"; the hint band's centre stays empty.
    EXPECT_GT (brightPixels (image, { 20, 3, 80, 24 }), 0);
    // On a card 220 px high the footer probe covers y 184 to 212 and x 20 to 220. The next probe
    // uses the same rows from x 460 to 610, clear of the footer, where a centred hint would show.
    EXPECT_GT (pixelsNear (image, { 20, h - 36, 200, 28 }, juce::Colour (0xffa9aab2), 40), 0);
    EXPECT_EQ (pixelsNear (image, { f.card->getWidth() / 2 + 60, h - 36, 150, 28 }, juce::Colour (0xffa9aab2), 40), 0);
    f.processor->enableRecording (false, false);
    f.processor->setPlayHead (nullptr);
}

//==============================================================================
TEST (ClipVisualizerLayout, TimelineTakesTheCardBetweenHeaderAndHintRow)
{
    // The view starts at y 32 and leaves 52 px below it, so 200 gives 116 and 84 gives exactly 0.
    // At 60 the difference would be -24, and the height has to stop at 0. The width is 600 less 3
    // px on either side.
    const struct { int height, timelineHeight; } cases[] = { { 200, 116 }, { 84, 0 }, { 60, 0 } };
    for (const auto& c : cases)
    {
        Card f (Wrapper::wrapperType_VST3, 600, c.height);
        ASSERT_NE (f.card->getTimelineView(), nullptr);
        EXPECT_EQ (f.card->getTimelineView()->getBounds(), juce::Rectangle<int> (3, 32, 594, c.timelineHeight)) << c.height;
    }
}

TEST (ClipVisualizerLayout, HeaderDropsTheLengthBelow221Pixels)
{
    for (const auto width : { 220, 221 })
    {
        Card f (Wrapper::wrapperType_VST3, width, 200);
        f.load (1.0, false);
        // At width 220 the probe runs from x 140 to 200 and the mode label ends at 90; one pixel
        // wider, both edges move by one. Any bright pixel found must therefore be the length.
        const auto image = f.render();
        // The mode label ends at w - 130; only the length text can reach further right.
        EXPECT_EQ (brightPixels (image, { 140, 8, width - 160, 20 }) > 0, width == 221) << width;
    }
}

TEST (ClipVisualizerPainting, CornersFallThroughOutsideTheRoundedCard)
{
    Card f (Wrapper::wrapperType_VST3, 400, 200);
    const auto image = f.render();
    // The point (4, 4) lies within the bounds but still outside the curve, so a plain rectangle
    // test in hitTest would fail here.
    for (const auto corner : { juce::Point<int> (0, 0), { 399, 0 }, { 0, 199 }, { 399, 199 }, { 4, 4 } })
    {
        // These pixels are painted in the opaque page colour, not left transparent, even though
        // clicks pass through them to whatever lies behind.
        EXPECT_EQ (image.getPixelAt (corner.x, corner.y).getARGB(), 0xff111317u) << corner.toString();
        EXPECT_FALSE (f.card->hitTest (corner.x, corner.y)) << corner.toString();
    }
    EXPECT_TRUE (f.card->hitTest (200, 100));
    EXPECT_TRUE (f.card->hitTest (18, 2)) << "the straight edge";
}

TEST (ClipVisualizerPainting, LengthOverTheLimitTurnsRed)
{
    const juce::Colour warning (0xffff7c8f);
    for (const auto over : { false, true })
    {
        Card f (Wrapper::wrapperType_VST3, 600, 200);
        f.load (3.0, false);
        // The same 3 s clip is measured against 2 s and 10 s, so the limit is the one thing that
        // differs between the two pictures.
        f.card->setClipDurationLimit (over ? 2 : 10);
        const auto image = f.render();
        EXPECT_EQ (pixelsNear (image, { 400, 8, 180, 20 }, warning, 24) > 0, over) << over;
    }
}

TEST (ClipVisualizerPainting, FullGlowHidesTheModeLabel)
{
    Card f (Wrapper::wrapperType_VST3, 600, 200);
    f.load (1.0, false);
    const juce::Rectangle<int> label (20, 8, 100, 20);
    // The baseline shows that the probe really covers the label; without it the later count of
    // zero would prove nothing.
    EXPECT_GT (brightPixels (f.render(), label), 0);

    f.job().running.store (true);
    f.card->setReduceMotion (true);   // the glow jumps to its end
    ASSERT_EQ (f.card->getStatusGlow().glow, 1.0f);
    EXPECT_EQ (brightPixels (f.render(), label), 0);
    f.job().running.store (false);
}

TEST (ClipVisualizerPainting, DraggedFileLightsTheLaneUnderIt)
{
    Card f (Wrapper::wrapperType_Standalone, 600, 300);
    f.card->onOpenAudioFile = [] (const juce::File&) {};
    const auto laneTop = f.card->backingLaneTop();
    // Keeps both lanes tall enough for the sample points below, which sit halfway down each lane
    // at x 12.
    ASSERT_GT (laneTop, 30);
    ASSERT_LT (laneTop, 260);

    // Rebuilds the expected lane colour: the base moves towards the accent by amount, then covers
    // the page colour at alpha 250 of 255. The hovered lane uses 12 percent and the other 2
    // percent.
    const auto fill = [] (float amount)
    {
        return juce::Colour (0xff111317).overlaidWith (
            juce::Colour (0xff23232d).interpolatedWith (juce::Colour (0xffc0a3f1), amount).withAlpha ((juce::uint8) 0xfa));
    };
    const struct { int y; bool backingHovered; } cases[] = { { laneTop + 5, true }, { laneTop - 5, false } };
    for (const auto& c : cases)
    {
        // The second pass enters again with no exit between, so the highlight has to move from one
        // lane to the other and not stay on both.
        f.card->fileDragEnter (oneWav, 100, c.y);
        const auto image = f.render();
        const auto vocal = image.getPixelAt (12, 10 + (laneTop - 10) / 2);
        const auto backing = image.getPixelAt (12, laneTop + (298 - laneTop) / 2);
        EXPECT_COLOUR_NEAR (backing, fill (c.backingHovered ? 0.12f : 0.02f), 4);
        EXPECT_COLOUR_NEAR (vocal, fill (c.backingHovered ? 0.02f : 0.12f), 4);
    }

    f.card->fileDragExit (oneWav);
    EXPECT_COLOUR_NEAR (f.render().getPixelAt (12, laneTop + 20), juce::Colour (0xff23232d), 12) << "no lanes after the drag";
}

TEST (ClipVisualizerPainting, ShortLaneShowsItsTitleOnly)
{
    // A low card: the backing lane's drop zone is under 48 px, the vocal one is not.
    constexpr int height = 100;
    Card f (Wrapper::wrapperType_Standalone, 600, height);
    f.card->onOpenAudioFile = [] (const juce::File&) {};
    f.card->fileDragEnter (oneWav, 100, 10);
    const auto image = f.render();
    const auto bottom = height - 1;
    const auto laneTop = f.card->backingLaneTop();
    // The bottom is 99 here, so the split is held between 25 and 77, which leaves the backing lane
    // at least 22 px. The two asserts then make sure that one lane is under 48 px and the other is
    // not; otherwise the loop would cover one case only.
    const auto split = laneTop < 25 ? 25 : juce::jmin (bottom - 22, laneTop);
    ASSERT_LT (bottom - split, 48);
    ASSERT_GE (split - 1, 48);
    const juce::Colour secondary (0xffa9aab2);

    const struct { int top, bottom; } lanes[] = { { 1, split }, { split, bottom } };
    for (const auto& lane : lanes)
    {
        const auto centre = lane.top + (lane.bottom - lane.top) / 2;
        const auto tall = lane.bottom - lane.top >= 48;
        // The probe is a 6 px band starting 10 px below the lane's centre, where a subtitle sits.
        // In a lane too short for one, no pixel there may come near the secondary colour.
        const auto subtitle = pixelsNear (image, { 100, centre + 10, 400, 6 }, secondary, 30);
        EXPECT_EQ (subtitle > 0, tall) << lane.top << ".." << lane.bottom;
        // A lone title sits on the lane's middle, not 8 px above it.
        if (! tall)
        {
            EXPECT_GT (brightPixels (image, { 100, centre + 1, 400, 4 }), 0);
        }
    }
}

//==============================================================================
TEST (ClipVisualizerControls, ButtonsFollowTheProgramAndTheResult)
{
    Card plugin;
    plugin.load (1.0, true);
    plugin.setBlend (1.0f);
    // Changing the parameter alone is not relied on to reach the buttons: the test calls
    // updateControls after each blend change before it reads them.
    plugin.card->updateControls();
    EXPECT_FALSE (plugin.card->getPlayButton().isVisible());
    EXPECT_TRUE (plugin.card->getCompareButton().isVisible());
    EXPECT_TRUE (plugin.card->getBlendSelector().isVisible());
    EXPECT_EQ (plugin.card->getCompareButton().getButtonText(), "Transformed audio");
    plugin.setBlend (0.0f);
    plugin.card->updateControls();
    EXPECT_EQ (plugin.card->getCompareButton().getButtonText(), "Original audio");
    EXPECT_FALSE (plugin.card->getExportButton().isVisible()) << "exports belong to the standalone program";

    Card noResult;
    noResult.load (1.0, false);
    noResult.card->updateControls();
    EXPECT_FALSE (noResult.card->getCompareButton().isVisible());
    EXPECT_FALSE (noResult.card->getBlendSelector().isVisible());

    Card standalone (Wrapper::wrapperType_Standalone);
    standalone.card->updateControls();
    EXPECT_TRUE (standalone.card->getPlayButton().isVisible()) << "even with nothing to play";
    EXPECT_EQ (standalone.card->getPlayButton().getButtonText(), "Play timeline");
    EXPECT_FALSE (standalone.card->getCompareButton().isVisible());
}

TEST (ClipVisualizerControls, CompareClickAsksForTheOtherSide)
{
    Card f;
    f.load (1.0, true);
    f.setBlend (1.0f);
    f.card->updateControls();
    std::vector<bool> asked;
    f.card->onCompareToggled = [&] (bool original) { asked.push_back (original); };
    // triggerClick posts the click as a message instead of calling the handler at once, so the
    // loop must run before the list is read. At full blend the processed side is being heard,
    // hence the request for the original, which is true.
    f.card->getCompareButton().triggerClick();
    test::pumpMessagesFor (20);
    EXPECT_EQ (asked, std::vector<bool> { true });
}

//==============================================================================
TEST (ClipVisualizerAnimation, FrameClockRunsOnlyWhileSomethingMoves)
{
    Card f (Wrapper::wrapperType_VST3, 600, 200);
    f.showOnDesktop();
    // The clock is judged anew on each refresh, so every change to the flags, the recording or the
    // visibility below is followed by one. Switching reduced motion takes effect without it.
    f.card->refresh (false);
    EXPECT_FALSE (f.card->hasFrameClock()) << "idle";

    f.job().running.store (true);
    f.card->refresh (false);
    EXPECT_TRUE (f.card->hasFrameClock()) << "the glow fades in";

    // The job is still running and its glow still visible, but the glow reaches its end value at
    // once and leaves nothing for a clock to animate.
    f.card->setReduceMotion (true);
    EXPECT_GT (f.card->getStatusGlow().visible, 0.0f);
    EXPECT_FALSE (f.card->hasFrameClock()) << "reduced motion, nothing recording";

    f.processor->enableRecording (true, false);
    f.card->refresh (false);
    EXPECT_TRUE (f.card->hasFrameClock()) << "recording, whatever reduce motion says";

    f.card->setVisible (false);
    f.card->refresh (false);
    EXPECT_FALSE (f.card->hasFrameClock()) << "hidden";
    f.processor->enableRecording (false, false);
    f.job().running.store (false);
}

using test::RepaintRecorder;

TEST (ClipVisualizerAnimation, FramesRepaintTheHeaderAndARecordingsFooterOnly)
{
    for (const auto recording : { false, true })
    {
        Card f (Wrapper::wrapperType_VST3, 600, 200);
        f.showOnDesktop();
        f.load (2.0, false);
        if (recording)
            f.processor->enableRecording (true, false);
        else
            f.job().running.store (true);
        // The clock has to be running before the recorder goes in, so that the start-up repaints
        // are not mistaken for frames.
        f.card->refresh (false);
        f.card->timerCallback();
        ASSERT_TRUE (f.card->hasFrameClock());

        // The component takes ownership of the recorder. Passing nullptr at the end of the loop
        // deletes it, so it must not be read after that.
        auto* recorder = new RepaintRecorder;
        f.card->setCachedComponentImage (recorder);
        // Installing a cached image makes JUCE repaint the whole component once, which is not a
        // frame and must not count.
        recorder->wholeRepaints = 0;
        test::pumpMessagesFor (300);

        const auto animated = f.card->animatedArea();
        const auto timeline = f.card->getTimelineView()->getBounds();
        EXPECT_LE (recorder->wholeRepaints, 1) << "the card's repaint once a whole second, recording " << recording;
        int frames = 0;
        for (const auto& area : recorder->areas)
        {
            // The timeline inside repaints on its own polls.
            if (area == timeline)
                continue;
            ++frames;
            EXPECT_TRUE (animated.containsRectangle (area)) << area.toString() << ", recording " << recording;
        }
        // Guards against an empty pass: with no repaints recorded, the containment check above
        // would never have run.
        EXPECT_GT (frames, 3) << "recording " << recording;
        EXPECT_EQ (animated.containsRectangle (juce::Rectangle<int> (20, 160, 200, 20)), recording)
            << "the footer counts a recording's seconds";
        f.card->setCachedComponentImage (nullptr);
        f.processor->enableRecording (false, false);
        f.job().running.store (false);
    }
}

TEST (ClipVisualizerAnimation, RecordingLevelIsDroppedOnce250MsOld)
{
    Card f (Wrapper::wrapperType_VST3, 600, 200);
    f.showOnDesktop();
    double now = 0.0;
    // Replaces the card's clock, so the age of a level is set by the test and does not depend on
    // how fast it runs.
    f.card->millisecondCounter = [&now] { return now; };
    f.processor->enableRecording (true, false);
    juce::AudioBuffer<float> block (1, 256);
    test::fill (block, 0.5f);
    // The last argument is the time of the level in milliseconds, on the same scale as the
    // counter. At 10250 it is exactly 250 ms old and is kept; at 10251 it is dropped.
    f.processor->getInputLevelMeter().update (block, 256, 1, 10000);

    const struct { double now; bool kept; } cases[] = { { 10250.0, true }, { 10251.0, false } };
    for (const auto& c : cases)
    {
        now = c.now;
        f.card->advanceAnimation();
        EXPECT_EQ (f.card->getRecordingLevel() > 0.0f, c.kept) << c.now;
    }

    // This level is brand new at 20000, so age cannot be the reason it is missing. The previous
    // case left the level at zero, and a hidden card must not pick up the new one.
    f.processor->getInputLevelMeter().update (block, 256, 1, 20000);
    now = 20000.0;
    f.card->setVisible (false);
    f.card->advanceAnimation();
    EXPECT_EQ (f.card->getRecordingLevel(), 0.0f) << "a hidden card leaves the level alone";
    f.processor->enableRecording (false, false);
}

TEST (ClipVisualizerAnimation, SystemMotionIsAskedAtMostEveryTwoSeconds)
{
    Card f;
    double now = 10000.0;
    int asked = 0;
    bool systemReduces = false;
    f.card->millisecondCounter = [&now] { return now; };
    f.card->systemMotionReader = [&] { ++asked; return systemReduces; };

    // The first tick asks at once, at 10000. Ticks at 11000 and 12000 do not ask again, and 12001
    // is the first to be more than two seconds later.
    f.card->timerCallback();
    EXPECT_EQ (asked, 1);
    systemReduces = true;
    for (const auto step : { 1000.0, 1000.0 })
    {
        now += step;
        f.card->timerCallback();
    }
    EXPECT_EQ (asked, 1) << "two seconds is not more than two";
    EXPECT_FALSE (f.card->getTimelineView()->reduceMotion);

    now += 1.0;
    f.card->timerCallback();
    EXPECT_EQ (asked, 2);
    // A reading is passed to the timeline view on the tick after the one that took it, so one more
    // tick is needed, and it must not ask again.
    f.card->timerCallback();
    EXPECT_TRUE (f.card->getTimelineView()->reduceMotion) << "the view follows at the next tick";
    EXPECT_FALSE (f.card->isReduceMotion()) << "the user's switch is apart";
}

TEST (ClipVisualizerAnimation, DescriptionFollowsTheStatus)
{
    // This card is never put on the desktop, so the description has to keep up even while the card
    // is not showing.
    Card f;
    f.load (1.0, false);
    f.card->advanceAnimation();
    EXPECT_EQ (f.card->getDescription(), "Original audio. Click your clip to choose a voice or instrument");
    f.job().running.store (true);
    for (const auto stage : { 1, 6 })
    {
        f.job().stage.store (stage);
        f.card->advanceAnimation();
        EXPECT_EQ (f.card->getDescription(), processingStageTitle (stage));
    }
    f.job().running.store (false);
    f.job().stage.store (0);
}

//==============================================================================
TEST (ClipVisualizerDrops, OnlyOneAudioFileOfAKnownFormatIsTaken)
{
    Card f (Wrapper::wrapperType_Standalone, 600, 300);
    juce::StringArray opened, backing;
    f.card->onOpenAudioFile = [&] (const juce::File& file) { opened.add (file.getFullPathName()); };
    f.card->onOpenBackingTrack = [&] (const juce::File& file) { backing.add (file.getFullPathName()); };
    const auto laneTop = f.card->backingLaneTop();

    // The dotted folder checks that the extension comes from the file name: a search of the whole
    // path would find ".wav" in the folder and let the file in.
    const struct { const char* what; juce::StringArray files; bool taken; } cases[] = {
        { "two files", { "/tmp/a.wav", "/tmp/b.wav" }, false },
        { "no extension in a dotted folder", { "/tmp/takes.wav/take" }, false },
        { "unknown extension", { "/tmp/take.xyz" }, false },
        { "one wav", { "/tmp/take.wav" }, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (f.card->isInterestedInFileDrag (c.files), c.taken) << c.what;
        // Refused files are sent through the drop as well, so filesDropped has to apply the check
        // itself and not rely on isInterestedInFileDrag having been asked. The single opened path
        // below confirms it.
        f.card->fileDragEnter (c.files, 10, 10);
        f.card->filesDropped (c.files, 10, 10);
    }
    EXPECT_EQ (opened, juce::StringArray ("/tmp/take.wav"));

    opened.clear();
    // The lane boundary belongs to the backing track: a drop exactly at laneTop goes there, and
    // one pixel higher opens a take.
    f.card->filesDropped (oneWav, 10, laneTop);
    f.card->filesDropped (oneWav, 10, laneTop - 1);
    EXPECT_EQ (backing, juce::StringArray ("/tmp/take.wav"));
    EXPECT_EQ (opened, juce::StringArray ("/tmp/take.wav"));

    f.card->isDropBlocked = [] { return true; };
    EXPECT_FALSE (f.card->isInterestedInFileDrag (oneWav));
}

TEST (ClipVisualizerDrops, NoDropsWhereNothingCanBeImported)
{
    // The callback is set on purpose, so the plug-in wrapper is the one thing left that can refuse
    // the drop.
    Card plugin;
    int opened = 0;
    plugin.card->onOpenAudioFile = [&] (const juce::File&) { ++opened; };
    plugin.card->filesDropped (oneWav, 10, 10);

    Card busy (Wrapper::wrapperType_Standalone);
    busy.card->onOpenAudioFile = [&] (const juce::File&) { ++opened; };
    // This card is standalone and has its callback, so it would accept the file if no replacement
    // were pending.
    busy.processor->getClipState().setPendingReplacement ("clip-1", juce::File ("/nowhere/take.wav"), false, {}, "record", {});
    busy.card->fileDragEnter (oneWav, 10, 10);
    busy.card->filesDropped (oneWav, 10, 10);
    EXPECT_EQ (opened, 0);

    Card noCallback (Wrapper::wrapperType_Standalone);
    EXPECT_FALSE (noCallback.card->isInterestedInFileDrag (oneWav));
}

//==============================================================================
TEST (ClipVisualizerPage, BackingRemovalOnlyInTheStandaloneProgram)
{
    Card plugin;
    EXPECT_FALSE (plugin.card->requestRemoveBacking());
    Card standalone (Wrapper::wrapperType_Standalone);
    // The request is accepted although the test loaded no backing track, so true here does not
    // mean that one was removed.
    EXPECT_TRUE (standalone.card->requestRemoveBacking());
}

TEST (ClipVisualizerPage, KeysWithModifiersGoOnAndDeleteReachesTheTimeline)
{
    test::TakeRig rig (Wrapper::wrapperType_VST3);
    // The take is recorded through the rig because Delete needs something on the timeline to act
    // on; with no take the last check could not pass.
    ASSERT_GT (rig.record (0, 4, 0.25f), 0);
    AudioVisualizerComponent card (*rig.processor);
    card.enableRoundedLayout();
    card.setBounds (0, 0, 600, 220);
    // With a modifier held, even Delete is reported as unhandled, so the key goes on to the parent
    // or the host.
    EXPECT_FALSE (card.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (card.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey))) << "a plug-in leaves Space to the host";
    EXPECT_TRUE (card.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey))) << "the timeline asks to remove the take";
}

TEST (ClipVisualizerPage, ClipRemovalGoesByTheCurrentClipId)
{
    test::TakeRig rig (Wrapper::wrapperType_VST3);
    AudioVisualizerComponent card (*rig.processor);
    // The timeline view does the removing and is created by enableRoundedLayout, so before that
    // call the card can only refuse.
    EXPECT_FALSE (card.requestRemoveClip ({})) << "no timeline view before the workspace layout";
    card.enableRoundedLayout();
    EXPECT_FALSE (card.requestRemoveClip ({})) << "no take yet";
    ASSERT_GT (rig.record (0, 4, 0.25f), 0);
    // A take exists by now, so the refusal comes from the id alone; the next line succeeds with
    // the id read from the clip state.
    EXPECT_FALSE (card.requestRemoveClip ("clip-9"));
    EXPECT_TRUE (card.requestRemoveClip (rig.processor->getClipState().clipId()));
}
} // namespace
} // namespace qorm
