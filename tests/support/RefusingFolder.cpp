/*
 * Makes a folder refuse new files in one of two ways, chosen by the effective user, and remembers
 * which one took effect. release() undoes just that one, and isRefusing() tries a real write
 * instead of trusting the flags.
 */
#include "tests/support/RefusingFolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorm::test
{
namespace
{
// Writes until the file system says no.
bool fill (const juce::File& folder)
{
    const auto path = folder.getChildFile (".filler").getFullPathName();
    const auto fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char block[4096] = {};
    for (;;)
    {
        // A short write still counts as progress; the next one then fails with ENOSPC. The filler
        // file stays, since it is what holds the space.
        const auto written = ::write (fd, block, sizeof (block));
        if (written > 0)
            continue;
        const bool full = written < 0 && errno == ENOSPC;
        ::close (fd);
        return full;
    }
}
} // namespace

RefusingFolder::RefusingFolder (juce::File f) : folder (std::move (f))
{
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        how = "could not make " + folder.getFullPathName();
        return;
    }

    // Root passes over permission bits, so only a file system without room can refuse it.
    if (::geteuid() == 0)
    {
        if (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0700") != 0)
        {
            how = juce::String ("mount failed: ") + juce::String (std::strerror (errno));
            return;
        }
        // Set before filling, so the mount is undone even when the filling fails.
        mounted = true;
        how = fill (folder) ? "a full 16 KiB file system" : "a file system that would not fill";
        return;
    }

    permissionsChanged = ::chmod (folder.getFullPathName().toRawUTF8(), 0500) == 0;
    how = permissionsChanged ? "a folder without write permission" : juce::String ("chmod failed: ") + juce::String (std::strerror (errno));
}

RefusingFolder::~RefusingFolder() { release(); }

void RefusingFolder::release()
{
    // MNT_DETACH takes the folder away even while a file in it is open.
    if (mounted)
        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    if (permissionsChanged)
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    // Makes a second call, such as the destructor's, do nothing.
    mounted = permissionsChanged = false;
}

bool RefusingFolder::isRefusing() const
{
    if (! mounted && ! permissionsChanged)
        return false;
    // Written by hand: JUCE's File::replaceWithData reports a refused write as done.
    const auto probe = folder.getChildFile ("probe.wav").getFullPathName();
    const auto fd = ::open (probe.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    char block[4096] = {};
    // A full file system may still create an empty file, so a whole block has to be written and
    // synced.
    const bool taken = ::write (fd, block, sizeof (block)) == (ssize_t) sizeof (block) && ::fsync (fd) == 0;
    ::close (fd);
    ::unlink (probe.toRawUTF8());
    return ! taken;
}

juce::String RefusingFolder::describe() const { return how; }
} // namespace qorm::test
