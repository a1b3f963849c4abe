// The longest the message thread goes without running a message while a ten-minute
// file loads. A heartbeat posts itself from message to message; the widest gap between
// two beats is the longest a display frame waited. "longest_gap_ms" is that gap,
// "frames" the same in 60 Hz frames (at most 1: no frame missed), "load_ms" the time
// until the load was done.
//   importOpenedFile    getQORM opens a 10-minute 48 kHz WAV (File > Open, or a drop)
//   importFromThePage   the page hands over a 10-minute Ogg Vorbis file (under 20 MB)
//   resultToThePage     the page asks for a 10-minute result, 50 ms after its address went out
//   resourceThroughTheWebView  a page in a real web view fetches 1 or 8 MB from our provider
//   resultThroughTheWebView    the same page asks for a 10-minute result, as getQORM serves it
// Argument "message_thread": 1 does the work on the message thread, as the editor did
// (the decode, the file read), 0 as the editor does it now.
#include "bench/WorkspaceBenchMain.h"
#include "core/AudioWriters.h"
#include "core/PrivateTemporaryFile.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/gui/WorkspaceBrowserPage.h"
#include "workspace/ProcessorAudioSource.h"
#include "workspace/WorkspaceBinaryParts.h"
#include "workspace/WorkspaceResultPrefetch.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using namespace qorm;

constexpr double rate = 48000.0;
constexpr int minutes = 10;
constexpr double frameMs = 1000.0 / 60.0;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Ten minutes of a phrase-like tone with some noise, in the given format.
juce::File tenMinuteFile (juce::AudioFormat& format, const juce::String& name, int bits, int quality)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("qorm-bench-" + juce::String (juce::Time::currentTimeMillis()) + "-" + name);
    constexpr int block = 48000;
    juce::AudioBuffer<float> audio (1, block);
    juce::Random random (3);
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    auto writer = makeAudioWriter (format, stream, rate, 1, bits, quality);
    for (int second = 0; writer != nullptr && second < minutes * 60; ++second)
    {
        for (int i = 0; i < block; ++i)
        {
            const auto t = (double) (second * block + i) / rate;
            audio.setSample (0, i, (float) ((0.5 + 0.4 * std::sin (t * 0.7)) * std::sin (t * 2.0 * juce::MathConstants<double>::pi * 220.0))
                                       + 0.05f * (random.nextFloat() - 0.5f));
        }
        writer->writeFromAudioSampleBuffer (audio, 0, block);
    }
    return file;
}

// Beats on the message thread from its start until stopped. A thread of its own posts
// the next beat once the last one ran, every millisecond: a beat that posted the next
// itself would never let JUCE's Linux queue run empty (it delivers until none is left,
// in one dispatch), and the pump would never come back to ask whether the load is done.
class Heartbeat
{
public:
    Heartbeat() : poster ([this] { run(); }) {}

    ~Heartbeat()
    {
        running = false;
        poster.join();
        *alive = false;   // a beat still queued finds the heartbeat gone
    }

    double longestGap() const { return longest; }

private:
    void run()
    {
        while (running)
        {
            if (! pending.exchange (true))
                juce::MessageManager::callAsync ([this, alive = alive]
                {
                    if (! *alive)
                        return;
                    const auto t = nowMs();
                    longest = std::max (longest, t - last);
                    last = t;
                    pending = false;
                });
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    // The flag and the times are the message thread's (the heartbeat lives and dies there).
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    double last = nowMs(), longest = 0.0;
    std::atomic<bool> running { true }, pending { false };
    std::thread poster;
};

// A standalone processor at 48 kHz that takes ten minutes, its editor open and signed in.
struct Session
{
    Session() : host (juce::AudioProcessor::wrapperType_Standalone)
    {
        host.processor->prepareToPlay (rate, 512);
        host.processor->setProcessingLimits (juce::JSON::parse (R"({"schema_version":2,"max_recording_seconds":600})"));
        host.signIn();
        host.open();
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    size_t clips() { return host.processor->getClipTimelineSnapshot().entries.size(); }

    test::EditorHost host;
};

// The session with a ten-minute take and its ten-minute result, as a saved state brings
// them back; the files go with it.
struct SessionWithResult
{
    SessionWithResult()
    {
        take.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
        auto tree = test::savedTree (*session.host.processor);
        tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
        tree.setProperty ("processedRecordingFilePath", result.getFullPathName(), nullptr);
        tree.setProperty ("clipPositionSampleRate", rate, nullptr);
        test::restoreTree (*session.host.processor, tree);
    }

    ~SessionWithResult()
    {
        take.deleteFile();
        result.deleteFile();
    }

    juce::WavAudioFormat wav;
    const juce::File take = tenMinuteFile (wav, "take.wav", 16, 0), result = tenMinuteFile (wav, "result.wav", 16, 0);
    Session session;
};

void report (benchmark::State& state, double gap, double load)
{
    state.counters["longest_gap_ms"] = gap;
    state.counters["frames"] = gap / frameMs;
    state.counters["load_ms"] = load;
}

// Runs load on the message thread with the heartbeat going until done, and reports;
// prepare runs before, untimed.
void measure (benchmark::State& state, const std::function<void()>& load, const std::function<bool()>& done,
              const std::function<void()>& prepare = {})
{
    double gap = 0.0, took = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (prepare)
            prepare();
        state.ResumeTiming();
        const auto started = nowMs();
        {
            Heartbeat beat;
            const auto settled = nowMs() + 20.0;
            test::pumpMessagesUntil ([settled] { return nowMs() >= settled; }, 1000);
            load();
            const auto deadline = nowMs() + 60000.0;
            test::pumpMessagesUntil ([&] { return done() || nowMs() >= deadline; }, 60000);
            if (! done())
                state.SkipWithError ("the load did not finish");
            gap = std::max (gap, beat.longestGap());
        }
        took = nowMs() - started - 20.0;
    }
    report (state, gap, took);
}

void importOpenedFile (benchmark::State& state)
{
    const auto onMessageThread = state.range (0) != 0;
    juce::WavAudioFormat wav;
    const auto file = tenMinuteFile (wav, "take.wav", 16, 0);
    Session s;
    size_t before = 0;
    measure (state, [&]
    {
        before = s.clips();
        if (onMessageThread)
        {
            auto& p = *s.host.processor;
            juce::String error;
            p.addImportedClip (AudioPluginAudioProcessor::decodeImportedClip (p.importRequest (file, {})), error);
        }
        else
        {
            juce::String error;
            s.editor().loadAudioFile (file, false, error);
        }
    }, [&] { return s.clips() > before && ! s.editor().isAudioImportRunning(); });
    file.deleteFile();
}
BENCHMARK (importOpenedFile)->ArgName ("message_thread")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (1);

void importFromThePage (benchmark::State& state)
{
    const auto onMessageThread = state.range (0) != 0;
    juce::OggVorbisAudioFormat ogg;
    const auto file = tenMinuteFile (ogg, "take.ogg", 16, 0);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    if ((juce::int64) bytes.getSize() > maxBridgeFileBytes)
        state.SkipWithError ("the file is over the page's 20 MB");
    Session s;
    size_t before = 0;
    // The page's parts go in before the clock starts: only the end is timed.
    const auto send = [&s] (const juce::String& action, std::initializer_list<juce::NamedValueSet::NamedValue> fields)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("action", action);
        object->setProperty ("requestId", "0b7e4c1a-5d2f-4f7e-9a3b-2c1d0e9f8a7b");
        for (const auto& field : fields)
            object->setProperty (field.name, field.value);
        s.editor().receiveAudioImport (juce::var (object));
    };
    const auto sendParts = [&]
    {
        send ("importAudioBegin", { { "name", "take.ogg" }, { "size", (juce::int64) bytes.getSize() } });
        constexpr size_t part = 196608;
        for (size_t from = 0; from < bytes.getSize(); from += part)
            send ("importAudioChunk", { { "offset", (juce::int64) from },
                                        { "data", toStandardBase64 (static_cast<const char*> (bytes.getData()) + from,
                                                                    std::min (part, bytes.getSize() - from)) } });
    };
    measure (state, [&]
    {
        before = s.clips();
        if (onMessageThread)
        {
            // As the editor did: the whole file written and decoded in the end's message.
            PrivateTemporaryFile temporary (".ogg");
            temporary.write (bytes.getData(), bytes.getSize());
            auto& p = *s.host.processor;
            juce::String error;
            p.addImportedClip (AudioPluginAudioProcessor::decodeImportedClip (p.importRequest (temporary.getFile(), "take")), error);
        }
        else
        {
            send ("importAudioEnd", {});
        }
    }, [&] { return s.clips() > before && ! s.editor().isAudioImportRunning(); },
    [&] {
        // Each part is a message of its own from the page: they go in untimed.
        if (! onMessageThread)
            sendParts();
    });
    state.counters["file_mb"] = (double) bytes.getSize() / 1.0e6;
    file.deleteFile();
}
BENCHMARK (importFromThePage)->ArgName ("message_thread")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (1);

void resultToThePage (benchmark::State& state)
{
    const auto onMessageThread = state.range (0) != 0;
    SessionWithResult withResult;
    auto& s = withResult.session;

    bool served = false;
    measure (state, [&]
    {
        served = false;
        // The address goes out with the state; the page asks for it a little later. As
        // before, the request read the file: a source of the processor's own, without
        // the editor's read-ahead, serves it.
        const ProcessorAudioSource before (*s.host.processor, true, 0);
        const auto address = onMessageThread ? workspaceAudioResourceUrl (before, true) : s.editor().workspaceAudioResourceUrl (true);
        juce::Timer::callAfterDelay (50, [&, address]
        {
            const auto resource = onMessageThread ? provideWorkspaceResource (ProcessorAudioSource (*s.host.processor, true, 0), "/" + address)
                                                  : s.editor().provideWorkspaceResource ("/" + address);
            served = resource.has_value() && resource->data.size() > 1000000;
        });
    }, [&] { return served; });
}
BENCHMARK (resultToThePage)->ArgName ("message_thread")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (1);

// The stand-in page in a real web view, fetching an address as the service's page does
// and telling, when asked from the message thread, once it holds the bytes.
struct PageFetch
{
    explicit PageFetch (test::WorkspaceBrowserPage::Setup setup)
        : page ([&setup]
          {
              setup.pageHtml = test::WorkspaceBrowserPage::standInPage();
              setup.stateProvider = [] { return juce::JSON::parse (R"({"version": 1, "clip": {"id": "clip-1"}})"); };
              return std::move (setup);
          }())
    {
    }

    void start (const juce::String& address)
    {
        arrived = false;
        page.view->evaluateJavascript ("window.got = 0; fetch(window.qormStandIn.resourceAddress('" + address + "'))"
                                       ".then(r => r.arrayBuffer()).then(b => { window.got = b.byteLength; })");
    }

    bool holds (juce::int64 size)
    {
        if (! asking && ! arrived)
        {
            asking = true;
            page.view->evaluateJavascript ("window.got", [this, size] (juce::WebBrowserComponent::EvaluationResult result)
            {
                asking = false;
                if (const auto* value = result.getResult())
                    arrived = (juce::int64) *value == size;
            });
        }
        return arrived;
    }

    test::WorkspaceBrowserPage page;
    bool arrived = false, asking = false;
};

// The same bytes through a real web view: the stand-in page fetches a resource of the
// given size in megabytes, as the service's page fetches a result's address. Everything
// from our provider's answer to the page holding the bytes is the web view's road.
void resourceThroughTheWebView (benchmark::State& state)
{
    const auto megabytes = (size_t) state.range (0);
    std::vector<std::byte> bytes (megabytes * 1000000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (std::byte) (i * 7);
    test::WorkspaceBrowserPage::Setup setup;
    setup.resourceProvider = [&bytes] (const juce::String&) -> std::optional<juce::WebBrowserComponent::Resource>
    {
        return juce::WebBrowserComponent::Resource { bytes, "audio/wav" };
    };
    PageFetch fetch (std::move (setup));
    if (! fetch.page.waitForPage())
    {
        state.SkipWithError ("the page did not start");
        return;
    }
    measure (state, [&] { fetch.start ("audio/result-0123456789abcdef.wav"); },
             [&] { return fetch.holds ((juce::int64) bytes.size()); });
}
BENCHMARK (resourceThroughTheWebView)->ArgName ("mb")->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond)->Iterations (1);

// A ten-minute result through a real web view, served as the editor serves it: read
// ahead once its address goes out, asked for by the page 50 ms later.
void resultThroughTheWebView (benchmark::State& state)
{
    SessionWithResult withResult;
    auto& processor = *withResult.session.host.processor;
    const auto& result = withResult.result;

    WorkspaceResultPrefetch prefetch;
    test::WorkspaceBrowserPage::Setup setup;
    setup.resourceProvider = [&] (const juce::String& path)
    {
        return provideWorkspaceResource (ProcessorAudioSource (processor, true, 0, &prefetch), path);
    };
    PageFetch fetch (std::move (setup));
    fetch.page.view->resourceReader = [&] (const juce::String& path)
    {
        return prepareWorkspaceResource (ProcessorAudioSource (processor, true, 0, &prefetch), path);
    };
    if (! fetch.page.waitForPage())
    {
        state.SkipWithError ("the page did not start");
        return;
    }
    measure (state, [&]
    {
        const auto address = workspaceAudioResourceUrl (ProcessorAudioSource (processor, true, 0), true);
        prefetch.prepare (address, result);
        juce::Timer::callAfterDelay (50, [&fetch, address] { fetch.start (address); });
    }, [&] { return fetch.holds (result.getSize()); });
    state.counters["result_mb"] = (double) result.getSize() / 1.0e6;
}
BENCHMARK (resultThroughTheWebView)->Unit (benchmark::kMillisecond)->Iterations (1);

// What JUCE's Linux web view then does with the bytes on the message thread, outside
// our code: it turns them into a JSON array of numbers for its browser process. Per
// megabyte; a ten-minute mono 16-bit result is 57.6 of them.
void pageChannelPerMegabyte (benchmark::State& state)
{
    std::vector<std::byte> bytes (1000000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (std::byte) (i * 7);
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::JSON::toString (*juce::ToVar::convert (bytes), juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none)).length());
}
BENCHMARK (pageChannelPerMegabyte)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return qorm::bench::runWorkspaceBenchmarks (argc, argv);
}
