/*
 * Runs the audio path and the lifetime of a processor that records takes and plays them back,
 * blended with a processed version. processBlock goes down one of two paths: the standalone one
 * keeps its own playhead, the plug-in one follows the host's position, and both record through
 * writeCapturedSamples. Settings and state reach the audio thread through atomics, so a block
 * takes no processorLock here. Code that replaces something a block may be reading first waits for
 * the audio thread. prepareToPlay must come before the blocks, since it sets the rate, ramps and
 * effects they use.
 */
#include "processor/AudioPluginAudioProcessor.h"
#include "processor/AudioPluginAudioProcessorJobHost.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "cloud/UploadThread.h"
#include "core/AudioFormats.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "platform/Resampler.h"
#include "processor/CaptureTransport.h"
#include "processor/CloudPreparationThread.h"
#include "processor/ClipPlayback.h"
#include "processor/JobResultReports.h"
#include "processor/ProcessorParameters.h"
#include "processor/ProcessorWeakReference.h"
#include "updates/UpdateHost.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace qorm
{
namespace
{
// Counts across all instances in the process. It is incremented before use, so the first key
// handed out is 1 and 0 is not given to an early instance.
std::atomic<uint64_t> instanceCounter { 0 };

// Inclusive upper bound for isUsableRate: 384000 passes and 384001 fails. A rate outside the bound
// skips the conversion of held audio in prepareToPlay.
constexpr double maxDeviceRate = 384000.0;

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout()
{
    auto blend = workspaceBlendParameter();
    auto transpose = makeTransposeParameter();
    // The 0.7 skew gives low values more of the control's travel. At the halfway point, 0.5 to the
    // power of 1/0.7 is about 0.371, so the value is about 18.6 rather than 25. Values snap to
    // steps of 0.1.
    auto timing = makeTimingParameter (juce::NormalisableRange<float> (0.0f, 50.0f, 0.1f, 0.7f), 0);
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    addProcessorParameters (layout, std::move (timing), std::move (transpose), std::move (blend));
    return layout;
}

// Sets flush-to-zero and denormals-are-zero for one block and restores the previous mode.
using ScopedFlushDenormals = juce::ScopedNoDenormals;

// Only the rate is set and the other fields keep their defaults. The rate is fixed, so a stopped
// snapshot says 44100 even when the device runs at 48000.
HostTimelineSnapshot stoppedSnapshot() noexcept
{
    HostTimelineSnapshot s;
    s.sampleRate = 44100.0;
    return s;
}
} // namespace

//==============================================================================
AudioPluginAudioProcessor::AAXExtensions::AAXExtensions() = default;

void AudioPluginAudioProcessor::AAXExtensions::onHostPlayingState (std::optional<bool> playing)
{
    // Folds three states into one atomic: 1 for playing, 0 for stopped and -1 for unknown.
    // onHostPosition reads it back when it builds a snapshot.
    hostPlaying.store (playing.has_value() ? (*playing ? 1 : 0) : -1);
    if (! playing.has_value())
        state.publish (stoppedSnapshot());   // the editor closed: nothing is known any more
}

void AudioPluginAudioProcessor::AAXExtensions::onHostPosition (std::optional<int64_t> samplePosition, double sampleRate)
{
    const auto playingNow = hostPlaying.load();
    HostTimelineSnapshot s;
    // A missing position, or a rate that is zero, negative or not finite, leaves hasPosition
    // false. The time then may read 0 without meaning the start of the timeline, so readers must
    // test hasPosition first.
    s.hasPosition = samplePosition.has_value() && std::isfinite (sampleRate) && sampleRate > 0.0;
    s.isPlaying = playingNow == 1;
    s.timeInSamples = samplePosition.value_or (0);
    s.sampleRate = sampleRate;
    s.transportKnown = playingNow != -1;
    state.publish (s);
}

//==============================================================================
AudioPluginAudioProcessor::AudioPluginAudioProcessor (bool isSecondaryInstance)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      secondary (isSecondaryInstance),
      instanceKey (++instanceCounter),
      undoHistory (std::make_shared<WorkspaceUndoHistory>()),
      publicCatalog (std::make_shared<WorkspacePublicCatalog::State>()),
      emptyDocument (new juce::DynamicObject()),
      portraitCache (std::make_shared<WorkspacePortraitCache>()),
      // Secondary instances never capture: their take buffer is sized by what fills it.
      recordBuffer (isSecondaryInstance ? 0 : 2, isSecondaryInstance ? 0 : recordBufferSamples),
      parameters (*this, nullptr, "QormParameters", makeParameterLayout())
{
    // A host may prepare the instance on a thread of its own, whose posts take weak
    // references: the shared one is made here, before any thread can race to make it.
    masterReference.getSharedPointer (this);

    // Secondary instances get no update host and no policy timer, and they return before the
    // recording finaliser is made.
    if (! secondary)
    {
        // Must come before publishLiveTuningSettings below, which copies the global strength into
        // the atomic that the audio thread reads.
        if (isStandaloneWrapper() && ! timelineClip && ! isBoundToARA())
            globalTuningStrength = 0.5f;
        updates::registerUpdateHost();
        // The timer ticks once a second, but a refresh needs both an access token and a due time
        // that has passed. The tick only decides how late a due refresh can start.
        vocalPreviewPolicyTimer = std::make_unique<FunctionTimer> ([this] {
            if (getAccessToken().isNotEmpty() && nowMs() >= nextVocalPreviewPolicyMs)
                refreshVocalPreviewPolicy();
        });
        vocalPreviewPolicyTimer->startTimer (1000);
    }

    for (const auto* id : { "blend", "transpose", "timing" })
        parameters.addParameterListener (id, this);

    // A blend of 0 starts muted, so getPlaybackBlend gives 0 by either route.
    processedMuted.store (playbackBlend.load() <= 0.0f);
    hasProcessedAudio.store (false);
    // The take buffer is not cleared: nothing reads it past recordBufferLen, a take
    // records into the prepared buffer (cleared as it is prepared), and 40 MB written
    // here would be held from the sign-in screen on, before anyone records.
    recordBufferLen.store (0);
    // A secondary instance has an empty take buffer, so its capacity is 0 and writeCapturedSamples
    // would accept no samples.
    recordCapacity = recordBuffer.getNumSamples();
    noteRecordBufferShape();

    // From here on the parameter tree (and so the saved state) is rooted at "savedParams".
    parameters.replaceState (juce::ValueTree ("savedParams"));
    // getValue returns the normalised 0 to 1 value, so it is converted to the parameter's own
    // units before it is stored. The null undo manager keeps this first write from becoming an
    // undo step.
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters.state.getChildWithProperty ("id", withId->paramID)
                .setProperty ("value", withId->convertFrom0to1 (withId->getValue()), nullptr);

    registerAudioFormats (formatManager);
    publishLiveTuningSettings();

    if (secondary)
        return;
    // Created here but not started.
    recordingFinaliser = std::make_unique<FunctionTimer> ([this] { runRecordingFinaliser(); });
}

// The order matters. Workers stop first, an unfinished take is completed while its buffer and
// timeline still exist, and only then are the timeline and the take buffer released.
AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // Workers that outlive a step below look at this before they touch the processor.
    account->generations.processorAlive.store (false);
    stopWorkersForTeardown();

    finalizePendingRecording();
    finishRecordedTake();

    // Blocks load this pointer, so it is cleared before the wait. A block that starts later finds
    // null, and one that already holds the timeline finishes before the reset below frees it.
    timelineForAudio.store (nullptr);
    waitForAudioThread();
    capturedClipTimeline.reset();
    for (const auto* id : { "blend", "transpose", "timing" })
        parameters.removeParameterListener (id, this);

    // From here on a posted message finds no processor.
    masterReference.clear();

    // The page's web view belongs to the message thread.
    if (keptWorkspace.component != nullptr)
    {
        // Asks for the message manager without creating one during shutdown. If there is none, or
        // this is the message thread, the component is deleted here. Otherwise ownership passes to
        // the posted lambda, whose delete is then the only one.
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager == nullptr || messageManager->isThisTheMessageThread())
            keptWorkspace.component.reset();
        else
            juce::MessageManager::callAsync ([component = keptWorkspace.component.release()] { delete component; });
    }

    lastDiagnostic = "~AudioPluginAudioProcessor(): BEGIN DESTRUCTION";
    // With the count and the record flag at 0, a new block neither plays from the take buffer nor
    // writes to it. The wait below covers a block that had already passed those checks.
    recordBufferLen.store (0);
    takeFlags.recordData.store (0);
    // Released only once no block can be reading it.
    waitForAudioThread();
    recordBuffer = juce::AudioBuffer<float>();
    noteRecordBufferShape();
    finishCaptureSpool();
    clearProcessingNotice();
    takeFlags.captureAcknowledged.store (1);
    lastDiagnostic = "~AudioPluginAudioProcessor(): END DESTRUCTION";
}

// Every worker that calls back into the processor stops before what it uses goes:
// timers, then the threads, then the report pool and the job thread.
void AudioPluginAudioProcessor::stopWorkersForTeardown()
{
    recordingFinaliser.reset();
    // It renders from the timeline, which goes soon after.
    timelineExport.reset();

    followUpTimer.reset();
    preparationWatchdog.reset();
    // Raised here and again just before the job thread goes, so a job that took its number while
    // the other workers were stopping is out of date as well.
    ++cloudJob.jobGeneration;
    vocalPreviewPolicyTimer.reset();

    preparationThread.reset();
    {
        // The lock covers only the new generation number. The thread is reset after the lock is
        // released, so a recovery step that needs jobLock can still finish instead of blocking the
        // shutdown.
        const juce::ScopedLock job (jobLock);
        ++recoveryGeneration;
    }
    recoveryThread.reset();
    // It stores the clip into its record: the processor is still whole.
    clipSynchronizer.reset();

    if (sharedAuditionBus != nullptr)
        sharedAuditionBus->stop (instanceKey, {});

    resultReports.reset();

    {
        const juce::ScopedLock lock (processorLock);
        // Only raises the flag that the request shares and does not wait for the request to end.
        if (vocalPreviewRequestCancel != nullptr)
            vocalPreviewRequestCancel->store (true);
    }
    policyRequestCancel->cancel();

    ++cloudJob.jobGeneration;
    jobThread.reset();
    // Detached after the job thread has gone, so a running job does not lose its host halfway
    // through.
    if (jobHost != nullptr)
        jobHost->detach();
}

juce::String AudioPluginAudioProcessor::describeHostAndFormat() const
{
    const auto format = [this]() -> juce::String
    {
        switch (wrapperType)
        {
            case wrapperType_VST:         return "VST";
            case wrapperType_VST3:        return "VST3";
            case wrapperType_AudioUnit:   return "AudioUnit";
            case wrapperType_AudioUnitv3: return "AudioUnitv3";
            case wrapperType_AAX:         return "AAX";
            case wrapperType_Standalone:  return "Standalone";
            case wrapperType_Unity:       return "Unity";
            case wrapperType_LV2:         return "LV2";
            case wrapperType_Undefined:
            default:                      return "Unknown";
        }
    }();
    // The format follows the host description directly in brackets, with no space between them.
    return juce::String (juce::PluginHostType().getHostDescription()) + "(" + format + ")";
}

const juce::String AudioPluginAudioProcessor::getName() const { return isStandaloneWrapper() ? "getQORM" : "QORM"; }

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Input and output must match, because there is no up-mix or down-mix between the buses. Mono
    // to mono and stereo to stereo pass, while mono to stereo or a disabled input is refused.
    const auto out = layouts.getMainOutputChannelSet();
    return (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo())
           && layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    // The timeline is made before the editor is constructed. The lock is taken only afterwards, so
    // the editor's constructor runs without holding it. openEditor is a plain pointer that owns
    // nothing, as the caller receives the editor.
    ensureCapturedClipTimeline();
    auto* editor = new AudioPluginAudioProcessorEditor (*this);
    const juce::ScopedLock lock (processorLock);
    openEditor = editor;
    return editor;
}

void AudioPluginAudioProcessor::forgetEditor (juce::AudioProcessorEditor* editor) noexcept
{
    const juce::ScopedLock lock (processorLock);
    // A late call for an old editor must not clear the pointer to a newer one, so only a match is
    // forgotten.
    if (openEditor == editor)
        openEditor = nullptr;
}

//==============================================================================
bool AudioPluginAudioProcessor::usesClipTimeline() const noexcept
{
    return hasKnownWrapper() && ! secondary && ! timelineClip && ! isBoundToARA();
}

// A secondary instance counts as an ARA context even when it is not bound, unless it is a timeline
// clip.
bool AudioPluginAudioProcessor::isAraContext() const noexcept { return isBoundToARA() || (secondary && ! timelineClip); }

bool AudioPluginAudioProcessor::isInteractiveInstance() const noexcept
{
    return isBoundToARA() || (! secondary && ! timelineClip && hasKnownWrapper());
}

bool AudioPluginAudioProcessor::isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 && rate <= maxDeviceRate;
}

bool isPrimaryStandaloneProcessor (const AudioPluginAudioProcessor& p) noexcept
{
    return p.isStandaloneWrapper() && ! p.isSecondary() && ! p.isTimelineClip() && ! p.isBoundToARA();
}

SourceTuningSettings AudioPluginAudioProcessor::getSourceTuningSettings() const
{
    if (! isPrimaryStandaloneProcessor (*this) && ! standaloneClip)
        return {};
    const juce::ScopedLock lock (processorLock);
    // A negative clip strength means the clip has no tuning of its own and the global settings
    // apply. Zero is a real choice: it overrides a global strength of 0.5 with no tuning.
    if (clipTuningStrength >= 0.0f)
        return { clipTuningStrength, clipTuningKey, clipTuningScale };
    return { globalTuningStrength, globalTuningKey, globalTuningScale };
}

// Changes only the locked settings. The audio thread goes on using the old ones until
// publishLiveTuningSettings copies them across.
void AudioPluginAudioProcessor::setGlobalTuning (const SourceTuningSettings& tuning)
{
    const juce::ScopedLock lock (processorLock);
    globalTuningStrength = tuning.strength();
    globalTuningKey = tuning.key();
    globalTuningScale = tuning.scale();
}

void AudioPluginAudioProcessor::publishLiveTuningSettings()
{
    const juce::ScopedLock lock (processorLock);
    liveTuningStrength.store (globalTuningStrength);
    liveTuningKey.store (globalTuningKey);
    // The scale travels as a number, because the audio thread cannot share a string without a
    // lock: 1 for "maj", 2 for "min" and 0 for anything else.
    liveTuningScale.store (globalTuningScale == "maj" ? 1 : globalTuningScale == "min" ? 2 : 0);
}

LivePitchSettings AudioPluginAudioProcessor::getLiveTuning() const noexcept
{
    return { liveTuningStrength.load(), liveTuningKey.load(), liveTuningScale.load() };
}

// Passing a negative strength hands the clip back to the global tuning in getSourceTuningSettings.
void AudioPluginAudioProcessor::setClipTuning (float strength, int key, const juce::String& scale)
{
    const juce::ScopedLock lock (processorLock);
    clipTuningStrength = strength;
    clipTuningKey = key;
    clipTuningScale = scale;
}

bool AudioPluginAudioProcessor::isSourceAvailable() const noexcept { return ! (isBoundToARA() && sourcePending.load() != 0); }

float AudioPluginAudioProcessor::getPlaybackBlend() const noexcept
{
    // Both tests guard the whole choice. A stored blend of 0.7 still gives 0, the original alone,
    // while there is no processed audio or it is muted.
    return ! hasProcessedAudio.load() || processedMuted.load() ? 0.0f : playbackBlend.load();
}

float AudioPluginAudioProcessor::clipBlendAmount() const noexcept { return getPlaybackBlend(); }

int64_t AudioPluginAudioProcessor::getTimelineCuePosition() const noexcept
{
    // A pending cue wins over the playhead, so the position just asked for shows before playback
    // has moved there.
    if (cuePending.load() || ! cueFollowsPlayback.load())
        return timelineCue.load();
    // The playhead can hold a negative value, which is reported as 0.
    return std::max<int64_t> (0, timelinePosition.load());
}

bool AudioPluginAudioProcessor::setServiceReachable (bool reachable)
{
    {
        std::lock_guard<std::mutex> lock (reachabilityMutex);
        // The generation rises even when the answer is the same as before, so a reader can tell a
        // fresh report from an old one. State 1 means reachable and 2 means unreachable.
        ++reachability.generation;
        reachability.state = reachable ? 1 : 2;
    }
    // isServiceReachable locks the same mutex, which is not recursive, so the scope above has to
    // end first. The previously published value is returned, which lets the caller notice a
    // change.
    return reachableCopy.exchange (isServiceReachable());
}

bool AudioPluginAudioProcessor::isServiceReachable() const
{
    std::lock_guard<std::mutex> lock (reachabilityMutex);
    return reachability.state == 1;
}

AudioPluginAudioProcessor::Reachability AudioPluginAudioProcessor::getServiceReachability() const
{
    // Copies the state and its generation under one lock, so the pair belongs to the same report.
    std::lock_guard<std::mutex> lock (reachabilityMutex);
    return reachability;
}

void AudioPluginAudioProcessor::setProcessedAudio (juce::AudioBuffer<float> processed)
{
    const juce::ScopedLock lock (processorLock);
    // Closes the gate before the wait. Later blocks then skip processedBuffer, and a block already
    // reading it finishes before the swap moves its memory away.
    hasProcessedAudio.store (false);
    waitForAudioThread();
    std::swap (processedBuffer, processed);
    ++audioRevision;
    // An empty result leaves the gate closed, so playback falls back to the original. The gate
    // opens last, once the new buffer is in place.
    hasProcessedAudio.store (processedBuffer.getNumChannels() > 0 && processedBuffer.getNumSamples() > 0);
    // The previous result is freed here, on the message thread.
}

int64_t AudioPluginAudioProcessor::getAudibleClipLength() const noexcept
{
    const auto taken = recordBufferLen.load();
    const int64_t original = recordBufferChannels.load() > 0 ? heldTakeLength (taken) : 0;
    const int64_t processed = hasProcessedAudio.load() && processedBuffer.getNumChannels() > 0 ? processedBuffer.getNumSamples() : 0;
    const auto blend = getPlaybackBlend();
    // A partial blend needs both versions, so the longer one sets the length. With 1000 original
    // and 1200 processed samples, blend 0 gives 1000, while 0.5 and 1 both give 1200.
    return blend <= 0.0f ? original : blend >= 1.0f ? processed : std::max (original, processed);
}

int64_t AudioPluginAudioProcessor::heldTakeLength (int64_t taken) const noexcept
{
    // The recorded count can exceed what memory holds, because a spool may accept samples that no
    // longer fit in the buffer. A count of 900 with 600 frames in memory gives 600, which keeps
    // readers inside the buffer.
    return taken > 0 ? std::min<int64_t> (taken, recordBufferFrames.load()) : 0;
}

// A running cloud job counts as busy too, not only a capture that is armed, pending or recording.
// renderAuditionTakeover gives way while this is true.
bool AudioPluginAudioProcessor::captureBusy() const noexcept
{
    return takeFlags.recordData.load() != 0 || cloudJob.running.load() || takeFlags.captureArmed.load() != 0 || takeFlags.capturePending.load() != 0;
}

//==============================================================================
// Audio path.

void AudioPluginAudioProcessor::rescalePlaybackPositions (double oldRate, double newRate)
{
    // An empty position is skipped, so a take that has not started stays without a start.
    for (auto* position : { &startPos, &endPos })
        if (position->has_value())
            rescaleHostPosition (**position, oldRate, newRate);
}

void AudioPluginAudioProcessor::resampleBufferInPlace (double fromRate, double toRate, juce::AudioBuffer<float>& buffer, int n)
{
    if (n <= 0 || buffer.getNumChannels() == 0)
        return;
    // A view onto the first n samples, not a copy. Its pointers are no longer valid once the
    // buffer below is replaced, so it must not be used after that.
    const juce::AudioBuffer<float> head (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                         std::min (n, buffer.getNumSamples()));
    auto converted = resampleAudioBuffer (head, fromRate, toRate);
    // A result with another channel count is dropped and the buffer stays as it was. An accepted
    // result also changes the buffer's size: 48000 samples taken from 48000 to 96000 become about
    // 96000.
    if (converted.getNumChannels() == buffer.getNumChannels())
        buffer = std::move (converted);
}

void AudioPluginAudioProcessor::publishStoppedTransport() noexcept { timelineState.publish (stoppedSnapshot()); }

void AudioPluginAudioProcessor::prepareToPlay (double rate, int maximumBlockSize)
{
    const juce::ScopedLock lock (processorLock);
    ++prepareCount;
    monitoringSwitch.store (0);
    liveChainReady.store (0);

    const auto oldRate = currentSampleRate.load();
    // Noted before anything below changes the flags or the rate. A take that is armed and prepared
    // for the old rate has to be prepared again at the new one.
    const bool rearm = takeFlags.takePrepared.load() != 0 && takeFlags.captureArmed.load() != 0 && rate != oldRate;

    // A bound instance counts its clip positions in its own rate: the synchroniser reads
    // the clip again at a new rate, and restored clip files decode at it.
    if (isBoundToARA())
        clipPositionRate.store (rate);
    // On a first prepare without a positive old rate there is nothing to convert, and the
    // divisions by oldRate below would have no valid divisor.
    if (! isBoundToARA() && rate != oldRate && isUsableRate (rate) && oldRate > 0.0)
    {
        // A take still in progress is completed at the rate it was recorded in, before its samples
        // are resampled.
        finalizePendingRecording();
        finishRecordedTake();
        stopClipAudition();
        auditionPlayPosition.store (0);

        waitForAudioThread();
        // The count can be larger than the buffer after a spooled take, so only the part that is
        // in memory is converted.
        const auto taken = (int) std::min<int64_t> (recordBufferLen.load(), recordBuffer.getNumSamples());
        if (taken > 0)
        {
            resampleBufferInPlace (oldRate, rate, recordBuffer, taken);
            // Right after resampling the buffer holds the take and nothing else, so its size is
            // the new length: 441000 samples at 44100 become about 480000 at 48000. This has to be
            // read before the buffer grows again below.
            recordBufferLen.store (recordBuffer.getNumSamples());
            // Grown back to full capacity here, while no block runs: arming the next take
            // must never reallocate the buffer that the clip plays from.
            if (! secondary && recordBuffer.getNumSamples() < recordBufferSamples)
                recordBuffer.setSize (recordBuffer.getNumChannels(), recordBufferSamples, true, true);
            // Taken from the buffer itself, since a long take converted to a higher rate can end
            // up larger than recordBufferSamples.
            recordCapacity = recordBuffer.getNumSamples();
            noteRecordBufferShape();
        }
        // The audio revision stays: the timeline resamples its copies of the clip alongside.
        if (processedBuffer.getNumSamples() > 0)
            resampleBufferInPlace (oldRate, rate, processedBuffer, processedBuffer.getNumSamples());

        rescalePlaybackPositions (oldRate, rate);
        clipPositionRate.store (rate);
        if (isPrimaryStandaloneProcessor (*this))
        {
            // A negative playhead is left alone. Otherwise the position keeps its time: sample
            // 88200 at 44100 is two seconds in and becomes 96000 at 48000.
            if (const auto position = timelinePosition.load(); position >= 0)
                timelinePosition.store (std::llround ((double) position * rate / oldRate));
            timelineCue.store (std::llround ((double) timelineCue.load() * rate / oldRate));
        }
        publishStoppedTransport();
        recordedSeconds.store ((double) recordBufferLen.load() / rate);
        // The editor has to be refreshed on the message thread, while a prepare may come from
        // another one. The weak reference gives null if the processor has gone by the time the
        // message runs.
        juce::MessageManager::callAsync ([weak = makeProcessorWeakReference (*this)]
        {
            if (auto* p = weak.get())
                p->notifySampleRateChanged();
        });
    }

    currentSampleRate.store (rate);
    setRateAndBufferSizeDetails (rate, maximumBlockSize);

    auditionBus.prepare (rate);
    if (capturedClipTimeline != nullptr)
        capturedClipTimeline->prepareToPlay (rate);

    // Comes after the new rate is stored and the old take is converted. If the take cannot be
    // prepared again, all three flags are cleared so that the instance does not stay armed without
    // a usable buffer.
    if (rearm && ! prepareTakeCapture())
    {
        takeFlags.takePrepared.store (0);
        takeFlags.captureArmed.store (0);
        takeFlags.capturePending.store (0);
    }

    // Twenty milliseconds in samples, for example 960 at 48000. The lower bound of 1 keeps a zero
    // or negative rate from giving a negative length.
    const auto ramp20 = (int) std::floor (std::max (rate, 1.0) * 0.02);
    volumeRamp.setLength (ramp20);
    // The ramp starts at its target, so playback does not fade in from an old volume after a
    // prepare.
    volumeRamp.reset (masterVolume.load());
    limiter.prepare (rate);
    backingRamp.reset (ramp20);
    backingRamp.setCurrentAndTargetValue (backingVolume.load());
    // Blocks play the backing track only when its rate equals the device rate, so after a change
    // it stays silent until it has been reloaded. The reload is only requested here.
    if (backingTrackData != nullptr && backingTrackData->sampleRate != rate)
        reloadRequested.store (1);

    const bool standalone = isPrimaryStandaloneProcessor (*this);
    if (standalone)
    {
        audioLane = getVocalLaneSettings();
        laneEffects.prepare (rate, audioLane);

        // The chain is created once and then kept, as blocks test the pointer without a lock. Its
        // ready flag was cleared at the top and is set again only after prepare has finished.
        if (liveChain == nullptr)
            liveChain = std::make_unique<LiveVocalChain>();
        liveChain->prepare (rate, maximumBlockSize, audioLane);
        liveChainReady.store (1);
    }
    devicePrepared.store (1);

    clipBlendRamp.setLength (ramp20);
    clipBlendRamp.reset (clipBlendAmount());

    lastDiagnostic = "prepare to play called with sampleRate: " + juce::String (rate);

    if (isBoundToARA())
    {
        // Without an output bus there is no bus 0 to ask, so the count is 0.
        const auto channels = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
        prepareToPlayForARA (rate, maximumBlockSize, channels, getProcessingPrecision());
    }
    // When renderers are attached, renderAuditionTakeover leaves the shared bus to them, so it is
    // prepared here only when there are none.
    if (sharedAuditionBus != nullptr && sharedAuditionBus->getAttachedRendererCount() == 0)
        sharedAuditionBus->prepare (rate);

    juce::MessageManager::callAsync ([weak = makeProcessorWeakReference (*this)]
    {
        if (auto* p = weak.get())
            p->notifyPrepared();
    });
}

void AudioPluginAudioProcessor::notifySampleRateChanged()
{
    if (auto* editor = getJobEditorView())
        editor->refreshVisualizer (true);
}

void AudioPluginAudioProcessor::notifyPrepared()
{
    if (clipSynchronizer != nullptr)
        clipSynchronizer->notePrepared();
}

void AudioPluginAudioProcessor::releaseResources()
{
    const juce::ScopedLock lock (processorLock);
    lastDiagnostic = "releaseResources(): BEGIN";
    // Counted on release as well as on prepare, so a holder of an earlier number can tell that the
    // device setup has changed either way.
    ++prepareCount;
    monitoringSwitch.store (0);
    liveChainReady.store (0);
    devicePrepared.store (0);
    // The take is completed before playback stops and the record flag is cleared below.
    finalizePendingRecording();
    finishRecordedTake();
    stopPlayback();
    publishStoppedTransport();
    if (isBoundToARA())
    {
        lastDiagnostic = "releaseResources(): Calling releaseResourcesForARA().";
        releaseResourcesForARA();
        lastDiagnostic = "releaseResources(): Returned from releaseResourcesForARA().";
    }
    else
    {
        takeFlags.recordData.store (0);
        lastDiagnostic = "releaseResources(): takeFlags.recordData set to false.";
    }
    lastDiagnostic = "releaseResources(): END";
}

// Ends a recording but keeps the recorded length and samples, so the take can still be played.
void AudioPluginAudioProcessor::reset() { takeFlags.recordData.exchange (0); }

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedFlushDenormals noDenormals;
    // Raised before the block loads any gate or pointer. A thread that closes a gate and then
    // looks at this flag would otherwise miss a block that is already using the old data.
    inProcessBlock.exchange (1);

    if (isStandaloneWrapper() && ! isBoundToARA())
        processStandaloneBlock (buffer);
    else
        processPluginBlock (buffer);

    inProcessBlock.exchange (0);
}

void AudioPluginAudioProcessor::processStandaloneBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    // Takes the newest backing track once, at the start of the block. renderStandalonePlayback
    // then reads the same one through current().
    const auto& backing = backingTrack.acquireLatest();
    const auto rate = currentSampleRate.load();

    // Copied once per block, so the live chain and the lane effects work from the same settings.
    audioLane = { laneVolume.load(), laneReverb.load(), laneDelay.load(), laneTempo.load(),
                  laneNote.load(), laneFeedback.load(), laneDecay.load() };
    // The single bar is deliberate: both flags are read and cleared. A double bar would leave the
    // second one set and reset the effects again in the next block.
    if ((laneSettingsChanged.exchange (0) | stopRequested.exchange (0)) != 0)
        laneEffects.reset (audioLane);

    if (liveChain != nullptr)
    {
        const auto generation = liveChainGeneration.load();
        // Other code asks for a stop by changing the generation, and the chain is stopped here, on
        // the thread that runs it.
        if (generation != appliedLiveChainGeneration)
        {
            liveChain->stop (audioLane);
            appliedLiveChainGeneration = generation;
        }
        // The chain reads the input now, because both branches below clear the buffer. Its result
        // waits in its own work buffer and is mixed in afterwards.
        liveChain->process (buffer, isStandaloneMonitoringActive() && ! isNonRealtime(), audioLane, getLiveTuning());
    }

    if (takeFlags.recordData.load() != 0)
    {
        // Read before the capture, which can move the playhead forward. The backing track has to
        // start where this block started, not where it ended.
        const auto at = std::max<int64_t> (0, timelinePosition.load());
        const auto before = recordBufferLen.load();
        captureStandaloneBlock (buffer);
        const auto added = (int) (recordBufferLen.load() - before);
        buffer.clear();   // the input is never passed through while recording
        if (backing.data != nullptr && backing.data->sampleRate == rate && added > 0)
        {
            if (backingSnap.exchange (0) != 0)
                backingRamp.setCurrentAndTargetValue (backingVolume.load());
            backingRamp.setTargetValue (backingVolume.load());
            backing.data->render (buffer, at, &backingRamp, 0.0f);
            // The backing track fills the whole block even if the take ended inside it. With 300
            // of 512 samples recorded, the last 212 are silenced so both stop together.
            for (int c = 0; c < buffer.getNumChannels() && added < buffer.getNumSamples(); ++c)
                buffer.clear (c, added, buffer.getNumSamples() - added);
        }
    }
    else
    {
        renderStandalonePlayback (buffer);
    }

    if (liveChain != nullptr)
    {
        const auto k = std::min (liveChain->getCount(), buffer.getNumSamples());
        if (k > 0 && ! liveChain->getWork().hasBeenCleared())
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.addFrom (c, 0, liveChain->getWork(), c % 2, 0, k);
    }

    // Comes after the live voice is mixed in, so the limiter and the master volume act on the full
    // sum.
    applyOutputGain (buffer);
    publishStandaloneTransport();
}

void AudioPluginAudioProcessor::processPluginBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    std::optional<HostPosition> position;
    if (auto* head = getPlayHead())
        if (auto info = head->getPosition())
        {
            position = *info;
            boundHostPosition (*position);
        }
    const bool playing = position.has_value() && position->getIsPlaying();
    hostPositionHeld.store (position.has_value());
    if (position.has_value())
        lastHostSample.store (samplePositionOf (*position, currentSampleRate.load()).value_or (0));

    double tempo = 0.0;
    if (position.has_value())
    {
        // A block without loop points keeps the last loop that was seen.
        if (const auto loop = position->getLoopPoints())
        {
            loopStart = loop->ppqStart;
            loopEnd = loop->ppqEnd;
        }
        tempo = position->getBpm().orFallback (0.0);
    }
    hostTempo.store (tempo);

    // An offline render plays clips but neither starts nor feeds a capture, and it does not count
    // as a stopped transport.
    if (isNonRealtime())
    {
        if (! isBoundToARA())
            renderClipPlayback (buffer, position);
    }
    else if (playing)
    {
        if (takeFlags.recordData.load() != 0)
        {
            // The input is recorded first, because the clips are then rendered into the same
            // buffer.
            captureHostBlock (buffer, position);
            renderCapturedClips (buffer, *position);
        }
        else
        {
            handleHostPlaying (buffer, *position);
        }
    }
    else
    {
        handleHostStopped();
    }

    // Comes after the capture, so a take that began in this block is already reported with its
    // start.
    publishPluginSnapshot (position, playing);

    // A true result means the preview already fills the buffer, so the renderers below must not
    // add to it.
    if (! isStandaloneWrapper() && renderAuditionTakeover (buffer, true))
        return;

    const auto realtime = isNonRealtime() ? Realtime::no : Realtime::yes;

    if (isBoundToARA() && position.has_value())
        if (auto* playback = getPlaybackRenderer())
            playback->processBlock (buffer, realtime, *position);

    renderHostSyncedVocalPreview (buffer, position);

    if (auto* editor = getEditorRenderer())
    {
        // The editor renderer runs even when the host gives no position. It then gets one that
        // holds nothing but a frame rate.
        HostPosition fallback;
        fallback.setFrameRate (juce::AudioPlayHead::fps24);
        editor->processBlock (buffer, realtime, position.has_value() ? *position : fallback);
    }
}

void AudioPluginAudioProcessor::handleHostPlaying (juce::AudioBuffer<float>& buffer, const HostPosition& position) noexcept
{
    hostPlaying = true;
    // An armed take starts with the first playing block, and that block is recorded too, so the
    // opening samples are kept. Recording is switched on first, since captureHostBlock does
    // nothing while the record flag is 0.
    if (takeFlags.captureArmed.load() != 0)
    {
        enableRecording (true, false);
        takeFlags.captureArmed.store (0);
        takeFlags.captureStarted.store (1);
        captureHostBlock (buffer, position);
        renderCapturedClips (buffer, position);
    }
    else if (! isBoundToARA())
    {
        renderClipPlayback (buffer, position);
    }
    // Bound to ARA, the input passes through untouched.
}

void AudioPluginAudioProcessor::handleHostStopped() noexcept
{
    if (isBoundToARA())
        return;
    hostPlaying = false;
    // stopCapture clears this flag, so the stopped blocks that follow do not report the end again.
    if (takeFlags.recordData.load() != 0)
        stopCapture();
}

void AudioPluginAudioProcessor::stopCapture() noexcept
{
    // Runs inside a block, so it only changes flags and leaves the storing of the take to other
    // code. The stopped flag is raised last, and a reader that sees it finds recording already
    // off.
    takeFlags.recordData.exchange (0);
    takeFlags.captureArmed.exchange (0);
    takeFlags.captureStopped.exchange (1);
}

void AudioPluginAudioProcessor::publishPluginSnapshot (const std::optional<HostPosition>& position, bool playing) noexcept
{
    const auto rate = currentSampleRate.load();
    HostTimelineSnapshot s;
    s.transportKnown = position.has_value();
    s.isPlaying = playing;
    s.sampleRate = rate;

    const bool timeline = usesClipTimeline();
    // While a state restore replaces the capture range, the block goes without it.
    const bool rangeReadable = positionsChanging.load() == 0;
    const bool hasStart = rangeReadable && startPos.has_value();
    if (position.has_value() && ! isBoundToARA() && (timeline || hasStart))
    {
        const auto at = samplePositionOf (*position, rate);
        std::optional<int64_t> origin;
        if (timeline)
        {
            const auto* clips = timelineForAudio.load();
            // While recording, the start comes from the running take. Otherwise it is that of the
            // live clip in the timeline, or 0 when there is no timeline yet.
            origin = takeFlags.recordData.load() != 0 ? captureStartSample.load()
                     : clips != nullptr               ? clips->getPlayback().liveClipStartSample.load()
                                                      : 0;
        }
        else if (hasStart)
            origin = samplePositionOf (*startPos, rate);

        s.timeInSamples = at.value_or (0);
        s.captureStartInSamples = origin.value_or (0);
        // Without a clip timeline, both the host position and the start must convert to samples.
        // If either fails, its time reads 0 and this flag tells readers not to use it.
        s.hasPosition = at.has_value() && (origin.has_value() || timeline);

        const auto host = makeHostTimelineSnapshot (*position, rate);
        s.hasMusicalTime = host.hasMusicalTime;
        s.bpm = host.bpm;
        s.ppqPosition = host.ppqPosition;
        s.ppqPositionOfLastBarStart = host.ppqPositionOfLastBarStart;
        s.barCount = host.barCount;
        s.timeSigNumerator = host.timeSigNumerator;
        s.timeSigDenominator = host.timeSigDenominator;
    }
    timelineState.publish (s);
}

void AudioPluginAudioProcessor::captureHostBlock (const juce::AudioBuffer<float>& buffer,
                                                  const std::optional<HostPosition>& position) noexcept
{
    if (takeFlags.recordData.load() == 0 || ! position.has_value())
        return;
    const auto rate = currentSampleRate.load();
    takeFlags.captureAcknowledged.store (1);

    // Compares this position with the end of the last recorded block. If that block began at 1000
    // and had 512 samples, the take continues at 1512. A jump ends the take, so it stays one
    // unbroken stretch.
    if (endPos.has_value() && captureTransportBroken (*endPos, *position, lastCaptureBlockLength, rate))
    {
        stopCapture();
        return;
    }

    if (! startPos.has_value())
    {
        startPos = *position;
        // The seconds are worked out again from the sample count, so both describe the same point:
        // sample 96000 at 48000 is 2.0 seconds.
        if (const auto samples = position->getTimeInSamples())
            startPos->setTimeInSeconds ((double) *samples / rate);
        rescalePlaybackPositions (rate, rate);
        captureStartSample.store (startPos->getTimeInSamples().orFallback (0));
    }

    const auto blockLength = buffer.getNumSamples();
    // Starts from the space that is left: with a capacity of 1000 and 900 recorded, a block of 512
    // may add 100. The loop end and the neighbouring clip can only be applied after this limit.
    auto allowed = (int) juce::jlimit<int64_t> (0, blockLength, recordCapacity - recordBufferLen.load());
    bool loopEndHit = false, clipHit = false;
    allowed = clampToLoopEnd (*position, allowed, rate, loopEndHit);
    if (usesClipTimeline())
        allowed = clampRecordLength (*position, allowed, clipHit);

    const auto written = writeCapturedSamples (buffer, allowed);
    // The last position moves on only when samples were stored, as the next continuity check
    // measures from it.
    if (written > 0)
    {
        endPos = *position;
        lastCaptureBlockLength = blockLength;
    }
    recordedSeconds.store ((double) recordBufferLen.load() / rate);
    inputMeter.update (buffer, written, buffer.getNumChannels());

    // Storing fewer samples than allowed means the spool took only part of them. The take ends
    // there, since carrying on would leave a gap in it.
    if (loopEndHit || clipHit || written < allowed || recordBufferLen.load() >= recordCapacity)
        stopCapture();
}

void AudioPluginAudioProcessor::captureStandaloneBlock (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto rate = currentSampleRate.load();
    auto n = (int) std::min<int64_t> (recordCapacity - recordBufferLen.load(), buffer.getNumSamples());
    bool clipHit = false;
    const bool primary = isPrimaryStandaloneProcessor (*this);
    if (primary && startPos.has_value())
    {
        auto at = *startPos;
        // There is no host transport here, so the current position is the take's start plus what
        // has been recorded: a start of 48000 with 9600 recorded gives 57600.
        const auto samples = startPos->getTimeInSamples().orFallback (0) + recordBufferLen.load();
        at.setTimeInSamples (samples);
        at.setTimeInSeconds ((double) samples / rate);
        n = clampRecordLength (at, n, clipHit);
    }

    const auto written = writeCapturedSamples (buffer, n);
    if (primary && startPos.has_value())
        timelinePosition.store (startPos->getTimeInSamples().orFallback (0) + recordBufferLen.load());
    recordedSeconds.store ((double) recordBufferLen.load() / rate);
    inputMeter.update (buffer, written, 1);   // the standalone meter follows the first channel

    if (clipHit || written < n || recordBufferLen.load() >= recordCapacity)
        if (takeFlags.standaloneTakeEnded.exchange (1) == 0)
            takeFlags.recordData.store (0);
}

int AudioPluginAudioProcessor::writeCapturedSamples (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const auto index = recordBufferLen.load();
    const auto count = (int) juce::jlimit<int64_t> (0, buffer.getNumSamples(), std::min<int64_t> (recordCapacity - index, n));

    // A long take goes to its spool first; memory keeps the preview of what the spool took.
    const auto taken = activeSpool != nullptr ? activeSpool->push (buffer, count) : count;

    // Memory can be full while the spool still accepts samples, so the space left is worked out
    // separately and does not go below 0.
    const auto room = (int) std::max<int64_t> (0, recordBuffer.getNumSamples() - index);
    const auto copied = std::min (taken, room);
    const auto channels = std::min (recordBuffer.getNumChannels(), buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const auto* in = buffer.getReadPointer (c);
        auto* out = recordBuffer.getWritePointer (c, (int) index);
        // A NaN or infinite input sample becomes silence, so it cannot spread through later
        // playback and mixing.
        for (int i = 0; i < copied; ++i)
            out[i] = std::isfinite (in[i]) ? in[i] : 0.0f;
    }
    // Stored after the samples are written, so the count does not run ahead of them. It grows by
    // what was taken, not copied: 512 taken with room for 200 adds 512, and heldTakeLength limits
    // reads.
    recordBufferLen.store (index + taken);
    peakStrip.addBlock (buffer, taken);
    return taken;
}

void AudioPluginAudioProcessor::renderClipPlayback (juce::AudioBuffer<float>& buffer,
                                                    const std::optional<HostPosition>& position) noexcept
{
    if (timelineForAudio.load() != nullptr && usesClipTimeline())
    {
        // With a timeline but no host position there is no place to render from, so the buffer is
        // left as it is.
        if (position.has_value())
            renderCapturedClips (buffer, *position);
        return;
    }
    if (isBoundToARA() && ! araClipPlayback.load())
        return;

    const auto rate = currentSampleRate.load();
    ClipPlaybackBlock clip;
    // The count gates the take buffer: the message thread zeroes it before it replaces
    // the buffer, so a block that reads 0 leaves the buffer alone.
    const auto taken = recordBufferLen.load();
    clip.unprocessed = taken > 0 ? &recordBuffer : nullptr;
    clip.unprocessedLength = (int) heldTakeLength (taken);
    const bool processedPresent = hasProcessedAudio.load();
    clip.processed = processedPresent ? &processedBuffer : nullptr;
    clip.processedLength = processedPresent ? processedBuffer.getNumSamples() : 0;
    clip.blend = clipBlendAmount();
    clip.importedOrAra = workspaceImportedAudio.load() || isBoundToARA();
    if (positionsChanging.load() == 0 && startPos.has_value())
        if (const auto start = samplePositionOf (*startPos, rate))
            clip.clipStart = *start;
    if (position.has_value())
        if (const auto at = samplePositionOf (*position, rate))
            clip.blockStart = *at;
    clip.sampleRate = rate;
    // The ramp and the snap flag outlive the block, so a blend change continues smoothly into the
    // next one.
    renderClipPlaybackBlock (buffer, clip, clipBlendRamp, clipBlendSnap);
}

void AudioPluginAudioProcessor::renderStandalonePlayback (juce::AudioBuffer<float>& buffer) noexcept
{
    // The buffer arrives with the live input in it, which would otherwise be heard while playback
    // is stopped.
    buffer.clear();
    if (renderAuditionTakeover (buffer, false) || transportPlaying.load() == 0)
        return;

    if (secondary || timelineClip)
    {
        renderSingleClip (buffer);
        return;
    }

    // Gains jump straight to their targets and old effect tails are dropped. The flag is consumed
    // here, so applyOutputGain no longer sees it, and the limiter is reset here instead.
    if (volumeSnap.exchange (0) != 0)
    {
        volumeRamp.reset (masterVolume.load());
        limiter.resetGain();
        laneEffects.reset (audioLane);
        backingRamp.setCurrentAndTargetValue (backingVolume.load());
    }
    const auto position = std::max<int64_t> (0, timelinePosition.load());
    int64_t end = getAudibleClipLength();
    if (auto* timeline = timelineForAudio.load())
    {
        renderTimelinePlayback (buffer, position);
        // Once a timeline exists, its last sample sets the end instead of the length of the single
        // take.
        end = timeline->getPlayback().timelineEndSample.load();
    }
    // Counts the samples before the end: at position 1000 with the end at 1200, a block of 512 has
    // 200. Past the end it is 0, but the effects still run so that reverb and delay can ring out.
    const auto active = (int) juce::jlimit<int64_t> (0, buffer.getNumSamples(), end - position);
    laneEffects.process (buffer, audioLane, active);
    backingRamp.setTargetValue (backingVolume.load());
    const auto& backing = backingTrack.current();
    if (backing.data != nullptr && backing.data->sampleRate == currentSampleRate.load())
        backing.data->render (buffer, position, &backingRamp, 0.0f);
    // The playhead moves by the whole block, even past the end. Playback is not stopped here.
    timelinePosition.store (position + buffer.getNumSamples());
}

void AudioPluginAudioProcessor::renderSingleClip (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto a = clipBlendAmount();
    if (! canPlayClip (a <= 0.0f))
    {
        // With nothing to play the transport switches itself off, and the buffer stays silent
        // because the caller cleared it.
        transportPlaying.store (0);
        return;
    }
    const auto end = getAudibleClipLength();
    // A playhead outside the clip is pulled back into it, so count below cannot be negative.
    const auto start = juce::jlimit<int64_t> (0, end, timelinePosition.load());
    if (volumeSnap.exchange (0) != 0)
    {
        volumeRamp.reset (masterVolume.load());
        clipBlendRamp.reset (a);
    }
    clipBlendRamp.setTarget (a);

    const auto count = (int) std::min<int64_t> (buffer.getNumSamples(), end - start);
    const auto taken = recordBufferLen.load();
    const auto unprocessedLength = heldTakeLength (taken);
    const auto uChannels = taken > 0 ? recordBuffer.getNumChannels() : 0;
    const bool processedPresent = hasProcessedAudio.load();
    const auto pChannels = processedPresent ? processedBuffer.getNumChannels() : 0;
    const auto pLength = processedPresent ? processedBuffer.getNumSamples() : 0;
    const bool mono = buffer.getNumChannels() == 1;

    for (int s = 0; s < count; ++s)
    {
        const auto i = start + s;
        const auto m = clipBlendRamp.next();
        for (int k = 0; k < buffer.getNumChannels(); ++k)
        {
            // A clip with fewer channels than the output repeats its last one, so a mono take is
            // heard on both sides. Past its own length the take counts as silence while the longer
            // version plays on.
            const float o = uChannels > 0 && i < unprocessedLength ? recordBuffer.getSample (std::min (k, uChannels - 1), (int) i) : 0.0f;
            float t = 0.0f;
            if (pChannels > 0 && i < pLength)
                t = mono && pChannels >= 2
                        ? (processedBuffer.getSample (0, (int) i) + processedBuffer.getSample (1, (int) i)) * 0.5f
                        : processedBuffer.getSample (std::min (k, pChannels - 1), (int) i);
            // A linear crossfade: with m at 0.25, a processed sample of 0.8 and an original of 0.4
            // give 0.2 + 0.3 = 0.5.
            buffer.setSample (k, s, m * t + (1.0f - m) * o);
        }
    }
    timelinePosition.store (start + count);
    if (start + count >= end)
        transportPlaying.store (0);
}

// Returns true only when a preview was rendered into the buffer, and callers then skip their own
// playback. A shared bus takes precedence over the instance's own one.
bool AudioPluginAudioProcessor::renderAuditionTakeover (juce::AudioBuffer<float>& buffer, bool applyGain) noexcept
{
    const auto rate = currentSampleRate.load();
    if (sharedAuditionBus != nullptr)
    {
        if (captureBusy())
        {
            sharedAuditionBus->suppressKey (instanceKey);
            return false;
        }
        if (sharedAuditionBus->getAttachedRendererCount() > 0)
            return false;
        return sharedAuditionBus->render (buffer, rate, ! isNonRealtime(), false);
    }

    if (ownAuditionActive.load() == 0 || captureBusy() || isNonRealtime())
        return false;
    if (! auditionBus.render (buffer, rate, true, false))
        return false;
    auditionPlayPosition.store (auditionBus.getAudioPosition());
    // The standalone path passes false, because applyOutputGain follows there and the master
    // volume would otherwise be applied twice.
    if (applyGain)
    {
        volumeRamp.applySnap (volumeSnap, masterVolume.load());
        applyVolumeRamp (buffer);
    }
    return true;
}

void AudioPluginAudioProcessor::applyOutputGain (juce::AudioBuffer<float>& buffer) noexcept
{
    if (volumeRamp.applySnap (volumeSnap, masterVolume.load()))
        limiter.resetGain();
    // The limiter comes before the master volume, so turning the volume down does not change how
    // strongly it limits.
    limiter.process (buffer);
    applyVolumeRamp (buffer);
}

void AudioPluginAudioProcessor::applyVolumeRamp (juce::AudioBuffer<float>& buffer) noexcept
{
    volumeRamp.setTarget (masterVolume.load());
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // Advances once per sample frame, outside the channel loop. The channels then share one
        // gain, and the ramp keeps its length whatever the channel count.
        const auto g = volumeRamp.next();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.getWritePointer (c)[i] *= g;
    }
}
} // namespace qorm
