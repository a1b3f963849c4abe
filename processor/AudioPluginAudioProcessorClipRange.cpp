// The processor's one clip as the rest of the system sees it: its descriptor, the part
// of the unprocessed audio it plays, the audio as heard, and the adoption of a finished
// job's source range.
#include "processor/AudioPluginAudioProcessor.h"

#include "ara/LocalResultRecord.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"
#include "core/SampleIndex.h"
#include "processor/ResultBlend.h"
#include "timeline/CapturedClipTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
// Cuts after whichever separator comes last, so "C:\takes\lead.wav" gives "lead.wav" with its
// extension kept. A path without a separator yields -1 from both searches, and the cut at 0
// returns the whole string.
juce::String clipNameForPath (const juce::String& sourcePath)
{
    if (sourcePath.isEmpty())
        return "Performance 1";
    // Sessions saved on Windows carry backslashes; paths of this system carry slashes.
    const auto cut = std::max (sourcePath.lastIndexOfChar ('\\'), sourcePath.lastIndexOfChar ('/'));
    return sourcePath.substring (cut + 1);
}

constexpr double coverageToleranceSamples = 0.51;   // a result a rounding step late still covers
// Length of the crossfade where a result begins or ends inside the clip: 240 samples at 48000 Hz.
constexpr double resultFadeSeconds = 0.005;

float smoothstep (float u) noexcept { return (3.0f - 2.0f * u) * u * u; }

// Reads outside 0..limit count as silence, which lets the mixing loop run past either end of the
// take or the result. A channel the buffer lacks falls back to its last one, so mono feeds both
// sides of a stereo output. The limit must not exceed the buffer's own sample count.
float sampleOf (const juce::AudioBuffer<float>& buffer, int channel, int64_t index, int64_t limit) noexcept
{
    if (index < 0 || index >= limit || buffer.getNumChannels() == 0)
        return 0.0f;
    return buffer.getSample (std::min (channel, buffer.getNumChannels() - 1), (int) index);
}
} // namespace

// Decides whether the clip has a source start, view duration and result start of its own. Where
// this is false, the duration, play range and coverage methods treat the clip as the whole take
// from sample 0.
bool AudioPluginAudioProcessor::keepsStandaloneClipFields() const noexcept
{
    return isPrimaryStandaloneProcessor (*this) || standaloneClip;
}

double AudioPluginAudioProcessor::getStandaloneClipSourceStart() const
{
    const juce::ScopedLock lock (processorLock);
    return clipSourceStart;
}

// Gathers the descriptor from the clip state, the parameters and the locked fields. Each lock is
// held just for its own group of reads, so the result is not one atomic snapshot: a change made
// meanwhile can show in later properties and not in earlier ones.
juce::var AudioPluginAudioProcessor::buildClipDescriptor() const
{
    auto descriptor = juce::var (new juce::DynamicObject());
    auto& d = *descriptor.getDynamicObject();
    // The floor of 1 keeps the divisions below finite before a sample rate has been set.
    const auto rate = std::max (currentSampleRate.load(), 1.0);
    const bool hasResult = hasProcessedAudio.load();
    const auto sourcePath = getUserRecordingFilePath();
    const auto processedPath = getProcessedRecordingFilePath();

    const auto clipId = clipState.clipId();
    d.setProperty ("id", clipId);
    d.setProperty ("sourcePath", sourcePath);
    d.setProperty ("name", clipNameForPath (sourcePath));
    const auto [start, end] = getClipPlayRange();
    d.setProperty ("duration", (end - start) / rate);
    d.setProperty ("imported", workspaceImportedAudio.load());
    d.setProperty ("resultPath", hasResult ? processedPath : juce::String());
    d.setProperty ("blend", (double) playbackBlend.load());
    const auto voiceName = getVoice();
    d.setProperty ("voice", voiceName);
    d.setProperty ("modelReference", clipState.modelReference());
    d.setProperty ("choir", clipState.choir());
    d.setProperty ("harmonyStack", clipState.harmonyStack());
    d.setProperty ("cleanup", clipState.cleanup());
    clipState.writeSourceCleanup (descriptor);
    clipState.writeQuality (descriptor);
    d.setProperty ("group", clipState.group());
    d.setProperty ("clone", clipState.clone());
    d.setProperty ("cps", getCreditsPerSecond());
    d.setProperty ("transpose", getEffectiveTranspose());
    d.setProperty ("timing", (double) parameters.getRawParameterValue ("timing")->load());

    if (keepsStandaloneClipFields())
    {
        {
            const juce::ScopedLock lock (processorLock);
            d.setProperty ("standaloneClipSourceStart", clipSourceStart);
            d.setProperty ("standaloneClipViewDuration", clipViewDuration);
            d.setProperty ("standaloneResultSourceStart", resultSourceStart);
            d.setProperty ("standaloneClipTuning", (double) clipTuningStrength);
            d.setProperty ("standaloneClipTuningKey", clipTuningKey);
            d.setProperty ("standaloneClipTuningScale", clipTuningScale);
        }
        getSourceTuningSettings().writeTo (descriptor);
    }

    d.setProperty ("configured", clipState.isConfigured (voiceName.isNotEmpty()));
    const auto summary = clipState.resultSummary();
    d.setProperty ("resultVoice", summary["resultVoice"]);
    d.setProperty ("resultSettings", summary["resultSettings"]);
    d.setProperty ("resultJobId", summary["resultJobId"]);
    d.setProperty ("inheritedHistoryJobs", clipState.inheritedJobs());

    if (isAraContext() && clipAraSourceStart() >= 0.0)
        d.setProperty ("araSourceStart", clipAraSourceStart());

    // The record is cloned under jobLock so that it can be compared and normalized after the lock
    // is released.
    juce::var recovery;
    {
        const juce::ScopedLock job (jobLock);
        recovery = cloneJsonValue (processedFileRecovery);
    }
    // The recovery record must match both this clip and the current processed path, or it belongs
    // to another result. On a match the path is written again, because it was left empty above if
    // no processed audio is loaded.
    if (isJsonObject (recovery) && readAsText (recovery["clipId"]) == clipId
        && recovery["resultPath"].toString() == processedPath)
    {
        d.setProperty ("resultRecovery", normalizeLocalResultRecord (recovery));
        d.setProperty ("resultPath", processedPath);
    }

    // Without a capture position the property is left out. Seconds from the host win; otherwise
    // samples are converted, so 96000 samples at 48000 Hz give 2.0; with neither, the start is 0.
    if (const auto takeStart = getCaptureStartPosition())
    {
        const auto seconds = takeStart->getTimeInSeconds();
        const auto samples = takeStart->getTimeInSamples();
        d.setProperty ("startSeconds", seconds.hasValue() ? *seconds : samples.hasValue() ? (double) *samples / rate : 0.0);
    }
    return descriptor;
}

double AudioPluginAudioProcessor::getEffectiveTranspose() const
{
    const auto parameter = (double) parameters.getRawParameterValue ("transpose")->load();
    return readTranspose (clipState.clone(), parameter);
}

// Seconds the clip plays. The primary standalone processor takes the current timeline clip's
// duration if it is positive. Otherwise it is what the take or the result, whichever ends later,
// leaves after the source start. A 10 s take with source start 2 and a 4 s result placed at 7 ends
// at 11, leaving 9 s; a view duration of 5 cuts that to 5.
double AudioPluginAudioProcessor::getClipDuration() const
{
    const auto r = std::max (currentSampleRate.load(), 1.0);
    const auto recorded = (double) std::max<int64_t> (recordBufferLen.load(), 0);
    if (! keepsStandaloneClipFields())
        return recorded / r;

    if (isPrimaryStandaloneProcessor (*this) && capturedClipTimeline != nullptr)
    {
        const juce::ScopedLock lock (processorLock);
        if (const auto* clip = capturedClipTimeline->getCurrentClip(); clip != nullptr && clip->duration > 0.0)
            return clip->duration;
    }

    double sourceStart = 0.0, viewDuration = -1.0, resultStart = 0.0;
    {
        const juce::ScopedLock lock (processorLock);
        sourceStart = clipSourceStart;
        viewDuration = clipViewDuration;
        resultStart = resultSourceStart;
    }
    const auto source = recorded / r;
    // With no recording there is no take length to bound the result's start, so the clip's source
    // start serves as the bound. Source start 3, result start 5 and a 4 s result then end at 7,
    // leaving 4 s.
    const auto base = source > 0.0 ? source : sourceStart;
    const auto processedLength = processedBuffer.getNumSamples();
    const auto resultEnd = processedLength > 0 ? processedLength / r + juce::jlimit (0.0, std::max (base, 0.0), resultStart) : 0.0;
    const auto available = std::max (std::max (resultEnd, source) - sourceStart, 0.0);
    // A negative view duration means no trim was set, while zero is a real value and gives an
    // empty clip.
    return viewDuration >= 0.0 ? std::min (viewDuration, available) : available;
}

// Start and exclusive end of the clip in take samples, both held within the take. A result running
// past the take adds nothing here: at 48000 Hz, a 10 s take, source start 2 and duration 9 give
// 96000 to 480000, not 528000.
std::pair<int, int> AudioPluginAudioProcessor::getClipPlayRange() const
{
    const auto b = (int64_t) heldTakeLength (recordBufferLen.load());
    const auto rate = currentSampleRate.load();
    if (! (keepsStandaloneClipFields() && rate > 0.0))
        return { 0, (int) std::max<int64_t> (b, 0) };

    double sourceStart = 0.0;
    {
        const juce::ScopedLock lock (processorLock);
        sourceStart = clipSourceStart;
    }
    const auto start = juce::jlimit<int64_t> (0, b, boundedSampleIndex (sourceStart, rate));
    const auto length = juce::jlimit<int64_t> (0, b - start, boundedSampleIndex (getClipDuration(), rate));
    return { (int) start, (int) std::max (start, start + length) };
}

// Without the standalone fields a result is taken to cover the clip, even if none is loaded, so
// callers must check for a result separately. Otherwise a missing result, an empty range or an
// unset rate counts as not covered.
bool AudioPluginAudioProcessor::resultCoversClipRange() const
{
    if (! keepsStandaloneClipFields())
        return true;
    const auto [start, end] = getClipPlayRange();
    const auto rate = currentSampleRate.load();
    if (! hasProcessedAudio.load() || end <= start || ! (rate > 0.0))
        return false;

    double resultStart = 0.0;
    {
        const juce::ScopedLock lock (processorLock);
        resultStart = resultSourceStart;
    }
    // About half a sample, in seconds: a result starting half a sample late still covers the clip,
    // one starting a full sample late does not.
    const auto tolerance = coverageToleranceSamples / rate;
    return resultStart <= start / rate + tolerance
           && processedBuffer.getNumSamples() / rate + resultStart >= end / rate - tolerance;
}

// Renders the clip into a new buffer. The primary standalone processor places take and result by
// their source positions and fades at the result's inner edges; other instances mix both from
// sample 0. An empty buffer can mean that tuning is not ready yet, not just that there is nothing
// to hear.
juce::AudioBuffer<float> AudioPluginAudioProcessor::getAudibleClipAudio() const
{
    const bool primary = isPrimaryStandaloneProcessor (*this);
    const bool tuningOn = primary && ! isTuningBypassed();
    const auto recorded = heldTakeLength (recordBufferLen.load());

    // This shared pointer keeps the tuned take alive after the lock is released, even if the
    // member is replaced meanwhile. It must outlive the source reference taken from it below.
    std::shared_ptr<const juce::AudioBuffer<float>> tuned;
    if (tuningOn && getSourceTuningAmount() > 0.0f)
    {
        const juce::ScopedLock lock (processorLock);
        tuned = sourceTunedTake;
    }
    const auto& source = tuned != nullptr ? *tuned : recordBuffer;
    const auto originalLength = std::min<int64_t> (recorded, source.getNumSamples());
    const auto& processed = processedBuffer;
    const bool hasResult = hasProcessedAudio.load();
    const auto processedLength = (int64_t) processed.getNumSamples();
    const auto blend = getPlaybackBlend();

    // The source is heard when the blend is below full or the result leaves gaps, so it has to be
    // tuned by then. A full blend over a covering result needs no source and goes on.
    if ((blend < 1.0f || ! resultCoversClipRange()) && tuningOn && ! isTuningReady (false))
        return {};

    if (primary)
    {
        const auto rate = currentSampleRate.load();
        double sourceStart = 0.0, resultStart = 0.0;
        {
            const juce::ScopedLock lock (processorLock);
            sourceStart = clipSourceStart;
            resultStart = resultSourceStart;
        }
        // From here c is the clip's length, d its start and e the result's start, all in samples
        // on the take's time line.
        const auto c = boundedSampleIndex (getClipDuration(), rate);
        const auto d = boundedSampleIndex (sourceStart, rate);
        const auto e = boundedSampleIndex (resultStart, rate);
        const auto channels = std::max (source.getNumChannels(), processed.getNumChannels());
        // The 64-bit length must fit the int that AudioBuffer takes as its size.
        if (c <= 0 || channels == 0 || c > std::numeric_limits<int>::max())
            return {};

        // At least 1, since the fade length is a divisor below.
        auto fade = (float) std::lround (rate * resultFadeSeconds);
        if (fade < 2.0f)
            fade = 1.0f;
        // A fade is needed just where the clip goes on beyond the result's edge. If the result
        // starts at or before the clip, it enters at full level.
        const bool fadesIn = d < e;
        const bool fadesOut = e + processedLength < d + c;
        juce::AudioBuffer<float> out (channels, (int) c);
        for (int i = 0; i < channels; ++i)
            for (int64_t k = 0; k < c; ++k)
            {
                // j is the position in the take and q the same moment in the result.
                const auto j = d + k;
                const auto q = j - e;
                float g = 0.0f;
                if (hasResult && e <= j && j < e + processedLength)
                {
                    // With a 240-sample fade the result's first sample has gain 0, sample 120 has
                    // 0.5 and sample 240 has 1. The fade out mirrors this and reaches 0 on the
                    // last sample.
                    const auto fadeIn = fadesIn ? smoothstep (juce::jlimit (0.0f, 1.0f, (float) q / fade)) : 1.0f;
                    const auto fadeOut = fadesOut ? smoothstep (juce::jlimit (0.0f, 1.0f, (float) (e + processedLength - j - 1) / fade)) : 1.0f;
                    g = fadeIn * blend * fadeOut;
                }
                const auto u = sampleOf (source, i, j, originalLength);
                const auto o = sampleOf (processed, i, q, processedLength);
                // The two weights sum to 1, so the source rises as the result falls. At blend 0.5
                // halfway through a fade, g is 0.25 and the source keeps 0.75.
                out.setSample (i, (int) k, (1.0f - g) * u + g * o);
            }
        return out;
    }

    const bool sourceHasChannels = source.getNumChannels() > 0;
    const bool resultHasChannels = hasResult && processed.getNumChannels() > 0;
    // At either end of the blend the layout follows the one signal heard; in between, the larger
    // channel count and length win so neither signal is cut.
    const auto channels = blend <= 0.0f ? source.getNumChannels()
                          : blend >= 1.0f || source.getNumChannels() < processed.getNumChannels() ? processed.getNumChannels()
                                                                                                  : source.getNumChannels();
    const auto length = blend <= 0.0f ? originalLength
                        : blend >= 1.0f || processedLength > originalLength ? processedLength
                                                                            : originalLength;
    juce::AudioBuffer<float> out (std::max (channels, 0), (int) std::max<int64_t> (length, 0));
    // A new AudioBuffer holds undefined samples, and the copies below may not fill it, so the rest
    // must be silenced first.
    out.clear();
    if (sourceHasChannels && blend < 1.0f)
    {
        const auto n = (int) std::min<int64_t> (originalLength, out.getNumSamples());
        for (int ch = 0; ch < out.getNumChannels() && n > 0; ++ch)
            out.copyFrom (ch, 0, source.getReadPointer (std::min (ch, source.getNumChannels() - 1)), n, 1.0f - blend);
    }
    if (resultHasChannels && ! processed.hasBeenCleared() && blend > 0.0f)
    {
        const auto n = (int) std::min<int64_t> (processedLength, out.getNumSamples());
        for (int ch = 0; ch < out.getNumChannels() && n > 0; ++ch)
        {
            const auto from = std::min (ch, processed.getNumChannels() - 1);
            // Adds onto the source already copied at 1 - blend: at blend 0.3 the mix is 0.7 source
            // plus 0.3 result.
            out.addFrom (ch, 0, processed, from, 0, n, blend);
        }
    }
    return out;
}

// Places a finished job's result on the take and then restarts playback with the job's blend. The
// result start is stored before the revisions move, so code reacting to them can read the new
// position.
void AudioPluginAudioProcessor::applyResultSourceRange (const juce::var& jobSettings)
{
    resultRangeApplied.store (true);
    if (keepsStandaloneClipFields())
    {
        const juce::ScopedLock lock (processorLock);
        const auto range = isJsonObject (jobSettings) ? jobSettings["sourceRange"] : juce::var();
        const auto start = isJsonObject (range) ? range["start"] : juce::var();
        // Settings without a numeric range start leave the result aligned with the clip's current
        // source start.
        resultSourceStart = isNumber (start) ? (double) start : clipSourceStart;
    }

    ++audioRevision;
    setBlendParameter (1.0f);
    requestGainReset();
    ++blendRevision;

    // The job's default blend, after a reset through full blend so every ramp starts over.
    setBlendParameter (parseVoiceOperations (jobSettings));
    requestGainReset();
    volumeSnap.store (1);
}
} // namespace qorm
