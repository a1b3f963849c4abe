/*
 * Takes audio from the audio thread to a WAV file and back into one buffer. The constructor opens
 * the file and sets up the writer; if a step fails it returns early, and the null writer makes
 * push take nothing. The data callback can set the failed flag, which stops push and makes finish
 * refuse. finish ends the writing for good, so a spool serves one take.
 */
#include "processor/CaptureSpool.h"

#include "core/AudioWriters.h"
#include "platform/AppFolders.h"

#include <cmath>

namespace qorm
{
CaptureSpool::CaptureSpool (double rate, int channelCount, const juce::String& path, DataCallback dataCallback)
    : sampleRate (rate), channels (juce::jmax (1, channelCount)), scratch (juce::jmax (1, channelCount), chunkSamples),
      callback (std::move (dataCallback))
{
    if (path.isNotEmpty())
    {
        file = juce::File (path);
        // A FileOutputStream appends to an existing file, so old bytes would otherwise stay in
        // front of the new WAV header.
        file.deleteFile();
    }
    else
    {
        // The program's own private folder, so no other user can reach a take.
        const auto folder = platform::temporaryFolder();
        if (! folder.isDirectory() && ! platform::createPrivateFolder (folder))
            return;
        temporary = std::make_unique<juce::TemporaryFile> (folder.getChildFile ("capture.wav"));
        file = temporary->getFile();
    }

    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file, streamBufferBytes);
    if (! static_cast<juce::FileOutputStream*> (stream.get())->openedOk())
        return;

    juce::WavAudioFormat wav;
    auto wavWriter = makeAudioWriter (wav, stream, sampleRate, channels, 32);
    if (wavWriter == nullptr)
        return;

    thread.startThread();
    // 65536 samples give the disk about 1.4 seconds of slack at 48 kHz.
    writer = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (wavWriter.release(), thread, fifoSamples);
    // Flushes about once per second of audio. The lower limit matters because an interval of 0
    // turns flushing off.
    writer->setFlushInterval ((int) juce::jlimit (1.0, 2147483647.0, sampleRate));
    if (callback)
        writer->setDataReceiver (this);
}

// The writer has to go while callback and failed still exist: they are declared after it, so they
// would be destroyed first, yet its last blocks still reach addBlock.
CaptureSpool::~CaptureSpool() { stopWriting(); }

void CaptureSpool::stopWriting()
{
    // Deleting the writer writes what is left in the FIFO and closes the file.
    writer.reset();
    // Comes after the writer, whose destructor takes itself off this thread and writes the rest on
    // the calling thread.
    thread.stopThread (4000);
}

int CaptureSpool::push (const juce::AudioBuffer<float>& input, int count) noexcept
{
    const auto inputs = input.getNumChannels();
    if (writer == nullptr || inputs <= 0)
        return 0;
    count = juce::jlimit (0, input.getNumSamples(), count);

    int pushed = 0;
    while (pushed < count && ! failed.load())
    {
        const auto n = juce::jmin (chunkSamples, count - pushed);
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = input.getReadPointer (juce::jmin (c, inputs - 1), pushed);
            auto* out = scratch.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                out[i] = std::isfinite (in[i]) ? in[i] : 0.0f;
        }
        // A write is all or nothing, so the result counts whole chunks: 10000 samples go as 4096,
        // 4096 and 1808, and a refused third chunk gives 8192.
        if (! writer->write (scratch.getArrayOfReadPointers(), n))
            break;
        pushed += n;
    }
    return pushed;
}

bool CaptureSpool::finish (juce::AudioBuffer<float>& destination, juce::int64 expected)
{
    stopWriting();
    // failed is read after stopWriting because the last blocks can still set it. The size limit
    // also keeps expected within an int for the casts below.
    if (failed.load() || expected <= 0 || expected * channels > maxReadBackValues || ! file.existsAsFile())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr || reader->lengthInSamples != expected || (int) reader->numChannels != channels)
        return false;

    // Reading into a separate buffer leaves the destination untouched if the read fails.
    juce::AudioBuffer<float> audio (channels, (int) expected);
    if (! reader->read (&audio, 0, (int) expected, 0, true, channels > 1))
        return false;
    destination = std::move (audio);
    return true;
}

void CaptureSpool::reset (int, double, juce::int64) {}

void CaptureSpool::addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                             int startOffsetInBuffer, int numSamples)
{
    if (! callback || failed.load())
        return;
    try
    {
        if (! callback (sampleNumberInSource, newData, startOffsetInBuffer, numSamples))
            failed.store (true);
    }
    catch (...)
    {
        // An exception must not leave through the writer's code, so it ends as the same flag as a
        // false result.
        failed.store (true);
    }
}
} // namespace qorm
