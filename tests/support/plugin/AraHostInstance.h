#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace qorm::test
{
class AraTestHost;

// Where the host's transport stands for one render: its position, whether it plays,
// and whether the host gives a position at all. Tempo and metre come from the song.
struct AraTransport
{
    int64_t position = 0;
    bool playing = true;
    bool positionKnown = true;
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
};

// One plug-in instance the host made and bound to an ARA document with its roles.
// Preparing and releasing run on the host's preparing thread, rendering on its audio
// thread; everything else on the model (message) thread, as in a DAW.
class AraHostInstance
{
public:
    AraHostInstance (AraTestHost& host, std::unique_ptr<juce::AudioProcessor> processor,
                     const ARA::ARAPlugInExtensionInstance* extension, const juce::String& name);
    ~AraHostInstance();

    const juce::String& getName() const noexcept { return name; }
    juce::AudioProcessor& getProcessor() noexcept { return *processor; }
    const ARA::ARAPlugInExtensionInstance* getExtension() const noexcept { return extension; }

    bool isPlaybackRenderer() const noexcept { return extension != nullptr && extension->playbackRendererRef != nullptr; }
    bool isEditorRenderer() const noexcept { return extension != nullptr && extension->editorRendererRef != nullptr; }
    bool isEditorView() const noexcept { return extension != nullptr && extension->editorViewRef != nullptr; }

    void prepare (double sampleRate, int maximumBlockSize, bool realtime = true);
    void release();
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }
    bool isRealtime() const noexcept { return realtime; }

    // Renders numSamples from the transport's position in blocks of blockSize (the last
    // block may be shorter); each block starts as a copy of the input at that offset, or
    // silence without an input.
    juce::AudioBuffer<float> render (AraTransport transport, int numSamples, int blockSize,
                                     const juce::AudioBuffer<float>* input = nullptr);

private:
    class PlayHead;

    AraTestHost& host;
    std::unique_ptr<PlayHead> playHead;
    std::unique_ptr<juce::AudioProcessor> processor;
    const ARA::ARAPlugInExtensionInstance* extension;
    juce::String name;
    bool prepared = false, realtime = true;
    double sampleRate = 48000.0;
    int maximumBlockSize = 512;
};
} // namespace qorm::test
