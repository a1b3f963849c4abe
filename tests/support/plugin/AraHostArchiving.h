#pragma once

#include "tests/support/plugin/AraHostLog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <ARA_Library/Dispatch/ARAHostDispatch.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace qorm::test
{
// One ARA archive as a host keeps it in its project: the plug-in's bytes and the
// document archive identifier they were written under.
struct AraArchive
{
    juce::MemoryBlock bytes;
    juce::String documentArchiveId;
};

// A stream that breaks: reads or writes touching byte failAtByte or later fail.
struct AraArchiveFault
{
    int64_t failAtByte = -1;   // -1: never

    static AraArchiveFault none() { return {}; }
    static AraArchiveFault at (int64_t byte) { return { byte }; }
};

// The host's archiving controller: in-memory archives, handed to the plug-in only for
// the length of one store or restore call, with a failing stream on demand.
class AraHostArchiving : public ARA::Host::ArchivingControllerInterface
{
public:
    explicit AraHostArchiving (AraHostLog& log);

    class Writer
    {
    public:
        Writer (AraHostArchiving& owner, AraArchive& target, AraArchiveFault fault);
        ~Writer();
        ARA::ARAArchiveWriterHostRef ref() const noexcept;

    private:
        friend class AraHostArchiving;
        AraHostArchiving& owner;
        AraArchive& archive;
        AraArchiveFault fault;
    };

    class Reader
    {
    public:
        Reader (AraHostArchiving& owner, const AraArchive& source, AraArchiveFault fault);
        ~Reader();
        ARA::ARAArchiveReaderHostRef ref() const noexcept;

    private:
        friend class AraHostArchiving;
        AraHostArchiving& owner;
        const AraArchive& archive;
        AraArchiveFault fault;
    };

    // The plug-in's side.
    ARA::ARASize getArchiveSize (ARA::ARAArchiveReaderHostRef reader) noexcept override;
    bool readBytesFromArchive (ARA::ARAArchiveReaderHostRef reader, ARA::ARASize position, ARA::ARASize length, ARA::ARAByte buffer[]) noexcept override;
    bool writeBytesToArchive (ARA::ARAArchiveWriterHostRef writer, ARA::ARASize position, ARA::ARASize length, const ARA::ARAByte buffer[]) noexcept override;
    void notifyDocumentArchivingProgress (float value) noexcept override;
    void notifyDocumentUnarchivingProgress (float value) noexcept override;
    ARA::ARAPersistentID getDocumentArchiveID (ARA::ARAArchiveReaderHostRef reader) noexcept override;

    // The progress the plug-in reported since the last call, of stores or of restores.
    std::vector<float> takeProgress (bool ofStores);

private:
    Reader* findReader (ARA::ARAArchiveReaderHostRef ref, const char* call);

    AraHostLog& log;
    std::mutex mutex;
    std::set<Writer*> writers;
    std::set<Reader*> readers;
    std::vector<float> storeProgress, restoreProgress;
};
} // namespace qorm::test
