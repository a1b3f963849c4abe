#include "core/gui/WebViewProcesses.h"

#include <cstdlib>
#include <initializer_list>

#if defined(__linux__)
 #include <dlfcn.h>
 #include <fstream>
 #include <iterator>

 #include <limits.h>
 #include <signal.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace qorm::webBridge
{
namespace
{
// Runs at static initialisation, before main and before JUCE exists: plain POSIX only.
std::string environment (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? value : "";
}

std::string xdgFolder (const char* variable, const char* fallbackBelowHome)
{
    const auto set = environment (variable);
    if (! set.empty() && set.front() == '/')
        return set;
    return environment ("HOME") + "/" + fallbackBelowHome;
}

#if defined(__linux__)
bool isBrowserChildCommandLine()
{
    // JUCE starts the child as the program itself (standalone) or through its helper
    // (plug-in); either way this argument is on the command line.
    std::ifstream in ("/proc/self/cmdline", std::ios::binary);
    const std::string line ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    for (size_t start = 0; start < line.size();)
    {
        const auto end = line.find ('\0', start);
        if (line.compare (start, end == std::string::npos ? std::string::npos : end - start, "--juce-gtkwebkitfork-child") == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

std::string programName()
{
    char path[PATH_MAX + 1] = {};
    const auto length = ::readlink ("/proc/self/exe", path, PATH_MAX);
    if (length <= 0)
        return {};
    const std::string full (path, (size_t) length);
    return full.substr (full.find_last_of ('/') + 1);
}
#endif
} // namespace

std::vector<std::string> siteDataFolders (const std::string& program)
{
    return { xdgFolder ("XDG_DATA_HOME", ".local/share") + "/" + program,
             xdgFolder ("XDG_CACHE_HOME", ".cache") + "/" + program };
}

bool protectBrowserChildSiteData()
{
   #if defined(__linux__)
    if (! isBrowserChildCommandLine())
        return false;

    ::umask (077);

    const auto program = programName();
    if (program.empty())
        return true;

    for (const auto& folder : siteDataFolders (program))
    {
        struct stat info {};
        if (::lstat (folder.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid()
            && (info.st_mode & 077) != 0)
            ::chmod (folder.c_str(), 0700);
    }
    return true;
   #else
    return false;
   #endif
}
void exitOnTerminate()
{
   #if defined(__linux__)
    struct sigaction action {};
    action.sa_handler = [] (int) { ::_exit (0); };
    ::sigemptyset (&action.sa_mask);
    ::sigaction (SIGTERM, &action, nullptr);
   #endif
}

bool exitOnTerminateInBrowserChild()
{
   #if defined(__linux__)
    if (! isBrowserChildCommandLine())
        return false;
    exitOnTerminate();
    return true;
   #else
    return false;
   #endif
}

void keepWebEngineLoaded()
{
   #if defined(__linux__)
    // The names JUCE opens, for either WebKitGTK API; only those loaded are marked.
    for (const auto* name : { "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so",
                              "libwebkit2gtk-4.0.so", "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so" })
        ::dlopen (name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
   #endif
}
} // namespace qorm::webBridge
