/*
 * Downloads a demo into memory and decodes it whole into a float buffer. load performs the request
 * and passes a complete body to decode, which picks a reader by extension, checks the claimed
 * format against the limits and only then allocates and reads. Failures come back as a Decoded
 * whose error holds a message; an empty optional means the caller asked to stop.
 */
#include "workspace/LibraryPreviewBridge.h"

#include "core/AudioFormats.h"
#include "platform/HttpTransport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace qorm::libraryDemo
{
namespace
{
// The address's own text never names a file of ours: the extension only picks the
// reader, and the bytes are read from memory.
const juce::StringArray& demoExtensions()
{
    static const juce::StringArray extensions { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".opus", ".mp3" };
    return extensions;
}

juce::String extensionOf (const juce::String& url)
{
    // The dot is kept to match the list above. A name without one gives an empty string, which
    // readerFor refuses.
    const auto name = juce::URL (url).getFileName();
    return name.contains (".") ? name.fromLastOccurrenceOf (".", true, false).toLowerCase() : juce::String();
}

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::MemoryBlock& bytes, const juce::String& extension)
{
    if (! demoExtensions().contains (extension))
        return nullptr;

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    for (auto* format : formats)
    {
        if (! format->getFileExtensions().contains (extension, true))
            continue;
        // The stream refers to bytes without copying them, so bytes must outlive the reader. A
        // format that can't open the stream deletes it, hence a new stream for each attempt.
        if (auto* reader = format->createReaderFor (new juce::MemoryInputStream (bytes, false), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }
    return nullptr;
}

Decoded failure (const char* message)
{
    Decoded failed;
    failed.error = message;
    return failed;
}
} // namespace

Decoded decode (const juce::MemoryBlock& bytes, const juce::String& url)
{
    const auto reader = readerFor (bytes, extensionOf (url));
    if (reader == nullptr)
        return failure (openMessage);

    const auto rate = reader->sampleRate;
    const auto channels = (juce::int64) reader->numChannels;
    const auto length = reader->lengthInSamples;
    // These checks run before the buffer is sized, as a header can claim any length. The sample
    // cap can bite before the duration does: stereo at 192000 Hz reaches 33554432 samples after
    // 16777216 frames, about 87 seconds. The duration check comes first and keeps length small
    // enough for the multiplication and the casts to int.
    if (! std::isfinite (rate) || rate < minRate || rate > maxRate || channels < 1 || channels > 2 || length <= 0
        || (double) length / rate > maxDemoSeconds || length * channels > maxDemoSamples
        || ! claimedLengthFits (*reader, (juce::int64) bytes.getSize()))
        return failure (unavailableMessage);

    Decoded demo;
    demo.audio.setSize ((int) channels, (int) length);
    if (! reader->read (&demo.audio, 0, (int) length, 0, true, true))
        return failure (incompleteMessage);

    // Floating-point files can carry NaN or infinity; a single such sample rejects the whole demo.
    for (int c = 0; c < demo.audio.getNumChannels(); ++c)
    {
        const auto* samples = demo.audio.getReadPointer (c);
        for (int i = 0; i < demo.audio.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                return failure (unreadableMessage);
    }

    demo.sampleRate = rate;
    return demo;
}

std::optional<Decoded> load (const juce::String& url, const std::function<bool()>& shouldStop)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();

    HttpRequest request;
    request.url = juce::URL (url);
    request.method = "GET";
    request.timeoutMs = connectTimeoutMs;
    // The address is checked against the allowed bases before the download is queued, and a
    // redirect could lead outside them.
    request.maxRedirects = 0;
    request.maxBodyBytes = maxDownloadBytes;
    request.refuseAnnouncedOverCap = true;
    request.wantsBody = [] (int status) { return status == 200; };
    // Past the time limit the read ends as cancelled, which counts as unavailable.
    request.shouldStop = [&]
    {
        return (shouldStop != nullptr && shouldStop()) || juce::Time::getMillisecondCounterHiRes() - started > maxDownloadMs;
    };

    const auto reply = performHttpRequest (request);
    // Asked again because a cancelled reply doesn't tell the two causes apart: a stop by the
    // caller returns nothing, while the time limit falls through to the unavailable message.
    if (shouldStop != nullptr && shouldStop())
        return std::nullopt;

    // A body cut short would decode as a shorter demo than the voice's.
    if (reply.status != 200 || reply.cancelled || reply.overCap || reply.truncated || reply.body.isEmpty())
        return failure (unavailableMessage);
    return decode (reply.body, url);
}
} // namespace qorm::libraryDemo
