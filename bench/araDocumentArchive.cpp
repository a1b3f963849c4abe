// The wait a user sees when a host saves and opens a project with 16 ARA clips of three
// minutes of stereo at 48 kHz, each with a result: the archive written to a file (the
// host's project), and read back with every clip's audio written to its own files.
// "bytes_per_second" is the archive's size over the time; the time is in seconds.
// reopenTenTimes opens the song ten times into one ARA state folder, as a user reopening
// the project does, and gives the folder's size after the first open
// ("ara_state_bytes_after_one") and after the tenth ("ara_state_bytes").
#include "ara/AraDocumentArchive.h"
#include "ara/ArchivedClipFiles.h"
#include "core/BinaryXml.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int clips = 16;
constexpr int seconds = 180;
constexpr double rate = 48000.0;

juce::AudioBuffer<float> take (float frequency)
{
    const int length = (int) rate * seconds;
    juce::AudioBuffer<float> buffer (2, length);
    for (int c = 0; c < 2; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        for (int i = 0; i < length; ++i)
            out[i] = 0.3f * std::sin (juce::MathConstants<float>::twoPi * frequency * (float) (i % 48000) / (float) rate);
    }
    return buffer;
}

std::vector<std::shared_ptr<qorm::AraArchivedClip>> song()
{
    const auto unprocessed = take (220.0f), processed = take (330.0f);
    std::vector<std::shared_ptr<qorm::AraArchivedClip>> records;
    for (int i = 0; i < clips; ++i)
    {
        auto clip = std::make_shared<qorm::AraArchivedClip>();
        clip->clipId = juce::Uuid().toString();
        clip->modification = "modification-" + juce::String (i);
        clip->rate = clip->sourceRate = rate;
        clip->sourceSamples = (int64_t) rate * seconds;
        clip->sourceChannels = 2;
        clip->regionDuration = seconds;
        // Each clip's own audio: one sample tells them apart.
        clip->unprocessed = unprocessed;
        clip->processed = processed;
        clip->unprocessed.setSample (0, 0, 0.001f * (float) (i + 1));
        clip->processed.setSample (0, 0, 0.001f * (float) (i + 1));
        juce::XmlElement state ("savedParams");
        state.setAttribute ("workspace", "{\"clipId\": \"" + clip->clipId + "\"}");
        qorm::writeBinaryXml (state, clip->savedParams);
        records.push_back (std::move (clip));
    }
    return records;
}

struct Files
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qorm-archive-bench", "");
    juce::File archive = folder.getChildFile ("song.archive");
    juce::File clipFolder = folder.getChildFile ("ara-state");

    Files() { folder.createDirectory(); }
    ~Files() { folder.deleteRecursively(); }
};

void storeArchive (benchmark::State& state)
{
    const auto records = song();
    Files files;
    for (auto _ : state)
    {
        files.archive.deleteFile();
        juce::FileOutputStream out (files.archive);
        if (! qorm::writeDocumentArchive (out, records))
            state.SkipWithError ("the archive was not written");
        out.flush();
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * files.archive.getSize());
}

// The song saved as the host's project.
void saveSong (const Files& files, benchmark::State& state)
{
    juce::FileOutputStream out (files.archive);
    if (! qorm::writeDocumentArchive (out, song()))
        state.SkipWithError ("the archive was not written");
}

// One open of the project: every record read and its clip's files written.
void openSong (const Files& files, benchmark::State& state)
{
    std::vector<std::shared_ptr<qorm::AraArchivedClip>> restored;
    juce::FileInputStream in (files.archive);
    if (! qorm::readDocumentArchive (in, [&restored] (std::shared_ptr<qorm::AraArchivedClip> r) { restored.push_back (std::move (r)); }))
        state.SkipWithError ("the archive was not read");
    for (const auto& clip : restored)
        if (! qorm::restoreArchivedClipFiles (*clip, files.clipFolder.getFullPathName()))
            state.SkipWithError ("a clip's files were not written");
    state.PauseTiming();
    restored.clear();
    state.ResumeTiming();
}

void restoreArchive (benchmark::State& state)
{
    Files files;
    saveSong (files, state);
    for (auto _ : state)
    {
        openSong (files, state);
        state.PauseTiming();
        files.clipFolder.deleteRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * files.archive.getSize());
}

juce::int64 bytesOfWavFiles (const juce::File& folder, int& count)
{
    juce::int64 bytes = 0;
    const auto wavs = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    for (const auto& file : wavs)
        bytes += file.getSize();
    count = wavs.size();
    return bytes;
}

void reopenTenTimes (benchmark::State& state)
{
    Files files;
    saveSong (files, state);
    for (auto _ : state)
        for (int open = 0; open < 10; ++open)
        {
            openSong (files, state);
            if (open == 0)
            {
                state.PauseTiming();
                int count = 0;
                state.counters["ara_state_bytes_after_one"] = (double) bytesOfWavFiles (files.clipFolder, count);
                state.ResumeTiming();
            }
        }
    int count = 0;
    state.counters["ara_state_bytes"] = (double) bytesOfWavFiles (files.clipFolder, count);
    state.counters["ara_state_files"] = (double) count;
}
} // namespace

BENCHMARK (storeArchive)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
BENCHMARK (restoreArchive)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
BENCHMARK (reopenTenTimes)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK_MAIN();
