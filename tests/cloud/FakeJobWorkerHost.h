/*
 * Stands in for the processor and its editor, so that job workers can run in a test without a
 * plug-in. A worker reads its inputs from public fields the test has set, such as the clip, the
 * rate and the flags, and its results land in other fields that the test reads afterwards. The
 * token and the reachability reports have a mutex of their own, as both threads use them. Audio
 * results rely on audioLock() or on reading after a pump. Destroying the host first detaches its
 * workers.
 */
#pragma once

#include "cloud/JobWorkerHost.h"
#include "core/AudioWriters.h"
#include "cloud/ProcessedResultRecovery.h"
#include "core/WorkspaceClipState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <mutex>
#include <vector>

namespace qorm::test
{
// The editor as the job updates drive it: every call is logged in order.
class FakeJobEditor : public JobEditorView
{
public:
    // Holds one short text for each logged call, such as "action on", so a test can check the
    // order of calls as well as their presence.
    std::vector<juce::String> log;
    juce::String actionCaption, notice;
    bool actionEnabled = true, processingFlag = false, controlsEnabled = true;

    void setActionCaption (const juce::String& c) override { actionCaption = c; log.push_back ("caption " + c); }
    void setActionEnabled (bool e) override { actionEnabled = e; log.push_back (e ? "action on" : "action off"); }
    void setVoiceLibraryCaption (const juce::String& c) override { log.push_back ("library " + c); }
    void setVoiceLibraryEnabled (bool e) override { log.push_back (e ? "library on" : "library off"); }
    void setProcessingControlsEnabled (bool e) override { controlsEnabled = e; log.push_back (e ? "controls on" : "controls off"); }
    void enableAfterJobControl() override { log.push_back ("after-job control on"); }
    // Kept in its field and not logged, like the recovery notice below, so saw() cannot find it.
    void setProcessingFlag (bool p) override { processingFlag = p; }
    void refreshVisualizer (bool force) override { log.push_back (force ? "visualizer forced" : "visualizer"); }
    juce::String recoveryNotice() const override { return notice; }
    void setRecoveryNotice (const juce::String& n) override { notice = n; }
    void doUpdateAccountInfo (bool, bool) override { log.push_back ("account info"); }
    void requestAudioRecovery (bool, const juce::var&) override { log.push_back ("audio recovery"); }
    void refreshCloneAccess() override { log.push_back ("clone access"); }

    // Needs the whole entry, with the caption included: "caption" alone does not match "caption
    // Cancel".
    bool saw (const juce::String& entry) const { return std::find (log.begin(), log.end(), entry) != log.end(); }
};

// A processor as far as a job worker sees one: real clip state and locks, an
// unprocessed clip, and counters of what the worker handed over.
class FakeJobWorkerHost : public JobWorkerHost
{
public:
    CloudJobFlags flags;
    // Real locks, handed out by jobLock() and audioLock(), so a worker locks here as it would on a
    // processor.
    juce::CriticalSection jobCs, audioCs;
    SavedCloudJob saved;
    WorkspaceClipState state;
    juce::String token = "stand-in-token";

    juce::AudioBuffer<float> clip;            // the unprocessed play range
    double rate = 44100.0;
    int outputs = 2;
    bool ara = false, primaryStandalone = true, standaloneClip = false, secondary = false, standaloneWrapper = true;
    juce::File processedFolder;
    juce::String previewId;

    // Written by the worker: read them on the message thread after a pump, or under audioCs.
    juce::AudioBuffer<float> processed;
    // Goes up with each store, so a test can tell a second store of the same audio from a single
    // one.
    int processedStores = 0;
    // Negative until a worker sets it, which keeps "not set" apart from a start at 0.
    double resultSourceStart = -1.0;
    juce::String processedPath;
    std::vector<juce::String> matchedJobs;

    // Message-thread effects.
    FakeJobEditor editor;
    // When false, jobEditor() returns null, as with a closed editor window.
    bool editorOpen = true;
    juce::String notice;
    juce::var appliedSourceRange;
    std::vector<juce::String> attachedJobs, confirmedJobs;
    // A counter, not a flag, so that a recovery which reports twice is noticed.
    int recoveredOutcomes = 0;
    juce::String recoveryMessage;
    // Holds a share of the result. Resetting it lets the result go, and its file with it when
    // nobody else holds a share.
    std::shared_ptr<RecoveredProcessedFile> recovered;

    FakeJobWorkerHost()
    {
        // createTempFile only chooses a free name, so the folder itself has to be made here.
        processedFolder = juce::File::createTempFile ("processed");
        processedFolder.createDirectory();
    }

    ~FakeJobWorkerHost() override
    {
        // Has to happen here and not in the base class: by the time the base destructor runs, the
        // fields and locks that a worker may still use are gone.
        detachJobWorkers();
        processedFolder.deleteRecursively();
    }

    // The processor disappears as far as its workers can tell.
    void vanish() { detachJobWorkers(); }

    std::vector<bool> reachability() const
    {
        // Returns a copy made under the lock, so the caller can go through it while a worker adds
        // more reports.
        const std::lock_guard<std::mutex> l (reportMutex);
        return reports;
    }

    CloudJobFlags& cloudJobFlags() override { return flags; }
    juce::CriticalSection& jobLock() override { return jobCs; }
    SavedCloudJob& savedCloudJob() override { return saved; }
    WorkspaceClipState& clipState() override { return state; }
    juce::String currentAccessToken() const override
    {
        const std::lock_guard<std::mutex> l (reportMutex);
        return token;
    }
    // Lets a test change the token while a worker is running. Writing the field directly would
    // skip the lock.
    void setAccessToken (const juce::String& t)
    {
        const std::lock_guard<std::mutex> l (reportMutex);
        token = t;
    }
    void setServiceReachable (bool r) override
    {
        const std::lock_guard<std::mutex> l (reportMutex);
        reports.push_back (r);
    }

    juce::var buildClipDescriptor() override
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", "Take 1");
        // In seconds. The rate is a double, so nothing is cut off: 22050 samples at 44100 give
        // 0.5.
        o->setProperty ("duration", clip.getNumSamples() / rate);
        return juce::var (o);
    }
    bool runsInStandaloneWrapper() const override { return standaloneWrapper; }
    juce::String vocalPreviewIdForJob (const juce::var&) override { return previewId; }

    // Returns a copy, so the worker can change what it gets without touching the test's clip.
    juce::AudioBuffer<float> unprocessedPlayRange() override { return clip; }
    double processorSampleRate() const override { return rate; }
    int totalOutputChannelCount() const override { return outputs; }
    bool isAraContext() const override { return ara; }
    bool isPrimaryStandaloneProcessor() const override { return primaryStandalone; }
    bool isStandaloneClip() const override { return standaloneClip; }
    bool isSecondaryInstance() const override { return secondary; }

    void suspendAudioProcessing (bool) override {}
    juce::CriticalSection& audioLock() override { return audioCs; }
    // Takes no lock itself. A reader is covered by audioCs only if the worker holds it around this
    // call.
    void storeProcessedAudio (const juce::AudioBuffer<float>& audio) override
    {
        processed.makeCopyOf (audio);
        ++processedStores;
    }
    // A fixed value that is not zero, so a test can recognise it when it comes back through
    // setStandaloneResultSourceStart().
    double standaloneClipSourceStart() const override { return 1.5; }
    void setStandaloneResultSourceStart (double s) override { resultSourceStart = s; }

    juce::String writeProcessedRecordingFile() override
    {
        // Picks a name that is not yet in use, so a second call in the same test does not
        // overwrite the first file.
        const auto file = processedFolder.getNonexistentChildFile ("processed", ".wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
        auto writer = qorm::makeAudioWriter (wav, stream, rate, processed.getNumChannels(), 32);
        // An empty path tells the caller that no file was written, either because no writer could
        // be made or because writing failed.
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (processed, 0, processed.getNumSamples()))
            return {};
        return file.getFullPathName();
    }
    juce::String processedFilePath() const override { return processedPath; }
    void setProcessedFilePath (const juce::String& p) override { processedPath = p; }
    void matchRecoveredJob (const juce::String& id) override { matchedJobs.push_back (id); }
    juce::var clipDescriptor() override { return {}; }
    juce::File clipSourceFile() const override { return {}; }

    // Checked on each call, so a test can close the editor halfway through a job by clearing
    // editorOpen.
    JobEditorView* jobEditor() override { return editorOpen ? &editor : nullptr; }
    void setProcessingNotice (const juce::String& n) override { notice = n; }
    // Settings without a "sourceRange" give a void var, which replaces whatever was stored before.
    void applyResultSourceRange (const juce::var& settings) override { appliedSourceRange = settings["sourceRange"]; }
    void attachResultToClip (const juce::String& id) override { attachedJobs.push_back (id); }
    void confirmResultDelivery (const juce::String& id) override { confirmedJobs.push_back (id); }
    void keepJobForNextSignIn (const juce::String&) override {}
    void acceptRecoveredProcessedFile (const ProcessedResultRecoveryRequest&, const std::shared_ptr<RecoveredProcessedFile>& result,
                                       const juce::String& message) override
    {
        // Counts first and then keeps the latest message and result, also for a failed recovery,
        // whose result has no audio.
        ++recoveredOutcomes;
        recoveryMessage = message;
        recovered = result;
    }

private:
    // Mutable because const getters such as currentAccessToken() have to lock it too.
    mutable std::mutex reportMutex;
    std::vector<bool> reports;
};
} // namespace qorm::test
