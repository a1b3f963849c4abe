#pragma once

#include "cloud/UploadThread.h"
#include "core/ServiceAddresses.h"
#include "core/Wav16.h"
#include "tests/cloud/FakeJobWorkerHost.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInJobService.h"

#include <gtest/gtest.h>

namespace qorm::test
{
// The channels use different frequencies, so a result with swapped channels does not match. One
// second at 44100 gives 44100 samples per channel.
inline juce::AudioBuffer<float> stereoTone (double seconds, double rate = 44100.0)
{
    juce::AudioBuffer<float> b (2, (int) std::lround (seconds * rate));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, 0.4f * std::sin ((float) i * (c == 0 ? 0.031f : 0.047f)));
    return b;
}

// A plain voice conversion, with the token in the settings as the processor passes it.
inline juce::String voiceSettings (const juce::String& token, const juce::String& extra = {})
{
    return "{\"voice\":\"Alto\",\"db\":\"-50\"" + extra + ",\"access_token\":\"" + token + "\"}";
}

// One processor with its job worker against the stand-in service.
struct JobWorkerFixture
{
    StandInJobService service;
    // Declared after the service because it reads its base URL.
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    FakeJobWorkerHost host;
    juce::AudioBuffer<float> clip = stereoTone (1.0);
    // Declared last and so destroyed first, while the host and service it uses still exist.
    std::unique_ptr<UploadThread> worker;

    JobWorkerFixture() { host.clip.makeCopyOf (clip); }

    juce::MemoryBlock clipWav() const { return encodeWav16 (clip, 44100.0); }

    void start (const juce::String& settings, const juce::String& clipFileName = "take.wav")
    {
        // Raised before the thread starts, so a quick worker cannot clear it too early. The new
        // worker is constructed before the assignment destroys the previous one.
        host.flags.running = true;
        worker = std::make_unique<UploadThread> (host, clipFileName, clipWav(), settings);
        worker->startThread();
    }

    void resume (const JobHandle& handle, const juce::String& settings = "{\"voice\":\"Alto\"}")
    {
        host.flags.running = true;
        worker = std::make_unique<UploadThread> (host, handle, juce::JSON::parse (settings), host.currentAccessToken());
        worker->startThread();
    }

    // Until the job has ended as the message thread sees it.
    bool waitForEnd (int timeoutMs = 30000)
    {
        return pumpMessagesUntil ([this]
        {
            // A stopped thread is not enough: flags and caption must have returned to idle too.
            return worker != nullptr && ! worker->isThreadRunning() && ! host.flags.running.load()
                   && host.flags.stage.load() == 0 && host.editor.actionCaption == "Process";
        }, timeoutMs);
    }

    bool waitForRequest (JobRequestKind kind, int count = 1, int timeoutMs = 20000)
    {
        // Attempts add up over the service's life, so a second run must ask for a higher count.
        return pumpMessagesUntil ([&] { return service.attempts (kind) >= count; }, timeoutMs);
    }

    // Largest difference between the handed-over audio and the inverted clip.
    float distanceFromInvertedClip() const
    {
        // A huge distance fails a tolerance check and keeps the loop below within both buffers.
        if (host.processed.getNumSamples() != clip.getNumSamples() || host.processed.getNumChannels() != clip.getNumChannels())
            return 1.0e9f;
        // A sample of 0.4 should come back as -0.4, so the sum of the two is the error.
        float worst = 0;
        for (int c = 0; c < clip.getNumChannels(); ++c)
            for (int i = 0; i < clip.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (host.processed.getSample (c, i) + clip.getSample (c, i)));
        return worst;
    }
};
} // namespace qorm::test
