/*
 * Builds a named lock from two layers: a slot shared by this process's objects of one name, and an
 * flock on a file that other processes see. Entering takes the slot first and the file second; a
 * failure at the file gives the slot back. The depth and descriptor belong to one object and are
 * read without a mutex, so threads must each use their own.
 */
#include "platform/NamedLock.h"

#include "platform/AppFolders.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qorm::platform
{
struct NamedLock::Slot
{
    std::mutex mutex;
    std::condition_variable freed;
    bool held = false;
};

namespace
{

std::mutex registryMutex;
std::map<juce::String, std::weak_ptr<NamedLock::Slot>>& registry()
{
    static std::map<juce::String, std::weak_ptr<NamedLock::Slot>> slots;
    return slots;
}

juce::String safeFileName (const juce::String& name)
{
    // Keep names readable but never let one reach outside the lock folder.
    auto cleaned = name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.");
    // "a/b" is cleaned to "ab", which differs from the name, so the hash is used and the two names
    // keep separate files.
    if (cleaned.isEmpty() || cleaned != name || cleaned.startsWithChar ('.'))
        cleaned = "x" + juce::String::toHexString (name.hashCode64());
    return cleaned;
}
} // namespace

static std::shared_ptr<NamedLock::Slot> slotForName (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (registryMutex);
    // The map holds weak pointers, so a slot lives only as long as some lock of its name. Looking
    // up and refilling under one mutex keeps two threads from making two slots for one name.
    auto& entry = registry()[name];
    auto slot = entry.lock();
    if (slot == nullptr)
    {
        slot = std::make_shared<NamedLock::Slot>();
        entry = slot;
    }
    return slot;
}

NamedLock::NamedLock (const juce::String& n) : name (n), slot (slotForName (n)) {}

NamedLock::~NamedLock()
{
    while (depth > 0)
        exit();
}

juce::File NamedLock::lockFileFor (const juce::String& lockName)
{
    return userDataFolder().getChildFile ("locks").getChildFile (safeFileName (lockName) + ".lock");
}

bool NamedLock::enter (int timeoutMs)
{
    if (depth > 0)
    {
        ++depth;
        return true;
    }

    using Clock = std::chrono::steady_clock;
    // One deadline covers both waits: with 100 ms given and 70 spent on the slot, 30 remain for
    // the file.
    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
    const bool forever = timeoutMs < 0;

    {
        std::unique_lock<std::mutex> guard (slot->mutex);
        if (forever)
            slot->freed.wait (guard, [this] { return ! slot->held; });
        else if (! slot->freed.wait_until (guard, deadline, [this] { return ! slot->held; }))
            return false;
        slot->held = true;
    }

    const auto file = lockFileFor (name);
    createPrivateFolder (file.getParentDirectory());
    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    bool locked = false;
    if (fd >= 0)
    {
        // flock has no timeout of its own, so it is polled. Trying before looking at the clock
        // gives a timeout of 0 its one attempt.
        for (;;)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                break;
            }
            if (! forever && Clock::now() >= deadline)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    if (! locked)
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
        {
            const std::lock_guard<std::mutex> guard (slot->mutex);
            slot->held = false;
        }
        slot->freed.notify_one();
        return false;
    }

    depth = 1;
    return true;
}

void NamedLock::exit()
{
    // Only the outermost exit releases: depth 2 drops to 1 and returns. An exit without an enter
    // does nothing.
    if (depth == 0 || --depth > 0)
        return;

    ::flock (fd, LOCK_UN);
    ::close (fd);
    fd = -1;
    {
        const std::lock_guard<std::mutex> guard (slot->mutex);
        slot->held = false;
    }
    slot->freed.notify_one();
}
} // namespace qorm::platform
