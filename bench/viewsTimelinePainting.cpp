// What the clip timeline view costs to draw. "frame_pct": the share of one 60 Hz frame
// (16.7 ms) that one paint takes; the view repaints at frame rate, so 100 would leave
// no time for anything else.
#include "core/AudioFormats.h"
#include "core/AudioWriters.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/ClipTimelineInspector.h"
#include "views/ThumbnailFill.h"

#include <benchmark/benchmark.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>
#include <map>
#include <thread>

namespace
{
using namespace qorm;
using test::FakeTimelineProcessor;
using View = ClipTimelineComponent<FakeTimelineProcessor>;
using Inspector = ClipTimelineInspector<FakeTimelineProcessor>;

constexpr double rate = 48000.0;
constexpr double frameSeconds = 1.0 / 60.0;
// At 48 kHz these 600 s are 28,800,000 samples, or 56,250 summary points of 512 samples.
constexpr int longClipSeconds = 600;
constexpr int samplesPerPoint = 512;

// The value is iterations times a hundredth of a frame; dividing by the elapsed time and inverting
// gives percent of a frame per iteration, so a paint of 4.17 ms reads as about 25.
void setFrameCounter (benchmark::State& state)
{
    state.counters["frame_pct"] = benchmark::Counter ((double) state.iterations() * frameSeconds / 100.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Ten minutes of 48 kHz mono as a 16-bit WAV in the temporary folder: a phrase-like
// tone with some noise, so every summary point holds different values.
bool longClipMade = false;

// The first call writes the file and later calls return the same path. Benchmarks therefore call
// it before their timed loop, or the writing would be counted. The millisecond time in the name
// keeps separate runs from sharing a file.
const juce::File& longClipFile()
{
    static const juce::File file = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("qorm-bench-long-clip-" + juce::String (juce::Time::currentTimeMillis()) + ".wav");
        constexpr int block = 48000;
        juce::AudioBuffer<float> audio (1, block);
        // A fixed seed gives the same noise in each run, so timings compare like with like.
        juce::Random random (3);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (f);
        auto writer = qorm::makeAudioWriter (wav, stream, rate, 1, 16);
        for (int second = 0; writer != nullptr && second < longClipSeconds; ++second)
        {
            for (int i = 0; i < block; ++i)
            {
                // Time runs on across the one-second blocks, so the tone has no jump at their
                // borders. The envelope stays between 0.1 and 0.9 and the noise adds at most
                // 0.025, so the sum peaks below 1 and does not clip.
                const auto t = (double) (second * block + i) / rate;
                const auto envelope = 0.5 + 0.4 * std::sin (t * 0.7);
                audio.setSample (0, i, (float) (envelope * std::sin (t * 2.0 * juce::MathConstants<double>::pi * 220.0))
                                           + 0.05f * (random.nextFloat() - 0.5f));
            }
            writer->writeFromAudioSampleBuffer (audio, 0, block);
        }
        longClipMade = true;
        return f;
    }();
    return file;
}

// The summary the view makes of a clip: a thumbnail filled from a reader on the
// thumbnail cache's thread, as the view fills it, timed until it has every sample.
void waveformSummary (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    qorm::registerAudioFormats (formats);
    juce::AudioThumbnailCache cache (4);
    const auto& file = longClipFile();
    for (auto _ : state)
    {
        // A new thumbnail in each pass makes the fill start from nothing. It is declared before
        // the fill that writes to it, so the fill is destroyed first.
        juce::AudioThumbnail thumbnail (samplesPerPoint, formats, cache);
        ThumbnailFill fill (cache.getTimeSliceThread(), thumbnail, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)));
        // Yielding instead of sleeping keeps a sleep interval from being added to the measured
        // time.
        while (! fill.isFinished())
            std::this_thread::yield();
        benchmark::DoNotOptimize (thumbnail.getApproximatePeak());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * longClipSeconds, benchmark::Counter::kIsRate);
}
// The fill runs on the cache's thread, so wall time is what counts; the CPU time of this thread
// would mostly measure the waiting loop.
BENCHMARK (waveformSummary)->Unit (benchmark::kMillisecond)->UseRealTime();

// The rough reference: one pass of sox over the same file.
void soxStatOfTheSameClip (benchmark::State& state)
{
    // With -n sox writes no output file, and stat makes it go through all the samples.
    const juce::StringArray command { "sox", longClipFile().getFullPathName(), "-n", "stat" };
    for (auto _ : state)
    {
        juce::ChildProcess sox;
        if (! sox.start (command, juce::ChildProcess::wantStdErr) || ! sox.waitForProcessToFinish (120000)
            || sox.getExitCode() != 0)
            state.SkipWithError ("sox is not available");
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * longClipSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK (soxStatOfTheSameClip)->Unit (benchmark::kMillisecond)->UseRealTime();
constexpr int clipCount = 1022;
constexpr double clipSeconds = 0.5;
constexpr int viewWidth = 1600, viewHeight = 400;

// A finished overview of audio, as the shared cache keeps it.
juce::MemoryBlock savedThumbnail (std::unique_ptr<juce::AudioFormatReader> reader, int64_t& samples)
{
    // No format is registered here: the thumbnail's constructor needs a manager, but the reader
    // arrives already opened.
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache (1);
    juce::AudioThumbnail thumbnail (samplesPerPoint, formats, cache);
    // The thumbnail takes ownership of the reader, hence release(). Loading goes on in the
    // background, so the sample count and the saved bytes are taken after the wait below.
    thumbnail.setReader (reader.release(), 1);
    while (! thumbnail.isFullyLoaded())
        std::this_thread::yield();
    samples = thumbnail.getNumSamplesFinished();
    juce::MemoryOutputStream out;
    thumbnail.saveTo (out);
    return out.getMemoryBlock();
}

struct PaintedSession
{
    PaintedSession (FakeTimelineProcessor::Mode mode, int tracks, const char* viewJson)
        : processor (mode)
    {
        for (int i = 0; i < clipCount; ++i)
        {
            const auto key = (int64_t) i + 1;
            // Integer division puts one clip per track at the same start. With 3 tracks, clip 7
            // starts at 2 * 0.6 = 1.2 s on track 1; with one track the starts are simply 0.6 s
            // apart.
            processor.snapshot.entries.push_back (
                test::makeTimelineEntry (key, (double) (i / tracks) * clipSeconds * 1.2, clipSeconds, i % tracks));
            processor.setClipAudio (key, clipSeconds, rate);
        }
        if (viewJson != nullptr)
            processor.storeViewFromOutside (juce::JSON::parse (viewJson));
        view = std::make_unique<View> (processor, true, false, 16.0);
        view->setSize (viewWidth, viewHeight);
        inspector = std::make_unique<Inspector> (*view);
        // The view makes two overviews per poll; the session is drawn once all it
        // shows are finished, as after it has been open a while.
        for (int i = 0; i < 4 * clipCount && ! (inspector->allLoaded() && inspector->generatedCount() >= visibleClips()); ++i)
        {
            inspector->poll();
            test::pumpMessagesFor (1);
        }
    }

    // Counts clips that overlap the shown span; touching an edge is not enough. On one track with
    // 30 to 32.4 s shown these are the four clips starting at 30, 30.6, 31.2 and 31.8 s, while the
    // one starting at 32.4 s is left out.
    int visibleClips() const
    {
        const auto& v = inspector->state();
        return (int) std::count_if (processor.snapshot.entries.begin(), processor.snapshot.entries.end(), [&v] (const auto& e) {
            return e.start < v.start + v.span && v.start < e.start + e.duration;
        });
    }

    FakeTimelineProcessor processor;
    std::unique_ptr<View> view;
    std::unique_ptr<Inspector> inspector;
    // The software image type keeps the pixels in ordinary memory, so JUCE's own renderer does the
    // drawing instead of a native one.
    juce::Image image { juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType() };
};

void paintLoop (benchmark::State& state, PaintedSession& session, juce::Rectangle<int> area)
{
    for (auto _ : state)
    {
        // A fresh Graphics per pass starts with the whole image as its clip region, which is then
        // narrowed to the area; the image itself is reused, so its allocation is not timed.
        juce::Graphics g (session.image);
        g.reduceClipRegion (area);
        session.view->paintEntireComponent (g, true);
    }
    setFrameCounter (state);
}

// Google Benchmark runs each function a few times to size its loop; a session is
// made once and kept.
PaintedSession& keptSession (bool ara, bool zoomed)
{
    static std::map<std::pair<bool, bool>, std::unique_ptr<PaintedSession>> sessions;
    // Looking up a new pair inserts a null pointer, which the next lines fill. The sessions live
    // on the heap, so references handed out earlier stay valid when another is added.
    auto& session = sessions[{ ara, zoomed }];
    if (session == nullptr)
        session = std::make_unique<PaintedSession> (ara ? FakeTimelineProcessor::Mode::ara : FakeTimelineProcessor::Mode::standalone,
                                                    ara ? 3 : 1,
                                                    zoomed ? R"({"start": 30, "span": 2.4, "overview": false, "follow": false})" : nullptr);
    return *session;
}

void paintAllClips (benchmark::State& state)
{
    auto& session = keptSession (state.range (0) != 0, false);
    // An unfinished overview would make the paint look cheaper than it is, so the result is
    // rejected unless all 1022 are there.
    if (! session.inspector->allLoaded() || (int) session.inspector->thumbnailCount() < clipCount)
        state.SkipWithError ("the overviews are not all finished");
    paintLoop (state, session, session.view->getLocalBounds());
    state.counters["paths_built"] = (double) session.inspector->pathBuildCount();
}
BENCHMARK (paintAllClips)->ArgName ("ara")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

void paintZoomedIn (benchmark::State& state)
{
    auto& session = keptSession (state.range (0) != 0, true);
    paintLoop (state, session, session.view->getLocalBounds());
}
BENCHMARK (paintZoomedIn)->ArgName ("ara")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

//==============================================================================
// The ten-minute clip.

// Its overview, made once as the view's thumbnail thread makes it.
struct LongClipOverview
{
    // The assignment belongs in the body: samples is declared after bytes, so in an initialiser
    // list its default of 0 would overwrite the count that savedThumbnail had just stored.
    LongClipOverview() { bytes = savedThumbnail (std::unique_ptr<juce::AudioFormatReader> (formats().createReaderFor (longClipFile())), samples); }

    static juce::AudioFormatManager& formats()
    {
        static juce::AudioFormatManager manager;
        // Registers the formats on the first call alone; repeating it would add them to the same
        // manager again.
        if (manager.getNumKnownFormats() == 0)
            registerAudioFormats (manager);
        return manager;
    }

    juce::MemoryBlock bytes;
    int64_t samples = 0;
};

const LongClipOverview& longClipOverview()
{
    static const LongClipOverview overview;
    return overview;
}

void longClipPath (benchmark::State& state)
{
    FakeTimelineProcessor processor;
    View view (processor, true, false, 16.0);
    view.setSize (viewWidth, viewHeight);
    Inspector inspector (view);
    juce::AudioThumbnailCache cache (1);
    juce::AudioThumbnail thumbnail (samplesPerPoint, LongClipOverview::formats(), cache);
    // The stream reads the saved bytes in place, without a copy, which works because the overview
    // is static and outlives it.
    juce::MemoryInputStream in (longClipOverview().bytes, false);
    thumbnail.loadFrom (in);
    // Two areas in turn, so every pass builds the path afresh.
    float height = 120.0f;
    for (auto _ : state)
    {
        // The first pass uses 121, the next 120, and so on. Comparing floats with == is exact here
        // because height holds nothing but these two constants.
        height = height == 120.0f ? 121.0f : 120.0f;
        benchmark::DoNotOptimize (inspector.path (1, thumbnail, { 0.0f, 0.0f, 4096.0f, height }, 0.0, longClipSeconds));
    }
    state.counters["paths_built"] = (double) inspector.pathBuildCount();
    setFrameCounter (state);
}
BENCHMARK (longClipPath)->Unit (benchmark::kMillisecond);

// The long clip on getQORM's lane, a take recording after it with 30 s in its live
// overview, and the playhead running in the take.
struct LongClipSession
{
    LongClipSession()
    {
        auto clip = test::makeTimelineEntry (1, 0.0, longClipSeconds);
        // The finished overview is in the cache before the view exists, so the view can restore it
        // instead of reading audio. longClipPaint checks that this happened.
        processor.waveformCache->store (clip.waveformKey, longClipOverview().bytes, longClipOverview().samples);
        ClipTimelineEntry take;
        take.name = "Take 2";
        // The take runs from 601 to 631 s, inside the 640 s shown, and the playhead at 616 s falls
        // within it.
        take.start = longClipSeconds + 1.0;
        take.duration = 30.0;
        take.isRecording = true;
        processor.snapshot.entries = { clip, take };

        constexpr int block = 4800;
        processor.peakStrip.prepare ((int64_t) rate * 60, rate);
        juce::AudioBuffer<float> audio (1, block);
        for (int i = 0; i < block; ++i)
            audio.setSample (0, i, 0.5f * std::sin ((float) i * 0.05f));
        // 30 * 48000 / 4800 = 300 blocks, which fill half of the 60 s the strip was prepared for.
        for (int i = 0; i < 30 * (int) rate / block; ++i)
            processor.peakStrip.addBlock (audio, block);

        processor.recording = processor.playing = true;
        processor.transport.hasPosition = processor.transport.isPlaying = processor.transport.transportKnown = true;
        processor.transport.sampleRate = rate;
        processor.transport.timeInSamples = (int64_t) ((longClipSeconds + 16.0) * rate);
        processor.storeViewFromOutside (juce::JSON::parse (R"({"start": 0, "span": 640, "overview": false, "follow": false})"));

        view = std::make_unique<View> (processor, true, false, 16.0);
        view->setSize (viewWidth, viewHeight);
        inspector = std::make_unique<Inspector> (*view);
        // Stamps the position with the inspector's own clock, so it counts as just published at
        // the first poll. This needs the inspector to exist and has to come before that poll.
        processor.transport.publishedAtSeconds = inspector->now;
        inspector->poll();
        inspector->poll();
    }

    FakeTimelineProcessor processor;
    std::unique_ptr<View> view;
    std::unique_ptr<Inspector> inspector;
    juce::Image image { juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType() };
};

// Both long-clip paint benchmarks share this session, so its setup runs once.
LongClipSession& keptLongClipSession()
{
    static LongClipSession session;
    return session;
}

void longClipPaint (benchmark::State& state)
{
    auto& session = keptLongClipSession();
    if (session.inspector->restoredCount() != 1)
        state.SkipWithError ("the long clip's overview was not restored");
    for (auto _ : state)
    {
        juce::Graphics g (session.image);
        session.view->paintEntireComponent (g, true);
    }
    setFrameCounter (state);
}
BENCHMARK (longClipPaint)->Unit (benchmark::kMillisecond);

// What a moving playhead repaints on every frame: its 9-pixel strip.
void playheadStripPaint (benchmark::State& state)
{
    auto& session = keptLongClipSession();
    const auto geometry = session.inspector->geometry();
    const auto x = geometry.timeToX (longClipSeconds + 16.0);
    // Four pixels either side of the playhead's own column: at x = 1540.7 the strip covers columns
    // 1536 to 1544. The time is the one given to the transport in the session.
    const juce::Rectangle<int> strip ((int) std::floor (x) - 4, geometry.contentArea().getY(), 9, geometry.contentArea().getHeight());
    for (auto _ : state)
    {
        juce::Graphics g (session.image);
        g.reduceClipRegion (strip);
        session.view->paintEntireComponent (g, true);
    }
    setFrameCounter (state);
}
BENCHMARK (playheadStripPaint)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Calling longClipFile() would create the file if no benchmark had used it, so the flag is
    // tested first; a filtered run then skips writing ten minutes of audio just to delete it.
    if (longClipMade)
        longClipFile().deleteFile();
    return 0;
}
