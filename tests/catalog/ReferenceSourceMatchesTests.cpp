/*
 * Tests reading a saved reference recording back from disk only if it is still the one described.
 * A record gives a path and a SHA-256 digest, and may add a source path and digest that then take
 * over. referenceSourceMatches reads the file, compares the digest and fills the output block. The
 * tests change files, digests, paths and sizes one at a time to show what is refused.
 */
#include "catalog/ReferenceSourceMatches.h"

#include "tests/support/TempHome.h"

#include <juce_cryptography/juce_cryptography.h>
#include <gtest/gtest.h>

namespace qorm
{
namespace
{
juce::MemoryBlock bytesOfSize (size_t size, char fill)
{
    juce::MemoryBlock block (size);
    block.fillWith ((juce::uint8) fill);
    return block;
}

juce::String sha256Of (const juce::MemoryBlock& b) { return juce::SHA256 (b).toHexString(); }

juce::var record (const juce::File& excerpt, const juce::String& sha256)
{
    auto* r = new juce::DynamicObject();
    r->setProperty ("path", excerpt.getFullPathName());
    r->setProperty ("sha256", sha256);
    return juce::var (r);
}

// The var is passed by value but still shares its object with the caller's, so the caller's record
// changes too. Reusing one record works because each call overwrites both source fields.
juce::var withSource (juce::var r, const juce::String& path, const juce::String& sha256)
{
    r.getDynamicObject()->setProperty ("sourcePath", path);
    r.getDynamicObject()->setProperty ("sourceSha256", sha256);
    return r;
}
} // namespace

TEST (ReferenceSourceMatches, HandsBackTheExcerptOnlyWhileItsDigestMatches)
{
    test::TempHome home;
    const auto excerpt = home.folder().getChildFile ("ref.wav");
    const auto audio = bytesOfSize (4000, 'a');
    ASSERT_TRUE (excerpt.replaceWithData (audio.getData(), audio.getSize()));

    juce::MemoryBlock out;
    ASSERT_TRUE (referenceSourceMatches (record (excerpt, sha256Of (audio)), out));
    EXPECT_EQ (out, audio);

    // Changed after it was saved: nothing is handed back, not even stale bytes.
    const auto changed = bytesOfSize (4000, 'b');
    ASSERT_TRUE (excerpt.replaceWithData (changed.getData(), changed.getSize()));
    EXPECT_FALSE (referenceSourceMatches (record (excerpt, sha256Of (audio)), out));
    // The block still held the audio from the successful call above, so a refusal has to clear it,
    // not just leave it alone.
    EXPECT_TRUE (out.isEmpty());

    // The file now holds the changed bytes, so only the upper-case digits differ: the digest is
    // compared as lower-case text.
    EXPECT_FALSE (referenceSourceMatches (record (excerpt, sha256Of (changed).toUpperCase()), out));
    EXPECT_FALSE (referenceSourceMatches (record (excerpt, {}), out));
    EXPECT_FALSE (referenceSourceMatches (record (home.folder().getChildFile ("gone.wav"), sha256Of (changed)), out));
    EXPECT_FALSE (referenceSourceMatches (juce::var(), out));

    // The digest fits the file on disk, so it is the Windows path alone that leads to the refusal.
    auto windowsPath = record (excerpt, sha256Of (changed));
    windowsPath.getDynamicObject()->setProperty ("path", "C:\\Users\\singer\\ref.wav");
    EXPECT_FALSE (referenceSourceMatches (windowsPath, out));
}

TEST (ReferenceSourceMatches, SizeLimitsOfExcerptAndSource)
{
    test::TempHome home;
    auto write = [&] (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto f = home.folder().getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
        return f;
    };

    // The excerpt limit is 2097152 bytes, or 2 MiB, and is inclusive: one byte more is refused
    // even though its digest is right.
    const auto atCap = bytesOfSize (2097152, 'e'), overCap = bytesOfSize (2097153, 'e');
    juce::MemoryBlock out;
    EXPECT_TRUE (referenceSourceMatches (record (write ("cap.wav", atCap), sha256Of (atCap)), out));
    EXPECT_FALSE (referenceSourceMatches (record (write ("over.wav", overCap), sha256Of (overCap)), out));

    // With a source, the source is what is read and checked, and the excerpt is ignored.
    const auto source = bytesOfSize (3000000, 's');
    const auto sourceFile = write ("take.wav", source);
    // The excerpt is missing and its digest is no real one, so a match below can come only from
    // the source fields.
    const auto excerptRecord = record (home.folder().getChildFile ("missing-excerpt.wav"), "00");
    ASSERT_TRUE (referenceSourceMatches (withSource (excerptRecord, sourceFile.getFullPathName(), sha256Of (source)), out));
    EXPECT_EQ (out.getSize(), source.getSize());

    const auto empty = write ("empty.wav", {});
    EXPECT_FALSE (referenceSourceMatches (withSource (excerptRecord, empty.getFullPathName(), sha256Of ({})), out));
    // The same file was accepted above with its true digest, so the wrong digest is the only
    // reason for refusing it here.
    EXPECT_FALSE (referenceSourceMatches (withSource (excerptRecord, sourceFile.getFullPathName(), "0"), out));
}
} // namespace qorm
