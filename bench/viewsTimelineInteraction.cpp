// What one pointer step costs on the clip timeline with 1022 clips on getQORM's lane:
// a drag step (the pointer event, the clip's new placement, the repaint it asks for)
// and a Command-wheel zoom step. "frame_pct": the share of one 60 Hz frame (16.7 ms).
#include "tests/support/gui/ClipTimelineInspector.h"
#include "tests/support/gui/SyntheticMouse.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qorm;
using test::FakeTimelineProcessor;
using View = ClipTimelineComponent<FakeTimelineProcessor>;
using Inspector = ClipTimelineInspector<FakeTimelineProcessor>;

constexpr double frameSeconds = 1.0 / 60.0;
constexpr int clipCount = 1022;
constexpr int viewWidth = 1600, viewHeight = 400;

// A rate counter divides its value by the measured seconds and kInvert turns the result over,
// which leaves the time of one iteration as a percentage of a frame. For 1000 iterations in 2 s:
// 1000 / 60 / 100 = 0.1667, divided by 2 gives 0.0833, inverted 12, and 2 ms is indeed 12% of
// 16.67 ms.
void setFrameCounter (benchmark::State& state)
{
    state.counters["frame_pct"] = benchmark::Counter ((double) state.iterations() * frameSeconds / 100.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

juce::MouseEvent mouseEvent (View& view, juce::Point<float> at, juce::Point<float> down, juce::ModifierKeys mods)
{
    return test::syntheticMouseEvent (view, at, down, mods, 1, true);
}

// 1022 half-second clips 0.1 s apart; zoomed shows 20 s in the middle, else all.
struct Session
{
    explicit Session (bool zoomed) : processor (FakeTimelineProcessor::Mode::standalone)
    {
        // Starts ascend in steps of 0.6 s, which the search in dragStep relies on; the last clip
        // starts at 612.6 s.
        for (int i = 0; i < clipCount; ++i)
            processor.snapshot.entries.push_back (test::makeTimelineEntry (i + 1, i * 0.6, 0.5));
        if (zoomed)
            processor.storeViewFromOutside (juce::JSON::parse (R"({"start": 300, "span": 20, "overview": false, "follow": false})"));
        view = std::make_unique<View> (processor, true, false, 16.0);
        view->setSize (viewWidth, viewHeight);
        inspector = std::make_unique<Inspector> (*view);
        inspector->poll();
    }

    // Members are destroyed in reverse order, so the inspector goes before the view it was made
    // from, and the view before its processor.
    FakeTimelineProcessor processor;
    std::unique_ptr<View> view;
    std::unique_ptr<Inspector> inspector;
    juce::Image image { juce::Image::ARGB, viewWidth, viewHeight, true };
};

void paint (Session& session)
{
    juce::Graphics g (session.image);
    session.view->paintEntireComponent (g, true);
}

// The clip in the middle of the view, dragged back and forth between two places.
void dragStep (benchmark::State& state)
{
    Session session (state.range (0) != 0);
    const auto withPaint = state.range (1) != 0;
    const auto& view = session.inspector->state();
    const auto middle = view.start + view.span * 0.5;
    size_t index = 0;
    // Keeps the last clip that starts at or before the middle. With 300 to 320 s shown the middle
    // is 310 s, so index 516 is chosen: it runs from 309.6 to 310.1 s.
    for (size_t i = 0; i < session.processor.snapshot.entries.size(); ++i)
        if (session.processor.snapshot.entries[i].start <= middle)
            index = i;
    const auto clip = session.inspector->clipBounds (index);
    const auto down = clip.getCentre();
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    session.view->mouseDown (mouseEvent (*session.view, down, down, mods));
    auto step = 0;
    for (auto _ : state)
    {
        // Odd steps land 37 pixels right of the press and even ones 83, so consecutive events
        // differ by 46 pixels and no step repeats the position before it.
        const auto at = down.translated ((++step & 1) != 0 ? 37.0f : 83.0f, 0.0f);
        session.view->mouseDrag (mouseEvent (*session.view, at, down, mods));
        if (withPaint)
            paint (session);
    }
    // No mouseUp is sent, so a drag that began is still active here. Without this check a press
    // that started nothing would report a fast but meaningless time.
    if (! session.inspector->dragActive())
        state.SkipWithError ("the drag did not start");
    setFrameCounter (state);
}
BENCHMARK (dragStep)->ArgNames ({ "zoomed", "paint" })->Args ({ 1, 0 })->Args ({ 1, 1 })->Args ({ 0, 1 })->Unit (benchmark::kMillisecond);

// Command-wheel in and out again around the pointer.
void wheelZoomStep (benchmark::State& state)
{
    Session session (state.range (0) != 0);
    const auto withPaint = state.range (1) != 0;
    const auto at = juce::Point<float> ((float) viewWidth * 0.6f, (float) viewHeight * 0.5f);
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    juce::MouseWheelDetails wheel {};
    auto step = 0;
    for (auto _ : state)
    {
        // Equal and opposite deltas in turn keep the zoom near where it began, however many
        // iterations the library chooses.
        wheel.deltaY = (++step & 1) != 0 ? 0.1f : -0.1f;
        session.view->mouseWheelMove (mouseEvent (*session.view, at, at, mods), wheel);
        if (withPaint)
            paint (session);
    }
    setFrameCounter (state);
}
BENCHMARK (wheelZoomStep)->ArgNames ({ "zoomed", "paint" })->Args ({ 1, 0 })->Args ({ 1, 1 })->Args ({ 0, 1 })->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
