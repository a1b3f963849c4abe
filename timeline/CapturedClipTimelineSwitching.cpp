// One processor serves every clip: its state and audio move into the clip it held,
// the clip switched to moves in, and a device rate change resamples every clip.
#include "timeline/CapturedClipTimeline.h"

#include "core/BinaryXml.h"
#include "platform/Resampler.h"
#include "timeline/TimelineSamples.h"

#include <cmath>

namespace qorm
{
namespace
{
// Raises a processor's transfer flag for a scope and puts back what it was.
class ScopedClipTransfer
{
public:
    explicit ScopedClipTransfer (TimelineProcessor& p) : processor (p), previous (p.isClipTransfer())
    {
        processor.setClipTransfer (true);
    }
    ~ScopedClipTransfer() { processor.setClipTransfer (previous); }

private:
    TimelineProcessor& processor;
    const bool previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedClipTransfer)
};

bool isUsableRate (double rate) noexcept { return std::isfinite (rate) && rate > 0.0; }

int lengthOf (const TimelineClip::SharedAudio& audio) noexcept { return audio != nullptr ? audio->getNumSamples() : 0; }

// The fields both transfers take from the processor as they are.
void copyPlacementFields (const TimelineProcessor::ClipFields& fields, TimelineClip& clip)
{
    clip.sourcePath = fields.userRecordingFilePath;
    clip.tuningAmount = fields.tuningAmount;
    clip.tuningKey = fields.tuningKey;
    clip.tuningScale = fields.tuningScale;
    clip.sourceStart = fields.sourceStart;
    clip.resultSourceStart = fields.resultSourceStart;
    clip.trimmed = fields.viewDuration >= 0.0;
}

const juce::AudioBuffer<float>& orEmpty (const TimelineClip::SharedAudio& audio)
{
    static const juce::AudioBuffer<float> empty;
    return audio != nullptr ? *audio : empty;
}
} // namespace

void CapturedClipTimeline::captureProcessorState (TimelineProcessor& source, TimelineClip& clip)
{
    const ScopedClipTransfer transfer (source);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto fields = source.getClipFields();

    const juce::ScopedLock lock (processor.getTimelineLock());
    clip.savedState = std::move (state);
    clip.voiceLabel = fields.voiceLabel;
    copyPlacementFields (fields, clip);
}

void CapturedClipTimeline::loadClipFromProcessor (TimelineProcessor& source, TimelineClip& clip)
{
    const juce::ScopedLock mainLock (processor.getTimelineLock());
    const juce::ScopedLock sourceLock (source.getTimelineLock());

    const auto sourceRate = source.getPlaybackSampleRate();
    // Without an open output the clip stays at the rate its audio has.
    const auto mainRate = isUsableRate (processor.getPlaybackSampleRate()) ? processor.getPlaybackSampleRate() : sourceRate;
    const auto audio = source.getClipAudio();
    const auto fields = source.getClipFields();
    const auto n = audio.original != nullptr ? (int) std::min<int64_t> (audio.originalLength, audio.original->getNumSamples()) : 0;
    const bool sourceHasResult = audio.processed != nullptr && audio.processed->getNumSamples() > 0;

    const bool unchanged = clip.sampleRate == mainRate && resampledLength (n, sourceRate, mainRate) == lengthOf (clip.original)
                           && audio.revision == clip.audioRevision && clip.sourcePath == fields.userRecordingFilePath
                           && sourceHasResult == detail::hasSamples (clip.processed);
    // Taken whether needed or not, so no copy outlives this call.
    auto ready = source.takeClipAudioCopy (audio.revision);
    if (! unchanged)
    {
        clip.tuned.reset();
        clip.tunedWith.reset();
        clip.tuningFailed = false;
        ++clip.tuningGeneration;
        const bool readyFits = ready != nullptr && n > 0 && ready->getNumSamples() == n
                               && ready->getNumChannels() == audio.original->getNumChannels();
        clip.original = readyFits ? std::move (ready)
                        : n > 0   ? detail::copyRange (*audio.original, 0, n)
                                  : std::make_shared<juce::AudioBuffer<float>>();
        clip.processed = audio.processed != nullptr ? detail::copyRange (*audio.processed, 0, audio.processed->getNumSamples())
                                                    : std::make_shared<juce::AudioBuffer<float>>();
        resampleSharedAudio (clip.original, sourceRate, mainRate);
        resampleSharedAudio (clip.processed, sourceRate, mainRate);
        clip.sampleRate = mainRate;
        if (n > 0 && clip.duration <= 0.0)
            clip.duration = n / sourceRate;
        clip.audioRevision = audio.revision;
    }

    const auto& start = fields.takeStart;
    clip.placed = start.has_value() && detail::positionSample (*start, sourceRate).has_value();
    copyPlacementFields (fields, clip);
    clip.start = detail::recordStartSeconds (start, sourceRate);
    clip.blend = fields.liveBlend;

    if (processor.isPrimaryStandalone() && (n > 0 || detail::hasSamples (clip.processed)))
    {
        // The range stays inside the audio the clip has and ends where the next clip starts.
        const auto held = clip.sampleRate > 0.0 ? lengthOf (clip.original) / clip.sampleRate : 0.0;
        const auto limit = held > 0.0 ? held : clip.sourceStart;
        clip.resultSourceStart = clip.resultSourceStart < 0.0 ? 0.0 : std::min (clip.resultSourceStart, limit);
        const auto extent = sourceExtentSeconds (clip);
        clip.sourceStart = clip.sourceStart < 0.0 ? 0.0 : std::min (clip.sourceStart, extent);
        clip.duration = extent - clip.sourceStart;
        if (clip.trimmed)
            clip.duration = std::min (clip.duration, fields.viewDuration);
        // An overdub take is split against the clips it covers, not cut short at them;
        // a hidden clip covered by a take keeps its length for the undo that shows it again.
        const bool overdubTake = &clip == currentClip && takeEditPending.load() && overdub.load();
        if (! clip.hidden && ! overdubTake)
            clampToNextClip (clip);
    }
}

void CapturedClipTimeline::switchToClip (TimelineClip& clip)
{
    if (clip.ownProcessor != nullptr)
        captureProcessorState (*clip.ownProcessor, clip);

    // Jobs, local results and the session's own values outlive the switch.
    const auto history = processor.getClipHistory();
    const auto session = processor.getSessionValues();

    // The clip's audio comes from memory: its state names no file to load.
    juce::MemoryBlock state;
    juce::String userPath, processedPath;
    if (auto xml = readBinaryXml (clip.savedState))
    {
        userPath = xml->getStringAttribute ("userRecordingFilePath");
        processedPath = xml->getStringAttribute ("processedRecordingFilePath");
        for (const auto* name : { "userRecordingFilePath", "processedRecordingFilePath" })
            if (xml->hasAttribute (name))
                xml->setAttribute (name, juce::String());
        writeBinaryXml (*xml, state);
    }

    const juce::ScopedLock lock (processor.getTimelineLock());
    const ScopedClipTransfer transfer (processor);
    if (! state.isEmpty())
        processor.setStateInformation (state.getData(), (int) state.getSize());
    // The processor now holds what the clip holds, so the next load copies nothing.
    clip.audioRevision = processor.setClipAudio (orEmpty (clip.original), orEmpty (clip.processed));
    processor.setClipRange (clip.sourceStart, clip.trimmed ? clip.duration : -1.0, clip.resultSourceStart, clip.duration);
    processor.setRecordingFilePaths (userPath, processedPath);
    currentClip = &clip;

    processor.restoreSessionValues (session);
    processor.mergeClipHistory (history, clip.id);
    if (clip.ownProcessor != nullptr)
        processor.showClipJob (clip.ownProcessor->getJobStage());
    processor.requestGainReset();

    updateTuning();
    rebuildPlaybackPlan();
    processor.showSwitchedClip();
}

void CapturedClipTimeline::resampleSharedAudio (TimelineClip::SharedAudio& audio, double fromRate, double toRate)
{
    if (fromRate == toRate || audio == nullptr || audio->getNumSamples() == 0 || ! (fromRate > 0.0) || ! (toRate > 0.0))
        return;
    auto converted = resampleAudioBuffer (*audio, fromRate, toRate);
    if (converted.getNumChannels() == audio->getNumChannels())
        audio = std::make_shared<juce::AudioBuffer<float>> (std::move (converted));
}

void CapturedClipTimeline::prepareToPlay (double sampleRate)
{
    const juce::ScopedLock lock (processor.getTimelineLock());
    // No output open: the clips keep their rate until a device gives one.
    if (isUsableRate (sampleRate))
        for (auto& clip : clips)
        {
            if (clip->sampleRate == sampleRate)
                continue;
            clip->tuned.reset();
            clip->tunedWith.reset();
            clip->tuningFailed = false;
            ++clip->tuningGeneration;
            // Playing on would play untuned audio: it holds until the new rate's is made.
            if (processor.isPrimaryStandalone() && effectiveTuning (*clip).strength() > 0.0f && processor.isTimelinePlaying())
            {
                playbackWaitsForTuning = true;
                processor.pauseTimelinePlayback();
            }
            resampleSharedAudio (clip->original, clip->sampleRate, sampleRate);
            resampleSharedAudio (clip->processed, clip->sampleRate, sampleRate);
            clip->sampleRate = sampleRate;
        }
    rebuildPlaybackPlan();
}
} // namespace qorm
