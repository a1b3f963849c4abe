/*
 * Tracks which shared audio files each running process uses and deletes those that nobody claims.
 * A process writes its names to a lease file while holding a lock named after the lease's id. A
 * sweep publishes this process's names, gathers the names from other leases, then removes
 * unclaimed WAV files that are old enough. Being able to take another lease's lock is the sign
 * that its process has ended.
 */
#include "ara/AraStateFolder.h"

#include "ara/ArchivedClipFiles.h"
#include "platform/AppFolders.h"
#include "platform/NamedLock.h"

#include <memory>
#include <mutex>
#include <set>

namespace qorm
{
namespace
{
constexpr double recentSeconds = 600.0;
constexpr int readableByUser = 0600;
const char* const leaseFolderName = "in-use";
const char* const leaseSuffix = ".txt";

// The publishing process and a sweeping one must build the same name from an id, or a live lease
// would look abandoned.
juce::String lockNameFor (const juce::String& leaseId)
{
    return "ara-state-" + leaseId;
}

juce::File leaseFolder()
{
    return defaultArchivedClipFolder().getChildFile (leaseFolderName);
}

// This process's lease: its id, the lock that shows it is running, and the names it uses.
class Lease
{
public:
    static Lease& get()
    {
        // Never destroyed: a plug-in's last document may close while statics go.
        static auto* lease = new Lease();
        return *lease;
    }

    const juce::String& id() const noexcept { return leaseId; }

    // Adds to the names already held and rewrites the whole lease; duplicates collapse in the set.
    void add (const juce::StringArray& fileNames)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        for (const auto& name : fileNames)
            names.insert (name);
        publish();
    }

    void replace (std::set<juce::String> fileNames)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        names = std::move (fileNames);
        publish();
    }

private:
    Lease() : leaseId (juce::Uuid().toString()), lock (lockNameFor (leaseId)) {}

    // The lock is taken before the lease is first written, so no sweep ever finds the
    // lease of a running process unlocked.
    void publish()
    {
        // If the lock or the folder can't be had, nothing is written, but the names stay in memory
        // and the next add or replace tries again.
        if (! lock.isHeld() && ! lock.enter (0))
            return;
        const auto folder = leaseFolder();
        if (! platform::createFolder (folder))
            return;
        juce::StringArray lines;
        for (const auto& name : names)
            lines.add (name);
        const auto text = lines.joinIntoString ("\n");
        platform::replaceFileAtomically (folder.getChildFile (leaseId + leaseSuffix), text.toRawUTF8(),
                                         text.getNumBytesAsUTF8(), readableByUser);
    }

    const juce::String leaseId;
    platform::NamedLock lock;
    std::mutex mutex;
    std::set<juce::String> names;
};

// The names other running processes use; the leases of ended ones go.
std::set<juce::String> namesOfOtherProcesses (const juce::String& ownId)
{
    std::set<juce::String> names;
    for (const auto& file : leaseFolder().findChildFiles (juce::File::findFiles, false, juce::String ("*") + leaseSuffix))
    {
        const auto id = file.getFileNameWithoutExtension();
        if (id == ownId)
            continue;
        platform::NamedLock lock (lockNameFor (id));
        // Entering the lock means its owner no longer holds it, so the lease and its lock file go
        // and its names don't count.
        if (lock.enter (0))
        {
            file.deleteFile();
            platform::NamedLock::lockFileFor (lock.getName()).deleteFile();
            continue;
        }
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        for (const auto& line : lines)
            if (line.isNotEmpty())
                names.insert (line);
    }
    return names;
}
} // namespace

void noteAraStateFilesInUse (const juce::StringArray& fileNames)
{
    Lease::get().add (fileNames);
}

AraStateSweep sweepAraStateFolder (const std::function<bool (const juce::String& fileName)>& usedHere)
{
    AraStateSweep sweep;
    const auto folder = defaultArchivedClipFolder();
    // Without a folder there is nothing to sweep, and the lease is left as it was.
    if (! folder.isDirectory())
        return sweep;

    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    std::set<juce::String> ours;
    for (const auto& file : files)
        if (usedHere (file.getFileName()))
            ours.insert (file.getFileName());
    auto& lease = Lease::get();
    // Names noted earlier that usedHere no longer confirms are dropped here. Publishing before the
    // deletions lets a sweep in another process see what this one still needs.
    lease.replace (ours);

    const auto theirs = namesOfOtherProcesses (lease.id());
    const auto now = juce::Time::getCurrentTime();
    for (const auto& file : files)
    {
        const auto name = file.getFileName();
        // A file must be unclaimed here and elsewhere and at least 600 seconds old: one changed
        // 599 seconds ago stays. A modification time in the future gives a negative age, so that
        // file stays too.
        if (ours.count (name) != 0 || theirs.count (name) != 0
            || (now - file.getLastModificationTime()).inSeconds() < recentSeconds)
            continue;
        // The size is read first because it can't be had once the file is gone. A file that can't
        // be deleted isn't counted.
        const auto size = file.getSize();
        if (file.deleteFile())
        {
            ++sweep.removed;
            sweep.bytesRemoved += size;
        }
    }
    return sweep;
}
} // namespace qorm
