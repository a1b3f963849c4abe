#pragma once

#include "tests/cloud/FakeJobWorkerHost.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInJobService.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace qorm::test
{
inline constexpr const char* standInToken = "stand-in-token";

inline juce::AudioBuffer<float> toneTake (double seconds, double rate = 44100.0)
{
    juce::AudioBuffer<float> take (2, (int) std::lround (seconds * rate));
    for (int c = 0; c < take.getNumChannels(); ++c)
        for (int i = 0; i < take.getNumSamples(); ++i)
            take.setSample (c, i, 0.4f * std::sin ((float) i * 0.031f));
    return take;
}

// A plain voice conversion as the editor hands it over, token included.
inline juce::String processSettings (const juce::String& extra = {})
{
    return juce::String ("{\"voice\":\"Alto\",\"db\":\"-50\",\"access_token\":\"") + standInToken + "\"" + extra + "}";
}

// Connectivity answers the test gives by hand: every check waits here until answered.
struct HeldProbe
{
    std::vector<std::function<void (bool)>> waiting;

    void install (AudioPluginAudioProcessor& p)
    {
        p.setReachabilityProbe ([this] (std::function<void (bool)> done) { waiting.push_back (std::move (done)); });
    }

    void answer (size_t index, bool reachable) { waiting.at (index) (reachable); }
};

// A program-made processor (no wrapper type) with a take, signed in, against the
// stand-in service, its job updates recorded by an editor double.
struct CloudStartFixture
{
    TempHome home;
    StandInJobService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    FakeJobEditor editor;
    std::unique_ptr<AudioPluginAudioProcessor> processor;

    explicit CloudStartFixture (bool secondary = false, double takeSeconds = 1.0, double rate = 44100.0)
    {
        service.setAccessToken (standInToken);
        service.setJobPlan (JobPlan::succeeding (30));
        processor = makeProcessor (juce::AudioProcessor::wrapperType_Undefined, secondary);
        processor->prepareToPlay (rate, 512);
        if (takeSeconds > 0.0)
            processor->setCapturedAudio (toneTake (takeSeconds, rate));
        signIn (standInToken, "ada");
        processor->setVoice ("Alto");
        processor->setJobEditorView (&editor);
    }

    ~CloudStartFixture() { processor.reset(); }

    AudioPluginAudioProcessor& p() { return *processor; }
    const CloudJobFlags& flags() { return processor->getCloudJobFlags(); }

    void signIn (const juce::String& token, const juce::String& user)
    {
        processor->setAccessToken (token);
        processor->setAccountSession (token, user);
    }

    // Until the start has gone one way or the other: a job thread or an idle processor.
    bool waitUntilSettled (int timeoutMs = 10000)
    {
        return pumpMessagesUntil ([this] { return processor->getJobThread() != nullptr || ! flags().running.load(); }, timeoutMs);
    }

    // Until the job thread has run and the message thread has taken its end.
    bool waitForJobEnd (int timeoutMs = 60000)
    {
        return pumpMessagesUntil ([this]
        {
            auto* thread = processor->getJobThread();
            return thread != nullptr && ! thread->isThreadRunning() && ! flags().running.load() && flags().stage.load() == 0
                   && editor.actionCaption == "Process";
        }, timeoutMs);
    }

    // A preparation thread, once there, has finished and whatever it posted is delivered.
    void drainPreparation()
    {
        pumpMessagesUntil ([this]
        {
            auto* thread = processor->getPreparationThread();
            return thread == nullptr || ! thread->isThreadRunning();
        });
        pumpMessagesFor (50);
    }
};
} // namespace qorm::test
