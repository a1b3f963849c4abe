#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "core/gui/PageResourceChannel.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace qorm
{
// What the page's audio resources read of the editor, its processor and the clip.
// The editor answers it over its processor (workspace/ProcessorAudioSource.h).
// Message thread.
class WorkspaceAudioSource
{
public:
    virtual ~WorkspaceAudioSource() = default;

    virtual bool isSignedIn() const = 0;
    virtual juce::uint64 resourceSerial() const = 0;

    // The processor's kind and activity.
    virtual bool isStandaloneWrapper() const = 0;
    virtual bool isBoundToAra() const = 0;
    virtual bool isRecording() const = 0;
    virtual bool isCaptureArmed() const = 0;
    virtual bool isProcessing() const = 0;

    // Its audio. The source buffer is read only under the audio lock.
    virtual bool isResultLoaded() const = 0;
    virtual int resultSampleCount() const = 0;
    virtual juce::String resultPath() const = 0;
    virtual juce::String sourcePath() const = 0;
    virtual juce::int64 sourceLength() const = 0;
    virtual double sampleRate() const = 0;
    virtual const juce::CriticalSection& audioLock() const = 0;
    virtual const juce::AudioBuffer<float>& sourceBuffer() const = 0;

    // The bound clip and the vocal preview made for it.
    virtual juce::String clipId() const = 0;
    virtual juce::var vocalPreview() const = 0;   // a copy of the preview document
    virtual bool keepsVocalPreviewForCurrentToken() const = 0;
    virtual juce::MemoryBlock vocalPreviewWav (bool unprocessed) const = 0;   // empty once expired

    // A claim on the result file's bytes read ahead for address (WorkspaceResultPrefetch::
    // claim), or none: the file is then read when asked for.
    virtual std::function<std::optional<std::vector<std::byte>>()> claimPreparedResult (const juce::String& /*address*/) const { return {}; }
};

// "audio/source-<hash>.wav" or "audio/result-<hash>.wav" for the clip's audio, empty
// when the page may not play it. The hash changes with the file, its modification
// time, the source length and the resource serial, so a stale address serves nothing.
juce::String workspaceAudioResourceUrl (const WorkspaceAudioSource& source, bool result);

// The WAV bytes for a page request path ("/audio/..."), or none. Every request
// recomputes the addresses; a result file is read afresh unless the source read it
// ahead for that very address. provideWorkspaceResource does it all at once;
// prepareWorkspaceResource decides and copies what only the message thread may read,
// and returns the rest (the file read, the encoding) to be run on any thread.
std::optional<juce::WebBrowserComponent::Resource> provideWorkspaceResource (const WorkspaceAudioSource& source,
                                                                             const juce::String& path);
webBridge::ResourceRead prepareWorkspaceResource (const WorkspaceAudioSource& source, const juce::String& path);

// The hash part of an address: JUCE's 64-bit string hash of the identity text, in
// lowercase hexadecimal without leading zeros.
juce::String workspaceResourceHash (const juce::String& identity);
} // namespace qorm
