#pragma once

#include "tests/support/plugin/AraHostLog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <ARA_Library/Dispatch/ARAHostDispatch.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qorm::test
{
// The host's audio access controller: the samples of every audio source of one
// document, read through readers that the plug-in may open on any thread. A
// source's reads can be made to fail on demand; reading a source whose access is
// off, from the render thread while rendering in real time, or with one reader on two
// threads at once, is recorded as a violation.
class AraHostAudioAccess : public ARA::Host::AudioAccessControllerInterface
{
public:
    AraHostAudioAccess (AraHostLog& log, std::function<bool()> isRealtimeRenderThread);
    ~AraHostAudioAccess() override;

    // Host side, on the model thread.
    void addSource (ARA::ARAAudioSourceHostRef source, const juce::String& name, std::shared_ptr<const juce::AudioBuffer<float>> audio);
    void replaceAudio (ARA::ARAAudioSourceHostRef source, std::shared_ptr<const juce::AudioBuffer<float>> audio);
    void setSampleAccess (ARA::ARAAudioSourceHostRef source, bool enabled);
    void setReadsFail (ARA::ARAAudioSourceHostRef source, bool fail);
    // After the plug-in was told the source is gone: a reader still open then is a leak.
    void removeSource (ARA::ARAAudioSourceHostRef source);

    int openReaders() const;
    // Every read the plug-in asked for, failed ones too.
    int readCount() const noexcept { return reads.load(); }

    // The plug-in's side.
    ARA::ARAAudioReaderHostRef createAudioReaderForSource (ARA::ARAAudioSourceHostRef source, bool use64BitSamples) noexcept override;
    bool readAudioSamples (ARA::ARAAudioReaderHostRef reader, ARA::ARASamplePosition position,
                           ARA::ARASampleCount samplesPerChannel, void* const buffers[]) noexcept override;
    void destroyAudioReader (ARA::ARAAudioReaderHostRef reader) noexcept override;

private:
    struct Source
    {
        juce::String name;
        std::shared_ptr<const juce::AudioBuffer<float>> audio;
        bool accessEnabled = false, readsFail = false;
    };
    struct Reader
    {
        ARA::ARAAudioSourceHostRef source;
        bool use64BitSamples;
        std::atomic<bool> inUse { false };
    };

    AraHostLog& log;
    std::function<bool()> isRealtimeRenderThread;
    mutable std::mutex mutex;
    std::map<ARA::ARAAudioSourceHostRef, Source> sources;
    std::map<Reader*, std::unique_ptr<Reader>> readers;
    std::atomic<int> reads { 0 };
};
} // namespace qorm::test
