/*
 * Checks what a processor writes into its state block and what it takes back from one, across a
 * primary standalone, a plug-in, a secondary instance and a timeline clip. The usual path is to
 * save a processor, open the block as a tree, edit properties, restore the result, then inspect
 * the processor or save again. A block that cannot be read, or whose root is not savedParams, is
 * refused whole, whereas odd values in an accepted block are clamped, replaced or dropped one by
 * one. Audio files are real ones in a temporary home, and their dates affect which are loaded.
 */
#include "core/BinaryXml.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace qorm
{
namespace
{
using test::FakePlayHead;
using Wrapper = juce::AudioProcessor;

juce::MemoryBlock save (AudioPluginAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// An unreadable block gives an invalid tree rather than a failure. Property reads on it return
// void and hasProperty returns false, so a test that expects a property to be absent would pass on
// it as well.
juce::ValueTree treeOf (const juce::MemoryBlock& block)
{
    const auto xml = readBinaryXml (block);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// Writes JUCE's binary XML framing: a four-byte marker, a four-byte length, the XML text and a
// closing zero. An invalid tree has no XML and gives an empty block.
juce::MemoryBlock blockOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

void restore (AudioPluginAudioProcessor& p, const juce::ValueTree& tree)
{
    const auto block = blockOf (tree);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A 32-bit float WAV file of a steady tone.
juce::File writeWav (const juce::File& file, double rate, int samples, float level, int channels = 2)
{
    juce::AudioBuffer<float> audio (channels, samples);
    // Each channel starts one radian after the one before, so left and right differ. Float samples
    // keep levels above 1, which the loud result of a later test needs.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, level * (float) std::sin (i * 0.05 + c));
    // EXPECT is used because the fatal ASSERT forms need a function that returns void.
    EXPECT_TRUE (test::writeWavFile (file, audio, rate, 32));
    return file;
}

struct Kind
{
    const char* name;
    Wrapper::WrapperType wrapper;
    bool secondary, timelineClip;
};

// Sets the clip flags before preparing, and prepares each kind at 48 kHz. The sample counts
// expected in the tests rest on that rate, for example 2.5 seconds as 120000.
std::unique_ptr<AudioPluginAudioProcessor> make (const Kind& kind)
{
    auto p = test::makeProcessor (kind.wrapper, kind.secondary);
    if (kind.timelineClip)
    {
        p->setTimelineClip (true);
        p->setClipTransfer (true);
    }
    p->prepareToPlay (48000.0, 512);
    return p;
}

const Kind primaryStandalone { "primary standalone", Wrapper::wrapperType_Standalone, false, false };
const Kind plugin { "plug-in", Wrapper::wrapperType_VST3, false, false };
const Kind secondaryKind { "secondary", Wrapper::wrapperType_Undefined, true, false };
const Kind timelineClipKind { "timeline clip", Wrapper::wrapperType_Undefined, true, true };

// A state with something in every part: take and result files, the capture range,
// tuning, transport, workspace, clone references and a saved cloud job.
juce::ValueTree fullState (AudioPluginAudioProcessor& p, const juce::File& folder)
{
    // 24000 samples at 48 kHz make half a second, which leaves room for the view below: it starts
    // at 0.125 and lasts 0.25.
    const auto take = writeWav (folder.getChildFile ("take.wav"), 48000.0, 24000, 0.5f);
    const auto result = writeWav (folder.getChildFile ("result.wav"), 48000.0, 24000, 0.4f);
    // A take newer than its result keeps the result from being loaded, so the take is dated an
    // hour back.
    take.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));

    auto tree = treeOf (save (p));
    tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
    tree.setProperty ("processedRecordingFilePath", result.getFullPathName(), nullptr);
    tree.setProperty ("clipPositionSampleRate", 48000.0, nullptr);
    tree.setProperty ("standalonePlaybackVolume", 0.5, nullptr);
    tree.setProperty ("standaloneVocalLane", R"({"volume":0.5,"reverb":0.25,"delay":0.0,"tempo":96.0,"note":3,"feedback":0.5,"decay":2.0})", nullptr);
    tree.setProperty ("standaloneSessionTempo", 96.0, nullptr);
    tree.setProperty ("standaloneGlobalTuning", 0.75, nullptr);
    tree.setProperty ("standaloneGlobalTuningKey", 4, nullptr);
    tree.setProperty ("standaloneGlobalTuningScale", "min", nullptr);
    tree.setProperty ("standaloneClipTuning", 0.25, nullptr);
    tree.setProperty ("standaloneClipTuningKey", 7, nullptr);
    tree.setProperty ("standaloneClipTuningScale", "maj", nullptr);
    tree.setProperty ("standaloneClipSourceStart", 0.125, nullptr);
    tree.setProperty ("standaloneClipViewDuration", 0.25, nullptr);
    tree.setProperty ("standaloneTimelinePosition", 2.5, nullptr);
    tree.setProperty ("standaloneTimelineCue", 1.5, nullptr);
    // Following is off and a cue is pending, so the cue at 1.5 seconds stays apart from the
    // position at 2.5. With following on and nothing pending it would be read as the position.
    tree.setProperty ("standaloneTimelineCueFollows", false, nullptr);
    tree.setProperty ("standaloneTimelineCuePending", true, nullptr);
    tree.setProperty ("recordOverExistingClips", true, nullptr);
    tree.setProperty ("processingNotice", "Your recording is ready, but could not be saved locally.", nullptr);
    tree.setProperty ("voice", "Ada", nullptr);
    tree.setProperty ("cps", 12, nullptr);
    tree.setProperty ("workspace", R"({"clipId":"clip-1","jobs":[],"localClips":[],"localResults":[]})", nullptr);
    tree.setProperty ("cloudJobKey", "0123456789abcdef0123456789abcdef", nullptr);
    tree.setProperty ("cloudJobFingerprint", "ff00", nullptr);
    tree.setProperty ("cloudJobSettings", R"({"voice":"Ada","transpose":2})", nullptr);
    tree.setProperty ("cloudJobClipId", "clip-1", nullptr);
    tree.setProperty ("cloudJobAccount", "ada", nullptr);
    tree.setProperty ("cloudJobStartedAt", (juce::int64) 1700000000000, nullptr);
    juce::ValueTree start ("startPos");
    // The tempo is required: a start position without it is dropped on restore. 96000 samples at
    // 48 kHz agree with the 2.0 seconds.
    start.setProperty ("bpm", 110.0, nullptr);
    start.setProperty ("timeInSamples", (juce::int64) 96000, nullptr);
    start.setProperty ("timeInSeconds", 2.0, nullptr);
    tree.appendChild (start, nullptr);
    return tree;
}

TEST (PluginState, EachInstanceKindSavesWhatItRestoresByteForByte)
{
    test::TempHome home;
    for (const auto& kind : { primaryStandalone, plugin, secondaryKind, timelineClipKind })
    {
        SCOPED_TRACE (kind.name);
        auto first = make (kind);
        restore (*first, fullState (*first, home.folder()));
        const auto saved = save (*first);

        auto second = make (kind);
        // The saved bytes go in directly instead of through a tree, so the comparison below covers
        // the processor's own output. It fails if a value changes by being loaded, or if
        // properties come out in another order.
        second->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (save (*second), saved);

        EXPECT_EQ (second->getRecordedLength(), 24000);
        EXPECT_TRUE (second->hasProcessedAudioLoaded());
        EXPECT_EQ (second->getVoice(), "Ada");
        EXPECT_EQ (second->getClipState().clipId(), "clip-1");
        // Where the clip timeline runs, the restored clip's own processor resumes the job.
        if (second->usesClipTimeline())
        {
            const auto* clip = second->getCapturedClipTimeline()->getCurrentClip();
            ASSERT_NE (clip, nullptr);
            ASSERT_NE (clip->ownProcessor, nullptr);
            EXPECT_TRUE (dynamic_cast<AudioPluginAudioProcessor&> (*clip->ownProcessor).isResumePending());
            EXPECT_FALSE (second->isResumePending());
        }
        else
        {
            EXPECT_TRUE (second->isResumePending());
        }
        // 8 is the stage of a restored job with no cancel pending. The outer instance shows it
        // even when the clip's own processor holds the resume.
        EXPECT_EQ (second->getCloudJobFlags().stage.load(), 8);
        ASSERT_TRUE (second->getCaptureStartPosition().has_value());
        EXPECT_EQ (*second->getCaptureStartPosition()->getBpm(), 110.0);

        const auto tree = treeOf (saved);
        EXPECT_EQ (tree.getType().toString(), "savedParams");
        const bool standalone = kind.wrapper == Wrapper::wrapperType_Standalone && ! kind.secondary;
        EXPECT_EQ (tree.hasProperty ("standaloneSessionTempo"), standalone);
        EXPECT_EQ (tree.hasProperty ("standaloneTimelinePosition"), standalone);
        EXPECT_EQ (tree.getChildWithName ("capturedClips").isValid(), ! kind.secondary);
        EXPECT_TRUE (tree.hasProperty ("processingNotice"));
        if (standalone)
        {
            // The saved seconds become samples at 48 kHz: 2.5 gives 120000 and 1.5 gives 72000.
            EXPECT_EQ (second->getTimelinePosition(), 120000);
            EXPECT_EQ (second->getTimelineCuePosition(), 72000);
            EXPECT_DOUBLE_EQ (second->getSessionTempo(), 96.0);
        }
    }
}

TEST (PluginState, ParametersAndTheirOlderForms)
{
    auto p = make (plugin);
    const auto fresh = treeOf (save (*p));
    auto blendOf = [&] (AudioPluginAudioProcessor& q) { return q.getParameterState().getParameter ("blend")->getValue(); };

    {
        auto legacy = fresh.createCopy();
        // Builds the older form, with a mute parameter in place of the blend. A mute of 1 turns
        // into a blend of 0, and the next save no longer carries the mute.
        legacy.removeChild (legacy.getChildWithProperty ("id", "blend"), nullptr);
        juce::ValueTree mute ("PARAM");
        mute.setProperty ("id", "mute", nullptr);
        mute.setProperty ("value", 1.0, nullptr);
        legacy.appendChild (mute, nullptr);
        restore (*p, legacy);
        EXPECT_FLOAT_EQ (blendOf (*p), 0.0f);
        EXPECT_TRUE (p->isProcessedMuted());
        EXPECT_FALSE (treeOf (save (*p)).getChildWithProperty ("id", "mute").isValid());
    }
    {
        auto noBlend = fresh.createCopy();
        noBlend.removeChild (noBlend.getChildWithProperty ("id", "blend"), nullptr);
        noBlend.setProperty ("standaloneClipBlend", 0.4, nullptr);
        restore (*p, noBlend);
        EXPECT_FLOAT_EQ (blendOf (*p), 0.4f);
    }
    // Values that are not finite fall back to 1, and the others are clamped to the range 0 to 1.
    // Muting follows from the blend, so -0.2 ends at 0 and mutes the result.
    const struct { const char* value; float blend; } blends[] = { { "nan", 1.0f }, { "1.7", 1.0f }, { "-0.2", 0.0f }, { "inf", 1.0f } };
    for (const auto& c : blends)
    {
        auto odd = fresh.createCopy();
        odd.getChildWithProperty ("id", "blend").setProperty ("value", c.value, nullptr);
        restore (*p, odd);
        EXPECT_FLOAT_EQ (blendOf (*p), c.blend) << c.value;
        EXPECT_EQ (p->isProcessedMuted(), c.blend <= 0.0f) << c.value;
    }
}

TEST (PluginState, RootPropertiesAreReadWithTheirRules)
{
    auto standalone = make (primaryStandalone);
    auto p = make (plugin);
    const auto base = treeOf (save (*standalone));

    // createCopy is needed because copying a ValueTree only shares the same node; without it one
    // case's properties would leak into the next.
    auto with = [&base] (std::initializer_list<std::pair<const char*, juce::var>> properties) {
        auto tree = base.createCopy();
        for (const auto& [name, value] : properties)
            tree.setProperty (name, value, nullptr);
        return tree;
    };

    // Clip tuning: negative follows the global tuning, above 1 is clamped.
    for (const auto& [value, expected] : { std::pair { -0.5, -1.0f }, std::pair { 1.5, 1.0f }, std::pair { 0.3, 0.3f } })
    {
        restore (*p, with ({ { "standaloneClipTuning", value } }));
        EXPECT_FLOAT_EQ (p->getClipTuningStrength(), expected) << value;
    }

    // The session tempo: only a primary standalone reads it, and only within 40 to 240.
    const auto lane = R"({"volume":1.0,"tempo":100.0})";
    // 300 lies outside the range, so the lane's 100 stands. 90 is inside and replaces it on the
    // standalone, while the plug-in ignores the property and keeps the lane's 100.
    const struct { AudioPluginAudioProcessor* processor; double tempo, expected; } tempos[] = {
        { standalone.get(), 300.0, 100.0 }, { standalone.get(), 90.0, 90.0 }, { p.get(), 90.0, 100.0 },
    };
    for (const auto& c : tempos)
    {
        restore (*c.processor, with ({ { "standaloneVocalLane", lane }, { "standaloneSessionTempo", c.tempo } }));
        EXPECT_DOUBLE_EQ (c.processor->getSessionTempo(), c.expected) << c.tempo;
    }

    // The standalone transport.
    const struct { juce::var position; int64_t samples; } positions[] = {
        { 2e7, (int64_t) 10000000 * 48000 }, { -3.0, 0 }, { "nan", 0 }, { 1.25, 60000 },
    };
    for (const auto& c : positions)
    {
        restore (*standalone, with ({ { "standaloneTimelinePosition", c.position } }));
        EXPECT_EQ (standalone->getTimelinePosition(), c.samples) << c.position.toString();
    }
    // The exact texts false and 0 switch following off, and true and 1 raise the pending flag.
    // Other spellings such as no, yes or TRUE leave the defaults, which are following and not
    // pending.
    const struct { const char* follows; const char* pending; bool following, isPending; } cues[] = {
        { "false", "true", false, true }, { "0", "1", false, true }, { "no", "yes", true, false },
        { "1", "TRUE", true, false }, { "", "0", true, false },
    };
    for (const auto& c : cues)
    {
        restore (*standalone, with ({ { "standaloneTimelinePosition", 1.0 }, { "standaloneTimelineCue", 2.0 },
                                      { "standaloneTimelineCueFollows", c.follows }, { "standaloneTimelineCuePending", c.pending } }));
        // Following with nothing pending, the cue is wherever playback stands.
        EXPECT_EQ (standalone->getTimelineCuePosition(), c.following && ! c.isPending ? 48000 : 96000) << c.follows << " " << c.pending;
    }

    // A start position needs its tempo; a notice about a file that was too long stays behind.
    auto noTempo = base.createCopy();
    juce::ValueTree start ("startPos");
    start.setProperty ("timeInSamples", (juce::int64) 480, nullptr);
    noTempo.appendChild (start, nullptr);
    noTempo.setProperty ("processingNotice", "File is too long. Choose audio of 300 seconds or less.", nullptr);
    restore (*p, noTempo);
    EXPECT_FALSE (p->getCaptureStartPosition().has_value());
    EXPECT_EQ (p->getProcessingNotice(), "");

    // Another root tag is not ours.
    auto foreign = base.createCopy();
    foreign.setProperty ("voice", "Someone", nullptr);
    auto renamed = juce::ValueTree ("QormParameters");
    renamed.copyPropertiesAndChildrenFrom (foreign, nullptr);
    // The renamed tree differs from an acceptable one in its root tag and carries another voice,
    // so an unchanged save shows that not even the voice was read.
    const auto before = save (*p);
    restore (*p, renamed);
    EXPECT_EQ (save (*p), before);
}

TEST (PluginState, APortraitIsRestoredOnlyUpToItsSizeLimit)
{
    juce::Image picture (juce::Image::ARGB, 128, 128, false);
    picture.clear (picture.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);
    const auto image = juce::String ("data:image/png;base64,") + juce::Base64::toBase64 (png.getData(), png.getDataSize());
    // The picture is the same in both cases; only the padding differs. The 132001 extra spaces
    // push the JSON past the limit, which shows that the whole text is measured and not just the
    // image.
    for (const auto& [padding, restored] : { std::pair { 0, true }, std::pair { 132001, false } })
    {
        auto p = make (plugin);
        auto tree = treeOf (save (*p));
        tree.setProperty ("voice", "Ada", nullptr);
        auto portrait = new juce::DynamicObject();
        portrait->setProperty ("name", "Ada");
        portrait->setProperty ("image", image);
        portrait->setProperty ("padding", juce::String::repeatedString (" ", padding));
        tree.setProperty ("resultPortrait", juce::JSON::toString (juce::var (portrait), true), nullptr);
        restore (*p, tree);
        // What the cache now holds under the voice's name, as the next save would write it.
        juce::AudioBuffer<float> result (1, 10);
        result.clear();
        p->setProcessedAudio (result);
        EXPECT_EQ (treeOf (save (*p))["resultPortrait"].toString().contains ("base64"), restored) << padding;
    }
}

TEST (PluginState, ASavedJobResumesOnlyWhenItCanBeFoundAgain)
{
    auto p = make (plugin);
    auto base = treeOf (save (*p));
    // The clip id here matches the saved job's clip, and the listed job carries settings of its
    // own. Those serve as the fallback in the case whose saved settings are null.
    base.setProperty ("workspace", R"({"clipId":"clip-1","jobs":[{"id":"0c8f7a1e-1111-4222-8333-944455556666","state":"running","settings":{"voice":"Ada"}}]})", nullptr);
    base.setProperty ("cloudJobClipId", "clip-1", nullptr);
    base.setProperty ("cloudJobSettings", R"({"voice":"Ada"})", nullptr);

    const auto key128 = juce::String::repeatedString ("a", 128);
    // A job is found by its id, in either letter case, or by a key of at most 128 characters when
    // the id is empty. A malformed id is not rescued by a good key, and a job of another clip is
    // not resumed.
    const struct { const char* what; const char* id; juce::String key; const char* settings; const char* clip; bool pending; } cases[] = {
        { "a valid job id", "0C8F7A1E-1111-4222-8333-944455556666", "", R"({"voice":"Ada"})", "clip-1", true },
        { "a 128-character key", "", key128, R"({"voice":"Ada"})", "clip-1", true },
        { "a 129-character key", "", key128 + "a", R"({"voice":"Ada"})", "clip-1", false },
        { "a malformed id", "not-a-job", key128, R"({"voice":"Ada"})", "clip-1", false },
        { "settings that are not an object", "", key128, "[1,2]", "clip-1", false },
        { "settings found in the job list", "0c8f7a1e-1111-4222-8333-944455556666", "", "null", "clip-1", true },
        { "another clip's job", "0c8f7a1e-1111-4222-8333-944455556666", "", R"({"voice":"Ada"})", "clip-2", false },
    };
    for (const auto& c : cases)
    {
        auto tree = base.createCopy();
        tree.setProperty ("cloudJobId", c.id, nullptr);
        tree.setProperty ("cloudJobKey", c.key, nullptr);
        tree.setProperty ("cloudJobSettings", c.settings, nullptr);
        tree.setProperty ("cloudJobClipId", c.clip, nullptr);
        restore (*p, tree);
        EXPECT_EQ (p->isResumePending(), c.pending) << c.what;
        EXPECT_EQ (p->getCloudJobFlags().running.load(), c.pending) << c.what;
        EXPECT_EQ (p->isFollowUpTimerRunning(), c.pending) << c.what;
        EXPECT_EQ (p->getSavedCloudJob().requestKey, c.key) << "the saved job itself stays: " << c.what;
    }

    // A cancel asked for before the restart, and a start time in the future.
    auto tree = base.createCopy();
    tree.setProperty ("cloudJobKey", key128, nullptr);
    tree.setProperty ("cloudJobCancelPending", true, nullptr);
    tree.setProperty ("cloudJobStartedAt", juce::Time::currentTimeMillis() + 3'600'000, nullptr);
    // The stored start is wall-clock time, while startTimeSeconds uses the high-resolution
    // counter, so the expected value has to come from that counter.
    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    restore (*p, tree);
    EXPECT_EQ (p->getCloudJobFlags().stage.load(), 7);
    EXPECT_NEAR (p->getCloudJobFlags().startTimeSeconds.load(), now, 1.0) << "no negative elapsed time";

    tree.setProperty ("cloudJobCancelPending", false, nullptr);
    tree.setProperty ("cloudJobStartedAt", juce::Time::currentTimeMillis() - 60'000, nullptr);
    restore (*p, tree);
    EXPECT_EQ (p->getCloudJobFlags().stage.load(), 8);
    // A start 60 seconds ago by the wall clock becomes a counter value 60 seconds back, so the
    // elapsed time carries on across the restart.
    EXPECT_NEAR (juce::Time::getMillisecondCounterHiRes() * 0.001 - p->getCloudJobFlags().startTimeSeconds.load(), 60.0, 1.0);

    // A block without a job stops the one before.
    restore (*p, treeOf (save (*make (plugin))));
    EXPECT_FALSE (p->isResumePending());
    EXPECT_FALSE (p->isFollowUpTimerRunning());
    EXPECT_EQ (p->getCloudJobFlags().stage.load(), 0);
}

TEST (PluginState, AudioFilesDecideWhatIsLoadedAndWhatWaitsForRecovery)
{
    test::TempHome home;
    auto p = make (primaryStandalone);
    const auto base = treeOf (save (*p));
    const auto take = home.folder().getChildFile ("take.wav");
    const auto result = home.folder().getChildFile ("result.wav");
    const auto now = juce::Time::getCurrentTime();

    // Rewrites the files for each case so that no earlier case shows through. The result is dated
    // one hour back and the take either now or two hours back, so takeNewer alone decides their
    // order. The recovery entry is present in every tree, yet it is picked up only in the case
    // where the result file is missing.
    auto stateWith = [&] (bool resultExists, bool takeNewer, bool mediaNamesBoth) {
        writeWav (take, 48000.0, 4800, 0.5f);
        result.deleteFile();
        if (resultExists)
            writeWav (result, 48000.0, 4800, 1.5f);
        take.setLastModificationTime (takeNewer ? now : now - juce::RelativeTime::hours (2));
        result.setLastModificationTime (now - juce::RelativeTime::hours (1));
        auto tree = base.createCopy();
        tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
        tree.setProperty ("processedRecordingFilePath", result.getFullPathName(), nullptr);
        tree.setProperty ("processedFileRecovery",
                          R"({"jobId":"0c8f7a1e-1111-4222-8333-944455556666","clipId":"5d0c3b4a-2f6e-4a8b-9c1d-7e6f5a4b3c2d",)"
                          R"("account":"ada","resultPath":"elsewhere.wav"})",
                          nullptr);
        if (mediaNamesBoth)
            tree.setProperty ("standaloneSessionMedia",
                              juce::JSON::toString (juce::JSON::parse ("{\"sourcePath\":\"" + take.getFullPathName() + "\",\"resultPath\":\""
                                                                       + result.getFullPathName() + "\"}")),
                              nullptr);
        return tree;
    };

    // The file dates decide unless the session media names both paths: a newer take then still
    // loads its result. Recovery is started for a missing result and not for one that is merely
    // older.
    const struct { const char* what; bool resultExists, takeNewer, media, loaded, recovery; } cases[] = {
        { "both files, the result newer", true, false, false, true, false },
        { "the take is newer than its result", true, true, false, false, false },
        { "newer take, but the session names both files", true, true, true, true, false },
        { "the result is missing", false, false, false, false, true },
    };
    for (const auto& c : cases)
    {
        restore (*p, stateWith (c.resultExists, c.takeNewer, c.media));
        EXPECT_EQ (p->getRecordedLength(), 4800) << c.what;
        EXPECT_DOUBLE_EQ (p->getRecordedSeconds(), 0.1) << c.what;
        EXPECT_EQ (p->hasProcessedAudioLoaded(), c.loaded) << c.what;
        EXPECT_EQ (p->isRecoveryPending(), c.recovery) << c.what;
        EXPECT_EQ (p->isFollowUpTimerRunning(), c.recovery) << c.what;
        if (c.loaded)
        {
            // The file peaks near 1.5, so this fails if the samples are used as stored.
            EXPECT_LE (p->getProcessedBuffer().getMagnitude (0, 4800), 0.95f + 1e-6f) << "loud results are brought down to 0.95";
        }
    }

    // A take recorded at another rate is brought to the processor's.
    writeWav (take, 44100.0, 44100, 0.5f);
    auto tree = base.createCopy();
    tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
    restore (*p, tree);
    // One second at 44.1 kHz stays one second: 44100 samples become 48000.
    EXPECT_EQ (p->getRecordedLength(), 48000);
    EXPECT_DOUBLE_EQ (p->getRecordedSeconds(), 1.0);
}

TEST (PluginState, OlderBlocksCountedPositionsInTheRecordingsOwnRate)
{
    test::TempHome home;
    auto p = make (plugin);   // prepared at 48 kHz
    auto tree = treeOf (save (*p));
    // Removing the rate marks the block as an older one, so its positions are taken in the take's
    // own 44.1 kHz.
    tree.removeProperty ("clipPositionSampleRate", nullptr);
    const auto take = writeWav (home.folder().getChildFile ("take.wav"), 44100.0, 4410, 0.5f);
    tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
    for (const auto* type : { "startPos", "endPos" })
    {
        juce::ValueTree position (type);
        position.setProperty ("bpm", 120.0, nullptr);
        position.setProperty ("timeInSamples", (juce::int64) (juce::String (type) == "startPos" ? 44100 : 88200), nullptr);
        if (juce::String (type) == "endPos")
            position.setProperty ("timeInSeconds", 0.0, nullptr);
        tree.appendChild (position, nullptr);
    }
    restore (*p, tree);
    ASSERT_TRUE (p->getCaptureStartPosition().has_value());
    // 44100 of the recording's samples are one second, or 48000 at the processor's rate; 88200
    // become 96000 in the same way.
    EXPECT_EQ (*p->getCaptureStartPosition()->getTimeInSamples(), 48000);
    EXPECT_EQ (*p->getCaptureEndPosition()->getTimeInSamples(), 96000);
    // The saved 0.0 is replaced by a time worked out from the samples, 88200 / 44100.
    EXPECT_DOUBLE_EQ (*p->getCaptureEndPosition()->getTimeInSeconds(), 2.0);
}

TEST (PluginState, ATimelineClipRestoreLeavesTheSessionSettingsAlone)
{
    test::TempHome home;
    auto owner = make (primaryStandalone);
    restore (*owner, fullState (*owner, home.folder()));
    const auto ownerBlock = save (*owner);

    auto clip = make (timelineClipKind);
    // Set before the restore and unlike the owner's 0.75, so an overwrite would show.
    clip->setGlobalTuning ({ 0.2f, 1, "maj" });
    EXPECT_FALSE (clip->restoreBackingTrack (juce::JSON::parse (R"({"path":"backing.wav"})")));
    clip->setStateInformation (ownerBlock.getData(), (int) ownerBlock.getSize());
    const TimelineProcessor& asTimelineSees = *clip;
    EXPECT_FLOAT_EQ (asTimelineSees.getGlobalTuning().strength(), 0.2f);
    EXPECT_EQ (asTimelineSees.getGlobalTuning().scale(), "maj");
    EXPECT_DOUBLE_EQ (clip->getSessionTempo(), 120.0) << "the vocal lane stays the owner's";
    EXPECT_TRUE (clip->getBackingTrackDescription().isVoid()) << "only the owner holds a backing track";
    EXPECT_EQ (clip->getRecordedLength(), 24000) << "the clip's own audio is loaded";
    EXPECT_FLOAT_EQ (clip->getClipTuningStrength(), 0.25f);

    const auto tree = treeOf (save (*clip));
    EXPECT_FALSE (tree.getChildWithName ("capturedClips").isValid());
    for (const auto* name : { "standaloneSessionTempo", "standaloneTimelinePosition", "standaloneTimelineCue",
                              "standaloneTimelineCueFollows", "standaloneTimelineCuePending" })
        EXPECT_FALSE (tree.hasProperty (name)) << name;

    // With the flag down the same block sets the session too.
    owner->setClipTransfer (true);
    // The flag is read at each save, so captured clips vanish while it is up and return once it is
    // down.
    EXPECT_FALSE (treeOf (save (*owner)).getChildWithName ("capturedClips").isValid());
    owner->setClipTransfer (false);
    EXPECT_TRUE (treeOf (save (*owner)).getChildWithName ("capturedClips").isValid());
}

TEST (PluginState, ARestoreForgetsTheCloneUploadAndRaisesTheViewGeneration)
{
    auto p = make (plugin);
    CloneReferenceUploadState upload;
    upload.reference = juce::JSON::parse (R"({"id":"ref-1"})");
    upload.text = "Voice reference.wav";
    upload.uploaded = true;
    upload.generation = 5;
    p->setCloneReferenceUpload (upload);
    const auto views = p->getStateGeneration();

    const auto block = save (*p);
    p->setStateInformation (block.getData(), (int) block.getSize());
    const auto after = p->getCloneReferenceUpload();
    EXPECT_TRUE (after.reference.isVoid());
    EXPECT_EQ (after.text, "");
    EXPECT_FALSE (after.uploaded);
    // The generation goes from 5 to 6 instead of back to 0, although the rest of the upload is
    // cleared.
    EXPECT_EQ (after.generation, 6);
    EXPECT_EQ (p->getStateGeneration(), views + 1);
}

TEST (PluginState, NoCredentialIsSaved)
{
    auto p = make (plugin);
    p->setAccessToken ("access-7f3a9c1d2e4b");
    p->setAccountSession ("session-5b8e0d6c4a2f", "ada");
    auto tree = treeOf (save (*p));
    // The tokens are also planted inside the JSON, once at the top level and once in an object
    // within an array, so removal has to reach nested values.
    tree.setProperty ("cloudJobSettings", R"({"voice":"Ada","access_token":"access-7f3a9c1d2e4b"})", nullptr);
    tree.setProperty ("standaloneBackingTrack", R"({"path":"b.wav","nested":[{"accessToken":"session-5b8e0d6c4a2f"}]})", nullptr);
    restore (*p, tree);

    const auto block = save (*p);
    ASSERT_GT (block.getSize(), 9u);
    // Skips the eight bytes in front of the text and the closing zero behind it, nine in all,
    // which is why the size is checked first.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    EXPECT_FALSE (text.contains ("access-7f3a9c1d2e4b"));
    EXPECT_FALSE (text.contains ("session-5b8e0d6c4a2f"));
    EXPECT_TRUE (text.contains ("Ada")) << "the rest of the job settings stays";
}

// Blocks come from project files and session archives: nothing in them may crash the
// host, and a block that is refused changes nothing but the live tuning switch.
TEST (PluginState, DamagedAndHostileBlocksNeverCrashAndARefusedBlockChangesNothing)
{
    test::TempHome home;
    auto p = make (primaryStandalone);
    restore (*p, fullState (*p, home.folder()));
    const auto good = save (*p);
    const auto reference = save (*p);
    // The fixed seed makes a failing round repeatable.
    juce::Random random (20240517);

    // Works out beforehand whether the block counts as refused, from the reader's result and the
    // root tag. A refused block must leave the save unchanged; an accepted one may change the
    // state, so the good block is loaded again before the next round.
    auto tryBlock = [&] (const juce::MemoryBlock& block) {
        const auto refused = readBinaryXml (block) == nullptr || ! readBinaryXml (block)->hasTagName ("savedParams");
        p->setStateInformation (block.getData(), (int) block.getSize());
        if (refused)
            EXPECT_EQ (save (*p), reference);
        else
        {
            p->setStateInformation (good.getData(), (int) good.getSize());   // back to the reference
            // A failing ASSERT leaves only the lambda, so the remaining rounds still run.
            ASSERT_EQ (save (*p), reference);
        }
    };

    for (int round = 0; round < 300; ++round)
    {
        juce::MemoryBlock block (good);
        // 300 rounds give each of the five branches 60 turns. The default one leaves the block
        // whole, as a control that is accepted.
        switch (round % 5)
        {
            case 0: block.setSize ((size_t) random.nextInt ((int) good.getSize())); break;
            case 1:
                // The bound is drawn again on every pass, so the loop makes between one and eight
                // bit flips.
                for (int k = 0; k < 1 + random.nextInt (8); ++k)
                    static_cast<char*> (block.getData())[random.nextInt ((int) block.getSize())] ^= (char) (1 << random.nextInt (8));
                break;
            case 2:
            {
                // Overwrites the length that sits after the four-byte marker with zero, the
                // largest value, twice the real size, or a small number.
                const juce::uint32 lengths[] = { 0u, 0xffffffffu, (juce::uint32) good.getSize() * 2, (juce::uint32) random.nextInt (64) };
                const auto length = lengths[random.nextInt (4)];
                std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
                break;
            }
            // 0xc3 opens a two-byte UTF-8 character. Set in the middle of plain text it makes the
            // text malformed; the index stays between the header and the closing zero.
            case 3: static_cast<unsigned char*> (block.getData())[8 + random.nextInt ((int) block.getSize() - 9)] = 0xc3; break;
            default: break;
        }
        tryBlock (block);
    }

    // Deep XML and hostile JSON inside a well-formed block.
    auto hostile = treeOf (good);
    // Brackets nested 100000 deep would exhaust the stack of a parser that recurses without a
    // bound.
    const auto deepJson = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    for (const auto* name : { "workspace", "cloneLocalReferences", "standaloneBackingTrack", "standaloneVocalLane",
                              "processedFileRecovery", "cloudJobSettings", "resultPortrait" })
        hostile.setProperty (name, deepJson, nullptr);
    hostile.setProperty ("cloudJobStartedAt", "9999999999999999999999", nullptr);
    hostile.setProperty ("standaloneTimelinePosition", "1e308", nullptr);
    hostile.setProperty ("clipPositionSampleRate", "-5", nullptr);
    hostile.setProperty ("userRecordingFilePath", "relative/../../etc/passwd", nullptr);
    hostile.setProperty ("processedRecordingFilePath", home.folder().getFullPathName(), nullptr);
    juce::ValueTree deep ("startPos");
    auto inner = deep;
    // A ValueTree is a handle to a shared node, so inner starts as deep itself and each pass hangs
    // a child one level lower. These 200 levels are still accepted, unlike the 300 further down.
    for (int level = 0; level < 200; ++level)
    {
        juce::ValueTree child ("nested");
        inner.appendChild (child, nullptr);
        inner = child;
    }
    hostile.appendChild (deep, nullptr);
    // The saved timeline would bring its clip back into the processor.
    hostile.removeChild (hostile.getChildWithName ("capturedClips"), nullptr);
    const auto hostileBlock = blockOf (hostile);
    p->setStateInformation (hostileBlock.getData(), (int) hostileBlock.getSize());
    // The good take was loaded before, so a length of 0 shows that the block was accepted and that
    // its path gave no audio.
    EXPECT_EQ (p->getRecordedLength(), 0);
    EXPECT_FALSE (p->hasProcessedAudioLoaded());
    juce::MemoryBlock again;
    p->getStateInformation (again);
    EXPECT_GT (again.getSize(), 0u);

    // Nested beyond the reader's bound: refused whole.
    juce::MemoryOutputStream nested;
    nested.write ("VC2!", 4);
    const juce::String text = "<savedParams>" + juce::String::repeatedString ("<a>", 300) + juce::String::repeatedString ("</a>", 300) + "</savedParams>";
    // The length counts UTF-8 bytes without the closing zero, which is written separately. A
    // correct header makes depth the only reason to refuse.
    nested.writeInt (text.getNumBytesAsUTF8());
    nested << text;
    nested.writeByte (0);
    // Back to the good state first, so that a match afterwards means the nested block changed
    // nothing.
    p->setStateInformation (good.getData(), (int) good.getSize());
    p->setStateInformation (nested.getData(), (int) nested.getDataSize());
    EXPECT_EQ (save (*p), reference);
}

TEST (PluginState, ARefusedBlockStillSwitchesLiveTuningOff)
{
    auto p = make (primaryStandalone);
    p->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (p->setLiveTuningEnabled (true));
    const char junk[] = "not a state";
    // sizeof includes the terminating zero, giving 12 bytes with no valid header. The switch goes
    // off although nothing else is taken from the block.
    p->setStateInformation (junk, (int) sizeof junk);
    EXPECT_FALSE (p->isLiveTuningEnabled());
}

// Run under ThreadSanitizer: restores replace the buffers the audio thread plays.
TEST (PluginState, RestoresWhileTheAudioThreadPlaysTheClip)
{
    test::TempHome home;
    auto p = make (plugin);
    FakePlayHead head;
    p->setPlayHead (&head);
    restore (*p, fullState (*p, home.folder()));
    const auto block = save (*p);
    p->getParameterState().getParameter ("blend")->setValueNotifyingHost (0.5f);

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Starts at the saved start position of 96000 and steps by 256 over the clip's 24000
        // samples, then wraps, so playback keeps crossing the audio that the restores replace.
        int64_t at = 96000;
        while (! done.load())
        {
            buffer.clear();
            head.play (at, 48000.0);
            p->processBlock (buffer, midi);
            at = at >= 96000 + 24000 ? 96000 : at + 256;
        }
    });
    for (int round = 0; round < 40; ++round)
    {
        p->setStateInformation (block.getData(), (int) block.getSize());
        // EXPECT rather than ASSERT: leaving the function here would destroy a thread that is
        // still joinable, which ends the program.
        EXPECT_EQ (p->getRecordedLength(), 24000);
    }
    done = true;
    audio.join();
    EXPECT_TRUE (p->hasProcessedAudioLoaded());
}
} // namespace
} // namespace qorm
