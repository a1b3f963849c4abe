// Takes: preparing storage and limits, starting and finishing plug-in and standalone
// takes, the disk spool of long takes, and the WAV files they leave behind.
#include "processor/AudioPluginAudioProcessor.h"

#include "cloud/WorkerLock.h"
#include "core/AudioWriters.h"
#include "core/JsonValues.h"
#include "core/RecordingLimits.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "platform/AppFolders.h"
#include "processor/DocumentsFolder.h"
#include "processor/RecordGuidance.h"

#include <cmath>
#include <thread>

namespace qorm
{
namespace
{
constexpr int spoolAboveSeconds = 300;        // longer (or unlimited) takes stream to disk
constexpr double spoolPreviewSeconds = 30.0;  // what memory keeps of a spooled take
// Per take across its channels: 134217728 / 4 gives 33554432 mono samples, about 699 s at 48 kHz,
// or 16777216 stereo frames, about 350 s. prepareTakeCapture applies it to spooled takes too.
constexpr double maxTakeBytes = 134217728.0;  // 128 MiB of 32-bit samples
constexpr int maxLabelLength = 96;

// A voice name as part of a file name: no separators, no "..", no control or reserved
// characters, so the name can only ever name a file inside its folder.
juce::String fileLabel (const juce::String& name)
{
    juce::String label;
    for (auto c : name.replaceCharacter (' ', '_'))
    {
        if (c < 0x20 || c == 0x7f)
            continue;
        // Reserved characters become "_" while control characters were dropped above, so "a/b..c"
        // leaves this loop as "a_b..c" and the next step makes it "a_b_c".
        label += juce::String ("/\\:*?\"<>|").containsChar (c) ? juce::juce_wchar ('_') : c;
    }
    // Each pass shortens the text, so the loop ends. Cutting to length afterwards cannot bring a
    // ".." back.
    while (label.contains (".."))
        label = label.replace ("..", "_");
    return label.substring (0, maxLabelLength);
}

// Encodes the first length samples of audio as a 32-bit WAV in memory. The block comes back empty
// when no writer can be made or the write fails.
juce::MemoryBlock floatWav (const juce::AudioBuffer<float>& audio, int length, double rate)
{
    // The inner scope matters: the writer completes the WAV header and the stream trims the block
    // to its real size as they are destroyed, so both must be gone before data is returned.
    juce::MemoryBlock data;
    {
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (data, false);
        juce::WavAudioFormat wav;
        auto writer = makeAudioWriter (wav, stream, rate, audio.getNumChannels(), 32);
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, length))
            return {};
    }
    return data;
}
} // namespace

//==============================================================================
void AudioPluginAudioProcessor::enableRecording (bool on, bool prepareOnly)
{
    if (on && takeFlags.recordData.load() == 0)
    {
        peakStrip.resetCounters();
        ++peakStripGeneration;
        // Names this take. finishRecordedTake and refreshEditorAfterTake compare it, so work
        // queued for an earlier take does not touch this one.
        ++takeGeneration;
        takeFlags.captureStopped.store (0);
        takeFlags.captureStarted.store (0);
        if (takeFlags.takePrepared.load() != 0)
        {
            // Pointer swaps only: the previous take's storage leaves with the prepared
            // slots and is freed on the message thread. Readers stop at the count first.
            recordBufferLen.store (0);
            std::swap (recordBuffer, preparedBuffer);
            noteRecordBufferShape();
            // The old spool is handed to the prepared slot and destroyed by the next
            // prepareTakeCapture, not here.
            std::swap (activeSpool, preparedSpool);
            takeFlags.takePrepared.store (0);
        }
        else
        {
            // This may be the audio thread: the count starts again, the samples stay.
            // Everything that reads the take stops at recordBufferLen.
            recordCapacity = recordBuffer.getNumSamples();
        }
        startPos.reset();
        endPos.reset();
        // Only a flag is raised, since clearing the text needs takeTextLock; clearProcessingNotice
        // does that later on another call.
        takeFlags.noticeClear.store (1);
        recordBufferLen.store (0);
        recordedSeconds.store (0.0);
        lastCaptureBlockLength = 0;
        inputMeter.clear();
        takeFlags.captureAcknowledged.store (0);
        hasProcessedAudio.store (false);   // the new take has no result yet
        workspaceImportedAudio.store (false);
        ++audioRevision;
    }

    if (on && ! prepareOnly)
    {
        // Raised after the whole reset above, so a block that sees it finds the counters at zero
        // and the storage already swapped.
        takeFlags.recordData.store (1);
        takeFlags.captureAcknowledged.store (1);
        return;
    }

    takeFlags.recordData.store (0);
    if (! on)
    {
        // recordData is already 0, so once the current block has ended no later one adds samples,
        // and finishCaptureSpool, which returns early while recording, can do its work.
        waitForAudioThread();
        finishCaptureSpool();
        clearProcessingNotice();
    }
    takeFlags.captureAcknowledged.store (1);
}

// Arms only after the storage is ready, since a block may start the take as soon as the flag is
// up.
bool AudioPluginAudioProcessor::armCapture()
{
    if (! prepareTakeCapture())
        return false;
    takeFlags.captureArmed.store (1);
    return true;
}

// Works out the limit for the current voice and clip selection: negative means unlimited, 0 means
// recording is disabled, otherwise seconds. Without a limits document it returns the last value
// stored.
int AudioPluginAudioProcessor::getMaxRecordingSeconds()
{
    juce::var limits;
    juce::String voiceName;
    {
        const juce::ScopedLock lock (processorLock);
        limits = processingLimits;
        voiceName = voice;
    }
    if (isJsonObject (limits))
    {
        juce::var modelReference, choir, harmonyStack, group, clone;
        {
            // prepareTakeCapture calls this with processorLock held, so this lock nests inside
            // that one. Taking the two in the opposite order elsewhere could deadlock.
            const juce::ScopedLock selection (clipState.getLock());
            modelReference = clipState.modelReference();
            choir = clipState.choir();
            harmonyStack = clipState.harmonyStack();
            group = clipState.group();
            clone = clipState.clone();
        }
        recordingLimitSeconds.store (recordingLimitForSelection (limits, modelReference, voiceName, choir, harmonyStack, group, clone));
    }
    return recordingLimitSeconds.load();
}

// Fills the prepared slots (buffer, spool, peak strip) for the next take without touching the
// current one; enableRecording swaps them in. Returns false, in some cases with a notice, when a
// take is running, the rate is unusable, the limit is 0, storage fails or the timeline is full.
bool AudioPluginAudioProcessor::prepareTakeCapture()
{
    if (takeFlags.recordData.load() != 0 || (cloudJob.running.load() && ! usesClipTimeline()))
        return false;
    const auto rate = currentSampleRate.load();
    if (! isUsableRate (rate))
        return false;
    // A take that has stopped but is not saved yet must be finished first, because the next start
    // would swap its buffer and spool away.
    if (takeFlags.captureStopped.load() != 0)
        finishRecordedTake();

    const juce::ScopedLock lock (processorLock);
    const auto limit = getMaxRecordingSeconds();
    takeLimitSeconds = limit;
    if (limit == 0)
    {
        setProcessingNotice ("New processing is disabled for this voice.");
        return false;
    }

    const int channels = isStandaloneWrapper() ? 1 : std::max (1, getTotalNumInputChannels());
    // Frames, not bytes. A 600 s limit at 48 kHz mono gives 28800000, under the 33554432 cap; in
    // stereo the cap of 16777216 wins. The cap also keeps the cast within int for an unlimited
    // take.
    const auto capacity = (int) std::min (limit < 0 ? 2147483647.0 : std::ceil (limit * rate), maxTakeBytes / (channels * 4));

    // An armed take could start on the next block and swap the prepared slots: hold
    // the audio thread off them while they change.
    const bool armed = takeFlags.captureArmed.exchange (0) != 0;
    // A block that read the flag before it dropped may still be swapping the slots, so wait for it
    // before changing them. The armed flag comes back only if everything below succeeds.
    takeFlags.takePrepared.store (0);
    waitForAudioThread();

    preparedSpool.reset();
    // A limit of exactly 300 s stays in memory; 301 s or a negative limit gets a spool.
    if (limit < 0 || limit > spoolAboveSeconds)
    {
        preparedSpool = std::make_unique<CaptureSpool> (rate, channels, juce::String(), CaptureSpool::DataCallback());
        if (! preparedSpool->hasWriter())
        {
            setProcessingNotice ("Could not prepare local recording storage.");
            preparedSpool.reset();
            return false;
        }
    }

    syncCapturedClipTimeline();
    if (capturedClipTimeline != nullptr)
    {
        if (! capturedClipTimeline->canAddClip())
        {
            setProcessingNotice ("Remove a take before recording more.");
            preparedSpool.reset();
            return false;
        }
        // The overdub choice is fixed into the timeline here, before its playback plan is rebuilt
        // for the coming take.
        capturedClipTimeline->overdub.exchange (getRecordOverExistingClips());
        capturedClipTimeline->rebuildPlaybackPlan();
    }

    // Without a spool the buffer holds the whole take. With one it holds 30 s, 1440000 samples at
    // 48 kHz, while recordCapacity below still carries the full length.
    auto previewLength = capacity;
    if (preparedSpool != nullptr)
        previewLength = std::min (previewLength, (int) std::ceil (rate * spoolPreviewSeconds));
    // A buffer of the right shape is reused to avoid a large allocation; it then still holds older
    // samples, hence the clear that follows.
    if (preparedBuffer.getNumChannels() != channels || preparedBuffer.getNumSamples() != previewLength)
        preparedBuffer.setSize (channels, previewLength);
    preparedBuffer.clear();
    recordCapacity = capacity;

    // Sized for the full capacity rather than the preview, so the peaks can cover a spooled take
    // beyond what memory keeps.
    peakStrip.prepare (capacity, rate);
    ++peakStripGeneration;
    // Set after all slots are complete, and before re-arming, so a block that starts the take
    // takes the swap path in enableRecording.
    takeFlags.takePrepared.store (1);
    if (armed)
        takeFlags.captureArmed.store (1);
    if (recordingFinaliser != nullptr)
        recordingFinaliser->startTimer (10);
    return true;
}

// Replaces the current take with audio from elsewhere, refusing while a take runs or is armed. The
// samples are taken as being at the current rate: 96000 of them at 48 kHz count as 2 s.
bool AudioPluginAudioProcessor::setCapturedAudio (juce::AudioBuffer<float> audio)
{
    {
        const juce::ScopedLock lock (processorLock);
        if (takeFlags.recordData.load() != 0 || takeFlags.captureArmed.load() != 0)
            return false;
        // Nothing reads past the count: clear it, let a running block end, then swap.
        recordBufferLen.store (0);
        waitForAudioThread();
        std::swap (recordBuffer, audio);
        noteRecordBufferShape();
        ++audioRevision;
        recordCapacity = recordBuffer.getNumSamples();
        // A buffer without channels counts as empty, so readers that trust the count never ask for
        // a channel that is not there.
        recordBufferLen.store (recordBuffer.getNumChannels() > 0 ? recordBuffer.getNumSamples() : 0);
        recordedSeconds.store ((double) recordBufferLen.load() / std::max (currentSampleRate.load(), 1.0));
    }
    return true;   // the previous take's audio goes here, on this thread
}

// Turns a spooled take into one complete buffer. Does nothing without a spool or while recording,
// so callers lower recordData first and may call it again at no cost.
void AudioPluginAudioProcessor::finishCaptureSpool()
{
    if (activeSpool == nullptr || takeFlags.recordData.load() != 0)
        return;
    // Declared before the lock, so the replaced preview is freed after the lock has been released.
    juce::AudioBuffer<float> wholeTake;
    const juce::ScopedLock lock (processorLock);
    waitForAudioThread();
    const auto length = recordBufferLen.load();
    // The read-back happens while recordBuffer still holds the preview, so a failure leaves that
    // audio in place.
    if (activeSpool->finish (wholeTake, length))
    {
        // Playback may read the take meanwhile: gate it off by the count, then swap.
        recordBufferLen.store (0);
        waitForAudioThread();
        std::swap (recordBuffer, wholeTake);
        noteRecordBufferShape();
        ++audioRevision;
        recordBufferLen.store (length);
    }
    else
    {
        setProcessingNotice ("Recording storage could not save the complete take. The available preview is preserved.");
        // The count may run past the preview: after 600 s at 48 kHz it is 28800000 while memory
        // holds 1440000. Cutting it keeps readers inside the buffer.
        recordBufferLen.store (std::min<int64_t> (length, recordBuffer.getNumSamples()));
    }
    activeSpool.reset();   // the preview that was replaced goes with wholeTake, here
}

// Spins until no block is running. It does not stop the next block from starting, so callers first
// change the flag or count that the next block will read. Called from within a block it would
// never return.
void AudioPluginAudioProcessor::waitForAudioThread() const
{
    while (inProcessBlock.load() != 0)
        std::this_thread::yield();
}

// Drops the processed result; the recorded take in recordBuffer is left alone.
void AudioPluginAudioProcessor::clearRecordBuffer()
{
    // Outlives the lock scope, so the old samples are freed without holding up anyone waiting for
    // processorLock.
    juce::AudioBuffer<float> previous;
    {
        const juce::ScopedLock lock (processorLock);
        // Lowered before the wait, so blocks that start afterwards no longer see a result while
        // the buffer is swapped out.
        hasProcessedAudio.store (false);
        waitForAudioThread();
        std::swap (previous, processedBuffer);
        ++processedBufferGeneration;
        ++audioRevision;
    }
}

juce::String AudioPluginAudioProcessor::recordingFileName (bool processed) const
{
    return recordingFileNameFor (processed ? getVoice() : juce::String ("recording"));
}

// The time in the name goes down to whole seconds, so two calls can give the same name;
// writeRecordingDataFor resolves the clash.
juce::String AudioPluginAudioProcessor::recordingFileNameFor (const juce::String& label)
{
    return "Qorm_" + juce::Time::getCurrentTime().formatted ("%Y_%m_%d_%H_%M_%S_") + fileLabel (label) + ".wav";
}

// Writes either the processed result or the recorded take and returns the full path, empty on
// failure. Encoding and disk work for the result run outside processorLock.
juce::String AudioPluginAudioProcessor::writeRecordingFile (bool processed)
{
    if (processed)
    {
        // Job threads write their results here: only the copy is made under the lock.
        juce::String voiceName;
        juce::AudioBuffer<float> result;
        {
            // The lock may not be obtained; the write is then given up instead of reading the
            // buffer unguarded.
            const WorkerLock lock (processorLock);
            if (! lock.isLocked())
                return {};
            voiceName = voice;
            result.makeCopyOf (processedBuffer);
        }
        juce::MemoryBlock data;
        if (! encodeProcessedWav (result, (float) currentSampleRate.load(), data))
            return {};
        return writeRecordingData (true, voiceName, data);
    }

    // A spooled take has to be whole in recordBuffer before it is written. During a running take
    // this is skipped.
    if (takeFlags.recordData.load() == 0)
        finishCaptureSpool();
    return writeTakeFile ("recording");
}

juce::String AudioPluginAudioProcessor::writeTakeFile (const juce::String& label)
{
    const auto length = recordBufferLen.load();
    const auto rate = currentSampleRate.load();
    // A spooled take that is still running can count more samples than the preview holds; such a
    // length is refused rather than read past the end. isFinite is tested separately because NaN
    // passes rate <= 0.
    if (length <= 0 || length > recordBuffer.getNumSamples() || recordBuffer.getNumChannels() < 1
        || ! std::isfinite (rate) || rate <= 0.0)
        return {};
    return writeRecordingData (false, label, floatWav (recordBuffer, (int) length, rate));
}

// The same checks and encoding for audio supplied by the caller. All input comes through the
// parameters and the diagnostic goes back through one, so no take state is read.
juce::String AudioPluginAudioProcessor::writeTakeAudio (bool secondaryInstance, const juce::String& label,
                                                        const juce::AudioBuffer<float>& audio, int length, double rate,
                                                        juce::String& diagnostic)
{
    if (length <= 0 || length > audio.getNumSamples() || audio.getNumChannels() < 1 || ! std::isfinite (rate) || rate <= 0.0)
        return {};
    return writeRecordingDataFor (secondaryInstance, false, label, floatWav (audio, length, rate), diagnostic);
}

juce::String AudioPluginAudioProcessor::writeRecordingData (bool processed, const juce::String& label,
                                                            const juce::MemoryBlock& data)
{
    juce::String diagnostic;
    auto path = writeRecordingDataFor (secondary, processed, label, data, diagnostic);
    // Some early returns set no diagnostic; the previous text then stays. A successful write does
    // set one, with size and path.
    if (diagnostic.isNotEmpty())
        lastDiagnostic = diagnostic;
    return path;
}

// Picks the folder and a free name, then writes the bytes. Returns the full path, or an empty
// string if the folder, the name or the write fails.
juce::String AudioPluginAudioProcessor::writeRecordingDataFor (bool secondaryInstance, bool processed, const juce::String& label,
                                                               const juce::MemoryBlock& data, juce::String& diagnostic)
{
    const auto documents = documentsFolder();
    if (documents == juce::File())
        return {};
    const auto folder = documents.getChildFile (processed ? "Processed" : "User Recordings");
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        diagnostic = "Failed to create inner folder";
        return {};
    }

    // The ".wav" is taken off so that an id or number goes before the extension, not after it.
    auto base = recordingFileNameFor (label).dropLastCharacters (4);
    // Checking for a free name and writing the file are separate steps, so two instances could
    // pick the same one within a second; a random id keeps them apart.
    if (secondaryInstance)
        base << "_" << juce::Uuid().toString();
    const auto file = folder.getNonexistentChildFile (base, ".wav", false);
    // A last check that the name did not lead out of the folder.
    if (file.getParentDirectory() != folder)
        return {};

    // Not File::replaceWithData: it reports a write that a full disk cut short as done.
    constexpr int readableByAll = 0666;   // before the umask, as any other file the user saves
    const bool written = data.isEmpty() ? file.create().wasOk()
                                        : platform::replaceFileAtomically (file, data.getData(), data.getSize(), readableByAll);
    if (! written)
        return {};
    diagnostic = "File Size: " + juce::String ((juce::int64) data.getSize()) + " File Path: " + file.getFullPathName();
    return file.getFullPathName();
}

// Ends a plug-in take: stops capture, completes the buffer, saves the file, then updates timeline,
// host and editor. With expected set, it acts only if that take is still the current one.
void AudioPluginAudioProcessor::finishRecordedTake (std::optional<uint64_t> expected)
{
    if (isStandaloneWrapper() || isBoundToARA())
        return;

    std::unique_lock<std::mutex> take;
    uint64_t generation = 0;
    {
        const juce::ScopedLock lock (processorLock);
        // Taken under processorLock but held beyond it, until the file is saved. A second caller
        // waits here, then finds both flags at 0 and returns, so one take is not saved twice.
        take = std::unique_lock<std::mutex> (takeMutex);
        generation = takeGeneration.load();
        if ((expected.has_value() && *expected != generation)
            || (takeFlags.recordData.load() == 0 && takeFlags.captureStopped.load() == 0))
            return;
        takeFlags.captureStopped.store (1);
        takeFlags.recordData.store (0);
        waitForAudioThread();
        takeFlags.captureArmed.store (0);
        takeFlags.capturePending.store (0);
        // A take can start and stop between two timer ticks; this still drops the previous result
        // for it. As recordData is 0, the editor part is skipped.
        updateRecordingUi (generation);
        finishCaptureSpool();
        // Computed after the spool is finished, since a failed spool shortens the count.
        recordedSeconds.store ((double) recordBufferLen.load() / std::max (currentSampleRate.load(), 1.0));
    }

    const bool hasAudio = saveFinishedTake();
    // Lowered only after the save: until then prepareTakeCapture sees the flag and comes to wait
    // on takeMutex, rather than preparing over an unsaved take.
    takeFlags.captureStopped.store (0);
    take.unlock();

    handTakeToClipTimeline (hasAudio);

    if (usesClipTimeline())
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        refreshEditorAfterTake (generation);
    }
    else
    {
        // The processor may be deleted before the message thread gets to the call, so only a weak
        // reference travels with it.
        juce::WeakReference<AudioPluginAudioProcessor> weak (this);
        juce::MessageManager::callAsync ([weak, generation] {
            if (auto* processor = weak.get())
                processor->refreshEditorAfterTake (generation);
        });
    }
}

void AudioPluginAudioProcessor::refreshEditorAfterTake (uint64_t generation)
{
    // A newer, running or armed take owns the button by now.
    if (takeGeneration.load() != generation || takeFlags.recordData.load() != 0 || takeFlags.captureArmed.load() != 0)
        return;
    updateEditorRecordButton();
}

void AudioPluginAudioProcessor::updateRecordingUi (uint64_t generation)
{
    {
        const juce::ScopedLock lock (processorLock);
        // The exchange lets the clean-up below run once per started take, whether the timer or
        // finishRecordedTake gets here first.
        if (generation != takeGeneration.load() || takeFlags.captureStarted.exchange (0) == 0)
            return;
        clearProcessingNotice();
        prepareForNewClip (false, false);
        clearRecordBuffer();
        forgetProcessedRecordingFile();
    }
    const juce::ScopedLock lock (processorLock);
    if (takeFlags.recordData.load() == 0)
        return;
    showEditorTakeRunning();
    // The new take's glow starts from nothing rather than fading from the last one.
    if (auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (openEditor))
    {
        auto& visualizer = editor->getVisualizer();
        visualizer.resetWaveform();
        visualizer.advanceAnimation();
        visualizer.synchroniseFrameClock();
    }
}

// Handles what the audio side has flagged. Start comes before stop, so a very short take is set up
// and finished in the right order within one call.
void AudioPluginAudioProcessor::runRecordingFinaliser()
{
    clearProcessingNotice();
    if (takeFlags.captureStarted.load() != 0)
        updateRecordingUi (takeGeneration.load());
    if (takeFlags.captureStopped.load() != 0)
        finishRecordedTake (takeGeneration.load());
    if (takeFlags.standaloneTakeEnded.load() != 0)
        finalizePendingRecording();
    // While a take is armed or running the timer has to go on, or its start or end would go
    // unnoticed.
    if (takeFlags.captureArmed.load() == 0 && takeFlags.recordData.load() == 0 && takeFlags.captureStarted.load() == 0
        && takeFlags.captureStopped.load() == 0 && takeFlags.standaloneTakeEnded.load() == 0 && recordingFinaliser != nullptr)
        recordingFinaliser->stopTimer();
}

void AudioPluginAudioProcessor::clearProcessingNotice()
{
    // One raised flag clears one notice, so repeated timer calls do not wipe a message set later.
    if (takeFlags.noticeClear.exchange (0) == 0)
        return;
    // The notice only: a result linked since the take began (a stored clip, a recovered
    // result) keeps its file. The new take drops the old result's file with its audio.
    const juce::ScopedLock lock (takeTextLock);
    processingNotice.clear();
}

void AudioPluginAudioProcessor::forgetProcessedRecordingFile()
{
    const juce::ScopedLock lock (takeTextLock);
    processedRecordingFilePath.clear();
}

void AudioPluginAudioProcessor::stopCaptureFromTransport() { stopCapture(); }

//==============================================================================
// Standalone takes.

juce::String AudioPluginAudioProcessor::getRecordGuidance (std::optional<int64_t> position)
{
    if (! isStandaloneWrapper() || secondary || timelineClip || isBoundToARA())
        return {};
    const auto rate = currentSampleRate.load();
    if (! isUsableRate (rate))
        return "Choose an audio device before recording.";
    ensureCapturedClipTimeline();
    if (capturedClipTimeline == nullptr || getRecordOverExistingClips())
        return {};
    // Negative positions count as 0. At 48 kHz, sample 96000 is tested as 2.0 s.
    const auto t = (double) std::max<int64_t> (position.value_or (timelinePosition.load()), 0) / rate;
    if (isInsideRecordedClip (t, rate, capturedClipTimeline->getClips()))
        return "Click an empty part of the timeline, or turn on Overdub to replace existing audio.";
    return {};
}

// Starts a standalone take at position, or at the playhead if none is given. Everything is set up
// with recordData at 0 and capture begins near the end.
bool AudioPluginAudioProcessor::beginStandaloneTake (std::optional<int64_t> position, bool startTransport)
{
    const auto rate = currentSampleRate.load();
    if (! isStandaloneWrapper() || isBoundToARA()
        || (cloudJob.running.load() && ! isPrimaryStandaloneProcessor (*this)) || takeFlags.recordData.load() != 0
        || isBackingTrackBusy() || takeFlags.standaloneTakeEnded.load() != 0 || ! isUsableRate (rate))
        return false;

    const juce::ScopedLock lock (processorLock);
    const auto guidance = getRecordGuidance (position);
    if (guidance.isNotEmpty())
    {
        setProcessingNotice (guidance);
        return false;
    }

    const auto at = std::max<int64_t> (0, position.value_or (timelinePosition.load()));
    // True only if the caller asked for exactly the cue position and the transport is to start;
    // the pending cue is then used up by this take.
    const bool follows = startTransport && position.has_value() && at == getTimelineCuePosition();
    const bool wasCuePending = cuePending.load();

    if (! prepareTakeCapture())
        return false;

    syncActiveClipResult();
    prepareForNewClip (false, false);
    clearRecordBuffer();
    forgetProcessedRecordingFile();
    recordedSeconds.store (0.0);
    takeFlags.standaloneTakeEnded.store (0);
    takeFlags.capturePending.store (0);
    // prepareTakeCapture re-arms a take that was armed before. This one is started by hand, so the
    // audio thread must not start it as well.
    takeFlags.captureArmed.store (0);
    // Has to come before the positions below, because it resets startPos and endPos.
    enableRecording (true, true);
    volumeSnap.store (1);
    backingSnap.store (1);

    if (isPrimaryStandaloneProcessor (*this))
    {
        HostPosition start;
        start.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        start.setFrameRate (juce::AudioPlayHead::fps24);
        start.setTimeInSamples (at);
        start.setTimeInSeconds ((double) at / rate);
        // Both ends start at the same sample; finalizePendingRecording moves endPos once the
        // length is known.
        startPos = start;
        endPos = start;
        captureStartSample.store (at);
        timelinePosition.store (at);
        // With a cue pending at 48000, starting at 48000 clears it, while starting elsewhere
        // leaves it pending.
        if (startTransport)
            cuePending.store (wasCuePending && ! follows);
        transportPlaying.store (startTransport ? 1 : 0);
    }

    clearProcessingNotice();
    takeFlags.recordData.store (1);
    showEditorTakeRunning();
    return true;
}

// Ends a standalone take, whether it is still running or has already ended and raised
// standaloneTakeEnded. With neither flag up it does nothing.
void AudioPluginAudioProcessor::finalizePendingRecording()
{
    if (! isStandaloneWrapper() || (takeFlags.recordData.load() == 0 && takeFlags.standaloneTakeEnded.load() == 0))
        return;

    const bool primary = isPrimaryStandaloneProcessor (*this);
    {
        const juce::ScopedLock lock (processorLock);
        takeFlags.recordData.store (0);
        transportPlaying.store (0);
        waitForAudioThread();
        finishCaptureSpool();
        takeFlags.standaloneTakeEnded.store (0);
        const auto rate = currentSampleRate.load();
        recordedSeconds.store ((double) recordBufferLen.load() / std::max (rate, 1.0));
        if (primary && startPos.has_value())
        {
            // A start at 48000 plus 96000 recorded samples ends at 144000, or 3.0 s at 48 kHz; the
            // playhead is left there.
            const auto end = startPos->getTimeInSamples().orFallback (0) + recordBufferLen.load();
            endPos = startPos;
            endPos->setTimeInSamples (end);
            endPos->setTimeInSeconds ((double) end / rate);
            timelinePosition.store (end);
        }
    }

    // Called after processorLock is released, so writing a long file does not hold it.
    const bool hasAudio = saveFinishedTake();

    if (primary)
        handTakeToClipTimeline (hasAudio);
    updateEditorRecordButton();
}

// Whether the take has audio; if so its file is written, or the notice says it was not.
bool AudioPluginAudioProcessor::saveFinishedTake()
{
    const bool hasAudio = recordBufferLen.load() > 0;
    if (hasAudio)
    {
        const auto path = writeRecordingFile (false);
        if (path.isNotEmpty())
            setUserRecordingFilePath (path);
        else
            setProcessingNotice ("Your recording is ready, but could not be saved locally.");
    }
    return hasAudio;
}

// A take with audio joins the clip timeline; an empty one is dropped from it.
void AudioPluginAudioProcessor::handTakeToClipTimeline (bool hasAudio)
{
    // With no timeline there is nothing to abandon, so an empty take goes through the sync as
    // well.
    if (hasAudio || capturedClipTimeline == nullptr)
        syncCapturedClipTimeline();
    else
        capturedClipTimeline->abandonEmptyRecording();
}

void AudioPluginAudioProcessor::updateEditorRecordButton()
{
    const juce::ScopedLock lock (processorLock);
    // The cast gives null when no editor is open, and the call is then skipped.
    if (auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (openEditor))
        editor->updateRecordButton();
}

void AudioPluginAudioProcessor::showEditorTakeRunning()
{
    const juce::ScopedLock lock (processorLock);
    if (auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (openEditor))
        editor->showTakeRunning();
}

//==============================================================================
juce::String AudioPluginAudioProcessor::getUserRecordingFilePath() const
{
    // takeTextLock guards the two paths and the notice apart from processorLock, so they can be
    // read or set whether or not the caller holds that one.
    const juce::ScopedLock lock (takeTextLock);
    return userRecordingFilePath;
}

void AudioPluginAudioProcessor::setUserRecordingFilePath (const juce::String& path)
{
    const juce::ScopedLock lock (takeTextLock);
    userRecordingFilePath = path;
}

juce::String AudioPluginAudioProcessor::getProcessedRecordingFilePath() const
{
    const juce::ScopedLock lock (takeTextLock);
    return processedRecordingFilePath;
}

juce::String AudioPluginAudioProcessor::getProcessingNotice() const
{
    const juce::ScopedLock lock (takeTextLock);
    return processingNotice;
}

void AudioPluginAudioProcessor::setProcessingNotice (const juce::String& notice)
{
    const juce::ScopedLock lock (takeTextLock);
    processingNotice = notice;
}

juce::String AudioPluginAudioProcessor::getVoice() const
{
    const juce::ScopedLock lock (processorLock);
    return voice;
}

void AudioPluginAudioProcessor::setVoice (const juce::String& voiceName)
{
    const juce::ScopedLock lock (processorLock);
    voice = voiceName;
}

void AudioPluginAudioProcessor::setProcessingLimits (const juce::var& limitsDocument)
{
    // The caller's document is cloned, so its later edits do not reach the stored one. Anything
    // but an object is stored as void, and getMaxRecordingSeconds then keeps its last number.
    const auto copy = limitsDocument.isObject() ? cloneJsonValue (limitsDocument) : juce::var();
    const juce::ScopedLock lock (processorLock);
    processingLimits = copy;
}

juce::var AudioPluginAudioProcessor::getProcessingLimits() const
{
    const juce::ScopedLock lock (processorLock);
    return cloneJsonValue (processingLimits);
}

// The limit found when a take was last prepared, which can differ from what getMaxRecordingSeconds
// would compute now.
int AudioPluginAudioProcessor::getTakeLimitSeconds() const
{
    const juce::ScopedLock lock (processorLock);
    return takeLimitSeconds;
}

bool AudioPluginAudioProcessor::getRecordOverExistingClips() const
{
    const juce::ScopedLock lock (processorLock);
    return recordOverExistingClips;
}

// prepareTakeCapture copies this into the timeline, so a change after that call waits for the next
// preparation.
void AudioPluginAudioProcessor::setRecordOverExistingClips (bool overdub)
{
    const juce::ScopedLock lock (processorLock);
    recordOverExistingClips = overdub;
}

void AudioPluginAudioProcessor::setSourceTunedTake (std::shared_ptr<const juce::AudioBuffer<float>> tuned)
{
    const juce::ScopedLock lock (processorLock);
    sourceTunedTake = std::move (tuned);
}
} // namespace qorm
