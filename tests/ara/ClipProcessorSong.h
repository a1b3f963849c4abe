#pragma once

#include "tests/ara/FollowingSong.h"
#include "tests/cloud/FakeJobWorkerHost.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInJobService.h"

namespace qorm::test
{
inline constexpr const char* clipJobToken = "clip-job-token";

// A following song whose owner is signed in against the stand-in job service, bound to
// the verse with its editor double watching the job updates.
struct ClipProcessorSong : FollowingSong
{
    StandInJobService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    FakeJobEditor editor;

    explicit ClipProcessorSong (JobPlan plan = JobPlan::succeeding (0))
    {
        service.setAccessToken (clipJobToken);
        service.setJobPlan (plan);
        signIn (owner, clipJobToken, "ada");
        owner.setVoice ("Alto");
        owner.setJobEditorView (&editor);
    }

    // The clip processors' job threads end before the stand-in they talk to.
    ~ClipProcessorSong()
    {
        if (closed)
            return;
        owner.setJobEditorView (nullptr);
        controller.clipProcessors.clear();
    }

    // The DAW closes the project: instances, song and controller go.
    void close()
    {
        owner.setJobEditorView (nullptr);
        closed = true;
        doc.close();
    }

    bool closed = false;

    static void signIn (AudioPluginAudioProcessor& p, const juce::String& token, const juce::String& user)
    {
        p.setAccessToken (token);
        p.setAccountSession (token, user);
    }

    // The owner follows the verse, as when the user opened QORM on it.
    void bindVerse()
    {
        doc.select ({ &verse }, {});
        sync.becomeActive();
        settle();
    }

    juce::String settings() const
    {
        return juce::String ("{\"voice\":\"Alto\",\"db\":\"-50\",\"access_token\":\"") + clipJobToken + "\"}";
    }

    AudioPluginAudioProcessor* clipProcessor (const juce::String& regionName) const
    {
        const auto found = controller.clipProcessors.find (region (regionName));
        return found != controller.clipProcessors.end() ? found->second.get() : nullptr;
    }

    // The stand-in's only job moved on to its end.
    void finishJob()
    {
        ASSERT_TRUE (pumpMessagesUntil ([this] { return service.jobCount() == 1; }));
        const auto id = service.jobs().front().id;
        for (int i = 0; i < 4; ++i)
            service.advance (id);
    }

    // The verse's job run in its own clip processor to delivery, and that processor
    // released once idle.
    ::testing::AssertionResult deliverVerseJob()
    {
        bindVerse();
        owner.startCloudProcessing (settings(), "take.wav");
        auto* clip = clipProcessor ("Verse");
        if (clip == nullptr)
            return ::testing::AssertionFailure() << "no clip processor for the verse";
        finishJob();
        if (! pumpMessagesUntil ([clip] { return jobEnded (*clip); }, 20000))
            return ::testing::AssertionFailure() << "the job did not end";
        if (! tickUntil ([this] { return controller.clipProcessors.empty(); }))
            return ::testing::AssertionFailure() << "the idle clip processor was not released";
        return ::testing::AssertionSuccess();
    }

    static bool jobEnded (const AudioPluginAudioProcessor& clip)
    {
        const auto* thread = clip.getJobThread();
        const auto& flags = clip.getCloudJobFlags();
        return thread != nullptr && ! thread->isThreadRunning() && ! flags.running.load() && flags.stage.load() == 0;
    }

    // Owner ticks with the message loop running between them, until done or ten seconds.
    bool tickUntil (const std::function<bool()>& done)
    {
        for (int i = 0; i < 200; ++i)
        {
            if (done())
                return true;
            pumpMessagesFor (50);
            tick();
        }
        return done();
    }

    // What the verse's track plays at a timeline time.
    float renderedAt (double seconds)
    {
        pumpMessagesFor (20);
        const auto at = (int64_t) std::llround (seconds * 48000.0);
        return insert.render ({ at }, 512, 512).getSample (0, 256);
    }

    int editorCount (const juce::String& entry) const { return (int) std::count (editor.log.begin(), editor.log.end(), entry); }
};
} // namespace qorm::test
