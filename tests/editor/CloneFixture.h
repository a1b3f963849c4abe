#pragma once

#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"
#include "core/Wav16.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInCatalogService.h"
#include "tests/support/StandInJobService.h"

#include <gtest/gtest.h>

#include <cmath>

// A signed-in editor against the catalogue and job stand-ins, with the Clone
// reference helpers the editor's reference and process tests share.
namespace qorm::cloneTest
{
inline constexpr int rate = 44100;

// A sung-like tone of the given length and peak level.
inline juce::MemoryBlock toneWav (double seconds, float peak)
{
    juce::AudioBuffer<float> audio (1, juce::roundToInt (seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, peak * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) i / (float) rate));
    return encodeWav16 (audio, rate);
}

inline constexpr const char* signedInToken = "token-1";

struct CloneFixture
{
    CloneFixture()
    {
        jobs.setAccessToken (signedInToken);
        host.signIn (signedInToken);
        host.open();
        // What signing in starts by itself settles first, so that each test sees its own requests.
        test::pumpMessagesUntil ([this] { return ! access().accessLoading && ! processing().loading && ! personal().loading; }, 5000);
        test::pumpMessagesFor (100);
        jobs.http().clearRequests();
        // The stand-in answers no service check.
        host.processor->setServiceReachable (true);
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }
    CloneAccessState& access() { return processor().getCloneAccess(); }
    ProcessingAccessState& processing() { return processor().getProcessingAccess(); }
    PersonalModelsCache personal() { return processor().getPersonalModels(); }
    CloneReferenceUploadState upload() { return processor().getCloneReferenceUpload(); }

    // The page's transfer of a recording: begin, parts, end; then the upload runs.
    void sendReference (const juce::MemoryBlock& wav, const juce::String& name = "Take.wav")
    {
        const auto requestId = juce::Uuid().toDashedString();
        editor().receiveCloneReference (makeJsonObject ({
            { "action", "cloneReferenceBegin" }, { "requestId", requestId },
            { "uploadGeneration", (juce::int64) upload().generation },
            { "consent", makeJsonObject ({ { "accepted", true }, { "version", currentCloneConsentVersion } }) },
            { "name", name }, { "size", (juce::int64) wav.getSize() } }));
        constexpr size_t part = 196608;
        for (size_t offset = 0; offset < wav.getSize(); offset += part)
            editor().receiveCloneReference (makeJsonObject ({
                { "action", "cloneReferenceChunk" }, { "requestId", requestId }, { "offset", (juce::int64) offset },
                { "data", juce::Base64::toBase64 (wav.begin() + offset, juce::jmin (part, wav.getSize() - offset)) } }));
        editor().receiveCloneReference (makeJsonObject ({ { "action", "cloneReferenceEnd" }, { "requestId", requestId } }));
    }

    bool settleReference() { return test::pumpMessagesUntil ([this] { return ! access().busy; }, 15000); }

    // A reference uploaded for the current clip, selected on it, whose upload then
    // lapsed, so that processing must send it again.
    juce::var lapsedReference()
    {
        sendReference (toneWav (10.0, 0.5f));
        EXPECT_TRUE (settleReference());
        const auto entry = upload().reference;
        EXPECT_TRUE (isJsonObject (entry)) << access().message;
        processor().getClipState().setClone (entry);
        auto lapsed = upload();
        lapsed.reference = juce::var();
        lapsed.uploaded = false;
        processor().setCloneReferenceUpload (lapsed);
        return entry;
    }

    juce::var savedRecord() { return processor().getCloneReferences().find (processor().getClipState().clone()); }

    std::vector<test::RecordedRequest> sentTo (const std::string& path)
    {
        std::vector<test::RecordedRequest> sent;
        for (const auto& r : jobs.http().requests())
            if (r.path == path)
                sent.push_back (r);
        return sent;
    }

    test::StandInJobService jobs;
    test::StandInCatalogService catalog { jobs.http(), signedInToken };
    test::ServiceAddressScope addresses { { jobs.baseUrl(), "https://qorm.test" } };
    test::EditorHost host;
};
} // namespace qorm::cloneTest
