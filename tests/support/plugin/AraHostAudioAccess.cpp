/*
 * Serves the samples of a document's audio sources to a plug-in and logs each misuse it detects as
 * a violation. The host registers sources and switches their state; the plug-in opens a reader on
 * a source, reads through it and destroys it. Readers store the source's ref, not its data, so
 * every read looks the source up again and sees its current audio and flags. The mutex guards both
 * maps but is released before samples are copied, so reads can run in parallel.
 */
#include "tests/support/plugin/AraHostAudioAccess.h"

#include <cstring>

namespace qorm::test
{
namespace
{
using ReaderRef = juce::ARAHostModel::ConversionFunctions<void*, ARA::ARAAudioReaderHostRef>;
} // namespace

AraHostAudioAccess::AraHostAudioAccess (AraHostLog& hostLog, std::function<bool()> realtimeRenderThread)
    : log (hostLog), isRealtimeRenderThread (std::move (realtimeRenderThread))
{
}

AraHostAudioAccess::~AraHostAudioAccess()
{
    // openReaders takes the mutex itself, so it must not be held here.
    if (const auto left = openReaders(); left > 0)
        log.violation (juce::String (left) + " audio reader(s) still open when the document went");
}

void AraHostAudioAccess::addSource (ARA::ARAAudioSourceHostRef source, const juce::String& name,
                                    std::shared_ptr<const juce::AudioBuffer<float>> audio)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // A new source starts with sample access off, so reads are refused until setSampleAccess turns
    // it on.
    sources[source] = Source { name, std::move (audio), false, false };
}

void AraHostAudioAccess::replaceAudio (ARA::ARAAudioSourceHostRef source, std::shared_ptr<const juce::AudioBuffer<float>> audio)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (auto it = sources.find (source); it != sources.end())
        it->second.audio = std::move (audio);
}

void AraHostAudioAccess::setSampleAccess (ARA::ARAAudioSourceHostRef source, bool enabled)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (auto it = sources.find (source); it != sources.end())
        it->second.accessEnabled = enabled;
}

void AraHostAudioAccess::setReadsFail (ARA::ARAAudioSourceHostRef source, bool fail)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (auto it = sources.find (source); it != sources.end())
        it->second.readsFail = fail;
}

void AraHostAudioAccess::removeSource (ARA::ARAAudioSourceHostRef source)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = sources.find (source);
    if (it == sources.end())
        return;
    // Readers left open are reported but stay in the map. A later read through one finds no source
    // and fails, and the plug-in can still destroy it.
    for (const auto& reader : readers)
        if (reader.second->source == source)
            log.violation ("an audio reader of " + it->second.name + " outlived its audio source");
    sources.erase (it);
}

int AraHostAudioAccess::openReaders() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) readers.size();
}

ARA::ARAAudioReaderHostRef AraHostAudioAccess::createAudioReaderForSource (ARA::ARAAudioSourceHostRef source, bool use64BitSamples) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (sources.find (source) == sources.end())
    {
        log.violation ("audio reader asked for an unknown audio source");
        return nullptr;
    }

    auto reader = std::make_unique<Reader>();
    reader->source = source;
    reader->use64BitSamples = use64BitSamples;
    // The raw pointer is taken before the move empties the unique_ptr. It serves both as map key
    // and as the ref given to the plug-in.
    auto* key = reader.get();
    readers.emplace (key, std::move (reader));
    return ReaderRef::toHostRef (key);
}

bool AraHostAudioAccess::readAudioSamples (ARA::ARAAudioReaderHostRef readerRef, ARA::ARASamplePosition position,
                                           ARA::ARASampleCount samplesPerChannel, void* const buffers[]) noexcept
{
    Reader* reader = nullptr;
    // A copy, so the flags stay the same throughout this read and the shared_ptr keeps the samples
    // alive if replaceAudio or removeSource runs meanwhile.
    Source source;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto it = readers.find (static_cast<Reader*> (ReaderRef::fromHostRef (readerRef)));
        if (it == readers.end())
        {
            log.violation ("read through an unknown or destroyed audio reader");
            return false;
        }
        reader = it->second.get();
        if (const auto s = sources.find (reader->source); s != sources.end())
            source = s->second;
    }

    // The plug-in's buffers must match the source's channel count. With no audio the count is 0,
    // so no buffer is touched.
    const auto channels = source.audio != nullptr ? source.audio->getNumChannels() : 0;
    const auto silence = [&]
    {
        for (int c = 0; c < channels; ++c)
            std::memset (buffers[c], 0, (size_t) samplesPerChannel * (reader->use64BitSamples ? sizeof (double) : sizeof (float)));
    };

    ++reads;
    // The exchange returns the previous value, so true means another read has not finished. This
    // is only logged; the read carries on, as it does after the render thread check below.
    if (reader->inUse.exchange (true))
        log.violation ("one audio reader used on two threads at once");
    const juce::ScopeGuard release { [reader] { reader->inUse.store (false); } };

    if (isRealtimeRenderThread != nullptr && isRealtimeRenderThread())
        log.violation ("audio samples of " + source.name + " read on the render thread in real time");

    if (source.audio == nullptr)
    {
        log.violation ("read of an audio source that is gone");
        return false;
    }
    if (! source.accessEnabled)
    {
        log.violation ("read of " + source.name + " while its sample access is off");
        // The buffers are zeroed although the read fails, so a plug-in that ignores the result
        // gets silence rather than leftover data.
        silence();
        return false;
    }
    if (source.readsFail)
    {
        silence();
        return false;
    }

    const auto& audio = *source.audio;
    for (int c = 0; c < channels; ++c)
    {
        for (ARA::ARASampleCount i = 0; i < samplesPerChannel; ++i)
        {
            const auto at = position + i;
            // Positions outside the source read as silence and are not an error. For a source of
            // 100 samples, 4 samples from 98 give samples 98 and 99, then two zeros; 4 from -2
            // give two zeros, then samples 0 and 1.
            const auto value = at >= 0 && at < audio.getNumSamples() ? audio.getSample (c, (int) at) : 0.0f;
            if (reader->use64BitSamples)
                static_cast<double*> (buffers[c])[i] = value;
            else
                static_cast<float*> (buffers[c])[i] = value;
        }
    }
    return true;
}

void AraHostAudioAccess::destroyAudioReader (ARA::ARAAudioReaderHostRef readerRef) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = readers.find (static_cast<Reader*> (ReaderRef::fromHostRef (readerRef)));
    if (it == readers.end())
    {
        log.violation ("destroy of an unknown or destroyed audio reader");
        return;
    }
    // readAudioSamples uses the reader without holding the mutex, so erasing it during a read
    // would leave that read with a dangling pointer.
    if (it->second->inUse.load())
        log.violation ("audio reader destroyed while a read was running");
    readers.erase (it);
}
} // namespace qorm::test
