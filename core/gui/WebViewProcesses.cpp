#include "core/gui/WebViewProcesses.h"

#include "core/JsonValues.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#if defined(__linux__)
 #include <dlfcn.h>
 #include <fstream>
 #include <iterator>
 #include <map>
 #include <vector>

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

// The first of the libraries that is loaded already (a handle that keeps it loaded).
void* loadedLibrary (std::initializer_list<const char*> names)
{
    for (const auto* name : names)
        if (auto* library = ::dlopen (name, RTLD_LAZY | RTLD_NOLOAD))
            return library;
    return nullptr;
}

void* loadedWebKit()
{
    return loadedLibrary ({ "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1.so", "libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.0.so" });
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

// GLib's GValue as its ABI lays it out: the type, then two 64-bit words of data.
struct GValueLayout
{
    size_t type;
    uint64_t data[2];
};

// The calls of GLib, GObject, WebKit and JavaScriptCore the message guard makes,
// looked up where JUCE loaded them.
struct MessageGuardCalls
{
    using EmissionHook = int (*) (void* hint, unsigned count, const GValueLayout* values, void* data);
    using FindCall = unsigned long (*) (void* instance, int mask, unsigned signal, uint32_t detail, void*, void*, void*);
    using HandlerCall = void (*) (void* instance, unsigned long handler);

    unsigned (*signalLookup) (const char*, size_t) = nullptr;
    unsigned long (*addEmissionHook) (unsigned, uint32_t, EmissionHook, void*, void (*) (void*)) = nullptr;
    uint32_t (*quark) (const char*) = nullptr;
    void* (*valueObject) (const GValueLayout*) = nullptr;
    void* (*valueBoxed) (const GValueLayout*) = nullptr;
    FindCall findHandler = nullptr;
    HandlerCall block = nullptr, unblock = nullptr;
    size_t (*managerType)() = nullptr;
    void* (*resultValue) (void*) = nullptr;
    int (*isString) (void*) = nullptr;
    char* (*toText) (void*) = nullptr;
    void (*freeText) (void*) = nullptr;

    unsigned signal = 0;
    uint32_t detail = 0;
    std::map<void*, std::vector<unsigned long>> heldBack;   // per manager, JUCE's handlers blocked now

    // Blocks the manager's handlers of the message (JUCE's) that are not blocked yet.
    void holdBack (void* manager)
    {
        constexpr int unblockedOfIdAndDetail = 1 | 2 | 32;   // G_SIGNAL_MATCH_ID | _DETAIL | _UNBLOCKED
        while (const auto handler = findHandler (manager, unblockedOfIdAndDetail, signal, detail, nullptr, nullptr, nullptr))
        {
            block (manager, handler);
            heldBack[manager].push_back (handler);
        }
    }

    void release (void* manager)
    {
        if (const auto held = heldBack.find (manager); held != heldBack.end())
        {
            for (const auto handler : held->second)
                unblock (manager, handler);
            heldBack.erase (held);
        }
    }

    bool load()
    {
        auto* glib = loadedLibrary ({ "libglib-2.0.so.0" });
        auto* gobject = loadedLibrary ({ "libgobject-2.0.so.0" });
        auto* webKit = loadedWebKit();
        auto* jsc = loadedLibrary ({ "libjavascriptcoregtk-4.1.so.0", "libjavascriptcoregtk-4.0.so.18" });
        if (glib == nullptr || gobject == nullptr || webKit == nullptr || jsc == nullptr)
            return false;
        const auto find = [] (void* library, const char* name, auto& call)
        {
            call = reinterpret_cast<std::remove_reference_t<decltype (call)>> (::dlsym (library, name));
            return call != nullptr;
        };
        return find (gobject, "g_signal_lookup", signalLookup) && find (gobject, "g_signal_add_emission_hook", addEmissionHook)
               && find (glib, "g_quark_from_string", quark) && find (gobject, "g_value_get_object", valueObject)
               && find (gobject, "g_value_get_boxed", valueBoxed) && find (gobject, "g_signal_handler_find", findHandler)
               && find (gobject, "g_signal_handler_block", block) && find (gobject, "g_signal_handler_unblock", unblock)
               && find (webKit, "webkit_user_content_manager_get_type", managerType)
               && find (webKit, "webkit_javascript_result_get_js_value", resultValue)
               && find (jsc, "jsc_value_is_string", isString) && find (jsc, "jsc_value_to_string", toText)
               && find (glib, "g_free", freeText);
    }

    // A string no longer and no deeper than any message of ours.
    bool passes (void* value) const
    {
        if (value == nullptr || isString (value) == 0)
            return false;
        auto* text = toText (value);
        if (text == nullptr)
            return false;
        const auto bytes = std::strlen (text);
        const bool fits = bytes <= (size_t) maxPageMessageBytes
                          && jsonNestingDepth (juce::String::fromUTF8 (text, (int) bytes)) <= maxJsonNesting;
        freeText (text);
        return fits;
    }
};

MessageGuardCalls& messageGuard()
{
    static MessageGuardCalls calls;
    return calls;
}

// Runs before the handlers of every emission of the message signal, from whichever frame
// the page posted: JUCE's handler, which sends the text on to the program, is held back
// for a message that does not pass and let through again for the next one that does.
int guardPageMessage (void*, unsigned count, const GValueLayout* values, void*)
{
    constexpr int stayConnected = 1;
    auto& calls = messageGuard();
    if (count < 2)
        return stayConnected;
    auto* manager = calls.valueObject (&values[0]);
    auto* result = calls.valueBoxed (&values[1]);
    const bool passes = manager != nullptr && result != nullptr && calls.passes (calls.resultValue (result));
    if (passes)
        calls.release (manager);
    else
        calls.holdBack (manager);
    return stayConnected;
}

// JUCE's child makes its view and asks for its first page before it enters the main
// loop; every page load needs further turns of the loop (the policy decision alone goes
// to the program and back), so a source of high priority that is ready on the first turn
// runs before any page has loaded or posted anything, with WebKit loaded. WebKit's
// context is only asked for then: creating it before GTK starts is not ours to do.
void runAtBrowserChildStart (int (*function) (void*))
{
    using IdleAdd = unsigned (*) (int priority, int (*function) (void*), void* data, void (*notify) (void*));
    constexpr int highPriority = -100;   // G_PRIORITY_HIGH
    if (auto* glib = loadedGlib())
        if (const auto idleAdd = reinterpret_cast<IdleAdd> (::dlsym (glib, "g_idle_add_full")))
            idleAdd (highPriority, function, nullptr, nullptr);
}

int guardPageMessages (void*)
{
    constexpr int removeSource = 0;   // G_SOURCE_REMOVE
    auto& calls = messageGuard();
    if (! calls.load())
        return removeSource;
    calls.signal = calls.signalLookup ("script-message-received", calls.managerType());
    calls.detail = calls.quark ("__JUCE__");
    if (calls.signal != 0)
        calls.addEmissionHook (calls.signal, calls.detail, &guardPageMessage, nullptr, nullptr);
    return removeSource;
}
#endif
} // namespace

bool isBrowserChild()
{
   #if defined(__linux__)
    static const bool child = isBrowserChildCommandLine();
    return child;
   #else
    return false;
   #endif
}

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
    runAtBrowserChildStart (&registerResourceScheme);
    return true;
   #else
    return false;
   #endif
}

bool guardPageMessagesInBrowserChild()
{
   #if defined(__linux__)
    if (! isBrowserChildCommandLine())
        return false;
    runAtBrowserChildStart (&guardPageMessages);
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
