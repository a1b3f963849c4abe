#include "core/gui/WebViewProcesses.h"

#include <cstdlib>
#include <initializer_list>

#if defined(__linux__)
 #include <dlfcn.h>
 #include <fstream>
 #include <iterator>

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

// WebKit's own calls, looked up where JUCE loaded them (it links nothing of WebKit).
using SecurityManagerCall = void (*) (void* manager, const char* scheme);

void* loadedWebKit()
{
    for (const auto* name : { "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1.so", "libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.0.so" })
        if (auto* library = ::dlopen (name, RTLD_LAZY | RTLD_NOLOAD))
            return library;
    return nullptr;
}

int registerResourceScheme (void*)
{
    constexpr int removeSource = 0;   // G_SOURCE_REMOVE
    auto* webKit = loadedWebKit();
    if (webKit == nullptr)
        return removeSource;

    const auto defaultContext = reinterpret_cast<void* (*)()> (::dlsym (webKit, "webkit_web_context_get_default"));
    const auto securityManager = reinterpret_cast<void* (*) (void*)> (::dlsym (webKit, "webkit_web_context_get_security_manager"));
    const auto asSecure = reinterpret_cast<SecurityManagerCall> (::dlsym (webKit, "webkit_security_manager_register_uri_scheme_as_secure"));
    const auto asCorsEnabled = reinterpret_cast<SecurityManagerCall> (::dlsym (webKit, "webkit_security_manager_register_uri_scheme_as_cors_enabled"));

    if (defaultContext != nullptr && securityManager != nullptr && asSecure != nullptr && asCorsEnabled != nullptr)
        if (auto* manager = securityManager (defaultContext()))
        {
            asSecure (manager, "juce");
            asCorsEnabled (manager, "juce");
        }

    ::dlclose (webKit);
    return removeSource;
}

void* loadedGlib()
{
    return ::dlopen ("libglib-2.0.so.0", RTLD_LAZY);
}
#endif
} // namespace

std::vector<std::string> siteDataFolders()
{
    return { xdgFolder ("XDG_DATA_HOME", ".local/share") + "/" + webViewProgramName,
             xdgFolder ("XDG_CACHE_HOME", ".cache") + "/" + webViewProgramName };
}

bool protectBrowserChildSiteData()
{
   #if defined(__linux__)
    if (! isBrowserChildCommandLine())
        return false;

    ::umask (077);

    // GTK names the program after argv[0] only while no name is set; WebKit reads the
    // name when it makes its folders.
    using SetProgramName = void (*) (const char*);
    if (auto* glib = loadedGlib())
        if (const auto setProgramName = reinterpret_cast<SetProgramName> (::dlsym (glib, "g_set_prgname")))
            setProgramName (webViewProgramName);

    for (const auto& folder : siteDataFolders())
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

bool openResourceSchemeToPages()
{
   #if defined(__linux__)
    if (! isBrowserChildCommandLine())
        return false;

    // JUCE's child makes its view and asks for its first page before it enters the
    // main loop; every page load needs further turns of the loop (the policy decision
    // alone goes to the program and back), so a source of high priority that is ready
    // on the first turn runs before any page has loaded. The context is only asked for
    // then: creating it before GTK starts is not ours to do.
    using IdleAdd = unsigned (*) (int priority, int (*function) (void*), void* data, void (*notify) (void*));
    constexpr int highPriority = -100;   // G_PRIORITY_HIGH
    if (auto* glib = loadedGlib())
        if (const auto idleAdd = reinterpret_cast<IdleAdd> (::dlsym (glib, "g_idle_add_full")))
            idleAdd (highPriority, &registerResourceScheme, nullptr, nullptr);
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
