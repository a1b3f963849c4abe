/*
 * Spawns a program with null standard streams and remembers its pid, so that a later launch can
 * collect its exit status and no zombie stays behind for long-finished children once another
 * launch comes.
 */
#include "platform/ProcessLauncher.h"

#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace qorm::platform
{
namespace
{
std::mutex childrenMutex;
std::vector<pid_t> children;

void reapFinishedChildren()
{
    for (auto it = children.begin(); it != children.end();)
    {
        int status = 0;
        // 0 means still running. The pid means it has just been reaped, and -1 that it cannot be
        // waited for; either way the entry goes.
        if (::waitpid (*it, &status, WNOHANG) != 0)
            it = children.erase (it);
        else
            ++it;
    }
}
} // namespace

bool launchDetachedProcess (const juce::File& program, const juce::StringArray& arguments)
{
    const auto path = program.getFullPathName();
    if (! juce::File::isAbsolutePath (path) || ! program.existsAsFile())
        return false;

    std::vector<std::string> texts { path.toStdString() };
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());
    std::vector<char*> argv;
    // Pointers are taken only once the list of texts is complete, since growing it could move the
    // strings.
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init (&actions) != 0)
        return false;
    for (int stream : { 0, 1, 2 })
        ::posix_spawn_file_actions_addopen (&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
   #if defined (__GLIBC__) && __GLIBC_PREREQ (2, 34)
    // Sockets and files JUCE opened without close-on-exec stay ours.
    ::posix_spawn_file_actions_addclosefrom_np (&actions, 3);
   #endif

    const std::lock_guard<std::mutex> guard (childrenMutex);
    reapFinishedChildren();

    pid_t pid = 0;
    // posix_spawn returns an error number directly, so 0 is success and errno is not consulted.
    const bool started = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy (&actions);
    if (started)
        children.push_back (pid);
    return started;
}
} // namespace qorm::platform
