// Previews and auditions, the vocal preview and its policy, and the reset that comes
// with another clip.
#include "processor/AudioPluginAudioProcessor.h"

#include "cloud/JobSubmission.h"
#include "core/BackgroundRequestPool.h"
#include "core/FiniteSamples.h"
#include "core/JsonValues.h"
#include "core/PreviewExcerpt.h"
#include "core/ReferenceVoice.h"
#include "core/SampleIndex.h"
#include "core/Wav16.h"
#include "platform/Resampler.h"
#include "processor/CaptureTransport.h"
#include "processor/ClipFileDecoding.h"
#include "processor/SharedAudioBuffers.h"
#include "processor/VocalPreviewPolicy.h"

#include <cmath>

namespace qorm
{
namespace
{
// A policy is due for refresh 30 seconds after the last request but trusted for 45 seconds from
// its reply, which leaves at least 15 seconds for the next reply before previews stop being
// usable.
constexpr double policyRefreshMs = 30000.0;
constexpr double policyTrustMs = 45000.0;

// Clone references are 7 to 20 seconds of mono audio at 44100 Hz.
constexpr double cloneReferenceRate = 44100.0;
// The bounds are 7 x 44100 = 308700 and 20 x 44100 = 882000 samples, and both ends are accepted.
constexpr int cloneReferenceMinSamples = 308700;
constexpr int cloneReferenceMaxSamples = 882000;

const juce::String vocalPreviewName ("vocal-preview");
const juce::String cloneReferenceName ("clone-reference");

// The prefix keeps demo ids apart from the other names an audition can carry, such as clip ids and
// the vocal preview.
juce::String libraryDemoName (const juce::String& demoId) { return "library-demo:" + demoId; }

bool isAuditionRate (double rate) noexcept { return std::isfinite (rate) && rate >= 8000.0 && rate <= 384000.0; }

bool hasSamples (const std::shared_ptr<juce::AudioBuffer<float>>& buffer) noexcept
{
    return buffer != nullptr && buffer->getNumChannels() > 0 && buffer->getNumSamples() > 0;
}

// Only a real JSON boolean counts: the number 1, the text "true" and a missing value all give
// false.
bool isJsonTrue (const juce::var& value) noexcept { return value.isBool() && (bool) value; }

// The policy keys the page reads, in the order they are copied.
constexpr const char* policyKeys[] = { "enabled", "recipe_version", "eligible", "seconds", "minimum_credits",
                                       "account_daily", "device_daily", "cooldown_seconds", "allowance" };
} // namespace

double AudioPluginAudioProcessor::wallClockMs() noexcept { return (double) juce::Time::currentTimeMillis(); }

// Offline rendering counts as busy too, so previews neither start nor change the output during an
// export.
bool AudioPluginAudioProcessor::isPreviewBusy() const noexcept { return captureBusy() || isNonRealtime(); }

bool AudioPluginAudioProcessor::isLibraryPreviewThroughDaw() const
{
    const juce::ScopedLock lock (processorLock);
    return libraryPreviewThroughDaw;
}

void AudioPluginAudioProcessor::setLibraryPreviewThroughDaw (bool throughDaw)
{
    const juce::ScopedLock lock (processorLock);
    libraryPreviewThroughDaw = throughDaw;
}

//==============================================================================
// The audition bus.

juce::var AudioPluginAudioProcessor::getPlayState() const
{
    // A shared bus reports its own state unchanged. For the processor's own bus, the name,
    // position and playing flag are filled in below from the audition fields.
    if (sharedAuditionBus != nullptr)
        return sharedAuditionBus->getStatus (instanceKey);

    const juce::ScopedLock lock (processorLock);
    auto status = auditionBus.getStatus (instanceKey);
    if (auto* o = status.getDynamicObject())
    {
        o->setProperty ("id", auditionName);
        // The position is counted in samples, so 24000 at a rate of 48000 reads as 0.5 seconds.
        // The floor of 1.0 avoids dividing by a zero rate.
        o->setProperty ("positionSeconds", auditionPlayPosition.load() / std::max (auditionRate, 1.0));
        o->setProperty ("playing", ownAuditionActive.load() != 0 && isJsonTrue (o->getProperty ("playing")));
    }
    return status;
}

void AudioPluginAudioProcessor::stopClipAudition()
{
    if (sharedAuditionBus != nullptr)
        sharedAuditionBus->stop (instanceKey, {});
    auditionBus.stop (instanceKey, {});
    ownAuditionActive.store (0);
}

// Checks the audio and rates, resamples to the output rate, then hands the result to the shared
// bus if there is one and otherwise to the processor's own. Only mono or stereo audio with at
// least one sample is accepted.
bool AudioPluginAudioProcessor::startAudition (const juce::AudioBuffer<float>& audio, double rate, const juce::String& name,
                                               double startSeconds, bool play)
{
    const auto outputRate = sharedAuditionBus != nullptr ? sharedAuditionBus->getSampleRate() : currentSampleRate.load();
    if (! isAuditionRate (outputRate) || ! isAuditionRate (rate) || ! std::isfinite (startSeconds) || startSeconds < 0.0
        || audio.getNumChannels() < 1 || audio.getNumChannels() > 2 || audio.getNumSamples() < 1)
        return false;

    // Resampling can take a while, so it is finished before processorLock is taken.
    auto shared = std::make_shared<juce::AudioBuffer<float>> (resampleAudioBuffer (audio, rate, outputRate));
    if (shared->getNumSamples() < 1)
        return false;

    const juce::ScopedLock lock (processorLock);
    // The timeline transport stops first, so it does not run alongside the audition.
    transportPlaying.store (0);
    // On this path the buffer moves to the shared bus, and the processor's own audition fields
    // keep their earlier values.
    if (sharedAuditionBus != nullptr)
        return sharedAuditionBus->start (instanceKey, name, std::move (shared), outputRate, auditionGain, startSeconds, play);

    auditionBuffer = std::move (shared);
    auditionRate = outputRate;
    auditionName = name;
    // A start past the end is pulled back to it: for 2 seconds of audio at 48000 Hz, a start of 5
    // seconds gives sample 96000.
    const auto position = std::llround (std::min (auditionBuffer->getNumSamples() / outputRate, startSeconds) * outputRate);
    auditionPlayPosition.store ((int) position);
    auditionBus.prepare (outputRate);
    volumeSnap.store (1);
    // The bus gets the time worked back from the rounded sample, not startSeconds, so both hold
    // the same clamped position.
    ownAuditionActive.store (auditionBus.start (instanceKey, name, auditionBuffer, outputRate, 1.0f,
                                                (double) position / outputRate, play) ? 1 : 0);
    return true;
}

bool AudioPluginAudioProcessor::playLibraryPreview (const juce::AudioBuffer<float>& demo, double sampleRate,
                                                    const juce::String& demoId, double startSeconds, bool play)
{
    if (! isLibraryPreviewThroughDaw() || isStandaloneWrapper() || isPreviewBusy())
        return false;
    // The vocal preview is paused before the demo starts, which also ends its host-synced form;
    // startAudition does not touch that.
    pauseVocalPreview();
    return startAudition (demo, sampleRate, libraryDemoName (demoId), startSeconds, play);
}

void AudioPluginAudioProcessor::seekLibraryPreview (const juce::String& demoId, double seconds)
{
    if (! std::isfinite (seconds))
        return;
    const auto name = libraryDemoName (demoId);
    // The shared bus receives the time as given and resolves the name itself. The clamping below
    // applies to the processor's own audition.
    if (sharedAuditionBus != nullptr)
    {
        sharedAuditionBus->seek (instanceKey, name, seconds);
        return;
    }

    const juce::ScopedLock lock (processorLock);
    // A seek for an item that is no longer loaded is ignored, so it cannot move the one that
    // replaced it.
    if (auditionName != name || auditionBuffer == nullptr)
        return;
    // Keeps the time within the audio: -3 seconds becomes 0, and a time past the end becomes the
    // end.
    const auto at = seconds < 0.0 ? 0.0 : std::min (auditionBuffer->getNumSamples() / auditionRate, seconds);
    auditionPlayPosition.store ((int) std::llround (at * auditionRate));
    auditionBus.seek (instanceKey, name, at);
}

void AudioPluginAudioProcessor::stopLibraryPreview (const juce::String& demoId) { stopAuditionItem (libraryDemoName (demoId)); }

bool AudioPluginAudioProcessor::playCloneReference (const juce::AudioBuffer<float>& recording, double sampleRate)
{
    // Every condition must hold; a busy processor never plays it.
    if (isPreviewBusy() || sampleRate != cloneReferenceRate || recording.getNumChannels() != 1
        || recording.getNumSamples() < cloneReferenceMinSamples || recording.getNumSamples() > cloneReferenceMaxSamples
        || ! isAuditionRate (currentSampleRate.load()) || ! allSamplesFinite (recording))
        return false;
    pauseVocalPreview();
    return startAudition (recording, sampleRate, cloneReferenceName, 0.0, true);
}

void AudioPluginAudioProcessor::stopCloneReferencePlayback() { stopAuditionItem (cloneReferenceName); }

// Stops an audition by name, so a late request to stop one item does not cut off another that has
// started since.
void AudioPluginAudioProcessor::stopAuditionItem (const juce::String& name)
{
    if (sharedAuditionBus != nullptr)
        sharedAuditionBus->stop (instanceKey, name);

    const juce::ScopedLock lock (processorLock);
    if (auditionName != name)
        return;
    ownAuditionActive.store (0);
    auditionBus.stop (instanceKey, name);
}

// Plays the result file of a clip on the processor's own bus, in an unbound standalone. Asking for
// the clip already loaded starts it from the beginning. For another clip, sample 96000 is kept if
// the new result has 120000 samples, but becomes 0 if it has 90000.
bool AudioPluginAudioProcessor::auditionClipResult (const juce::String& clipId)
{
    if (! isStandaloneWrapper() || isBoundToARA() || isPreviewBusy())
        return false;

    const auto rate = currentSampleRate.load();
    juce::AudioBuffer<float> audio;
    double seconds = 0.0;
    // The file is decoded at the current output rate, before the lock. If that fails or gives no
    // samples, the present audition is left as it is, and the return value says whether it is
    // active.
    if (! decodeClipFile (formatManager, readAsText (memberValue (getClipDescriptor (clipId), "resultPath")), rate, false,
                          audio, seconds)
        || audio.getNumSamples() < 1)
        return ownAuditionActive.load() != 0;

    auto shared = std::make_shared<juce::AudioBuffer<float>> (std::move (audio));
    const juce::ScopedLock lock (processorLock);
    transportPlaying.store (0);
    // Switching between results keeps the listening point where the new one reaches it.
    if (auditionName == clipId || auditionPlayPosition.load() >= shared->getNumSamples())
        auditionPlayPosition.store (0);
    auditionBuffer = std::move (shared);
    auditionName = clipId;
    auditionRate = rate;
    volumeSnap.store (1);
    auditionBus.prepare (rate);
    // The saved sample position divided by the rate gives the bus its start in seconds, so 96000
    // at 48000 Hz starts at 2 seconds.
    ownAuditionActive.store (auditionBus.start (instanceKey, clipId, auditionBuffer, rate, 1.0f,
                                                auditionPlayPosition.load() / rate, true) ? 1 : 0);
    return ownAuditionActive.load() != 0;
}

//==============================================================================
// The vocal preview.

bool AudioPluginAudioProcessor::isVocalPreviewUsable (double now) const
{
    // Both deadlines must lie in the future: the preview's own expiry and the time the policy is
    // trusted until. Hold processorLock here, because the dry buffer is not atomic. The wet buffer
    // is not checked, so callers must allow for its absence.
    return now < vocalPreviewExpiryMs.load() && now < policyValidUntilMs.load() && hasSamples (vocalPreview.dry);
}

void AudioPluginAudioProcessor::setVocalPreviewAudio (const juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& dry,
                                                      double expiryMs, double sampleRate)
{
    // A busy processor drops the new audio without telling the caller, and the earlier preview
    // stays in place.
    if (isPreviewBusy())
        return;
    const juce::ScopedLock lock (processorLock);
    shareAudioBufferCopy (vocalPreview.wet, wet);
    shareAudioBufferCopy (vocalPreview.dry, dry);
    vocalPreview.sampleRate = sampleRate;
    vocalPreviewExpiryMs.store (expiryMs);
}

void AudioPluginAudioProcessor::setVocalPreviewIdentity (const juce::String& id, const juce::String& voice,
                                                         const juce::String& microphone, int transpose)
{
    if (isPreviewBusy())
        return;
    const juce::ScopedLock lock (processorLock);
    vocalPreview.id = id;
    vocalPreview.voice = voice;
    vocalPreview.microphone = microphone;
    vocalPreview.transpose = transpose;
}

bool AudioPluginAudioProcessor::playVocalPreview (bool wet)
{
    if (isPreviewBusy())
        return false;
    std::shared_ptr<juce::AudioBuffer<float>> audio;
    double rate = 0.0;
    {
        // The pointer and its rate are taken together under the lock. The shared pointer then
        // keeps the audio alive even if the preview is cancelled before it starts.
        const juce::ScopedLock lock (processorLock);
        if (! isVocalPreviewUsable (nowMs()))
            return false;
        audio = wet ? vocalPreview.wet : vocalPreview.dry;
        rate = vocalPreview.sampleRate;
    }
    // Ends the host-synced form first, so the same preview does not sound both at the host
    // position and as an audition.
    hostSyncedPreview.store (false);
    hostSyncedWet.store (wet);
    // A missing wet version is passed as an empty buffer, which startAudition refuses, so the
    // result is false.
    return startAudition (audio != nullptr ? *audio : juce::AudioBuffer<float>(), rate, vocalPreviewName, 0.0, true);
}

juce::MemoryBlock AudioPluginAudioProcessor::getVocalPreviewWav (bool wet) const
{
    if (isPreviewBusy())
        return {};
    std::shared_ptr<juce::AudioBuffer<float>> audio;
    double rate = 0.0;
    {
        const juce::ScopedLock lock (processorLock);
        if (! isVocalPreviewUsable (nowMs()))
            return {};
        audio = wet ? vocalPreview.wet : vocalPreview.dry;
        rate = vocalPreview.sampleRate;
    }
    // The shared copies are never written, so the encoding needs no lock.
    return hasSamples (audio) ? encodeWav16 (*audio, rate) : juce::MemoryBlock();
}

// Arms or disarms the preview that follows the host's timeline. Disarming works in any state;
// arming needs a plugin with a held host position, a usable preview, and a policy that is both
// enabled and eligible.
bool AudioPluginAudioProcessor::updateVocalPreviewState (bool play, bool wet)
{
    if (! play)
    {
        hostSyncedPreview.store (false);
        return true;
    }

    const juce::ScopedLock lock (processorLock);
    // The rates must match exactly, because the renderer copies samples straight across without
    // resampling.
    const auto rate = currentSampleRate.load();
    if (isStandaloneWrapper() || ! hostPositionHeld.load() || ! isVocalPreviewUsable (nowMs())
        || ! isJsonTrue (memberValue (vocalPreview.document, "enabled"))
        || ! isJsonTrue (memberValue (vocalPreview.document, "eligible")) || isPreviewBusy()
        || rate != vocalPreview.sampleRate)
        return false;

    const auto startOffset = readAsDouble (memberValue (vocalPreview.document, "start"), 0.0);
    PreviewSources sources;
    sources.wet = vocalPreview.wet;
    sources.dry = vocalPreview.dry;
    sources.sampleRate = rate;
    // Fixes where the preview begins on the host timeline: a start of 2 seconds at 48000 Hz lies
    // 96000 samples after the last host sample.
    sources.startSample = lastHostSample.load() + boundedSampleIndex (startOffset, rate);
    // The sources are published before hostSyncedPreview is set. A renderer that sees the flag
    // then finds this preview's buffers and not those of an earlier one.
    publishPreviewSources (sources);
    hostSyncedWet.store (wet);
    // The ordinary audition goes quiet, so it is not heard on top of the synced preview.
    ownAuditionActive.store (0);
    hostSyncedPreview.store (true);
    return true;
}

// Hands the buffers to the audio thread without it having to take processorLock. The calls here
// are made under that lock, so one thread at a time fills the slot.
void AudioPluginAudioProcessor::publishPreviewSources (const PreviewSources& sources)
{
    // The slot handed back is emptied here, so its buffers are freed on this thread.
    previewSources.writeSlot() = sources;
    previewSources.publish();
}

// Replaces the part of the block that overlaps the preview and leaves the rest of the output as it
// was. It takes no lock itself, reading atomics and the published sources. A stopped host or one
// without a position leaves the output untouched.
void AudioPluginAudioProcessor::renderHostSyncedVocalPreview (juce::AudioBuffer<float>& output,
                                                              const std::optional<HostPosition>& position) noexcept
{
    if (! hostSyncedPreview.load() || ! position.has_value() || ! position->getIsPlaying() || isPreviewBusy()
        || (isBoundToARA() && ! isSourceAvailable()))
        return;

    const auto now = nowMs();
    // Written as a negated "before" test, so a NaN deadline counts as expired. Expiry also clears
    // the flag, and later blocks then leave at the first check.
    if (! (now < vocalPreviewExpiryMs.load() && now < policyValidUntilMs.load()))
    {
        hostSyncedPreview.store (false);
        return;
    }

    const auto& sources = previewSources.acquireLatest();
    const auto rate = currentSampleRate.load();
    const auto at = samplePositionOf (*position, rate);
    // The device rate may have changed since the sources were published. Playing them anyway would
    // shift both pitch and timing.
    if (sources.sampleRate != rate || ! at.has_value())
        return;

    const auto* audio = (hostSyncedWet.load() ? sources.wet : sources.dry).get();
    if (audio == nullptr || audio->getNumChannels() == 0)
        return;

    const auto blockStart = *at, blockEnd = blockStart + output.getNumSamples();
    // Finds the overlap in host samples. For a block from 1000 to 1512 and a long preview starting
    // at 1200, from is 1200 and to is 1512, so 312 samples go to output offset 200 from preview
    // offset 0.
    const auto from = std::max (blockStart, sources.startSample);
    const auto to = std::min (blockEnd, sources.startSample + audio->getNumSamples());
    if (from >= to)
        return;

    const auto channels = audio->getNumChannels();
    // Output channels beyond the preview's last one repeat that channel, so a mono preview reaches
    // both sides of a stereo output.
    for (int c = 0; c < output.getNumChannels(); ++c)
        output.copyFrom (c, (int) (from - blockStart), *audio, std::min (c, channels - 1), (int) (from - sources.startSample),
                         (int) (to - from));
}

void AudioPluginAudioProcessor::pauseVocalPreview()
{
    hostSyncedPreview.store (false);
    // stopClipAudition ends whatever is playing, so the name is checked first to spare a library
    // demo or clip result.
    if (readAsText (memberValue (getPlayState(), "id")) == vocalPreviewName)
        stopClipAudition();
    const juce::ScopedLock lock (processorLock);
    if (auto* document = vocalPreview.document.getDynamicObject())
        document->setProperty ("browserPlaying", false);
}

// Discards the preview and everything tied to it, leaving only the account. The render flag is
// cleared first by pauseVocalPreview, before the buffers are given up.
void AudioPluginAudioProcessor::cancelVocalPreview()
{
    pauseVocalPreview();
    const juce::ScopedLock lock (processorLock);
    // The flag asks a running request to stop. The new generation covers one that finishes anyway,
    // as its number no longer matches.
    if (vocalPreviewRequestCancel != nullptr)
        vocalPreviewRequestCancel->store (true);
    ++vocalPreviewGeneration;
    // Publishing empty sources lets the exchange slots give up their references to the preview
    // buffers, which would otherwise outlive the reset below.
    publishPreviewSources ({});
    vocalPreview.wet.reset();
    vocalPreview.dry.reset();
    vocalPreviewExpiryMs.store (0.0);
    vocalPreview.id.clear();
    vocalPreview.voice.clear();
    vocalPreview.microphone.clear();
    // If the loaded audition is this preview, its buffer and name go too, so it cannot be sought
    // or resumed. Other auditions are kept.
    if (auditionName == vocalPreviewName)
    {
        ownAuditionActive.store (0);
        auditionBuffer.reset();
        auditionName.clear();
    }
    // A fresh empty object, not a void value, so that later property writes have something to
    // write to.
    vocalPreview.document = juce::var (new juce::DynamicObject());
}

// Gives the preview id only when the job converts one voice with the same voice, microphone and
// transpose as the preview. Any difference gives an empty id.
juce::String AudioPluginAudioProcessor::vocalPreviewIdForJob (const juce::var& jobRequest) const
{
    const auto conversion = singleVoiceConversion (jobRequest);
    const juce::ScopedLock lock (processorLock);
    if (! isJsonObject (conversion) || readAsText (conversion["voice"]) != vocalPreview.voice
        || readAsText (conversion["microphone"]) != vocalPreview.microphone || (int) conversion["transpose"] != vocalPreview.transpose)
        return {};
    return vocalPreview.id;
}

juce::var AudioPluginAudioProcessor::getVocalPreviewDocument() const
{
    const juce::ScopedLock lock (processorLock);
    // A deep copy, so the caller can read or change it without the lock and without altering the
    // stored document.
    return cloneJsonValue (vocalPreview.document);
}

void AudioPluginAudioProcessor::setVocalPreviewDocument (const juce::var& document)
{
    const juce::ScopedLock lock (processorLock);
    vocalPreview.document = cloneJsonValue (document);
}

void AudioPluginAudioProcessor::setVocalPreviewRequestCancel (std::shared_ptr<std::atomic<bool>> cancel)
{
    const juce::ScopedLock lock (processorLock);
    vocalPreviewRequestCancel = std::move (cancel);
}

// Cancels the request before this one and returns a new generation. A caller can compare it with
// getVocalPreviewGeneration when its reply arrives, to see whether it has been overtaken.
int AudioPluginAudioProcessor::beginVocalPreviewRequest (std::shared_ptr<std::atomic<bool>> cancel)
{
    const juce::ScopedLock lock (processorLock);
    if (vocalPreviewRequestCancel != nullptr)
        vocalPreviewRequestCancel->store (true);
    vocalPreviewRequestCancel = std::move (cancel);
    return ++vocalPreviewGeneration;
}

juce::AudioBuffer<float> AudioPluginAudioProcessor::pickVocalPreviewExcerpt (double seconds, double& startSeconds) const
{
    const juce::ScopedLock lock (processorLock);
    // The recorded length is limited to the buffer's real size, so a length that is out of step
    // cannot make the excerpt read beyond it.
    return pickPreviewExcerpt (recordBuffer, (int) juce::jlimit<int64_t> (0, recordBuffer.getNumSamples(), recordBufferLen.load()),
                               currentSampleRate.load(), seconds, startSeconds);
}

int AudioPluginAudioProcessor::getVocalPreviewGeneration() const
{
    const juce::ScopedLock lock (processorLock);
    return vocalPreviewGeneration;
}

juce::String AudioPluginAudioProcessor::getVocalPreviewAccount() const
{
    const juce::ScopedLock lock (processorLock);
    return vocalPreview.account;
}

void AudioPluginAudioProcessor::setVocalPreviewAccount (const juce::String& accountKey)
{
    const juce::ScopedLock lock (processorLock);
    vocalPreview.account = accountKey;
    // Makes a policy reply still on its way for the previous account stale, and
    // applyVocalPreviewPolicy then drops it.
    ++policyGeneration;
}

//==============================================================================
// The vocal-preview policy.

juce::Timer* AudioPluginAudioProcessor::getVocalPreviewPolicyTimer() const noexcept { return vocalPreviewPolicyTimer.get(); }

// Requests the policy in the background and applies the reply on the message thread. Nothing is
// sent unless the access token is present and equals the session's, and the service is reachable.
void AudioPluginAudioProcessor::refreshVocalPreviewPolicy()
{
    const auto signIn = readSignIn();
    if (signIn.accessToken.isEmpty() || signIn.accessToken != signIn.sessionToken || ! isServiceReachable())
        return;

    uint64_t generation = 0;
    {
        const juce::ScopedLock lock (processorLock);
        // The next refresh is timed from the request, not the reply, so a failed request does not
        // prevent a later one from falling due.
        nextVocalPreviewPolicyMs = nowMs() + policyRefreshMs;
        generation = ++policyGeneration;
    }

    juce::WeakReference<AudioPluginAudioProcessor> weak (this);
    // The task carries its own copies of the token, generation and cancel pointer, so it does not
    // touch the processor, which may be gone by the time the reply arrives.
    launchBackgroundTask ([weak, token = signIn.accessToken, generation, cancel = policyRequestCancel]
    {
        auto policy = fetchVocalPreviewPolicy (token, *cancel);
        // The weak reference is only read on the message thread.
        juce::MessageManager::callAsync ([weak, token, generation, policy = std::move (policy)]
        {
            if (auto* p = weak.get())
                p->applyVocalPreviewPolicy (token, generation, policy);
        });
    });
}

// A reply counts only if the same token is still signed in and no newer request or account change
// has moved the generation on.
void AudioPluginAudioProcessor::applyVocalPreviewPolicy (const juce::String& token, uint64_t generation, const juce::var& policy)
{
    const auto signIn = readSignIn();
    if (signIn.accessToken != token || signIn.sessionToken != token)
        return;
    {
        const juce::ScopedLock lock (processorLock);
        if (generation != policyGeneration)
            return;
    }

    // Cancelling must come before the copying below: cancelVocalPreview replaces the document with
    // an empty one, which would wipe the policy values just stored.
    if (! isJsonTrue (memberValue (policy, "enabled")) || ! isJsonTrue (memberValue (policy, "eligible")))
        cancelVocalPreview();

    const juce::ScopedLock lock (processorLock);
    policyValidUntilMs.store (nowMs() + policyTrustMs);
    if (! isJsonObject (vocalPreview.document))
        vocalPreview.document = juce::var (new juce::DynamicObject());
    auto* document = vocalPreview.document.getDynamicObject();
    // Each key is written even if the reply lacks it, so no value from an earlier policy lingers.
    for (const auto* key : policyKeys)
        document->setProperty (key, memberValue (policy, key));   // the parsed reply is ours alone
}

//==============================================================================
void AudioPluginAudioProcessor::prepareForNewClip (bool keepPendingVoice, bool keepTimelinePlayback)
{
    // When the timeline is only moving between its clips, open edits stay open and no new take is
    // prepared.
    const bool timelineSwitching = capturedClipTimeline != nullptr && capturedClipTimeline->isSwitchingClips();
    if (! timelineSwitching)
    {
        clipSettingsEditOpen = false;
        closeOpenWorkspaceEdit();
        if (capturedClipTimeline != nullptr)
            capturedClipTimeline->prepareNewTake();
    }

    clipChanged.store (1);
    // Held to the end, so readers that take the lock do not see a half-reset clip. The lock is
    // re-entrant, so the methods called below can take it again.
    const juce::ScopedLock lock (processorLock);

    // The old id and pending voice are read now, because resetForNewClip replaces the state they
    // come from.
    const auto oldClipId = clipState.clipId();
    const auto pendingVoice = memberValue (clipState.presentation(), "pendingVoice");
    bool survives = false;
    if (! keepPendingVoice && isBoundToARA() && recordBufferLen.load() == 0
        && readAsText (memberValue (pendingVoice, "clipId")) == oldClipId
        && memberValue (pendingVoice, "panelOpen") == juce::var (true))
    {
        // The choice must be worth carrying over: either the voice is "Clone", or its clone
        // reference is still valid after normalising.
        survives = readAsText (memberValue (pendingVoice, "voice")) == "Clone"
                   || ! normaliseReferenceVoice (memberValue (pendingVoice, "clone")).isVoid();
    }

    // Advanced before the work below, so anything holding the earlier number can tell that its
    // clip has gone.
    ++clipGeneration;
    stopCloudPreparation();
    cancelVocalPreview();
    // Playback goes on only when the caller asks for it and this is the primary standalone
    // processor; otherwise it stops here.
    if (! (keepTimelinePlayback && isPrimaryStandaloneProcessor (*this)))
        stopPlayback();

    clipState.resetForNewClip (survives);

    // The new clip follows the session's tuning until it is given its own.
    setClipTuning (-1.0f, 0, "chromatic");
    // The tuned take was made from the previous clip, so it must not be reused for the new one.
    sourceTunedTake.reset();

    const auto newClipId = clipState.clipId();
    if (survives && newClipId.isNotEmpty())
    {
        // The surviving voice needs its references as well. They carry the old clip's id, so they
        // are retagged with the new one, but only if they really belonged to the old clip.
        auto references = cloneReferences.toJson();
        if (readAsText (memberValue (references, "clipId")) == oldClipId)
        {
            references.getDynamicObject()->setProperty ("clipId", newClipId);
            cloneReferences.restore (references);
        }
    }

    setBlendParameter (1.0f);
    // Raised last, when the new clip's state is in place.
    refreshRequested.store (1);
}
} // namespace qorm
