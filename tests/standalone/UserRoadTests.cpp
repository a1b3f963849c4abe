/*
 * Takes the built program through a singer's whole session: sign-in, a dropped take, processing,
 * listening, export, save, and a second run that opens the saved file. The test steers through
 * page commands, dialogs and a menu, waits for a page state after most steps, and checks what
 * comes out: files on disk, sound on JACK and the job count at the service. The stored result read
 * from disk after processing is the reference for the later listening and export checks, so the
 * stages depend on their order.
 */
#include "tests/standalone/UserRoad.h"

#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <iostream>

namespace qorm
{
namespace
{
using test::RoadPage;

constexpr double rate = 48000.0;   // the JACK test server's, so nothing is resampled

bool hasPlayableResult (const juce::var& state)
{
    // Both are asked for, so a state that already has a result while processing still runs does
    // not end the wait.
    return (bool) state["clip"]["resultPlayable"] && ! (bool) state["processing"];
}

// The rendered mix, heard on JACK while the program plays: one block of it must match
// the expected mix of source and result at some place.
void expectHeardMix (test::UserRoad& road, const juce::String& clipId, const juce::AudioBuffer<float>& source,
                     const juce::AudioBuffer<float>& result, float blend, const char* what)
{
    // The mix below reads both buffers by the source's length. A failed ASSERT in here leaves this
    // helper, not the test that called it.
    ASSERT_EQ (result.getNumSamples(), source.getNumSamples()) << what;
    juce::AudioBuffer<float> expected (1, source.getNumSamples());
    // Blend 0 is the source alone and 1 the result alone. At 0.25, a source sample of 0.4 and a
    // result sample of -0.4 give 0.3 - 0.1 = 0.2.
    for (int i = 0; i < source.getNumSamples(); ++i)
        expected.setSample (0, i, (1.0f - blend) * source.getSample (0, i) + blend * result.getSample (0, i));
    // The page's play button of the clip: from the clip's start, at the blend it has.
    road.page.command ("clipAudition", RoadPage::object ({ { "clipId", clipId }, { "useBlend", true } }));
    ASSERT_TRUE (road.page.waitForState ([] (const juce::var& s) { return (bool) s["transportPlaying"]; }).isObject())
        << what << "\n" << road.describe();
    const auto heard = road.ear.record (1.2);
    road.page.command ("clipPause", RoadPage::object ({ { "clipId", clipId } }));
    // Waits for the stop, so that the next call does not take this playback for its own.
    road.page.waitForState ([] (const juce::var& s) { return ! (bool) s["transportPlaying"]; });

    constexpr int block = 4096;
    // More than two blocks, so that a whole block still fits after the midpoint, where the
    // comparison starts reading.
    ASSERT_GT (heard.getNumSamples(), 2 * block) << what;
    float worst = 0.0f;
    // Recording begins at no known sample of the clip, so the block's place has to be searched
    // for. A block from the middle stays clear of the recording's two ends.
    const auto at = test::placeIn (expected, heard.getReadPointer (0, heard.getNumSamples() / 2), block, 1.0e-4f, worst);
    EXPECT_TRUE (at.has_value()) << what << ": the heard block differs from the expected mix by " << worst;
    if (at.has_value())
    {
        // The same block from the second output has to sit at the very same place: both outputs
        // carry the mono mix, with no shift between them.
        EXPECT_EQ (test::placeIn (expected, heard.getReadPointer (1, heard.getNumSamples() / 2), block, 1.0e-4f, worst), at)
            << what << ": the second output differs by " << worst;
    }
}

TEST (UserRoadStandalone, ProcessesADroppedTakeHearsTheMixExportsSavesAndReopensWithoutANewJob)
{
    test::UserRoad road;
    // Set before the program starts. It asks for the rate and bit depth that the take is written
    // with below.
    road.jobs.setAudioTransportDocument (R"({"schema_version":1,"upload":{"codec":"flac","sample_rate":48000,"bits_per_sample":16}})");
    ASSERT_TRUE (road.ear.isOpen());
    ASSERT_EQ (road.ear.sampleRate(), rate);

    ASSERT_TRUE (road.start()) << road.describe();
    ASSERT_TRUE (road.signInThroughBrowser()) << road.describe();
    const auto signedIn = road.page.latestState();
    EXPECT_TRUE ((bool) signedIn["account"]["signedIn"]) << road.page.describeStates (1);
    EXPECT_EQ (signedIn["account"]["username"].toString(), juce::String (road.accounts.account().userName));
    std::cout << "start to page ready, through browser sign-in: " << road.millisecondsSinceStart() << " ms" << std::endl;
    // The ports belong to the running program, so they can be connected only once it is up, and
    // again after a restart.
    ASSERT_TRUE (road.ear.listenTo ({ "QORM:out_1", "QORM:out_2" })) << road.jack.ports().joinIntoString (", ");

    // The take: a file dropped on the page.
    const auto take = road.home.folder().getChildFile ("take.wav");
    const auto signal = test::roadSignal (rate, 3.0);
    ASSERT_TRUE (test::writeWavFile (take, signal, rate, 16));
    road.page.importAudio ("take.wav", take);
    const auto imported = road.page.waitForState ([] (const juce::var& s) { return s["clip"]["sourceAudio"].toString().isNotEmpty(); });
    ASSERT_TRUE (imported.isObject()) << road.describe();
    // Plain equality holds: 3 seconds at 48000 Hz are 144000 samples, which divide back to exactly
    // 3.0.
    EXPECT_EQ ((double) imported["clip"]["duration"], 3.0);
    const auto clipId = imported["clip"]["id"].toString();

    // Plain playback of the take, at full volume, and a voice from the catalogue.
    road.page.command ("sourceTuning", RoadPage::object ({ { "value", 0.0 }, { "scope", "global" } }));
    road.page.command ("masterVolume", RoadPage::object ({ { "value", 1.0 } }));
    // One state has to show the catalogue and both settings together. A tuning or a volume left at
    // another value would change the samples heard, and the comparisons with the expected mix
    // would fail.
    const auto withCatalogue = road.page.waitForState ([] (const juce::var& s)
    {
        return s["catalog"]["models"].size() > 0 && (double) s["masterVolume"] == 1.0 && (double) s["sourceTuning"]["effective"] == 0.0;
    });
    ASSERT_TRUE (withCatalogue.isObject()) << road.describe();
    const auto voice = withCatalogue["catalog"]["models"][0]["name"].toString();
    road.page.command ("voice", RoadPage::object ({ { "voice", voice } }));
    ASSERT_TRUE (road.page.waitForState ([&] (const juce::var& s) { return s["clip"]["voice"].toString() == voice; }).isObject())
        << road.describe();

    // Process.
    const auto processStarted = juce::Time::getMillisecondCounterHiRes();
    road.page.command ("preview");
    const auto processed = road.page.waitForState (hasPlayableResult, 60000);
    ASSERT_TRUE (processed.isObject()) << road.describe();
    std::cout << "process to result playable: " << juce::Time::getMillisecondCounterHiRes() - processStarted << " ms" << std::endl;
    ASSERT_EQ (road.jobs.jobCount(), 1u);

    // The result as the program stored it beside the take: the service's audio, level-matched.
    const auto stored = road.home.folder().getChildFile ("Documents/Qorm/Processed").findChildFiles (juce::File::findFiles, false, "*.wav");
    // Exactly one file, so the first one found is surely this job's result.
    ASSERT_EQ (stored.size(), 1) << road.describe();
    double storedRate = 0.0;
    const auto result = test::readWav (stored.getFirst(), storedRate);
    EXPECT_EQ (storedRate, rate);
    // Level matching scales the audio but keeps its sign, so inverted audio gives a negative
    // product: 0.3 times -0.2 is -0.06. The take itself would give a positive one.
    EXPECT_LT (result.getSample (0, 1000) * signal.getSample (0, 1000), 0.0f) << "the service's inverted audio";

    // What the page plays of it: the stored file as it is, through the program's route.
    const auto played = road.page.loadAudio (processed["clip"]["resultAudio"].toString());
    ASSERT_TRUE (played.has_value()) << road.describe();
    EXPECT_EQ ((*played)["error"].toString(), "");
    EXPECT_EQ ((int) (*played)["status"], 200);
    juce::MemoryOutputStream playedBytes;
    EXPECT_TRUE (juce::Base64::convertFromBase64 (playedBytes, (*played)["base64"].toString()));
    juce::MemoryBlock storedBytes;
    ASSERT_TRUE (stored.getFirst().loadFileAsData (storedBytes));
    // Byte for byte, which a re-encoded or shortened answer would not pass.
    EXPECT_EQ (playedBytes.getMemoryBlock(), storedBytes);
    EXPECT_NEAR ((double) (*played)["duration"], 3.0, 0.01);

    // Printed for whoever reads the log; no limit is checked.
    const auto memory = test::residentMemoryOf (road.pid());
    std::cout << "resident memory with the page ready and a result loaded: getQORM " << memory.programKb / 1024 << " MiB, its "
              << memory.children << " child processes " << memory.childrenKb / 1024 << " MiB" << std::endl;

    expectHeardMix (road, clipId, signal, result, (float) (double) processed["clip"]["blend"], "the result");
    road.page.command ("clipPlayback", RoadPage::object ({ { "clipId", clipId }, { "original", true } }));
    // The audition plays at the blend the clip has at that moment, so the change must have arrived
    // before listening starts.
    ASSERT_TRUE (road.page.waitForState ([] (const juce::var& s) { return (double) s["clip"]["blend"] == 0.0; }).isObject());
    expectHeardMix (road, clipId, signal, result, 0.0f, "the original");
    road.page.command ("clipPlayback", RoadPage::object ({ { "clipId", clipId }, { "original", false } }));
    // Back to the result before saving: the reopened session is expected to have this blend of
    // 1.0.
    ASSERT_TRUE (road.page.waitForState ([] (const juce::var& s) { return (double) s["clip"]["blend"] == 1.0; }).isObject());

    // Export the processed take through the save dialog.
    const auto jobId = processed["workspace"]["resultJobId"].toString();
    const auto exported = road.home.folder().getChildFile ("Velvet take.wav");
    // The answer is set up before the command that opens the dialog; the session save below keeps
    // the same order.
    road.answerFileDialog (exported);
    road.page.command ("exportJobResult", RoadPage::object ({ { "id", jobId } }));
    ASSERT_TRUE (road.page.waitForState ([] (const juce::var& s) { return s["billingNotice"] == "Processed audio exported."; }).isObject())
        << road.describe();
    double exportedRate = 0.0;
    const auto exportedAudio = test::readWav (exported, exportedRate);
    EXPECT_EQ (exportedRate, rate);
    ASSERT_EQ (exportedAudio.getNumSamples(), result.getNumSamples());
    // Every 997th sample, 145 of the 144000. The tolerance is about three steps of 16-bit audio.
    for (int i = 0; i < result.getNumSamples(); i += 997)
        ASSERT_NEAR (exportedAudio.getSample (0, i), result.getSample (0, i), 1.0e-4f) << i;

    // Save the session from the session menu (New, Open…, Save, Save As…).
    const auto session = road.home.folder().getChildFile ("My song.qormsession");
    road.answerFileDialog (session);
    road.page.command ("sessionCommand");
    // Item 2 of 4 counts from zero, which is Save. The session has no file yet, so Save asks for
    // one and gets the answer set above.
    ASSERT_TRUE (road.chooseMenuItem (2, 4)) << road.describe();
    ASSERT_TRUE (road.page.waitForState ([] (const juce::var& s)
    {
        return s["sessionDocument"]["name"] == "My song" && ! (bool) s["sessionDocument"]["dirty"];
    }).isObject()) << road.describe();
    ASSERT_TRUE (session.existsAsFile());
    EXPECT_EQ (road.quit(), 0) << road.describe();

    // The next day: the session opened from its file plays the result, and no job is made.
    ASSERT_TRUE (road.start ({ session.getFullPathName() })) << road.describe();
    // Loads are counted across both runs, and the first run made one. Without this wait, a state
    // left from before the quit, which also shows "My song" with a playable result, could pass for
    // the reopened session.
    ASSERT_TRUE (road.page.waitForLoads (2)) << road.describe();
    const auto reopened = road.page.waitForState ([] (const juce::var& s)
    {
        return s["sessionDocument"]["name"] == "My song" && hasPlayableResult (s);
    }, 60000);
    ASSERT_TRUE (reopened.isObject()) << road.describe();
    std::cout << "start to page ready, signed in, with the session: " << road.millisecondsSinceStart() << " ms" << std::endl;
    ASSERT_TRUE (road.ear.listenTo ({ "QORM:out_1", "QORM:out_2" })) << road.jack.ports().joinIntoString (", ");
    EXPECT_EQ ((double) reopened["clip"]["blend"], 1.0);
    // The clip id and both buffers come from the first run, so this also shows that the id and the
    // audio came through the save unchanged.
    expectHeardMix (road, clipId, signal, result, 1.0f, "the reopened result");
    EXPECT_EQ (road.jobs.jobCount(), 1u);
    EXPECT_EQ (road.jobs.attempts (test::JobRequestKind::create), 1);
    EXPECT_EQ (road.quit(), 0) << road.describe();
}
} // namespace
} // namespace qorm
