#include "catalog/CloneReferenceUpload.h"

#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"
#include "core/Wav16.h"
#include "tests/support/HostileFixtures.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/TempHome.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>

namespace qorm
{
namespace
{
juce::MemoryBlock singing (double seconds)
{
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> audio (1, (int) (seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate));
    return encodeWav16 (audio, rate);
}

int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

// The singer's own take beside the program's folder, and an id that the excerpt's file
// name would turn into a climb onto it.
struct UsersTake
{
    UsersTake()
    {
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        take.replaceWithText ("the singer's own take");
        climb = test::hostile::climbingId (cloneReferencesFolder(), take);
    }

    bool untouched() const
    {
        return take.loadFileAsString() == "the singer's own take" && modeOf (folder) == 0755
               && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1;
    }

    test::TempHome home;
    // Nothing answers here: an upload that got so far would fail.
    test::ServiceAddressScope addresses { { "http://127.0.0.1:9", "http://127.0.0.1:9" } };
    juce::File folder { home.folder().getChildFile ("Music") };
    juce::File take { folder.getChildFile ("take1.wav") };
    juce::String climb;
};

TEST (HostileInput, AnIdThatClimbsOutOfTheReferencesFolderTouchesNothingOutsideIt)
{
    UsersTake user;
    ASSERT_EQ (user.climb.length(), 36);
    ASSERT_EQ (cloneReferencesFolder().getChildFile ("reference-" + user.climb + ".wav"), user.take)
        << "the id climbs onto the take";

    // The page's request id of an upload, which fails at the service.
    CloneReferenceUploadJob job;
    job.token = "token";
    job.requestId = user.climb;
    job.name = "Take.wav";
    job.clipId = "clip-1";
    job.recording = singing (10.0);
    const auto uploaded = runCloneReferenceUpload (job);
    EXPECT_TRUE (uploaded.error.isNotEmpty());
    EXPECT_TRUE (user.untouched()) << "the upload wrote, deleted or opened the take's folder";

    // A project's saved reference whose local id climbs, located: the excerpt is saved
    // under the reference's own id, inside the folder.
    const auto chosen = user.home.folder().getChildFile ("chosen.wav");
    ASSERT_TRUE (chosen.replaceWithData (job.recording.getData(), job.recording.getSize()));
    const auto id = juce::Uuid().toDashedString();
    const auto saved = makeJsonObject ({
        { "reference", makeJsonObject ({ { "id", id }, { "name", "Take" }, { "duration", 10.0 }, { "localId", user.climb } }) },
        { "path", user.home.folder().getChildFile ("moved.wav").getFullPathName() },
        { "sha256", juce::SHA256 (job.recording).toHexString() },
        { "consentVersion", currentCloneConsentVersion } });
    const auto located = runReferenceLocate (chosen, saved, "clip-1");
    EXPECT_EQ (located.error, "");
    EXPECT_TRUE (user.untouched()) << "the locate replaced the take or opened its folder";
    EXPECT_EQ (juce::File (located.record["path"].toString()), cloneReferencesFolder().getChildFile ("reference-" + id + ".wav"));
}
} // namespace
} // namespace qorm
