#include "workspace/WorkspaceAudioResources.h"

#include "core/JsonValues.h"
#include "core/Wav16.h"

namespace qorm
{
namespace
{
using Resource = juce::WebBrowserComponent::Resource;

constexpr const char* audioFolder = "audio/";

struct ClipAudioAddress
{
    juce::String url;
    juce::File file;
    juce::int64 sourceLength = 0;   // the length the address was made for
};

// Paths come from saved states too; a relative one names no file here.
juce::File fileAt (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// The page plays clip audio only in the program's own window, and not while the
// audio is being replaced.
bool mayServeClipAudio (const WorkspaceAudioSource& source)
{
    return source.isStandaloneWrapper() && ! source.isBoundToAra() && ! source.isRecording()
        && ! source.isCaptureArmed() && ! source.isProcessing();
}

ClipAudioAddress clipAudioAddress (const WorkspaceAudioSource& source, bool result)
{
    if (! mayServeClipAudio (source))
        return {};

    const auto length = source.sourceLength();
    const auto path = result ? source.resultPath() : source.sourcePath();
    const auto file = fileAt (path);
    if (result ? ! (source.isResultLoaded() && file.existsAsFile() && source.resultSampleCount() > 0) : length <= 0)
        return {};

    // A file whose attributes cannot be read counts as modified at 0.
    const auto modified = file.getLastModificationTime().toMilliseconds();
    const auto identity = path + juce::String (modified) + juce::String (length) + juce::String (source.resourceSerial());
    return { juce::String (audioFolder) + (result ? "result-" : "source-") + workspaceResourceHash (identity) + ".wav", file, length };
}

std::optional<Resource> asWav (const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    const auto* begin = static_cast<const std::byte*> (bytes.getData());
    return Resource { std::vector<std::byte> (begin, begin + bytes.getSize()), "audio/wav" };
}

webBridge::ResourceRead answerNow (std::optional<Resource> resource)
{
    return [resource = std::move (resource)]() mutable { return std::move (resource); };
}

// The first sourceLength samples of every channel, copied under the audio lock; the
// encoding is the read's.
webBridge::ResourceRead sourceWav (const WorkspaceAudioSource& source, juce::int64 expectedLength)
{
    auto copy = std::make_shared<juce::AudioBuffer<float>>();
    {
        const juce::ScopedLock lock (source.audioLock());
        const auto& buffer = source.sourceBuffer();
        const auto length = source.sourceLength();
        if (source.isRecording() || length < 1 || length != expectedLength || buffer.getNumSamples() < length
            || buffer.getNumChannels() < 1)
            return answerNow (std::nullopt);

        // copyFrom gives silence for a buffer marked clear.
        copy->setSize (buffer.getNumChannels(), (int) length);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            copy->copyFrom (c, 0, buffer, c, 0, (int) length);
    }
    return [copy, rate = juce::jmax (1.0, source.sampleRate())] { return asWav (encodeWav16 (*copy, rate)); };
}

// What was read ahead for the address, else the file as it is now.
webBridge::ResourceRead resultWav (const WorkspaceAudioSource& source, const ClipAudioAddress& result)
{
    return [claim = source.claimPreparedResult (result.url), file = result.file]() -> std::optional<Resource>
    {
        if (claim != nullptr)
            if (auto prepared = claim(); prepared.has_value() && ! prepared->empty())
                return Resource { std::move (*prepared), "audio/wav" };
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            return std::nullopt;
        return asWav (bytes);
    };
}

// A request for one half of the clip's ready vocal preview, while the processor
// keeps that preview for the signed-in account.
bool isPreviewRequest (const WorkspaceAudioSource& source, const juce::String& path, bool& unprocessed)
{
    const auto preview = source.vocalPreview();
    if (! isJsonObject (preview))
        return false;

    const auto wet = readAsText (memberValue (preview, "resourceWet"));
    const auto dry = readAsText (memberValue (preview, "resourceDry"));
    const auto& ready = memberValue (preview, "ready");
    unprocessed = dry.isNotEmpty() && path == "/" + dry;
    const bool named = unprocessed || (wet.isNotEmpty() && path == "/" + wet);
    return named && ready.isBool() && (bool) ready && readAsText (memberValue (preview, "clipId")) == source.clipId()
        && source.keepsVocalPreviewForCurrentToken();
}
} // namespace

juce::String workspaceResourceHash (const juce::String& identity)
{
    return juce::String::toHexString ((juce::uint64) identity.hashCode64());
}

juce::String workspaceAudioResourceUrl (const WorkspaceAudioSource& source, bool result)
{
    return clipAudioAddress (source, result).url;
}

std::optional<Resource> provideWorkspaceResource (const WorkspaceAudioSource& source, const juce::String& path)
{
    return prepareWorkspaceResource (source, path)();
}

webBridge::ResourceRead prepareWorkspaceResource (const WorkspaceAudioSource& source, const juce::String& path)
{
    if (! source.isSignedIn())
        return answerNow (std::nullopt);

    if (bool unprocessed = false; isPreviewRequest (source, path, unprocessed))
        return answerNow (asWav (source.vocalPreviewWav (unprocessed)));

    if (const auto result = clipAudioAddress (source, true); result.url.isNotEmpty() && path == "/" + result.url)
        return resultWav (source, result);

    if (const auto clip = clipAudioAddress (source, false); clip.url.isNotEmpty() && path == "/" + clip.url)
        return sourceWav (source, clip.sourceLength);

    return answerNow (std::nullopt);
}
} // namespace qorm
