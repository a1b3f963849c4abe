#include "ara/AraDocumentArchive.h"
#include "tests/ara/ArchiveBytes.h"
#include "tests/ara/ClipSong.h"
#include "tests/support/HostileFixtures.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
bool reads (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in (bytes, false);
    return readDocumentArchive (in, [] (std::shared_ptr<AraArchivedClip>) {});
}

// A host's project whose archived clip state declares a document type: the archive is
// refused as any damaged one, before JUCE's parser could expand the entity.
TEST (HostileInput, AnArchivedClipStateWithADocumentTypeIsRefused)
{
    auto clip = std::make_shared<AraArchivedClip>();
    clip->clipId = juce::Uuid().toString();
    clip->modification = "modification-1";
    clip->rate = clip->sourceRate = 48000.0;
    clip->sourceSamples = 48000;
    clip->sourceChannels = 1;
    clip->regionDuration = 0.5;
    clip->unprocessed = constantBuffer (1, 32, 0.1f);
    clip->savedParams = savedClipState (juce::JSON::parse ("{\"clipId\": \"" + clip->clipId + "\"}"));
    juce::MemoryOutputStream out;
    ASSERT_TRUE (writeDocumentArchive (out, { clip }));
    const auto archive = out.getMemoryBlock();
    ASSERT_TRUE (reads (archive));

    auto layout = ArchiveBytes::parse (archive);
    ASSERT_TRUE (layout.complete);
    layout.records[0][1] = hostile::binaryState (hostile::selfReferringEntityState());
    EXPECT_FALSE (reads (layout.bytes()));

    // A lying audio block is refused the same way: 44 bytes that claim a minute.
    layout = ArchiveBytes::parse (archive);
    layout.records[0][2] = hostile::lyingWav (48000u * 4u * 60u, 1, 48000);
    EXPECT_FALSE (reads (layout.bytes()));
}
} // namespace
} // namespace qorm::test
