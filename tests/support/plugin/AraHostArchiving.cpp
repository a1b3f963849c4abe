/*
 * Keeps host archives in memory and lets a plug-in read and write them through opaque refs. A
 * Writer or Reader enters itself in the owner's set when built and leaves it when destroyed, so
 * its ref is accepted just for that span. Calls that carry a ref look it up there first, and an
 * unregistered one is logged as a violation and gets a failure or empty answer. One mutex guards
 * both sets and the progress lists, and stays held while bytes are copied.
 */
#include "tests/support/plugin/AraHostArchiving.h"

#include <cstring>
#include <utility>

namespace qorm::test
{
namespace
{
using WriterRef = juce::ARAHostModel::ConversionFunctions<AraHostArchiving::Writer*, ARA::ARAArchiveWriterHostRef>;
using ReaderRef = juce::ARAHostModel::ConversionFunctions<AraHostArchiving::Reader*, ARA::ARAArchiveReaderHostRef>;

// A range touches the fault when its end lies past failAtByte. With failAtByte 100, 4 bytes at 96
// end at 100 and pass, while 5 bytes at 96 end at 101 and fail.
bool touchesFault (const AraArchiveFault& fault, ARA::ARASize position, ARA::ARASize length)
{
    return fault.failAtByte >= 0 && (int64_t) (position + length) > fault.failAtByte;
}
} // namespace

AraHostArchiving::AraHostArchiving (AraHostLog& hostLog) : log (hostLog) {}

AraHostArchiving::Writer::Writer (AraHostArchiving& o, AraArchive& target, AraArchiveFault f)
    : owner (o), archive (target), fault (f)
{
    const std::lock_guard<std::mutex> lock (owner.mutex);
    owner.writers.insert (this);
}

AraHostArchiving::Writer::~Writer()
{
    const std::lock_guard<std::mutex> lock (owner.mutex);
    owner.writers.erase (this);
}

ARA::ARAArchiveWriterHostRef AraHostArchiving::Writer::ref() const noexcept
{
    return WriterRef::toHostRef (const_cast<Writer*> (this));
}

AraHostArchiving::Reader::Reader (AraHostArchiving& o, const AraArchive& source, AraArchiveFault f)
    : owner (o), archive (source), fault (f)
{
    const std::lock_guard<std::mutex> lock (owner.mutex);
    owner.readers.insert (this);
}

AraHostArchiving::Reader::~Reader()
{
    const std::lock_guard<std::mutex> lock (owner.mutex);
    owner.readers.erase (this);
}

ARA::ARAArchiveReaderHostRef AraHostArchiving::Reader::ref() const noexcept
{
    return ReaderRef::toHostRef (const_cast<Reader*> (this));
}

// Compares the address with the set without dereferencing it, so a ref to a destroyed Reader can
// be turned down. The caller must hold the mutex, since this method does not lock.
AraHostArchiving::Reader* AraHostArchiving::findReader (ARA::ARAArchiveReaderHostRef ref, const char* call)
{
    auto* reader = ReaderRef::fromHostRef (ref);
    if (readers.count (reader) == 0)
    {
        log.violation (juce::String (call) + " outside a restore call");
        return nullptr;
    }
    return reader;
}

ARA::ARASize AraHostArchiving::getArchiveSize (ARA::ARAArchiveReaderHostRef ref) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto* reader = findReader (ref, "getArchiveSize");
    return reader != nullptr ? (ARA::ARASize) reader->archive.bytes.getSize() : 0;
}

bool AraHostArchiving::readBytesFromArchive (ARA::ARAArchiveReaderHostRef ref, ARA::ARASize position,
                                             ARA::ARASize length, ARA::ARAByte buffer[]) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto* reader = findReader (ref, "readBytesFromArchive");
    if (reader == nullptr)
        return false;

    const auto size = (ARA::ARASize) reader->archive.bytes.getSize();
    // Testing position first keeps the unsigned subtraction from wrapping. In a 10-byte archive, 3
    // bytes at 8 are refused because only 2 remain.
    if (position > size || length > size - position)
    {
        log.violation ("read past the end of an archive");
        return false;
    }
    if (touchesFault (reader->fault, position, length))
        return false;
    if (length > 0)
        std::memcpy (buffer, static_cast<const char*> (reader->archive.bytes.getData()) + position, length);
    return true;
}

bool AraHostArchiving::writeBytesToArchive (ARA::ARAArchiveWriterHostRef ref, ARA::ARASize position,
                                            ARA::ARASize length, const ARA::ARAByte buffer[]) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto* writer = WriterRef::fromHostRef (ref);
    if (writers.count (writer) == 0)
    {
        log.violation ("writeBytesToArchive outside a store call");
        return false;
    }
    // Tested before the archive grows, so a write refused here leaves its bytes and size as they
    // were.
    if (touchesFault (writer->fault, position, length))
        return false;

    auto& bytes = writer->archive.bytes;
    // Writes need not come in order: 4 bytes at 12 grow an 8-byte archive to 16, and a later write
    // at 0 keeps that size.
    if (bytes.getSize() < position + length)
        bytes.setSize (position + length, true);   // skipped ranges read as zeros
    if (length > 0)
        bytes.copyFrom (buffer, (int) position, length);
    return true;
}

void AraHostArchiving::notifyDocumentArchivingProgress (float value) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (writers.empty())
        log.violation ("archiving progress outside a store call");
    storeProgress.push_back (value);
}

void AraHostArchiving::notifyDocumentUnarchivingProgress (float value) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (readers.empty())
        log.violation ("unarchiving progress outside a restore call");
    restoreProgress.push_back (value);
}

std::vector<float> AraHostArchiving::takeProgress (bool ofStores)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // The exchange hands over the list and leaves an empty one, so no value is returned twice.
    return std::exchange (ofStores ? storeProgress : restoreProgress, {});
}

// The returned pointer refers to the text inside the archive's own string, so it holds only while
// that string is unchanged.
ARA::ARAPersistentID AraHostArchiving::getDocumentArchiveID (ARA::ARAArchiveReaderHostRef ref) noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    auto* reader = findReader (ref, "getDocumentArchiveID");
    return reader != nullptr ? reader->archive.documentArchiveId.toRawUTF8() : "";
}
} // namespace qorm::test
