/*
 * Tests the host's archive handling with a small probe controller in place of the real plug-in.
 * Storing writes an ID and a state line for each modification the filter selects; restoring reads
 * these pairs back and keeps those the filter maps to a modification of the current document. The
 * tests save one song and restore it into others with matching or differing IDs, then inject
 * stream faults and misuse archive handles. Persistent IDs depend on creation order, so the number
 * of objects made beforehand decides whether two songs match.
 */
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

#include <map>

namespace qorm::test
{
namespace
{
// A plug-in that keeps one line of state per audio modification, only to show what
// the host's archives carry: a new modification's state names it; a restore puts the
// archived line into the modification the filter maps its ID to.
class ArchiveProbeController : public juce::ARADocumentControllerSpecialisation
{
public:
    using juce::ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation;

    // Gives an empty string for a modification that no restore has reached, even if it has been
    // stored; the "made as" text is built while storing and not kept here.
    juce::String stateOf (const juce::String& persistentId) const
    {
        const auto it = restored.find (persistentId);
        return it != restored.end() ? it->second : juce::String();
    }

protected:
    bool doStoreObjectsToStream (juce::ARAOutputStream& output, const juce::ARAStoreObjectsFilter* filter) override
    {
        for (const auto* modification : filter->getAudioModificationsToStore<juce::ARAAudioModification>())
        {
            const juce::String id (modification->getPersistentID());
            // A restored state wins over a fresh one, which is why a reopened song saves the same
            // bytes again. Counting first keeps the lookup from inserting an empty entry.
            const auto state = restored.count (id) != 0 ? restored[id] : "made as " + juce::String (modification->getName());
            // The ID goes before the state, and restoring reads them in that order. The first
            // failed write ends the store with false.
            if (! output.writeString (id) || ! output.writeString (state))
                return false;
        }
        return true;
    }

    bool doRestoreObjectsFromStream (juce::ARAInputStream& input, const juce::ARARestoreObjectsFilter* filter) override
    {
        while (! input.isExhausted() && ! input.failed())
        {
            const auto id = input.readString();
            const auto state = input.readString();
            // Checked before the pair is used, so a pair cut short by a fault never reaches the
            // map.
            if (input.failed())
                break;
            // An ID the filter doesn't map gives null and its state is dropped. Both strings have
            // been read by then, so the next pair still starts at the right place.
            if (auto* target = filter->getAudioModificationToRestoreStateWithID<juce::ARAAudioModification> (id.toRawUTF8()))
                restored[juce::String (target->getPersistentID())] = state;
        }
        return ! input.failed();
    }

private:
    // Keyed by the ID of the modification in this document, which under a mapping filter differs
    // from the ID in the archive.
    std::map<juce::String, juce::String> restored;
};

std::unique_ptr<AraTestHost> makeProbeHost()
{
    const auto* factory = ARA::PlugIn::PlugInEntry::getPlugInEntry<FactoryConfig<ArchiveProbeController>>()->getFactory();
    // The processor maker returns null because these tests work with documents and never create a
    // plug-in instance.
    return std::make_unique<AraTestHost> (makeInProcessAraPlugIn (factory, [] { return std::unique_ptr<juce::AudioProcessor>(); }));
}

// Two takes with a modification each; objects are numbered in the order they are made.
struct TwoTakes
{
    // Extra sources made first shift the numbering, so the takes get IDs that differ from those of
    // a song made without them.
    explicit TwoTakes (AraTestHost& host, const juce::String& name, int unrelatedSourcesFirst = 0)
        : document (host.createDocument (name))
    {
        for (int i = 0; i < unrelatedSourcesFirst; ++i)
            document->addAudioSource ("Unrelated", makeAraTestTone (1, 480, 48000.0), 48000.0);
        for (const auto* takeName : { "Take 1", "Take 2" })
        {
            auto& source = document->addAudioSource (name + " " + takeName, makeAraTestTone (1, 4800, 48000.0), 48000.0);
            edits.push_back (&document->addAudioModification (source, name + " " + takeName + " edit"));
        }
    }

    ArchiveProbeController& plugIn() const { return *controllerOf<ArchiveProbeController> (*document); }
    juce::String stateOf (int take) const { return plugIn().stateOf (edits[(size_t) take]->persistentId); }

    std::unique_ptr<AraHostDocument> document;
    // Plain pointers to objects the document owns, valid only as long as it is.
    std::vector<AraHostDocument::AudioModification*> edits;
};

TEST (AraHostArchive, StoredStateComesBackThroughFiltersAndRoundTrips)
{
    auto host = makeProbeHost();
    TwoTakes saved (*host, "Saved");
    AraArchive whole, onlySecond;
    ASSERT_TRUE (saved.document->store (whole));
    EXPECT_EQ (whole.documentArchiveId, juce::String (host->getFactory()->documentArchiveID));
    const AraHostDocument::StoreFilter second { true, {}, { saved.edits[1] } };
    ASSERT_TRUE (saved.document->store (onlySecond, &second));

    // The same song reopened (its IDs match) gets every state back, and saves the
    // very archive it was opened from.
    TwoTakes reopened (*host, "Reopened");
    // The expected texts say "Saved" although this song's own edits are named "Reopened", so they
    // can only have come from the archive.
    ASSERT_TRUE (reopened.document->restore (whole));
    EXPECT_EQ (reopened.stateOf (0), "made as Saved Take 1 edit");
    EXPECT_EQ (reopened.stateOf (1), "made as Saved Take 2 edit");
    AraArchive again;
    ASSERT_TRUE (reopened.document->store (again));
    EXPECT_EQ (again.bytes, whole.bytes);

    // Imported into a song whose IDs differ: only what the filter maps arrives, where it maps.
    TwoTakes imported (*host, "Imported", 3);
    // Without differing IDs, a restore that ignored the mapping could go unnoticed.
    ASSERT_NE (imported.edits[0]->persistentId, saved.edits[0]->persistentId);
    // Saved edit 0 is sent to imported edit 1, so the first take's text turns up on the second
    // take. Saved edit 1 has no mapping and is dropped.
    const AraHostDocument::RestoreFilter mapFirstToSecond { false, {}, { { saved.edits[0]->persistentId, imported.edits[1]->persistentId } } };
    ASSERT_TRUE (imported.document->restore (whole, &mapFirstToSecond));
    EXPECT_EQ (imported.stateOf (0), "");
    EXPECT_EQ (imported.stateOf (1), "made as Saved Take 1 edit");

    const AraHostDocument::RestoreFilter mappingNothing { false, {}, {} };
    TwoTakes untouched (*host, "Untouched");
    // Restoring nothing still counts as success: the whole archive is read and each pair is passed
    // over.
    ASSERT_TRUE (untouched.document->restore (whole, &mappingNothing));
    EXPECT_EQ (untouched.stateOf (0), "");
    EXPECT_EQ (untouched.stateOf (1), "");

    TwoTakes partial (*host, "Partial");
    // The archive holds one pair, and with no filter given it goes to the modification with the
    // same ID, the second take.
    ASSERT_TRUE (partial.document->restore (onlySecond));
    EXPECT_EQ (partial.stateOf (0), "");
    EXPECT_EQ (partial.stateOf (1), "made as Saved Take 2 edit");
    EXPECT_TRUE (host->getLog().violations().isEmpty()) << host->getLog().violations().joinIntoString ("\n");
}

TEST (AraHostArchive, AFailingStreamMakesThePlugInReportFailure)
{
    auto host = makeProbeHost();
    TwoTakes song (*host, "Song");
    AraArchive whole;
    ASSERT_TRUE (song.document->store (whole));
    // Keeps offset 12 inside the archive and apart from the last byte, so the three faults below
    // strike at different places.
    ASSERT_GT (whole.bytes.getSize(), 20u);

    for (const int64_t at : { int64_t (0), int64_t (12), (int64_t) whole.bytes.getSize() - 1 })
    {
        SCOPED_TRACE (at);
        AraArchive broken;
        EXPECT_FALSE (song.document->store (broken, nullptr, AraArchiveFault::at (at)));
        // A new song for each pass keeps earlier restores out of the result, and the same creation
        // order gives it matching IDs.
        TwoTakes reopened (*host, "Song");
        EXPECT_FALSE (reopened.document->restore (whole, nullptr, AraArchiveFault::at (at)));
    }
    EXPECT_TRUE (host->getLog().violations().isEmpty()) << host->getLog().violations().joinIntoString ("\n");
}

TEST (AraHostArchive, ArchiveAccessOutsideAStoreOrRestoreIsAViolation)
{
    auto host = makeProbeHost();
    TwoTakes song (*host, "Song");
    auto& archiving = song.document->getArchiving();
    AraArchive archive;
    // Declared outside the block so that the handle outlives its writer and can be tried again
    // afterwards.
    ARA::ARAArchiveWriterHostRef staleWriter;
    {
        const AraHostArchiving::Writer writer (archiving, archive, AraArchiveFault::none());
        staleWriter = writer.ref();
        const ARA::ARAByte byte[] = { 1 };
        // One byte at position 3 makes the archive 4 bytes long, with positions 0 to 2 never
        // written.
        EXPECT_TRUE (archiving.writeBytesToArchive (staleWriter, 3, 1, byte));
        EXPECT_EQ (archive.bytes.getSize(), 4u);
        EXPECT_EQ (static_cast<const char*> (archive.bytes.getData())[0], 0);   // skipped bytes read as zeros
    }
    const ARA::ARAByte byte[] = { 2 };
    EXPECT_FALSE (archiving.writeBytesToArchive (staleWriter, 0, 1, byte));
    {
        const AraHostArchiving::Reader reader (archiving, archive, AraArchiveFault::none());
        ARA::ARAByte into[8] {};
        // Eight bytes from position 2 would need 10, but the archive has 4, so the read is refused
        // and logged.
        EXPECT_FALSE (archiving.readBytesFromArchive (reader.ref(), 2, 8, into));
    }
    const auto violations = host->getLog().violations();
    EXPECT_TRUE (violations.contains ("writeBytesToArchive outside a store call"));
    EXPECT_TRUE (violations.contains ("read past the end of an archive"));
}
} // namespace
} // namespace qorm::test
