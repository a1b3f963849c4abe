/*
 * Checks how audio is published to a web page as addresses and served back as WAV data. A test
 * asks for an address, requests it with a leading slash, and decodes or compares the bytes.
 * Addresses depend on the files and a serial, and a request is judged against the state at that
 * moment, so an address that once worked can later be refused. ClipOnDisk runs these steps on a
 * real processor with files in a temporary home, while FakeAudio sets each condition by hand,
 * including changes made just as the lock is asked for.
 */
#include "core/JsonValues.h"
#include "core/Wav16.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/SoxInfo.h"
#include "tests/support/StandInJobService.h"
#include "tests/support/TempHome.h"
#include "workspace/ProcessorAudioSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;
using Resource = juce::WebBrowserComponent::Resource;

constexpr double rate = 48000.0;
// Half a second at the 48000 rate above. It counts samples per channel.
constexpr int takeLength = 24000;

juce::AudioBuffer<float> tone (int channels, int samples, float level)
{
    juce::AudioBuffer<float> audio (channels, samples);
    // The channel number shifts the phase, so the two channels differ and a swap or a copy of one
    // into both would show up in a comparison.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, level * (float) std::sin (i * 0.05 + c));
    return audio;
}

// Gives an empty buffer and leaves fileRate untouched when the data is not a readable WAV, so
// callers initialise the rate first.
juce::AudioBuffer<float> decode (const Resource& resource, double& fileRate)
{
    juce::WavAudioFormat wav;
    // The stream refers to the resource's bytes without copying them, so the resource must outlive
    // the reader. The reader takes over the stream, and the true flag makes JUCE delete it if no
    // reader can be made.
    auto stream = std::make_unique<juce::MemoryInputStream> (resource.data.data(), resource.data.size(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    fileRate = reader->sampleRate;
    return audio;
}

// A processor of the given kind holding a take and its result, restored from files
// in the test's home the way a saved clip comes back.
struct ClipOnDisk
{
    explicit ClipOnDisk (Wrapper::WrapperType wrapper = Wrapper::wrapperType_Standalone,
                         const std::function<void (juce::ValueTree&)>& changeState = nullptr)
        : processor (test::makeProcessor (wrapper))
    {
        // The processor is prepared first, then both files are written and dated, and the tree
        // that names them is restored last, so the restore finds them complete.
        processor->prepareToPlay (rate, 512);
        EXPECT_TRUE (test::writeWavFile (take, tone (2, takeLength, 0.5f), rate, 32));
        EXPECT_TRUE (test::writeWavFile (result, tone (2, takeLength, 0.25f), rate, 32));
        // An older take than its result, so the restore keeps the result.
        take.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));

        // Starts from the processor's own saved tree and overrides just the clip's properties.
        // changeState runs after these, so a case can add to them or replace them.
        auto tree = test::savedTree (*processor);
        tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
        tree.setProperty ("processedRecordingFilePath", result.getFullPathName(), nullptr);
        tree.setProperty ("clipPositionSampleRate", rate, nullptr);
        if (changeState != nullptr)
            changeState (tree);
        test::restoreTree (*processor, tree);
    }

    // Built anew for each call, so a test that advances serial or changes a file gets its next
    // answer from the new state.
    ProcessorAudioSource source (bool signedIn = true) const { return { *processor, signedIn, serial }; }
    juce::String url (bool isResult) const { return workspaceAudioResourceUrl (source(), isResult); }
    std::optional<Resource> request (const juce::String& url, bool signedIn = true) const
    {
        // Published addresses have no leading slash but requests need one, so it is added here.
        // Tests of the path itself call provideWorkspaceResource directly.
        return provideWorkspaceResource (source (signedIn), "/" + url);
    }

    // Declared first because the two files are named inside its folder. Members are destroyed in
    // reverse, so the processor goes before the folder.
    test::TempHome home;
    juce::File take = home.folder().getChildFile ("take.wav");
    juce::File result = home.folder().getChildFile ("result.wav");
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    juce::uint64 serial = 7;
};

TEST (AudioResourcesProcessor, AStandaloneClipServesItsResultFileAndItsSourceAudio)
{
    ClipOnDisk clip;
    const auto sourceUrl = clip.url (false), resultUrl = clip.url (true);
    EXPECT_TRUE (sourceUrl.startsWith ("audio/source-") && sourceUrl.endsWith (".wav")) << sourceUrl;
    EXPECT_TRUE (resultUrl.startsWith ("audio/result-") && resultUrl.endsWith (".wav")) << resultUrl;

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (clip.result.loadFileAsData (onDisk));
    const auto served = clip.request (resultUrl);
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (served->mimeType, "audio/wav");
    // Sizes are asserted before memcmp, which would otherwise read past the shorter block.
    ASSERT_EQ (served->data.size(), onDisk.getSize());
    EXPECT_EQ (std::memcmp (served->data.data(), onDisk.getData(), onDisk.getSize()), 0) << "the file as stored";

    const auto source = clip.request (sourceUrl);
    ASSERT_TRUE (source.has_value());
    EXPECT_EQ (source->mimeType, "audio/wav");
    double fileRate = 0.0;
    const auto audio = decode (*source, fileRate);
    EXPECT_EQ (fileRate, rate);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (audio.getNumSamples(), takeLength);
    const auto expected = tone (2, takeLength, 0.5f);
    // The source is encoded again as 16-bit, so it matches within a tolerance of two 16-bit steps,
    // 2 / 32768, and not byte for byte. A stride of 997 checks 25 positions in each channel.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < takeLength; i += 997)
            EXPECT_NEAR (audio.getSample (c, i), expected.getSample (c, i), 1.0f / 16384.0f) << c << " " << i;

    // Case matters, and no other path is served.
    EXPECT_FALSE (clip.request (sourceUrl.toUpperCase()).has_value());
    EXPECT_FALSE (provideWorkspaceResource (clip.source(), sourceUrl).has_value()) << "without the leading slash";
    EXPECT_FALSE (provideWorkspaceResource (clip.source(), "/audio/").has_value());
}

TEST (AudioResourcesProcessor, AResultReadAheadIsServedOnceAndThenReadAfresh)
{
    ClipOnDisk clip;
    const auto resultUrl = clip.url (true);
    juce::MemoryBlock before;
    ASSERT_TRUE (clip.result.loadFileAsData (before));

    WorkspaceResultPrefetch prefetch;
    prefetch.prepare (resultUrl, clip.result);
    // The message loop must run here; the file may be changed only once the read-ahead has
    // settled, or it could pick up the new bytes.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return prefetch.isSettled (resultUrl); }));

    // Other bytes on disk under the same address (same size, same time): the page gets
    // what was read ahead, once; the next request reads the file.
    const auto modified = clip.result.getLastModificationTime();
    juce::MemoryBlock after (before);
    // Flipping bits with a non-zero mask guarantees a different last byte while the size stays the
    // same.
    static_cast<char*> (after.getData())[after.getSize() - 1] ^= 0x55;
    ASSERT_TRUE (clip.result.replaceWithData (after.getData(), after.getSize()));
    ASSERT_TRUE (clip.result.setLastModificationTime (modified));
    // Precondition for the rest: size and time are as before, so the address cannot reveal that
    // the contents changed.
    ASSERT_EQ (clip.url (true), resultUrl);

    // Each call makes a new source over the same prefetch, so the one-time use is remembered by
    // the prefetch and not by the source. A refused request becomes an empty block, which equals
    // neither version of the file.
    const auto served = [&] {
        const ProcessorAudioSource source (*clip.processor, true, clip.serial, &prefetch);
        const auto resource = provideWorkspaceResource (source, "/" + resultUrl);
        return resource.has_value() ? juce::MemoryBlock (resource->data.data(), resource->data.size()) : juce::MemoryBlock();
    };
    // The order of these two calls matters: the first uses up the bytes read ahead, the second has
    // to go to the disk.
    EXPECT_EQ (served(), before) << "read ahead";
    EXPECT_EQ (served(), after) << "read when asked";

    // Another address takes the slot; an address without a file settles with nothing.
    prefetch.prepare ("audio/result-0.wav", clip.home.folder().getChildFile ("gone.wav"));
    // Checked without pumping messages: a missing file is settled as soon as prepare returns.
    EXPECT_TRUE (prefetch.isSettled ("audio/result-0.wav"));
    const auto claim = prefetch.claim ("audio/result-0.wav");
    // A claim for the prepared address is callable even when it yields nothing. A null claim, as
    // for the replaced address below, means that the slot belongs to another address.
    ASSERT_NE (claim, nullptr);
    EXPECT_FALSE (claim().has_value());
    EXPECT_EQ (prefetch.claim (resultUrl), nullptr) << "the slot is the other address's";
    EXPECT_FALSE (prefetch.isSettled (resultUrl));
}

// The page's requests through the channel: decided on the message thread, read on
// another, a result from its read-ahead when that is under way.
TEST (AudioResourcesThreads, ReadsRunOffTheMessageThreadWithTheResultFromItsReadAhead)
{
    ClipOnDisk clip;
    const auto resultUrl = clip.url (true), sourceUrl = clip.url (false);
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (clip.result.loadFileAsData (onDisk));
    WorkspaceResultPrefetch prefetch;
    // Not waited for, so the claim may meet a read that is still in progress.
    prefetch.prepare (resultUrl, clip.result);

    const ProcessorAudioSource source (*clip.processor, true, clip.serial, &prefetch);
    // All three are prepared on this thread, where the decision is made, and called later on the
    // other one. An unknown address also gives a callable, whose result is empty.
    auto result = prepareWorkspaceResource (source, "/" + resultUrl);
    auto audio = prepareWorkspaceResource (source, "/" + sourceUrl);
    auto none = prepareWorkspaceResource (source, "/audio/result-0.wav");

    std::optional<Resource> servedResult, servedSource, servedNone;
    std::thread channel ([&]
    {
        servedResult = result();
        servedSource = audio();
        servedNone = none();
    });
    // Joining blocks this thread, so no messages are dispatched meanwhile. A read that needed the
    // message loop to finish would never complete here.
    channel.join();
    ASSERT_TRUE (servedResult.has_value());
    EXPECT_TRUE (prefetch.isSettled (resultUrl));
    EXPECT_EQ (juce::MemoryBlock (servedResult->data.data(), servedResult->data.size()), onDisk);
    ASSERT_TRUE (servedSource.has_value());
    double fileRate = 0.0;
    EXPECT_EQ (decode (*servedSource, fileRate).getNumSamples(), takeLength);
    EXPECT_FALSE (servedNone.has_value());
}

TEST (AudioResourcesProcessor, ServedSourceIsA16BitWavThatSoxReads)
{
    // An independent reader checks the header and length, so a mistake shared by the encoder and
    // JUCE's reader would not go unnoticed. Without the tool the test is skipped, not failed.
    if (! test::soxAvailable())
        GTEST_SKIP() << "sox is not installed";
    ClipOnDisk clip;
    const auto served = clip.request (clip.url (false));
    ASSERT_TRUE (served.has_value());

    const auto file = clip.home.folder().getChildFile ("served.wav");
    ASSERT_TRUE (file.replaceWithData (served->data.data(), served->data.size()));
    const auto info = test::soxInfo (file);
    EXPECT_EQ (test::soxField (info, "Sample Rate"), "48000") << info;
    EXPECT_EQ (test::soxField (info, "Channels"), "2") << info;
    EXPECT_EQ (test::soxField (info, "Precision"), "16-bit") << info;
    // The count is per channel, so two channels do not double it.
    EXPECT_EQ (test::soxSampleCount (file), (juce::int64) takeLength);
}

TEST (AudioResourcesProcessor, PlugInsAndBusyInstancesPublishAndServeNothing)
{
    // changeState acts on the saved tree before the restore, makeBusy on the finished processor.
    // The plug-in and the resumed job are therefore refused from the start, while the other two
    // become busy after their addresses were given out.
    const struct
    {
        const char* what;
        Wrapper::WrapperType wrapper;
        std::function<void (juce::ValueTree&)> changeState;
        std::function<void (AudioPluginAudioProcessor&)> makeBusy;
    } cases[] = {
        { "a plug-in", Wrapper::wrapperType_VST3, nullptr, nullptr },
        { "armed", Wrapper::wrapperType_Standalone, nullptr, [] (AudioPluginAudioProcessor& p) { EXPECT_TRUE (p.armCapture()); } },
        { "recording", Wrapper::wrapperType_Standalone, nullptr,
          [] (AudioPluginAudioProcessor& p)
          {
              // One block of 512 replaces the restored length of 24000, which proves that the new
              // take has begun and that there is audio which could have been served.
              p.enableRecording (true, false);
              auto input = test::constantBuffer (2, 512, 0.5f);
              juce::MidiBuffer midi;
              p.processBlock (input, midi);
              EXPECT_EQ (p.getRecordedLength(), 512) << "the take being recorded is audio too";
          } },
        { "processing a resumed job", Wrapper::wrapperType_Standalone,
          [] (juce::ValueTree& tree)
          {
              // The job's id, clip and settings appear both in the workspace document and in the
              // cloudJob properties, and the two agree, so the restored clip has one running job.
              tree.setProperty ("workspace", R"({"clipId":"clip-1","jobs":[{"id":"0c8f7a1e-1111-4222-8333-944455556666","state":"running","settings":{"voice":"Ada"}}]})", nullptr);
              tree.setProperty ("cloudJobId", "0c8f7a1e-1111-4222-8333-944455556666", nullptr);
              tree.setProperty ("cloudJobClipId", "clip-1", nullptr);
              tree.setProperty ("cloudJobSettings", R"({"voice":"Ada"})", nullptr);
          },
          nullptr },
    };

    for (const auto& c : cases)
    {
        ClipOnDisk clip (c.wrapper, c.changeState);
        // Audio and result are both loaded in every case, so the empty addresses below are due to
        // the wrapper or the busy state and not to missing audio.
        EXPECT_GT (clip.processor->getRecordedLength(), 0) << c.what;
        EXPECT_TRUE (clip.processor->hasProcessedAudioLoaded()) << c.what;

        // Addresses the page got before the take began no longer serve either.
        juce::StringArray before;
        if (c.makeBusy != nullptr)
        {
            // Taken while the instance is still idle. For cases without makeBusy the list stays
            // empty and the last loop does nothing.
            before = { clip.url (false), clip.url (true) };
            EXPECT_FALSE (before.contains ("")) << c.what;
            c.makeBusy (*clip.processor);
        }
        EXPECT_EQ (clip.url (false), "") << c.what;
        EXPECT_EQ (clip.url (true), "") << c.what;
        for (const auto& url : before)
            EXPECT_FALSE (clip.request (url).has_value()) << c.what << " " << url;
    }
}

TEST (AudioResourcesProcessor, AddressesFollowTheFilesAndTheSerial)
{
    ClipOnDisk clip;
    const auto source = clip.url (false), result = clip.url (true);

    // Touching the take file, then advancing the serial: each gives a new source address.
    clip.take.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (5));
    // The take moves from one hour old to five minutes old with the same contents, so the time
    // alone changes the address.
    const auto touched = clip.url (false);
    EXPECT_NE (touched, source);
    EXPECT_FALSE (clip.request (source).has_value()) << "the address before the touch";
    EXPECT_TRUE (clip.request (touched).has_value());

    // Leaves both files alone, so any change of address comes from the serial.
    ++clip.serial;
    const auto advanced = clip.url (false);
    EXPECT_NE (advanced, touched);
    EXPECT_NE (clip.url (true), result) << "the serial names the result too";
    EXPECT_FALSE (clip.request (touched).has_value());
    EXPECT_TRUE (clip.request (advanced).has_value());

    // A deleted result file: no address, and the last one serves nothing.
    const auto lastResult = clip.url (true);
    // Shows that the address works just before the deletion, so the refusal afterwards can only
    // come from the missing file.
    ASSERT_TRUE (clip.request (lastResult).has_value());
    ASSERT_TRUE (clip.result.deleteFile());
    EXPECT_EQ (clip.url (true), "");
    EXPECT_FALSE (clip.request (lastResult).has_value());
    EXPECT_TRUE (clip.request (advanced).has_value()) << "the source does not depend on the result file";
}

TEST (AudioResourcesProcessor, SignedOutNothingIsServed)
{
    ClipOnDisk clip;
    for (const bool isResult : { false, true })
    {
        const auto url = clip.url (isResult);
        // An address is published in any case; being signed in is checked when the request is
        // made. The same address then works for the signed-in source, so the address itself is not
        // at fault.
        ASSERT_TRUE (url.isNotEmpty());
        EXPECT_FALSE (clip.request (url, false).has_value()) << url;
        EXPECT_TRUE (clip.request (url, true).has_value()) << url;
    }
}

TEST (AudioResourcesProcessor, TheAudioThreadPlaysOnWhileTheCopyHoldsTheLock)
{
    ClipOnDisk clip;
    clip.processor->setGlobalTuning ({ 0.0f, 0, "chromatic" });   // plays without waiting for tuned audio
    clip.processor->setTimelinePosition (0);
    ASSERT_TRUE (clip.processor->setTimelinePlaying (true));

    constexpr int blocks = 50;
    std::atomic<int> played { 0 };
    std::thread audioThread;
    {
        // The inner block releases the lock before the join below. An audio thread stuck on it can
        // then finish, and the test fails on the count without hanging.
        const juce::ScopedLock held (clip.source().audioLock());   // as a source copy holds it
        audioThread = std::thread ([&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            for (int i = 0; i < blocks; ++i)
            {
                // processBlock writes its output into this buffer, so each round starts from
                // silence and not from the previous block.
                buffer.clear();
                clip.processor->processBlock (buffer, midi);
                ++played;
            }
        });
        // Generous: this catches a wait on the lock, not a slow block.
        for (int waited = 0; played.load() < blocks && waited < 10000; ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Read while the lock is still held; after the release, a thread that had been waiting
        // could catch up and hide the wait. The loop above gives it at least ten seconds.
        EXPECT_EQ (played.load(), blocks) << "the audio thread waited on the processor lock";
    }
    audioThread.join();
}

//==============================================================================
// Everything the resources read, set by hand.
struct FakeAudio final : WorkspaceAudioSource
{
    // The fixed answers describe an idle standalone instance without a result or file paths, so
    // source audio comes from the buffer and previews from the two preview buffers.
    bool isSignedIn() const override { return signedIn; }
    juce::uint64 resourceSerial() const override { return serial; }
    bool isStandaloneWrapper() const override { return true; }
    bool isBoundToAra() const override { return boundToAra; }
    bool isRecording() const override { return recording; }
    bool isCaptureArmed() const override { return false; }
    bool isProcessing() const override { return false; }
    bool isResultLoaded() const override { return false; }
    int resultSampleCount() const override { return 0; }
    juce::String resultPath() const override { return {}; }
    juce::String sourcePath() const override { return {}; }
    juce::int64 sourceLength() const override { return length; }
    double sampleRate() const override { return rate; }
    const juce::CriticalSection& audioLock() const override
    {
        // Runs before the lock is handed over, which lets a test change the state after the first
        // checks have passed but before the copy begins.
        if (whileLocked != nullptr)
            whileLocked();
        return lock;
    }
    const juce::AudioBuffer<float>& sourceBuffer() const override { return buffer; }
    juce::String clipId() const override { return clip; }
    juce::var vocalPreview() const override { return preview; }
    bool keepsVocalPreviewForCurrentToken() const override { return keptForToken; }
    juce::MemoryBlock vocalPreviewWav (bool unprocessed) const override
    {
        // The moment of expiry already counts as expired: with now equal to expiresAt the block is
        // empty.
        if (now >= expiresAt)
            return {};
        return encodeWav16 (unprocessed ? dry : wet, 44100.0);
    }

    bool signedIn = true, boundToAra = false, recording = false, keptForToken = true;
    juce::uint64 serial = 0;
    // Zero means no source audio. Tests that want some set both this and the buffer, and may let
    // them disagree on purpose.
    juce::int64 length = 0;
    // Hides the 48000 of the same name inside this class, so a header that took the wrong rate
    // would be noticed.
    double rate = 44100.0;
    juce::CriticalSection lock;
    juce::AudioBuffer<float> buffer;
    std::function<void()> whileLocked;
    juce::String clip = "clip-1";
    juce::var preview;
    // Two different constant levels, so one sample is enough to tell which half was served.
    juce::AudioBuffer<float> wet = test::constantBuffer (1, 100, 0.5f), dry = test::constantBuffer (1, 100, 0.25f);
    double now = 0.0, expiresAt = 1000.0;
};

float firstSample (const std::optional<Resource>& resource)
{
    double fileRate = 0.0;
    const auto audio = resource.has_value() ? decode (*resource, fileRate) : juce::AudioBuffer<float>();
    // -1 marks a refused, unreadable or empty resource; it is far from the levels 0.5 and 0.25
    // that the tests expect.
    return audio.getNumSamples() > 0 ? audio.getSample (0, 0) : -1.0f;
}

TEST (AudioResourcesPreview, BothHalvesServedOnlyWhileReadyCurrentAndKept)
{
    FakeAudio fake;
    fake.preview = test::json (R"({"clipId":"clip-1","ready":true,"resourceWet":"audio/preview-p1-wet.wav","resourceDry":"audio/preview-p1-dry.wav"})");
    const auto wet = provideWorkspaceResource (fake, "/audio/preview-p1-wet.wav");
    const auto dry = provideWorkspaceResource (fake, "/audio/preview-p1-dry.wav");
    ASSERT_TRUE (wet.has_value() && dry.has_value());
    EXPECT_EQ (wet->mimeType, "audio/wav");
    EXPECT_NEAR (firstSample (wet), 0.5f, 1.0e-3f);
    EXPECT_NEAR (firstSample (dry), 0.25f, 1.0e-3f);
    EXPECT_FALSE (provideWorkspaceResource (fake, "/audio/preview-p2-wet.wav").has_value()) << "another preview's address";

    // Each entry breaks one condition and leaves the others as in the served case. A numeric 1 is
    // refused although it would convert to true, so ready has to be a real boolean.
    const struct
    {
        const char* what;
        std::function<void (FakeAudio&)> change;
    } refusals[] = {
        { "expired", [] (FakeAudio& f) { f.now = f.expiresAt; } },
        { "another clip", [] (FakeAudio& f) { f.clip = "clip-2"; } },
        { "not ready", [] (FakeAudio& f) { f.preview.getDynamicObject()->setProperty ("ready", false); } },
        { "ready as a number", [] (FakeAudio& f) { f.preview.getDynamicObject()->setProperty ("ready", 1); } },
        { "kept for another account", [] (FakeAudio& f) { f.keptForToken = false; } },
        { "signed out", [] (FakeAudio& f) { f.signedIn = false; } },
    };
    for (const auto& r : refusals)
    {
        FakeAudio changed;
        // A plain copy of a juce::var would share the same object, and clearing ready in one case
        // would then carry over into the following ones.
        changed.preview = cloneJsonValue (fake.preview);
        r.change (changed);
        EXPECT_FALSE (provideWorkspaceResource (changed, "/audio/preview-p1-wet.wav").has_value()) << r.what;
        EXPECT_FALSE (provideWorkspaceResource (changed, "/audio/preview-p1-dry.wav").has_value()) << r.what;
    }

    // A preview document without addresses names no path, not even "/".
    fake.preview = test::json (R"({"clipId":"clip-1","ready":true})");
    EXPECT_FALSE (provideWorkspaceResource (fake, "/").has_value());
}

// The real processor's preview: served while its policy is fresh and it keeps the
// preview for the account that asks.
TEST (AudioResourcesPreview, TheProcessorsPreviewIsServedForItsAccount)
{
    test::TempHome home;
    test::StandInJobService service;
    // Declared after the service because it needs its address, and therefore destroyed before it.
    test::ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    service.setAccessToken ("token-1");
    // A plug-in on purpose: takes and results are refused for this wrapper, but a preview is
    // served.
    auto processor = test::makeProcessor (Wrapper::wrapperType_VST3);
    processor->prepareToPlay (rate, 512);
    processor->getClipState().restore (test::json (R"({"clipId":"clip-1","jobs":[]})"));
    processor->setAccessToken ("token-1");
    processor->setAccountSession ("token-1", "ada");
    processor->setServiceReachable (true);
    processor->refreshVocalPreviewPolicy();
    // The policy arrives asynchronously, so messages are pumped until its expiry time is set;
    // serving the preview depends on it.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return processor->getVocalPreviewPolicyValidUntil() > 0.0; }));

    // Ties the preview to the same token the processor is using, the match that the end of the
    // test breaks.
    processor->setVocalPreviewAccount ("token-1");
    // The first buffer is the wet half and the second the dry one, a tenth of a second each. They
    // last a minute from now, long enough for the requests below.
    processor->setVocalPreviewAudio (test::constantBuffer (1, 4800, 0.5f), test::constantBuffer (1, 4800, 0.25f), processor->nowMs() + 60000.0, rate);
    auto document = processor->getVocalPreviewDocument();
    // The clip id has to equal the one restored above, and the two addresses are those requested
    // below. The edited document is handed back afterwards.
    for (const auto& [key, value] : { std::pair { "clipId", "clip-1" }, std::pair { "resourceWet", "audio/preview-p1-wet.wav" },
                                      std::pair { "resourceDry", "audio/preview-p1-dry.wav" } })
        document.getDynamicObject()->setProperty (key, value);
    document.getDynamicObject()->setProperty ("ready", true);
    processor->setVocalPreviewDocument (document);

    const ProcessorAudioSource source (*processor, true, 1);
    EXPECT_NEAR (firstSample (provideWorkspaceResource (source, "/audio/preview-p1-wet.wav")), 0.5f, 1.0e-3f);
    EXPECT_NEAR (firstSample (provideWorkspaceResource (source, "/audio/preview-p1-dry.wav")), 0.25f, 1.0e-3f);

    // The source object stays the same and nothing else changes, so the account is compared at
    // each request and not when the source is made.
    processor->setAccessToken ("token-2");
    EXPECT_FALSE (provideWorkspaceResource (source, "/audio/preview-p1-wet.wav").has_value()) << "kept for another account";
}

TEST (AudioResourcesSource, TheCopyHonoursTheLockedBufferRecordingAndARABinding)
{
    FakeAudio fake;
    // Shorter than the 100 samples in the buffer, so the copy must stop at the length and not at
    // the buffer's end.
    fake.length = 64;
    fake.buffer = test::constantBuffer (2, 100, 0.5f);
    const auto url = workspaceAudioResourceUrl (fake, false);
    ASSERT_TRUE (url.isNotEmpty());

    const auto served = provideWorkspaceResource (fake, "/" + url);
    double fileRate = 0.0;
    ASSERT_TRUE (served.has_value());
    const auto audio = decode (*served, fileRate);
    EXPECT_EQ (audio.getNumSamples(), 64) << "only the source length";
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (fileRate, 44100.0);

    // A buffer marked clear is served as silence of the whole length.
    fake.buffer.clear();
    // The old address still works, so the sample values play no part in it. JUCE flags a cleared
    // buffer, and the copy must still write all 64 samples.
    const auto silence = provideWorkspaceResource (fake, "/" + url);
    ASSERT_TRUE (silence.has_value());
    EXPECT_EQ (decode (*silence, fileRate).getMagnitude (0, 64), 0.0f);

    fake.recording = true;
    EXPECT_EQ (workspaceAudioResourceUrl (fake, false), "") << "audio exists, but a take is running";
    fake.recording = false;

    // A recording that starts between the address and the copy, or a buffer shorter
    // than the length, serves nothing.
    fake.whileLocked = [&fake] { fake.recording = true; };
    // Recording is off when the address is checked and turns on as the lock is requested, so this
    // refusal needs a second look at the state after that point.
    EXPECT_FALSE (provideWorkspaceResource (fake, "/" + url).has_value());
    fake.whileLocked = nullptr;
    fake.recording = false;
    // 32 samples held against a length of 64: copying the full length would read past the buffer.
    fake.buffer.setSize (2, 32);
    EXPECT_FALSE (provideWorkspaceResource (fake, "/" + url).has_value());

    fake.boundToAra = true;
    EXPECT_EQ (workspaceAudioResourceUrl (fake, false), "");
}

TEST (AudioResourcesHash, LowercaseHexWithoutLeadingZerosAndZeroAsOneDigit)
{
    // h = h * 101 + code point, wrapping at 64 bits.
    juce::uint64 wrapped = 0;
    // 136 characters are far more than needed to wrap, since 101 to the tenth power already
    // exceeds 64 bits. The last character is two UTF-8 bytes but one code point, so hashing bytes
    // would give a different value.
    const auto identity = juce::String::repeatedString ("/home/singer/take.wav1700000000000", 4) + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9"));
    for (auto p = identity.getCharPointer(); ! p.isEmpty();)
        wrapped = wrapped * 101 + (juce::uint64) p.getAndAdvance();

    // Hand-checked values: "a" is 97, which is 61 in hex, and 1 * 101 + 2 = 103 is 67. An empty
    // identity leaves h at zero, which must still print one digit.
    const struct
    {
        juce::String identity, hash;
    } cases[] = {
        { "", "0" },
        { "a", "61" },
        { "\x01\x02", "67" },   // 1 * 101 + 2
        { identity, juce::String::toHexString ((juce::int64) wrapped) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (workspaceResourceHash (c.identity), c.hash) << c.identity;
    // The long identity is the one case whose hash can contain letters; the other expected hashes
    // are digits alone and could not show a wrong case.
    EXPECT_EQ (workspaceResourceHash (identity), workspaceResourceHash (identity).toLowerCase());
}
} // namespace
} // namespace qorm
