/*
 * Exercises the three kinds of preview a processor can play, library demos, clone references and
 * vocal previews, together with the audition of finished results and the policy that permits vocal
 * previews. PreviewFixture signs a processor in against a local service, and its fake clock
 * decides when policies and previews expire. A usual test fetches the policy, hands over preview
 * audio, runs a block so that a host position is known, and only then starts playback. Network
 * answers are applied on the message thread, so tests pump messages until the effect shows.
 */
#include "core/DeviceIdentifiers.h"
#include "core/JsonValues.h"
#include "tests/processor/CloudStartFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace qorm::test
{
namespace
{
using Wrapper = juce::AudioProcessor;

constexpr double startOfTest = 1.9e12;   // 2030, in ms since 1970
// The clock is passed as a plain function pointer, which can carry no state, so the time lives
// here and is shared by all fixtures. It is atomic so that other threads may read it while a test
// moves it.
std::atomic<double> fakeNow { startOfTest };
double fakeClock() noexcept { return fakeNow.load(); }

juce::var parse (const juce::String& text) { return juce::JSON::parse (text); }

// One channel per entry; channel c holds (i + 1) * step[c], so every sample says where it came from.
juce::AudioBuffer<float> rampAudio (int length, std::initializer_list<float> steps)
{
    // The steps are small enough to keep the ramps below full scale: 4000 samples at 2.0e-4 end at
    // 0.8, and 48000 samples at 1.0e-5 end at 0.48.
    juce::AudioBuffer<float> audio ((int) steps.size(), length);
    int c = 0;
    for (auto step : steps)
    {
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, (float) (i + 1) * step);
        ++c;
    }
    return audio;
}

// Rounding keeps lengths exact at the limits under test: 6.99 s at 44100 Hz is 308259 samples, and
// truncation could lose one if the product fell just below the whole number.
juce::AudioBuffer<float> monoSeconds (double seconds, double rate) { return constantBuffer (1, (int) std::lround (seconds * rate), 0.1f); }

// A processor signed in against the stand-in service, its clock in the test's hands
// and its policy timer left to the test.
struct PreviewFixture
{
    // The order of the members matters. The service must exist before addresses asks for its base
    // URL, and the processor is created later, in the constructor body, when both are in place.
    TempHome home;
    StandInJobService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    FakePlayHead head;
    juce::MidiBuffer midi;
    double rate;

    explicit PreviewFixture (Wrapper::WrapperType wrapper = Wrapper::wrapperType_VST3, double sampleRate = 44100.0, int block = 512)
        : rate (sampleRate)
    {
        // An earlier test may have left the shared clock far ahead, so it is put back before the
        // processor can read it.
        fakeNow.store (startOfTest);
        service.setAccessToken (standInToken);
        processor = makeProcessor (wrapper);
        processor->setClock (&fakeClock);
        // Not every processor need have this timer, hence the null check. Once it is stopped, a
        // refresh happens only when a test asks for one, and request counts stay predictable.
        if (auto* timer = processor->getVocalPreviewPolicyTimer())
            timer->stopTimer();
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, block);
        signIn (standInToken);
        processor->setServiceReachable (true);
        processor->setLibraryPreviewThroughDaw (true);
    }

    // The processor holds a pointer to head, which is declared after it and would otherwise be
    // destroyed first. Resetting it here lets it go while everything it uses is still alive.
    ~PreviewFixture() { processor.reset(); }

    AudioPluginAudioProcessor& p() { return *processor; }

    void signIn (const juce::String& token)
    {
        // Both tokens are set together because a policy answer is dropped when they disagree. An
        // empty token signs out and clears the account name too.
        processor->setAccessToken (token);
        processor->setAccountSession (token, token.isEmpty() ? juce::String() : juce::String ("ada"));
    }

    // One refresh, applied.
    bool fetchPolicy()
    {
        // Taken before the refresh, so that the wait below looks for a new request and is not
        // satisfied by one from an earlier fetch.
        const auto before = service.attempts (JobRequestKind::vocalPreviewPolicy);
        processor->refreshVocalPreviewPolicy();
        if (service.attempts (JobRequestKind::vocalPreviewPolicy) == before && ! waitForPolicyRequest (before))
            return false;
        // An applied answer is recognised by its exact expiry, 45 s after the fake time. On a
        // second fetch the clock must have moved since the first, or the old expiry already
        // matches and nothing is waited for.
        return pumpMessagesUntil ([this] { return processor->getVocalPreviewPolicyValidUntil() == fakeNow.load() + 45000.0; });
    }

    bool waitForPolicyRequest (int before)
    {
        return pumpMessagesUntil ([&] { return service.attempts (JobRequestKind::vocalPreviewPolicy) > before; });
    }

    void givePreview (double previewRate, bool withDry = true, double expiresInMs = 600000.0)
    {
        // The buffers can be told apart by any sample: the wet channels have opposite signs, and
        // the dry channel rises twice as fast. 4000 samples last about 0.09 s at 44100 Hz.
        const auto wet = rampAudio (4000, { 1.0e-4f, -1.0e-4f });
        const auto dry = withDry ? rampAudio (4000, { 2.0e-4f }) : juce::AudioBuffer<float>();
        processor->setVocalPreviewAudio (wet, dry, fakeNow.load() + expiresInMs, previewRate);
        processor->setVocalPreviewIdentity ("pv-1", "Alto", "sm7b", 2);
    }

    void setDocumentStart (double seconds)
    {
        auto document = processor->getVocalPreviewDocument();
        // Just this member is changed, and the rest of the policy stays as fetched. A policy must
        // have been fetched before, since the document's object is used without a check.
        document.getDynamicObject()->setProperty ("start", seconds);
        processor->setVocalPreviewDocument (document);
    }

    juce::AudioBuffer<float> block (int64_t at, float input = 0.5f, bool playing = true, int length = 512)
    {
        // The head is moved before processing because the processor reads the host position during
        // processBlock. The buffer is processed in place, so the returned samples show either the
        // input or what replaced it.
        head.play (at, rate, playing);
        juce::AudioBuffer<float> buffer (2, length);
        fill (buffer, input);
        processor->processBlock (buffer, midi);
        return buffer;
    }

    juce::String playing() { return readAsText (processor->getPlayState()["id"]); }
    double position() { return (double) processor->getPlayState()["positionSeconds"]; }
};

//==============================================================================
struct Attempt
{
    const char* what;
    Wrapper::WrapperType wrapper;
    std::function<void (PreviewFixture&)> spoil;   // after the policy, the preview and one playing block
    std::function<bool (PreviewFixture&)> attempt;
    bool plays;
    const char* policy = nullptr;                  // the stand-in's policy; nullptr keeps its default
};

// Each attempt gets a fixture of its own that is fully ready to play, so the spoil step, the
// wrapper or the policy named in its row is the only reason a refusal can have. A refused attempt
// must also leave nothing playing.
void runAttempts (const std::vector<Attempt>& attempts)
{
    for (const auto& a : attempts)
    {
        SCOPED_TRACE (a.what);
        PreviewFixture f (a.wrapper);
        if (a.policy != nullptr)
            f.service.setVocalPreviewPolicy (a.policy);
        // A policy that forbids previews still counts as fetched here, because its expiry is set
        // like any other. The refusal has to come later, from the attempt itself.
        ASSERT_TRUE (f.fetchPolicy());
        f.givePreview (44100.0);
        // Gives the processor a host position, without which a host-synced preview is refused.
        f.block (10000);
        if (a.spoil)
            a.spoil (f);
        EXPECT_EQ (a.attempt (f), a.plays);
        if (! a.plays)
            EXPECT_FALSE ((bool) f.p().getPlayState()["playing"]);
    }
}

// An armed take is enough to block previews; no capture has to be running. The lambda returns
// nothing because ASSERT_TRUE can only be used in a void function.
const auto busy = [] (PreviewFixture& f) { ASSERT_TRUE (f.p().armCapture()); };
const auto plugin = Wrapper::wrapperType_VST3;
const auto standalone = Wrapper::wrapperType_Standalone;
} // namespace

//==============================================================================
TEST (AuditionPreviewsRefusals, LibraryDemos)
{
    const auto demo = [] (double start)
    {
        // The start time is captured by value because the inner lambda runs long after the outer
        // call has returned.
        return [start] (PreviewFixture& f) { return f.p().playLibraryPreview (rampAudio (48000, { 1.0e-5f, 1.0e-5f }), 48000.0, "d1", start, true); };
    };
    // A negative start is refused outright, unlike a negative seek, which is moved to the
    // beginning of the demo.
    runAttempts ({
        { "plays", plugin, nullptr, demo (0.5), true },
        { "switch off", plugin, [] (PreviewFixture& f) { f.p().setLibraryPreviewThroughDaw (false); }, demo (0.0), false },
        { "standalone program", standalone, nullptr, demo (0.0), false },
        { "busy", plugin, busy, demo (0.0), false },
        { "negative start", plugin, nullptr, demo (-0.01), false },
    });

    // A demo plays resampled to the output rate, from its start time.
    PreviewFixture f;
    // No policy has been fetched for this fixture, so a library demo plays without one. Its 48000
    // samples at 48000 Hz last one second and must still do so at the output rate of 44100 Hz.
    ASSERT_TRUE (f.p().playLibraryPreview (rampAudio (48000, { 1.0e-5f }), 48000.0, "d1", 0.5, true));
    EXPECT_EQ (f.playing(), "library-demo:d1");
    EXPECT_NEAR ((double) f.p().getPlayState()["durationSeconds"], 1.0, 1.0e-3);
    EXPECT_NEAR (f.position(), 0.5, 1.0e-4);
}

TEST (AuditionPreviewsRefusals, CloneReferences)
{
    const auto reference = [] (juce::AudioBuffer<float> audio, double rate)
    {
        return [audio, rate] (PreviewFixture& f) { return f.p().playCloneReference (audio, rate); };
    };
    auto withNaN = monoSeconds (10.0, 44100.0);
    // The bad value sits about 4.5 s into a 10 s reference, so looking at just the first samples
    // would miss it.
    withNaN.setSample (0, 200000, std::numeric_limits<float>::quiet_NaN());
    // Both limits belong to the allowed range: exactly 7 s and exactly 20 s play. The 48 kHz row
    // has 480000 samples, which would pass as 10.9 s at 44100 Hz, so it is the rate and not the
    // length that refuses it.
    runAttempts ({
        { "7 s", plugin, nullptr, reference (monoSeconds (7.0, 44100.0), 44100.0), true },
        { "20 s", plugin, nullptr, reference (monoSeconds (20.0, 44100.0), 44100.0), true },
        { "6.99 s", plugin, nullptr, reference (monoSeconds (6.99, 44100.0), 44100.0), false },
        { "20.01 s", plugin, nullptr, reference (monoSeconds (20.01, 44100.0), 44100.0), false },
        { "one NaN", plugin, nullptr, reference (withNaN, 44100.0), false },
        { "48 kHz", plugin, nullptr, reference (monoSeconds (10.0, 48000.0), 48000.0), false },
        { "stereo", plugin, nullptr, reference (constantBuffer (2, 441000, 0.1f), 44100.0), false },
        { "busy", plugin, busy, reference (monoSeconds (10.0, 44100.0), 44100.0), false },
    });
}

TEST (AuditionPreviewsRefusals, VocalPreviews)
{
    const auto play = [] (PreviewFixture& f) { return f.p().playVocalPreview (true); };
    // Both deadlines are exclusive: a preview that lasts 10 s is refused at exactly 10 s, and a
    // policy at exactly 45 s. In the policy rows the preview itself lasts 600 s, so its own expiry
    // cannot be the cause.
    runAttempts ({
        { "plays", plugin, nullptr, play, true },
        { "expired", plugin, [] (PreviewFixture& f) { f.givePreview (44100.0, true, 10000.0); fakeNow.store (fakeNow.load() + 10000.0); }, play, false },
        { "policy older than 45 s", plugin, [] (PreviewFixture&) { fakeNow.store (fakeNow.load() + 45000.0); }, play, false },
        { "policy 44.9 s old", plugin, [] (PreviewFixture&) { fakeNow.store (fakeNow.load() + 44900.0); }, play, true },
        { "no dry buffer", plugin, [] (PreviewFixture& f) { f.givePreview (44100.0, false); }, play, false },
        { "busy", plugin, busy, play, false },
    });

    // The preview's WAV follows the same rule; the wet half of one without a wet buffer is empty.
    PreviewFixture f;
    ASSERT_TRUE (f.fetchPolicy());
    f.givePreview (44100.0);
    const auto dry = f.p().getVocalPreviewWav (false);
    juce::WavAudioFormat wav;
    // The stream reads the memory block without copying it, so dry has to outlive the reader. The
    // reader takes over the stream, and the last argument has the stream deleted if it cannot be
    // opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (dry, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->lengthInSamples, 4000);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    // Replaces the preview by one with an empty wet half and 100 dry samples that expires one
    // second from now, so the two halves can be checked separately, and then the expiry.
    f.p().setVocalPreviewAudio ({}, rampAudio (100, { 1.0e-3f }), fakeNow.load() + 1000.0, 44100.0);
    EXPECT_EQ (f.p().getVocalPreviewWav (true).getSize(), 0u);
    EXPECT_GT (f.p().getVocalPreviewWav (false).getSize(), 0u);
    fakeNow.store (fakeNow.load() + 1000.0);
    EXPECT_EQ (f.p().getVocalPreviewWav (false).getSize(), 0u);
}

TEST (AuditionPreviewsRefusals, HostSyncedVocalPreviews)
{
    const auto follow = [] (PreviewFixture& f) { return f.p().updateVocalPreviewState (true, true); };
    // A synced preview must already have the output rate, since 48000 Hz is refused here, while a
    // library demo of another rate is resampled. The policy has to be both enabled and eligible;
    // either one alone is not enough.
    runAttempts ({
        { "follows", plugin, nullptr, follow, true },
        { "standalone program", standalone, nullptr, follow, false },
        { "preview rate differs", plugin, [] (PreviewFixture& f) { f.givePreview (48000.0); }, follow, false },
        { "not eligible", plugin, nullptr, follow, false, R"({"enabled":true,"eligible":false})" },
        { "not enabled", plugin, nullptr, follow, false, R"({"enabled":false,"eligible":true})" },
        { "no host position yet", plugin, [] (PreviewFixture& f) { f.head.present = false; f.block (0); }, follow, false },
        { "busy", plugin, busy, follow, false },
    });

    PreviewFixture f;
    ASSERT_TRUE (f.fetchPolicy());
    f.givePreview (44100.0);
    f.block (0);
    ASSERT_TRUE (f.p().updateVocalPreviewState (true, false));
    EXPECT_TRUE (f.p().isVocalPreviewFollowingHost());
    // The result is true although following ends, so it says that the request was carried out and
    // not that the preview is following.
    EXPECT_TRUE (f.p().updateVocalPreviewState (false, false));
    EXPECT_FALSE (f.p().isVocalPreviewFollowingHost());
}

//==============================================================================
TEST (AuditionPreviewsSeek, LibraryDemoSeeksAreClampedToTheDemo)
{
    // The demo has 88200 samples at 44100 Hz, which is 2 s, so a seek to 10 s lands on its end and
    // one to -1 s on its start.
    const struct { double to, expected; } seeks[] = { { -1.0, 0.0 }, { 0.75, 0.75 }, { 10.0, 2.0 } };
    for (const auto& s : seeks)
    {
        PreviewFixture f;
        ASSERT_TRUE (f.p().playLibraryPreview (rampAudio (88200, { 1.0e-6f }), 44100.0, "d1", 0.25, false));
        f.p().seekLibraryPreview ("other", 1.0);
        EXPECT_NEAR (f.position(), 0.25, 1.0e-9) << "another demo's seek leaves it";
        f.p().seekLibraryPreview ("d1", s.to);
        EXPECT_NEAR (f.position(), s.expected, 1.0e-9) << s.to;
        f.p().seekLibraryPreview ("d1", std::numeric_limits<double>::quiet_NaN());
        EXPECT_NEAR (f.position(), s.expected, 1.0e-9) << "a NaN seek is ignored";
    }
}

TEST (AuditionPreviewsSeek, StopAffectsOnlyTheNamedItem)
{
    PreviewFixture f;
    ASSERT_TRUE (f.p().playLibraryPreview (rampAudio (88200, { 1.0e-6f }), 44100.0, "d1", 0.0, true));
    // Neither call names the playing item: one is for another kind of preview, the other for
    // another demo.
    f.p().stopCloneReferencePlayback();
    f.p().stopLibraryPreview ("d2");
    EXPECT_TRUE ((bool) f.p().getPlayState()["playing"]);
    f.p().stopLibraryPreview ("d1");
    EXPECT_FALSE ((bool) f.p().getPlayState()["playing"]);
}

//==============================================================================
// The result audition of the standalone program keeps the listening point across results.
TEST (AuditionPreviewsResult, SwitchingResultsKeepsThePositionTheNewResultReaches)
{
    // The first result is heard up to 12 s. A result of 20 s has that point and continues there;
    // one of 8 s does not, so it begins at 0.
    const struct { const char* what; double secondLength; double expected; } cases[] = {
        { "longer result continues", 20.0, 12.0 },
        { "shorter result starts over", 8.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PreviewFixture f (standalone, 44100.0, 4096);
        const auto first = f.home.folder().getChildFile ("a.wav"), second = f.home.folder().getChildFile ("b.wav");
        ASSERT_TRUE (writeWavFile (first, constantBuffer (1, 44100 * 15, 0.25f), 44100.0, 16));
        ASSERT_TRUE (writeWavFile (second, constantBuffer (1, (int) (44100 * c.secondLength), -0.25f), 44100.0, 16));
        // The path goes through JSON::toString, which adds the quotes and escapes characters that
        // would break the surrounding object.
        f.p().getClipState().rememberLocalResult (parse (R"({"jobId":"job-a","resultPath":)" + juce::JSON::toString (first.getFullPathName()) + "}"));
        f.p().getClipState().rememberLocalResult (parse (R"({"jobId":"job-b","resultPath":)" + juce::JSON::toString (second.getFullPathName()) + "}"));

        ASSERT_TRUE (f.p().auditionClipResult ("job-a"));
        EXPECT_EQ (f.playing(), "job-a");
        const auto twelve = (int64_t) 44100 * 12;
        // 12 s are 529200 samples, which is 129 blocks of 4096 and a last one of 816. Shortening
        // that last block makes the position land on 12 s exactly.
        for (int64_t at = 0; at < twelve; at += 4096)
            f.block (at, 0.0f, true, (int) std::min<int64_t> (4096, twelve - at));
        ASSERT_NEAR (f.position(), 12.0, 1.0e-9);

        ASSERT_TRUE (f.p().auditionClipResult ("job-b"));
        EXPECT_EQ (f.playing(), "job-b");
        EXPECT_NEAR (f.position(), c.expected, 1.0e-9);
        // The two files hold constants of opposite sign, so a negative sample can only come from
        // the second one.
        const auto heard = f.block (0, 0.0f, true, 64);
        EXPECT_LT (heard.getSample (0, 63), 0.0f) << "the second result plays";

        // The same result again starts from its beginning.
        ASSERT_TRUE (f.p().auditionClipResult ("job-b"));
        EXPECT_NEAR (f.position(), 0.0, 1.0e-9);
    }
}

TEST (AuditionPreviewsResult, UnusableResultsLeaveTheAuditionAlone)
{
    PreviewFixture f (standalone);
    const auto good = f.home.folder().getChildFile ("a.wav"), folder = f.home.folder().getChildFile ("folder.wav");
    const auto broken = f.home.folder().getChildFile ("broken.wav");
    ASSERT_TRUE (writeWavFile (good, constantBuffer (1, 44100, 0.25f), 44100.0, 16));
    // A folder with a WAV name exists on disk but cannot be read as a file, so a check for
    // existence alone would accept it.
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (broken.replaceWithText ("not audio"));
    for (const auto& [job, file] : { std::pair { "job-a", good }, std::pair { "job-folder", folder }, std::pair { "job-broken", broken } })
        f.p().getClipState().rememberLocalResult (parse (R"({"jobId":")" + juce::String (job) + R"(","resultPath":)"
                                                         + juce::JSON::toString (file.getFullPathName()) + "}"));

    // With nothing playing, an unusable result gives false. Once job-a plays, the same request
    // gives true, because there is still an audition going on.
    EXPECT_FALSE (f.p().auditionClipResult ("job-folder"));
    ASSERT_TRUE (f.p().auditionClipResult ("job-a"));
    for (const auto* job : { "job-folder", "job-broken", "job-missing" })
    {
        EXPECT_TRUE (f.p().auditionClipResult (job)) << job << ": the playing result goes on";
        EXPECT_EQ (f.playing(), "job-a") << job;
    }

    // The same readable file is used in a plugin instance, so the wrapper type is the only thing
    // left that can refuse it.
    PreviewFixture pluginInstance;
    pluginInstance.p().getClipState().rememberLocalResult (parse (R"({"jobId":"job-a","resultPath":)" + juce::JSON::toString (good.getFullPathName()) + "}"));
    EXPECT_FALSE (pluginInstance.p().auditionClipResult ("job-a")) << "standalone program only";
}

//==============================================================================
// The preview replaces exactly its overlap with each block, from the host position it
// was started at plus the document's "start".
TEST (AuditionPreviewsHostSynced, TheOverlapWithEachBlockReplacesTheOutput)
{
    for (const bool wet : { false, true })
    {
        SCOPED_TRACE (wet ? "wet, two channels" : "dry, one channel");
        PreviewFixture f;
        ASSERT_TRUE (f.fetchPolicy());
        f.givePreview (44100.0);
        // The start must be in the document before following begins: 10000 from the block below
        // plus 0.01 * 44100 = 441 puts the first preview sample at 10441.
        f.setDocumentStart (0.01);   // 441 samples after the position of the last block
        f.block (10000);
        ASSERT_TRUE (f.p().updateVocalPreviewState (true, wet));

        const int64_t previewStart = 10441, previewLength = 4000;
        // The first block starts at 10240, so the preview enters at its sample 201. It ends at
        // 14441, which is sample 105 of the block at 14336, and the block after that must pass
        // through whole.
        for (int64_t at = 10240; at < previewStart + previewLength + 512; at += 512)
        {
            const auto out = f.block (at);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                {
                    const auto k = at + i - previewStart;
                    // The dry preview has one channel, and the same value is expected in both
                    // output channels.
                    const float step = wet ? (c == 0 ? 1.0e-4f : -1.0e-4f) : 2.0e-4f;
                    // k counts from zero while the ramp begins at one step, so preview sample k
                    // holds (k + 1) * step. Outside the preview the input of 0.5 is expected
                    // unchanged.
                    const float expected = k >= 0 && k < previewLength ? (float) (k + 1) * step : 0.5f;
                    ASSERT_FLOAT_EQ (out.getSample (c, i), expected) << "block " << at << ", channel " << c << ", sample " << i;
                }
        }

        // Stopped host, paused preview, expired policy: the input passes.
        EXPECT_FLOAT_EQ (f.block (previewStart, 0.5f, false).getSample (0, 10), 0.5f);
        // The policy was fetched at the start of this round, so 45 s later it has just expired
        // while the preview still has minutes to live.
        fakeNow.store (fakeNow.load() + 45000.0);
        EXPECT_FLOAT_EQ (f.block (previewStart).getSample (0, 10), 0.5f);
        EXPECT_FALSE (f.p().isVocalPreviewFollowingHost()) << "an expired policy ends the following";
    }
}

// Thousands of blocks on an audio thread while the message thread republishes the
// sources, cancels the preview and makes a new one: the audio thread never allocates or frees.
TEST (AuditionPreviewsHostSynced, TheAudioThreadNeverTouchesTheHeap)
{
    PreviewFixture f;
    ASSERT_TRUE (f.fetchPolicy());
    f.givePreview (44100.0);
    f.block (0);
    ASSERT_TRUE (f.p().updateVocalPreviewState (true, true));

    std::atomic<bool> done { false };
    std::atomic<size_t> heapCalls { 0 };
    std::atomic<int> heard { 0 };
    std::thread audio ([&]
    {
        // The audio thread moves a head of its own, so it never shares the fixture's head with the
        // message thread.
        FakePlayHead head;
        f.p().setPlayHead (&head);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int b = 0; b < 6000; ++b)
        {
            // The position returns to 0 after 20 blocks, or 5120 samples. A transport that ran on
            // would leave the 4000-sample preview behind after the first few blocks.
            head.play ((b % 20) * 256, 44100.0);
            fill (buffer, 0.5f);
            {
                // The scope encloses just the processing call, so that preparing the buffer and
                // the head does not count.
                ScopedAllocationCount count;
                f.p().processBlock (buffer, midi);
                heapCalls += count.allocations() + count.deallocations();
            }
            // The input is a constant 0.5 and the wet ramp peaks at 0.4, so another value here
            // shows that the preview replaced the input in this block.
            if (buffer.getSample (0, 100) != 0.5f)
                ++heard;
            if (b % 64 == 0)
                std::this_thread::yield();
        }
        done.store (true);
    });

    for (int round = 0; ! done.load(); ++round)
    {
        // Every third round throws the preview away and builds a new one, so buffers are released
        // while the audio thread may be playing them. The switch between wet and dry goes by odd
        // and even rounds, so both variants meet a fresh preview in turn.
        if (round % 3 == 2)
        {
            f.p().cancelVocalPreview();
            f.givePreview (44100.0);
            f.p().setVocalPreviewDocument (parse (R"({"enabled":true,"eligible":true,"start":0})"));
        }
        f.p().updateVocalPreviewState (true, round % 2 == 0);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    // The counters are read and the fixture is destroyed only after the audio thread has ended.
    audio.join();
    // The thread's play head no longer exists, so the processor is pointed back to the one in the
    // fixture.
    f.p().setPlayHead (&f.head);

    EXPECT_EQ (heapCalls.load(), 0u);
    // Without this the check on heap calls could pass for nothing, with blocks in which no preview
    // ever played.
    EXPECT_GT (heard.load(), 100) << "the preview was heard";
}

//==============================================================================
TEST (AuditionPreviewsJobPreviewId, OnlyARequestThatRepeatsThePreviewGetsItsId)
{
    // Neither a policy nor preview audio is set up: the identity alone decides whether a request
    // gets the id.
    PreviewFixture f;
    f.p().setVocalPreviewIdentity ("pv-1", "Alto", "sm7b", 2);
    const auto conversion = [] (const juce::String& type, int transpose, const juce::String& microphone = "sm7b")
    {
        return R"({"type":")" + type + R"(","voice":"Alto","microphone":")" + microphone + R"(","transpose":)" + juce::String (transpose) + "}";
    };
    // The id is given for a single operation whose type, voice, microphone and transpose all
    // match. Repeating the matching operation is refused as well, since the request then does more
    // than the preview did.
    const struct { const char* what; juce::String operations; const char* id; } cases[] = {
        { "one matching voice conversion", "[" + conversion ("voice_conversion", 2) + "]", "pv-1" },
        { "two operations", "[" + conversion ("voice_conversion", 2) + "," + conversion ("voice_conversion", 2) + "]", "" },
        { "transpose one off", "[" + conversion ("voice_conversion", 3) + "]", "" },
        { "another microphone", "[" + conversion ("voice_conversion", 2, "u87") + "]", "" },
        { "another operation", "[" + conversion ("harmony", 2) + "]", "" },
        { "no operations", "[]", "" },
    };
    for (const auto& c : cases)
    {
        const auto request = parse (R"({"schema_version":1,"operations":)" + c.operations + "}");
        EXPECT_EQ (f.p().vocalPreviewIdForJob (request), c.id) << c.what;
        EXPECT_EQ (f.p().getJobWorkerHost().vocalPreviewIdForJob (request), c.id) << c.what << ", as the job worker asks";
    }

    f.p().cancelVocalPreview();
    EXPECT_EQ (f.p().vocalPreviewIdForJob (parse (R"({"operations":[)" + conversion ("voice_conversion", 2) + "]}")), "")
        << "a cancelled preview has no id";
}

//==============================================================================
TEST (AuditionPreviewsPolicy, TheNineKeysAreCopiedInOrder)
{
    PreviewFixture f;
    // The keys are sent in another order, with two that do not belong to the nine. The document
    // must come out in its own fixed order without those two.
    f.service.setVocalPreviewPolicy (R"({"allowance":{"remaining":1},"cooldown_seconds":30,"device_daily":20,"account_daily":10,)"
                                     R"("minimum_credits":5,"seconds":12,"eligible":true,"recipe_version":2,"enabled":true,)"
                                     R"("extra":"dropped","device_registration":false})");
    ASSERT_TRUE (f.fetchPolicy());

    const auto document = f.p().getVocalPreviewDocument();
    EXPECT_EQ (memberNames (document), juce::StringArray ({ "enabled", "recipe_version", "eligible", "seconds", "minimum_credits",
                                                            "account_daily", "device_daily", "cooldown_seconds", "allowance" }));
    EXPECT_EQ ((int) document["allowance"]["remaining"], 1);
    EXPECT_EQ ((int) document["seconds"], 12);

    const auto sent = f.service.http().requests();
    // The policy asks for no device registration, so the one policy request is all that may be
    // sent.
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].header ("authorization"), std::string ("Bearer ") + standInToken);
    EXPECT_FALSE (sent[0].hasHeader ("x-qorm-processing-device")) << "no device token is stored";
}

TEST (AuditionPreviewsPolicy, APolicyThatIsNotEnabledAndEligibleCancelsThePreview)
{
    // The flag must be a real boolean, so 1 does not count as enabled. The 503 carries a body that
    // would be acceptable, which shows that the status alone is enough to reject it.
    const struct { const char* what; const char* policy; int status; bool kept; } cases[] = {
        { "enabled and eligible", R"({"enabled":true,"eligible":true,"seconds":9})", 200, true },
        { "not enabled", R"({"enabled":false,"eligible":true,"seconds":9})", 200, false },
        { "not eligible", R"({"enabled":true,"eligible":false,"seconds":9})", 200, false },
        { "enabled as 1", R"({"enabled":1,"eligible":true,"seconds":9})", 200, false },
        { "a 503", R"({"enabled":true,"eligible":true,"seconds":9})", 503, false },
        { "not JSON", "enabled", 200, false },
    };
    for (const auto& c : cases)
    {
        for (const bool following : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (following ? ", following the host" : ", auditioned"));
            PreviewFixture f;
            ASSERT_TRUE (f.fetchPolicy());
            f.givePreview (44100.0);
            // Following needs a known host position, so a block has to run before the preview is
            // started.
            f.block (0);
            // Auditioned or following the host, a cancel ends it.
            ASSERT_TRUE (following ? f.p().updateVocalPreviewState (true, true) : f.p().playVocalPreview (true));

            f.service.setVocalPreviewPolicy (c.policy);
            if (c.status != 200)
                f.service.failNext (JobRequestKind::vocalPreviewPolicy, JobFault::withStatus (c.status, c.policy));
            // 30 s keep the first policy within its 45 s, so a preview that disappears was
            // cancelled by the new answer and not by age. The step also gives the new answer an
            // expiry that differs from the first.
            fakeNow.store (fakeNow.load() + 30000.0);
            // This holds for the rejected answers too: a failed refresh still sets a new expiry.
            ASSERT_TRUE (f.fetchPolicy());

            // The dry WAV is empty once the preview is cancelled, so its size tells whether the
            // audio is still held.
            EXPECT_EQ (f.p().getVocalPreviewWav (false).getSize() > 0, c.kept);
            // The play state describes auditions only. A preview that follows the host is reported
            // by isVocalPreviewFollowingHost, and the play state says it is not playing.
            EXPECT_EQ ((bool) f.p().getPlayState()["playing"], c.kept && ! following);
            EXPECT_EQ (f.p().isVocalPreviewFollowingHost(), c.kept && following);
            const auto document = f.p().getVocalPreviewDocument();
            ASSERT_TRUE (isJsonObject (document));
            // The document keeps its nine keys whatever the answer was. After an HTTP error each
            // of them is present but void, so readers find the same shape with no values.
            EXPECT_EQ (memberNames (document).size(), 9);
            if (c.kept)
                EXPECT_EQ ((int) document["seconds"], 9);
            else if (c.status != 200)
                for (const auto& key : memberNames (document))
                    EXPECT_TRUE (document[juce::Identifier (key)].isVoid()) << key;
        }
    }
}

// The stored token is rejected: it goes, the policy is asked again without it, and a
// new device is registered because the policy asks for one.
TEST (AuditionPreviewsPolicy, ARejectedDeviceTokenIsReplaced)
{
    PreviewFixture f;
    // Has the length of a real device token but was never issued by this service, so the service
    // turns it down.
    const auto oldToken = std::string (64, 'a');
    ASSERT_TRUE (writeProcessingDeviceToken (oldToken));
    f.service.setDeviceRegistrationAsked (true);
    ASSERT_TRUE (f.fetchPolicy());

    const auto issued = f.service.issuedDeviceTokens();
    ASSERT_EQ (issued.size(), 1u);
    EXPECT_EQ (readProcessingDeviceToken(), juce::String (issued[0]));

    const auto sent = f.service.http().requests();
    // One refresh makes four requests in a fixed order: the policy with the old token, the policy
    // without it, the registration, and the policy again with the new token.
    ASSERT_EQ (sent.size(), 4u);
    EXPECT_EQ (sent[0].method + sent[0].path, "GET/v1/vocal-previews");
    EXPECT_EQ (sent[0].header ("x-qorm-processing-device"), oldToken);
    EXPECT_EQ (sent[1].method + sent[1].path, "GET/v1/vocal-previews");
    EXPECT_FALSE (sent[1].hasHeader ("x-qorm-processing-device"));
    EXPECT_EQ (sent[2].method + sent[2].path, "POST/v1/processing-device");
    EXPECT_EQ (sent[2].header ("authorization"), std::string ("Bearer ") + standInToken);
    EXPECT_FALSE (sent[2].hasHeader ("x-qorm-processing-device"));
    EXPECT_EQ (sent[3].header ("x-qorm-processing-device"), issued[0]);
    EXPECT_TRUE (f.p().getVocalPreviewDocument()["enabled"].isBool());

    // A token the service knows is simply sent along.
    f.service.http().clearRequests();
    // fetchPolicy recognises the new answer by its expiry, so the clock has to move before it is
    // called again.
    fakeNow.store (fakeNow.load() + 30000.0);
    ASSERT_TRUE (f.fetchPolicy());
    ASSERT_EQ (f.service.http().requests().size(), 1u);
    EXPECT_EQ (f.service.http().requests()[0].header ("x-qorm-processing-device"), issued[0]);
}

TEST (AuditionPreviewsPolicy, AFailedRegistrationLeavesNoTokenAndIsTriedAgain)
{
    PreviewFixture f;
    f.service.setDeviceRegistrationAsked (true);
    f.service.failNext (JobRequestKind::processingDevice, JobFault::withStatus (401, R"({"code":"invalid_device"})"));
    // The failed registration does not spoil the refresh: the policy is applied all the same, just
    // without a device.
    ASSERT_TRUE (f.fetchPolicy());
    EXPECT_EQ (readProcessingDeviceToken(), "");
    EXPECT_FALSE (processingDeviceTokenFile().exists());

    fakeNow.store (fakeNow.load() + 30000.0);
    ASSERT_TRUE (f.fetchPolicy());
    // The failed registration counts as an attempt, so two means that the next refresh tried
    // exactly once more.
    EXPECT_EQ (f.service.attempts (JobRequestKind::processingDevice), 2);
    EXPECT_EQ (readProcessingDeviceToken().length(), 64);
}

// Both hosts learn together that a device is wanted; the lock lets one register and
// the other find the token stored.
TEST (AuditionPreviewsPolicy, TwoProcessorsRefreshingAtOnceRegisterOnce)
{
    PreviewFixture f;
    auto second = makeProcessor (Wrapper::wrapperType_VST3);
    second->setClock (&fakeClock);
    // This processor is set up without the fixture, so its timer has to be stopped here as well,
    // or it could send requests of its own.
    second->getVocalPreviewPolicyTimer()->stopTimer();
    second->setAccessToken (standInToken);
    second->setAccountSession (standInToken, "ada");
    second->setServiceReachable (true);

    f.service.setDeviceRegistrationAsked (true);
    // Both answers are held back until both requests have arrived. Otherwise the first processor
    // could register and store its token before the second had even asked, and the two would never
    // compete.
    f.service.holdReplies (JobRequestKind::vocalPreviewPolicy, true);
    f.p().refreshVocalPreviewPolicy();
    second->refreshVocalPreviewPolicy();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.service.heldReplies (JobRequestKind::vocalPreviewPolicy) == 2; }));
    f.service.holdReplies (JobRequestKind::vocalPreviewPolicy, false);

    // The expiry is 0 until a first answer has been applied, so a positive value marks each
    // processor as done.
    const auto applied = [&] (AudioPluginAudioProcessor& p) { return p.getVocalPreviewPolicyValidUntil() > 0.0; };
    ASSERT_TRUE (pumpMessagesUntil ([&] { return applied (f.p()) && applied (*second); }, 20000));
    EXPECT_EQ (f.service.attempts (JobRequestKind::processingDevice), 1);
    const auto issued = f.service.issuedDeviceTokens();
    ASSERT_EQ (issued.size(), 1u);
    int withDevice = 0;
    for (const auto& r : f.service.http().requests())
        if (r.header ("x-qorm-processing-device") == issued[0])
            ++withDevice;
    EXPECT_EQ (withDevice, 2) << "each fetched the policy again with the one device";
    second.reset();
}

// An answer is applied only for the account and the refresh it was asked for.
TEST (AuditionPreviewsPolicy, AnAnswerForAnotherAccountOrAnOlderRefreshIsDropped)
{
    // The third case changes the session token but leaves the access token alone, so the two no
    // longer agree; the fourth changes just the account the preview belongs to.
    const struct { const char* what; std::function<void (PreviewFixture&)> meanwhile; } cases[] = {
        { "signed out", [] (PreviewFixture& f) { f.signIn ({}); } },
        { "another account", [] (PreviewFixture& f) { f.signIn ("other-token"); } },
        { "tokens that disagree", [] (PreviewFixture& f) { f.p().setAccountSession ("other-token", "ada"); } },
        { "the preview moved to another account", [] (PreviewFixture& f) { f.p().setVocalPreviewAccount ("other-token"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PreviewFixture f;
        f.service.holdReplies (JobRequestKind::vocalPreviewPolicy, true);
        f.p().refreshVocalPreviewPolicy();
        // The request must have reached the service before anything changes, so that it was made
        // for the old state and its answer arrives in the new one.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return f.service.heldReplies (JobRequestKind::vocalPreviewPolicy) == 1; }));
        c.meanwhile (f);
        f.service.holdReplies (JobRequestKind::vocalPreviewPolicy, false);
        pumpMessagesUntil ([&] { return f.service.heldReplies (JobRequestKind::vocalPreviewPolicy) == 0; });
        // A dropped answer leaves no sign to wait for, so messages are pumped for a fixed time in
        // which a wrongly applied one would show.
        pumpMessagesFor (300);
        EXPECT_EQ (f.p().getVocalPreviewPolicyValidUntil(), 0.0);
        EXPECT_FALSE (isJsonObject (f.p().getVocalPreviewDocument()));
    }
}

// The timer asks every 30 s while signed in and reachable; each answer is trusted 45 s.
TEST (AuditionPreviewsPolicy, TheTimerRefreshesEvery30SecondsAndAnswersAreTrusted45)
{
    PreviewFixture f;
    auto* timer = f.p().getVocalPreviewPolicyTimer();
    ASSERT_NE (timer, nullptr);
    // Runs the timer callback by hand at a chosen time and waits for both steps, the request and
    // the applied answer. It returns false if no request is made.
    const auto tick = [&] (double atMs)
    {
        fakeNow.store (startOfTest + atMs);
        const auto before = f.service.attempts (JobRequestKind::vocalPreviewPolicy);
        timer->timerCallback();
        if (! f.waitForPolicyRequest (before))
            return false;
        return pumpMessagesUntil ([&] { return f.p().getVocalPreviewPolicyValidUntil() == startOfTest + atMs + 45000.0; });
    };
    const auto asks = [&] { return f.service.attempts (JobRequestKind::vocalPreviewPolicy); };

    ASSERT_TRUE (tick (0.0));
    EXPECT_EQ (asks(), 1);
    fakeNow.store (startOfTest + 29999.0);
    // One millisecond before the 30 s are over, nothing may be sent. The pumping that follows
    // gives a request sent in error time to be counted.
    timer->timerCallback();
    pumpMessagesFor (100);
    EXPECT_EQ (asks(), 1);
    ASSERT_TRUE (tick (30000.0));
    EXPECT_EQ (asks(), 2);

    // One missed refresh leaves the preview playable; two do not.
    f.givePreview (44100.0);
    // The last answer came at 30 s and holds until 75 s, so the preview plays at 74.999 s and is
    // refused at 75 s. Its own lifetime of 600 s plays no part.
    fakeNow.store (startOfTest + 30000.0 + 44999.0);
    EXPECT_TRUE (f.p().playVocalPreview (false));
    fakeNow.store (startOfTest + 30000.0 + 45000.0);
    EXPECT_FALSE (f.p().playVocalPreview (false));

    // Unreachable or signed out, nothing is asked.
    f.p().setServiceReachable (false);
    // The last request was made at 30 s and the clock stands at 75 s, so a refresh is long due.
    // Only the unreachable service holds this one back, and only the missing sign-in the two
    // further down.
    timer->timerCallback();
    f.p().setServiceReachable (true);
    f.signIn ({});
    timer->timerCallback();
    // A refresh asked for directly is held back by the missing sign-in just like one from the
    // timer.
    f.p().refreshVocalPreviewPolicy();
    pumpMessagesFor (100);
    EXPECT_EQ (asks(), 2);
}
} // namespace qorm::test
