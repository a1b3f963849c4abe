#include "core/BinaryXml.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/HostileFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
namespace hostile = test::hostile;

float blendOf (AudioPluginAudioProcessor& p) { return p.getParameterState().getParameter ("blend")->getValue(); }

void restoreBlock (AudioPluginAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A host's project with a declared document type: the entity that names itself would
// take the host down with a stack overflow. The state is refused, the instance keeps
// what it has and takes the next state as ever.
TEST (HostileInput, AStateWithADocumentTypeLeavesThePluginRunningWithItsOwnState)
{
    auto p = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay (48000.0, 512);
    const auto before = test::savedTree (*p);

    restoreBlock (*p, hostile::binaryState (hostile::selfReferringEntityState()));
    EXPECT_FLOAT_EQ (blendOf (*p), 1.0f);
    EXPECT_TRUE (test::savedTree (*p).isEquivalentTo (before));

    // The same state without its declaration is an ordinary one.
    restoreBlock (*p, hostile::binaryState ("<savedParams><PARAM id=\"blend\" value=\"0.25\"/></savedParams>"));
    EXPECT_FLOAT_EQ (blendOf (*p), 0.25f);
}

// A project naming a 44-byte take whose header claims a minute: nothing is loaded for it.
TEST (HostileInput, AStateNamingATakeThatClaimsMoreThanItHoldsLoadsNoAudio)
{
    test::TempHome home;
    auto p = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay (48000.0, 512);
    const auto take = home.folder().getChildFile ("take.wav");
    const auto bytes = hostile::lyingWav (48000u * 4u * 60u, 2, 48000);
    ASSERT_TRUE (take.replaceWithData (bytes.getData(), bytes.getSize()));

    auto tree = test::savedTree (*p);
    tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
    tree.setProperty ("processedRecordingFilePath", take.getFullPathName(), nullptr);
    test::restoreTree (*p, tree);
    EXPECT_EQ (p->getRecordedLength(), 0);
    EXPECT_FALSE (p->hasProcessedAudioLoaded());
}
} // namespace
} // namespace qorm
