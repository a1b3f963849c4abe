#include "tests/support/gui/FakeTimelineProcessor.h"

#include "core/AudioFormats.h"
#include "core/AudioWriters.h"

namespace qorm::test
{
namespace
{
class SlowReader : public juce::AudioFormatReader
{
public:
    SlowReader (std::unique_ptr<juce::AudioFormatReader> sourceToUse, int delayMs)
        : juce::AudioFormatReader (nullptr, sourceToUse->getFormatName()), source (std::move (sourceToUse)), delay (delayMs)
    {
        sampleRate = source->sampleRate;
        bitsPerSample = source->bitsPerSample;
        lengthInSamples = source->lengthInSamples;
        numChannels = source->numChannels;
        usesFloatingPointData = source->usesFloatingPointData;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        juce::Thread::sleep (delay);
        return source->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    int delay;
};
} // namespace

FakeTimelineProcessor::FakeTimelineProcessor (Mode modeToUse) : mode (modeToUse)
{
    snapshot.available = true;
    registerAudioFormats (formatManager);
}

int64_t FakeTimelineProcessor::setTimelineView (const juce::var& value)
{
    TimelineViewState view;
    view.fromJson (value);
    storedView = view.initialised ? view.toJson() : juce::var();
    return ++viewRevision;
}

void FakeTimelineProcessor::storeViewFromOutside (const juce::var& value)
{
    storedView = value;
    ++viewRevision;
}

void FakeTimelineProcessor::setClipAudio (int64_t clipNumber, double seconds, double sampleRate, int channels)
{
    const auto samples = juce::jmax (0, (int) std::lround (seconds * sampleRate));
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / sampleRate));

    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        auto writer = makeAudioWriter (wav, stream, sampleRate, channels, 16);
        if (writer != nullptr && samples > 0)
            writer->writeFromAudioSampleBuffer (buffer, 0, samples);
    }
    clipAudio[clipNumber] = std::move (bytes);
}

void FakeTimelineProcessor::setClipAudioBytes (int64_t clipNumber, juce::MemoryBlock wavBytes)
{
    clipAudio[clipNumber] = std::move (wavBytes);
}

std::unique_ptr<juce::AudioFormatReader> FakeTimelineProcessor::createAraSourceReader (int64_t clipNumber)
{
    const auto found = clipAudio.find (clipNumber);
    if (found == clipAudio.end())
        return nullptr;
    ++readersCreated;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
        new juce::MemoryInputStream (found->second, false), true));
    if (reader == nullptr || readDelayMs <= 0)
        return reader;
    return std::make_unique<SlowReader> (std::move (reader), readDelayMs);
}

std::vector<BeatGridTick> FakeTimelineProcessor::ClipSynchronizer::gridTicks (double startSeconds, double endSeconds,
                                                                             int maxTicks) const
{
    std::vector<BeatGridTick> inRange;
    for (const auto& tick : ticks)
        if (tick.seconds >= startSeconds && tick.seconds <= endSeconds && (int) inRange.size() < maxTicks)
            inRange.push_back (tick);
    return inRange;
}

bool FakeTimelineProcessor::applyClipTimelineEdit (int64_t clipNumber, juce::String& error)
{
    if (selectionError.isNotEmpty())
    {
        error = selectionError;
        return false;
    }
    for (auto& entry : snapshot.entries)
        entry.isCurrent = entry.key == clipNumber;
    return true;
}

bool isPrimaryStandaloneProcessor (const FakeTimelineProcessor& processor) noexcept
{
    return processor.mode == FakeTimelineProcessor::Mode::standalone;
}

ClipTimelineEntry makeTimelineEntry (int64_t key, double start, double duration, int32_t laneOrder)
{
    ClipTimelineEntry entry;
    entry.key = key;
    entry.clipId = "clip-" + juce::String (key);
    entry.name = "Take " + juce::String (key);
    entry.waveformKey = entry.clipId + ":/takes/" + juce::String (key) + ".wav";
    entry.start = start;
    entry.duration = duration;
    entry.sourceSpan = duration;
    entry.sourceExtent = duration;
    entry.editable = true;
    entry.hasSource = true;
    entry.laneOrder = laneOrder;
    return entry;
}
} // namespace qorm::test
