#pragma once

#include "core/BinaryXml.h"
#include "platform/AppFolders.h"
#include "tests/processor/CloudStartFixture.h"
#include "tests/support/AudioFixtures.h"

#include <chrono>
#include <thread>

namespace qorm::test
{
inline const juce::String clipId ("5d0c3b4a2f6e4a8b9c1d7e6f5a4b3c2d");
// The text holds UTF-8 bytes outside ASCII, so it goes through CharPointer_UTF8; the plain const
// char* constructor of juce::String expects ASCII.
inline const juce::String recoveringNotice (juce::CharPointer_UTF8 ("Recovering saved processed audio\xe2\x80\xa6"));

inline juce::var recoveryOn() { return juce::JSON::parse (R"({"enabled":true,"available_bytes":1000000000})"); }

// Keeps the requests in the order the service lists them. The size test must come first: for a
// path shorter than the suffix the unsigned subtraction would wrap and compare() would throw.
inline std::vector<RecordedRequest> sentEndingWith (StandInJobService& service, const std::string& suffix)
{
    std::vector<RecordedRequest> out;
    for (const auto& r : service.http().requests())
        if (r.path.size() >= suffix.size() && r.path.compare (r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back (r);
    return out;
}

// A project reopened after its processed file was deleted: the take's file is there,
// the result's is not, and the saved local result record names the finished job that
// the stand-in service still holds.
struct ReopenedClip
{
    // Members are built in the order written here: the folder before the files named inside it,
    // and the service before the scope that takes its address.
    TempHome home;
    StandInJobService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    FakeJobEditor editor;
    juce::AudioBuffer<float> take = toneTake (0.5);
    juce::File takeFile = home.folder().getChildFile ("take.wav");
    // Only the path is set up. The constructor writes the take's file but not this one, which is
    // what leaves the result missing.
    juce::File resultFile = home.folder().getChildFile ("result.wav");
    juce::String jobId;
    std::unique_ptr<AudioPluginAudioProcessor> processor;

    // The job has to be added before reopen() runs, because both the record and the workspace in
    // the state block carry the job id that addJob() returns.
    explicit ReopenedClip (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
    {
        service.setAccessToken (standInToken);
        EXPECT_TRUE (writeWavFile (takeFile, take, 44100.0, 32));
        StandInJobSeed seed;
        seed.clientContextJson = context().toStdString();
        // The seed's audio is a copy of the take itself, so a test can compare recovered samples
        // with the take.
        seed.audio.makeCopyOf (take);
        jobId = service.addJob (seed);

        processor = makeProcessor (wrapper);
        processor->prepareToPlay (44100.0, 512);
        processor->setJobEditorView (&editor);
        reopen (record());
    }

    // The processor goes first, while the editor whose address it was given, the service and the
    // temporary home still exist.
    ~ReopenedClip() { processor.reset(); }

    AudioPluginAudioProcessor& p() { return *processor; }

    static juce::String context (const juce::String& clip = clipId)
    {
        return R"({"clip_id":")" + clip + R"(","source_revision":"src-1","settings_revision":"set-1"})";
    }

    // Each call makes a new object, owned by the returned var, so a test can change or drop a
    // property before reopen() without touching another record. The account matches the user that
    // allowWithoutStarting() signs in.
    juce::var record()
    {
        auto* r = new juce::DynamicObject();
        r->setProperty ("jobId", juce::String (jobId));
        r->setProperty ("clipId", clipId);
        r->setProperty ("account", "ada");
        r->setProperty ("sourcePath", takeFile.getFullPathName());
        r->setProperty ("resultPath", resultFile.getFullPathName());
        r->setProperty ("sourceRevision", "src-1");
        r->setProperty ("settingsRevision", "set-1");
        return juce::var (r);
    }

    // The context is pasted in without quotes, so it becomes a nested object here, whereas the
    // seed takes the same JSON as text.
    juce::var jobDocument (const juce::String& id) const
    {
        return juce::JSON::parse (R"({"id":")" + id + R"(","state":"succeeded","revision":3,"client_context":)" + context()
                     + R"(,"settings":{"voice":"Alto","transpose":0,"timing":0}})");
    }

    // The state block a host hands back, with this record (void: none) and optionally a
    // saved job that waits to be resumed.
    void reopen (const juce::var& recovery, bool withSavedJob = false)
    {
        // Starts from the processor's own saved state and replaces only the properties below, so
        // the rest of the block is what the processor wrote itself.
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        auto tree = juce::ValueTree::fromXml (*readBinaryXml (block));
        tree.setProperty ("userRecordingFilePath", takeFile.getFullPathName(), nullptr);
        tree.setProperty ("processedRecordingFilePath", resultFile.getFullPathName(), nullptr);
        tree.setProperty ("workspace", R"({"clipId":")" + clipId + R"(","jobs":[)" + juce::JSON::toString (jobDocument (jobId)) + "]}", nullptr);
        // A void record is stored as the JSON text null, so the property is present even when
        // there is nothing to recover.
        tree.setProperty ("processedFileRecovery", juce::JSON::toString (recovery), nullptr);
        if (withSavedJob)
        {
            tree.setProperty ("cloudJobId", "0c8f7a1e-1111-4222-8333-944455556666", nullptr);
            tree.setProperty ("cloudJobSettings", R"({"voice":"Alto"})", nullptr);
            tree.setProperty ("cloudJobClipId", clipId, nullptr);
        }
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), out);
        processor->setStateInformation (out.getData(), (int) out.getSize());
        // The tests tick the follow-up timer themselves.
        if (auto* timer = processor->getFollowUpTimer())
            timer->stopTimer();
    }

    void signIn (const juce::String& token, const juce::String& user)
    {
        processor->setAccessToken (token);
        processor->setAccountSession (token, user);
    }

    // Everything a recovery waits for, without starting it: the status arrives first,
    // while nobody is signed in.
    void allowWithoutStarting()
    {
        processor->setAudioRecoveryStatus (recoveryOn(), standInToken);
        signIn (standInToken, "ada");
        processor->setServiceReachable (true);
    }

    // Calls the recovery step directly, since reopen() has stopped the timer.
    void tick() { processor->runProcessedFileRecovery(); }

    // With a 2 ms interval and 30 ms of pumping the callback can run more than once. A missing
    // timer ends this helper only; the calling test goes on with a failure recorded.
    void fireFollowUpTimer()
    {
        ASSERT_NE (processor->getFollowUpTimer(), nullptr);
        processor->getFollowUpTimer()->startTimer (2);
        pumpMessagesFor (30);
    }

    // The recovery thread has ended; its answer waits in the message queue, undelivered.
    bool answerPosted()
    {
        auto* thread = processor->getRecoveryThread();
        if (thread == nullptr)
            return false;
        // Waits up to 2000 times 5 ms, about ten seconds. It sleeps and does not pump messages,
        // which keeps the answer in the queue; false means the thread still runs.
        for (int i = 0; i < 2000 && thread->isThreadRunning(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return ! thread->isThreadRunning();
    }

    // The condition first blocks until the thread has ended, then lets pumping go on until the
    // delivered answer clears the progress flag. Without a recovery thread it stays false until
    // the time limit.
    bool answerTaken() { return pumpMessagesUntil ([this] { return answerPosted() && ! processor->isRecoveryInProgress(); }, 20000); }

    size_t requestsEndingWith (const std::string& suffix) { return sentEndingWith (service, suffix).size(); }

    juce::Array<juce::File> recoveredFiles() const
    {
        return platform::qormDocumentsFolder().getChildFile ("Processed").findChildFiles (juce::File::findFiles, false, "Recovered-*.wav");
    }

    float recoveredSample (int channel, int index) const { return processor->getProcessedBuffer().getSample (channel, index); }
};
} // namespace qorm::test
