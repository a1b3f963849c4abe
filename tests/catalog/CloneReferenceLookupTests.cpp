/*
 * Checks how saved clone references are found, marked unavailable and tested for their file. A
 * record is found by the clip it was stored for together with the recording's local id, and
 * marking goes by the local id alone, through the whole store.
 */
#include "catalog/CloneReferenceLookup.h"
#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// Each call makes a new service id, so two entries with the same localId stand for one recording
// under different ids, and a match between them must rest on the localId.
juce::var entry (const juce::String& localId)
{
    return makeJsonObject ({ { "id", juce::Uuid().toDashedString() },
                             { "name", "Take" },
                             { "duration", 10.0 },
                             { "localId", localId },
                             { "expires_at", "2030-01-01T00:00:00Z" } });
}

// Lookup and marking do not need the recording itself, so the default path may name an absent
// file; the file test passes a real one.
juce::var record (const juce::var& reference, const juce::String& path = "/tmp/qorm-absent-reference.wav")
{
    return makeJsonObject ({ { "reference", reference },
                             { "path", path },
                             { "sha256", juce::String::repeatedString ("a", 64) },
                             { "consentVersion", currentCloneConsentVersion } });
}

TEST (CloneReferenceLookup, FindsTheEntryOfTheClipAndSelectionOnly)
{
    const auto idA = juce::Uuid().toDashedString(), idB = juce::Uuid().toDashedString();
    CloneReferenceStore store;
    ASSERT_TRUE (store.store (record (entry (idA)), "clip-1"));

    // The clip's own selection may carry another service id for the same recording.
    const auto found = lookupCloneReference (store, entry (idA), "clip-1");
    EXPECT_EQ (referenceVoiceKey (found), idA);

    // Each row changes one thing against the lookup that succeeded above, so a hit would show
    // which condition was ignored.
    struct Case { const char* what; juce::var selection; juce::String clipId; };
    const Case misses[] {
        { "another clip", entry (idA), "clip-2" },
        { "another reference", entry (idB), "clip-1" },
        { "no clip", entry (idA), {} },
        { "a selection that does not normalise", juce::var ("x"), "clip-1" },
    };
    for (const auto& c : misses)
        EXPECT_TRUE (lookupCloneReference (store, c.selection, c.clipId).isVoid()) << c.what;

    // Storing for another clip moves the draft there.
    ASSERT_TRUE (store.store (record (entry (idB)), "clip-2"));
    // The first record is gone from clip-1 although the second names another recording.
    EXPECT_TRUE (lookupCloneReference (store, entry (idA), "clip-1").isVoid());
    EXPECT_EQ (referenceVoiceKey (lookupCloneReference (store, entry (idB), "clip-2")), idB);
}

TEST (CloneReferenceLookup, MarksEveryRecordNamingTheReference)
{
    const auto idA = juce::Uuid().toDashedString(), idB = juce::Uuid().toDashedString();
    CloneReferenceStore store;
    // A restored list may name one recording twice.
    store.restore (juce::Array<juce::var> { record (entry (idA)), record (entry (idB)), record (entry (idA)) });

    // This entry's service id differs from those of both stored records for idA, yet both must be
    // marked and the one for idB left as it was.
    markCloneReferenceUnavailable (store, entry (idA));

    int marked = 0;
    const auto saved = store.toJson();
    for (const auto& r : *saved["references"].getArray())
    {
        const bool isA = referenceVoiceKey (r["reference"]) == idA;
        EXPECT_EQ ((bool) r["unavailable"], isA);
        marked += isA ? 1 : 0;
    }
    // Two of the three restored records name idA; without this count the loop would also pass on
    // an empty list.
    EXPECT_EQ (marked, 2);
}

TEST (CloneReferenceLookup, FileAvailabilityFollowsTheSavedExcerpt)
{
    const juce::TemporaryFile temporary (".wav");
    const auto file = temporary.getFile();
    // Four bytes are no playable WAV, yet the record counts as available: the file's presence is
    // enough, and its audio is not examined.
    ASSERT_TRUE (file.replaceWithText ("RIFF"));
    const auto saved = record (entry (juce::Uuid().toDashedString()), file.getFullPathName());

    EXPECT_TRUE (isReferenceFileAvailable (saved));
    ASSERT_TRUE (file.deleteFile());
    EXPECT_FALSE (isReferenceFileAvailable (saved));
    // A record with a relative path and a void record both give a plain false.
    EXPECT_FALSE (isReferenceFileAvailable (record (entry ({}), "relative/reference.wav")));
    EXPECT_FALSE (isReferenceFileAvailable ({}));
}
} // namespace
} // namespace qorm
