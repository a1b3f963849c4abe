/*
 * Holds a shared flock on a per-format file for an object's lifetime and detects such holders by
 * trying for the exclusive lock. The lock belongs to the open descriptor, so the kernel drops it
 * when a host crashes, and the file left on disk means nothing by itself.
 */
#include "platform/UpdateHostEvent.h"

#include "platform/AppFolders.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorm::platform
{
namespace
{
constexpr mode_t readableByEveryone = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
constexpr int probeRetries = 20;
constexpr int probeRetryMs = 5;

// The name becomes part of a file name, so separators and dots are refused.
bool isFormatName (const juce::String& format)
{
    return format.isNotEmpty() && format.length() <= 32
           && format.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}
} // namespace

juce::File UpdateHostEvent::fileFor (const juce::File& updatesFolder, const juce::String& hostFormat)
{
    return updatesFolder.getChildFile ("com.qorm.update.host." + hostFormat);
}

std::unique_ptr<UpdateHostEvent> UpdateHostEvent::open (const juce::File& updatesFolder, const juce::String& hostFormat)
{
    if (! isFormatName (hostFormat) || ! createFolder (updatesFolder))
        return {};

    const auto path = fileFor (updatesFolder, hostFormat).getFullPathName();
    // O_CLOEXEC keeps programs the host starts from inheriting the descriptor, which would keep
    // the lock alive.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, readableByEveryone);
    if (fd < 0)
        return {};

    // The umask may have narrowed the mode; a file another user made keeps its own.
    ::fchmod (fd, readableByEveryone);

    // An updater's probe holds the file only for an instant; a hung one must not hang
    // the host, so the wait is short.
    for (int attempt = 0; ::flock (fd, LOCK_SH | LOCK_NB) != 0; ++attempt)
    {
        // Twenty waits of 5 ms give up after about 100 ms.
        if (attempt == probeRetries)
        {
            ::close (fd);
            return {};
        }
        juce::Thread::sleep (probeRetryMs);
    }
    return std::unique_ptr<UpdateHostEvent> (new UpdateHostEvent (fd));
}

bool UpdateHostEvent::isHeld (const juce::File& updatesFolder, const juce::String& hostFormat)
{
    if (! isFormatName (hostFormat))
        return false;

    const auto path = fileFor (updatesFolder, hostFormat).getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;

    // The separate open makes a lock held by this same process conflict too; closing the
    // descriptor gives back an exclusive lock that was won.
    const bool held = ::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close (fd);
    return held;
}

UpdateHostEvent::~UpdateHostEvent()
{
    ::flock (fd, LOCK_UN);
    ::close (fd);
}
} // namespace qorm::platform
