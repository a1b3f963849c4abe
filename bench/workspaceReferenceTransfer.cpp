// The clone reference transfer: preparing the page's file (decode, mix to mono, resample
// to 44100 Hz, 16-bit WAV), encoding the prepared reference into Base64 parts, and one
// 262144-character part arriving on the message thread.
//   qorm_bench_workspaceReferenceTransfer                 the benchmarks (needs a display:
//                                                         xvfb-run -a build/qorm_bench_workspaceReferenceTransfer)
//   qorm_bench_workspaceReferenceTransfer IN OUT          prepares IN as the job does and writes OUT, to time the
//                                                         whole job beside sox (sox IN -b 16 OUT channels 1 rate -v 44100)
//   qorm_bench_workspaceReferenceTransfer --parts IN OUT  writes IN's parts one after the other (the same text as
//                                                         base64 -w0 IN), to time the encoding beside base64
#include "bench/BenchFileMode.h"   // writeWavFile
#include "bench/WorkspaceBenchMain.h"
#include "bench/WorkspaceBenchView.h"
#include "workspace/ReferencePreparation.h"
#include "workspace/WorkspaceBinaryParts.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
constexpr int seconds = 300;

using qorm::bench::objectOf;

juce::AudioBuffer<float> singingLike (int channels, double rate, double duration)
{
    const auto length = (int) (duration * rate);
    juce::AudioBuffer<float> audio (channels, length);
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
            audio.setSample (c, i, 0.3f * (float) std::sin (i * (0.05 + 0.01 * c)) + 0.05f * (random.nextFloat() - 0.5f));
    return audio;
}

juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// 300 s of 48 kHz stereo as FLAC, and 299 s at 44100 Hz as VBR MP3 (sox with its MP3
// format). JUCE's MP3 reader counts the encoder's delay and padding into the length, so
// 300 s of MP3 reads as too long; and without the VBR header it estimates the length
// from the first frame and may find fewer samples than it announced.
juce::MemoryBlock stereoFile (bool mp3)
{
    const juce::TemporaryFile wav (".wav"), encoded (mp3 ? ".mp3" : ".flac");
    const auto rate = mp3 ? 44100.0 : 48000.0;
    if (! qorm::bench::writeWavFile (wav.getFile().getFullPathName().toRawUTF8(), singingLike (2, rate, mp3 ? seconds - 1 : seconds),
                                     rate, 16))
        return {};

    juce::StringArray command { "sox", wav.getFile().getFullPathName() };
    if (mp3)
        command.addArray ({ "-C", "-2" });
    command.add (encoded.getFile().getFullPathName());
    juce::ChildProcess sox;
    if (! sox.start (command)
        || ! sox.waitForProcessToFinish (120000) || sox.getExitCode() != 0)
        return {};
    return fileBytes (encoded.getFile());
}

void prepare (benchmark::State& state, bool mp3)
{
    const auto file = stereoFile (mp3);
    if (file.isEmpty())
    {
        state.SkipWithError ("sox could not make the file");
        return;
    }
    const auto name = mp3 ? "take.mp3" : "take.flac";
    for (auto _ : state)
    {
        const auto prepared = qorm::prepareReferenceAudio (file, name, false, {}, [] { return true; });
        if (prepared.error.isNotEmpty())
            state.SkipWithError (prepared.error.toRawUTF8());
        benchmark::DoNotOptimize (prepared.bytes.getData());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
}

void prepareStereoFlac (benchmark::State& state) { prepare (state, false); }
void prepareStereoMp3 (benchmark::State& state) { prepare (state, true); }
BENCHMARK (prepareStereoFlac)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (prepareStereoMp3)->Unit (benchmark::kMillisecond)->UseRealTime();

// The largest prepared reference: 300 s of 16-bit mono at 44100 Hz.
juce::MemoryBlock largestPrepared()
{
    juce::MemoryBlock bytes ((size_t) seconds * 44100 * 2 + 44);
    juce::Random (3).fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

void encodeParts (benchmark::State& state)
{
    const auto bytes = largestPrepared();
    for (auto _ : state)
    {
        size_t characters = 0;
        qorm::forEachBase64Part (bytes, [&characters] (juce::int64, const juce::String& data) { characters += std::strlen (data.toRawUTF8()); });
        benchmark::DoNotOptimize (characters);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes.getSize());
}
BENCHMARK (encodeParts)->Unit (benchmark::kMillisecond);

// A shown, presented view taking parts of one 20 MiB transfer.
struct PresentedView : qorm::bench::ReadyWorkspaceView
{
    juce::String requestId = juce::Uuid().toDashedString();

    PresentedView()
        : ReadyWorkspaceView (objectOf ({ { "version", 1 }, { "clip", objectOf ({ { "id", "clip-1" } }) },
                                          { "clone", objectOf ({ { "uploadGeneration", 1 } }) } }))
    {
        page->emit ("qormWorkspacePresented", objectOf ({ { "version", 1 }, { "documentId", documentId },
                                                          { "presentationId", view->pageLifecycle().presentationId } }));
    }

    juce::var request (const juce::String& action, std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        auto message = objectOf ({ { "requestId", requestId }, { "documentId", documentId },
                                   { "presentationId", view->pageLifecycle().presentationId },
                                   { "uploadGeneration", 1 }, { "action", action } });
        for (const auto& [name, value] : fields)
            message.getDynamicObject()->setProperty (name, value);
        return message;
    }

    void begin() { page->call ("qormWorkspaceReferencePrepare", { request ("begin", { { "name", "take.wav" }, { "size", 20971520 } }) }); }
};

// The part as the page's message carries it: parsed from its JSON text first (JUCE's
// browser integration does that on the message thread too), or handed over as a value.
void onePart (benchmark::State& state, bool parsed)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs a display (xvfb-run)");
        return;
    }

    PresentedView ready;
    juce::MemoryBlock bytes (qorm::bridgePartBytes);
    juce::Random (5).fillBitsRandomly (bytes.getData(), bytes.getSize());
    const auto data = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    constexpr int partsPerTransfer = 106;   // 20 MiB holds 106 whole parts

    std::vector<juce::var> messages;
    std::vector<juce::String> texts;
    for (int i = 0; i < partsPerTransfer; ++i)
    {
        messages.push_back (ready.request ("chunk", { { "offset", (juce::int64) i * (juce::int64) qorm::bridgePartBytes }, { "data", data } }));
        texts.push_back (juce::JSON::toString (messages.back(), true));
    }

    int part = partsPerTransfer;
    for (auto _ : state)
    {
        if (part == partsPerTransfer)
        {
            state.PauseTiming();
            ready.begin();
            part = 0;
            state.ResumeTiming();
        }
        const auto message = parsed ? juce::JSON::parse (texts[(size_t) part]) : messages[(size_t) part];
        ready.page->call ("qormWorkspaceReferencePrepare", { message });
        ++part;
    }

    if (! ready.page->eventsNamed ("qormWorkspaceReferencePrepared").empty()
        || ready.view->referenceTransferMarks().requestId.isEmpty())
        state.SkipWithError ("a part was refused");
}

void referencePart (benchmark::State& state) { onePart (state, false); }
void referencePartFromItsJson (benchmark::State& state) { onePart (state, true); }
BENCHMARK (referencePart)->Unit (benchmark::kMicrosecond);
BENCHMARK (referencePartFromItsJson)->Unit (benchmark::kMicrosecond);

int prepareFile (const char* inPath, const char* outPath)
{
    const auto in = juce::File::getCurrentWorkingDirectory().getChildFile (inPath);
    const auto prepared = qorm::prepareReferenceAudio (fileBytes (in), in.getFileName(), false, {}, [] { return true; });
    if (prepared.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", prepared.error.toRawUTF8());
        return 1;
    }
    return juce::File::getCurrentWorkingDirectory().getChildFile (outPath).replaceWithData (prepared.bytes.getData(), prepared.bytes.getSize())
             ? 0 : 1;
}

int writeParts (const char* inPath, const char* outPath)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    juce::FileOutputStream out (here.getChildFile (outPath));
    if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk())
        return 1;
    bool written = true;
    qorm::forEachBase64Part (fileBytes (here.getChildFile (inPath)),
                             [&] (juce::int64, const juce::String& data) { written = written && out.write (data.toRawUTF8(), std::strlen (data.toRawUTF8())); });
    return written ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 4 && juce::String (argv[1]) == "--parts")
        return writeParts (argv[2], argv[3]);
    if (argc == 3 && argv[1][0] != '-')
        return prepareFile (argv[1], argv[2]);
    return qorm::bench::runWorkspaceBenchmarks (argc, argv);
}
