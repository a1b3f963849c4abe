/*
 * On Linux, lets a browser child process fetch page resources from the program that started it
 * over an abstract Unix socket. A PageResourceRoute, made before its child starts, puts its entry
 * up as the expected one; the child asks "?", is tied to that entry by its process id, and
 * registers its own handler for the scheme. Each later request uses a new connection: the program
 * asks the provider on the message thread, reads and sends on a connection thread, and the child
 * finishes the request on its main loop. Elsewhere the functions do nothing or return false.
 */
#include "core/gui/PageResourceChannel.h"

#include "core/gui/WebViewProcesses.h"

#if defined(__linux__)
 #include <algorithm>
 #include <chrono>
 #include <cstddef>
 #include <cstdint>
 #include <cstdio>
 #include <cstdlib>
 #include <cstring>
 #include <fstream>
 #include <iterator>
 #include <map>
 #include <mutex>
 #include <string>
 #include <thread>
 #include <type_traits>

 #include <dlfcn.h>
 #include <sys/socket.h>
 #include <sys/time.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

namespace qorm::webBridge
{
// Shared by the route, the server's tables and requests in progress, so it can outlive the route.
// The alive flag tells a late provider call that the route has gone; being used on one thread, it
// needs no lock.
struct PageResourceRoute::Entry
{
    DeferredResourceProvider provider;   // message thread
    juce::String allowedOrigin;
    bool alive = true;           // message thread
};

#if defined(__linux__)
namespace
{
// Lines on the channel: a request is one line, the path or "?" (does the program serve
// this child?); an answer to a path is "<status> <length> <type>\n<allowed origin>\n"
// and the bytes, to "?" it is "1\n" or "0\n".
constexpr size_t maxLineBytes = 8192;
// Limits each single send or receive on both ends, and also the wait for the provider, to 30
// seconds.
constexpr int answerTimeoutMs = 30000;

// Built from the process id alone, so a child can work it out from its parent's id without being
// told.
std::string channelName (pid_t program)
{
    return "qorm-page-resources-" + std::to_string (program);
}

// An abstract socket: nothing on disk, gone with the program.
sockaddr_un channelAddress (pid_t program, socklen_t& length)
{
    // The zeroed first byte of sun_path marks the name as abstract. In such an address every byte
    // within the length belongs to the name, so the length must be exact: for process 1234 it is 2
    // + 1 + 24 = 27.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto name = channelName (program);
    std::memcpy (address.sun_path + 1, name.data(), name.size());
    length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

void setTimeouts (int socket, int ms)
{
    // 1500 ms becomes 1 second and 500,000 microseconds. The limit applies to each call on the
    // socket, not to the whole exchange.
    timeval limit { ms / 1000, (ms % 1000) * 1000 };
    ::setsockopt (socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    ::setsockopt (socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
}

bool sendAll (int socket, const void* data, size_t size)
{
    const auto* from = static_cast<const char*> (data);
    while (size > 0)
    {
        // May take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer show up
        // as an error here instead of a SIGPIPE that would end the process.
        const auto sent = ::send (socket, from, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        from += sent;
        size -= (size_t) sent;
    }
    return true;
}

bool receiveAll (int socket, void* data, size_t size)
{
    auto* to = static_cast<char*> (data);
    while (size > 0)
    {
        const auto got = ::recv (socket, to, size, 0);
        // Zero means the peer closed early and counts as a failure, as does a timeout; the buffer
        // may then be partly filled.
        if (got <= 0)
            return false;
        to += got;
        size -= (size_t) got;
    }
    return true;
}

// One line without its newline, at most maxLineBytes; false on an error or when too long.
bool receiveLine (int socket, std::string& line)
{
    line.clear();
    // Reads byte by byte so that nothing after the newline is consumed, because a resource's bytes
    // follow its head lines on the same connection. The comparison includes equality so that the
    // newline after exactly 8192 characters can still be read.
    for (char c = 0; line.size() <= maxLineBytes;)
    {
        if (! receiveAll (socket, &c, 1))
            return false;
        if (c == '\n')
            return true;
        line.push_back (c);
    }
    return false;
}

// The process that the peer of socket is, when it is a child of this program run by
// the same user; 0 otherwise.
pid_t childPeer (int socket)
{
    // The kernel fills these credentials in, so they don't depend on anything the peer sends.
    ucred peer {};
    socklen_t size = sizeof (peer);
    if (::getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid() || peer.pid <= 0)
        return 0;
    std::ifstream in ("/proc/" + std::to_string (peer.pid) + "/stat");
    const std::string stat ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // "pid (name) state parent ...": the name may hold anything, so read after its last ')'.
    const auto close = stat.rfind (')');
    // Also the way out when the process has already gone and the file can't be read. For "812 (a)
    // b) S 700" the last bracket is the one before S, and the scan below gives parent 700.
    if (close == std::string::npos)
        return 0;
    int parent = 0;
    char state = 0;
    // The parent must be this very process, so a child's own child is refused too.
    if (std::sscanf (stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid())
        return 0;
    return peer.pid;
}

//==============================================================================
// The program's end of the channel: one listening socket and a thread for each
// connection. It lives as long as the process (a request may still be answered while
// the program quits).
class ChannelServer
{
public:
    static ChannelServer& instance()
    {
        // Never deleted: a static object would be destroyed at exit while detached threads may
        // still take its lock.
        static auto* server = new ChannelServer();
        return *server;
    }

    void expect (std::shared_ptr<PageResourceRoute::Entry> entry)
    {
        std::scoped_lock hold (lock);
        // There is a single slot, so a new route replaces one that no child has taken yet.
        expecting = std::move (entry);
    }

    void stopExpecting (const std::shared_ptr<PageResourceRoute::Entry>& entry)
    {
        std::scoped_lock hold (lock);
        // A newer route may have taken the slot meanwhile, and it must keep it.
        if (expecting == entry)
            expecting.reset();
    }

    void forget (const std::shared_ptr<PageResourceRoute::Entry>& entry)
    {
        std::scoped_lock hold (lock);
        if (expecting == entry)
            expecting.reset();
        // Once its id is removed, a child's further requests find no entry and get a 404. Requests
        // already being answered hold their own reference to the entry.
        for (auto child = children.begin(); child != children.end();)
            child = child->second == entry ? children.erase (child) : std::next (child);
    }

    bool isTaken (const std::shared_ptr<PageResourceRoute::Entry>& entry)
    {
        std::scoped_lock hold (lock);
        for (const auto& child : children)
            if (child.second == entry)
                return true;
        return false;
    }

private:
    ChannelServer()
    {
        listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = 0;
        const auto address = channelAddress (::getpid(), length);
        if (listener < 0 || ::bind (listener, reinterpret_cast<const sockaddr*> (&address), length) != 0 || ::listen (listener, 16) != 0)
        {
            // Another copy of this code in the process has the name: its children are
            // its own, and ours keep JUCE's road (they are never told "1").
            if (listener >= 0)
                ::close (listener);
            listener = -1;
            return;
        }
        // Started only when the name was bound and is listening. Otherwise the object stays
        // usable, but no child can reach it.
        std::thread ([this] { acceptConnections(); }).detach();
    }

    void acceptConnections()
    {
        for (;;)
        {
            // The flag is set as the connection is made, so a process launched at the same moment
            // doesn't inherit it.
            const auto connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
            {
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                {
                    // When descriptors run out, the connection stays queued and accept would fail
                    // again at once; the pause keeps this loop from spinning.
                    if (errno != EINTR && errno != ECONNABORTED)
                        std::this_thread::sleep_for (std::chrono::milliseconds (50));
                    continue;
                }
                return;
            }
            // Each connection gets its own thread, since waiting for a provider can take up to 30
            // seconds and must not hold up the others.
            std::thread ([this, connection]
            {
                serve (connection);
                ::close (connection);
            }).detach();
        }
    }

    void serve (int connection)
    {
        setTimeouts (connection, answerTimeoutMs);
        // Checked before anything is read; a peer that isn't a direct child gets its connection
        // closed without an answer.
        const auto child = childPeer (connection);
        std::string line;
        if (child == 0 || ! receiveLine (connection, line))
            return;

        if (line == "?")
        {
            std::scoped_lock hold (lock);
            const bool serves = expecting != nullptr;
            if (serves)
            {
                // Recorded before the "1" is sent, so the child's first path request already finds
                // its entry. The assignment also replaces an entry left under a process id that
                // has been reused. Emptying the slot then keeps a second child from getting the
                // same route.
                children[child] = expecting;
                expecting.reset();
            }
            sendAll (connection, serves ? "1\n" : "0\n", 2);
            return;
        }

        std::shared_ptr<PageResourceRoute::Entry> entry;
        {
            // Only the pointer is fetched under the lock, because answering may take long and
            // other connections need the table.
            std::scoped_lock hold (lock);
            if (const auto found = children.find (child); found != children.end())
                entry = found->second;
        }
        answer (connection, entry, juce::String::fromUTF8 (line.data(), (int) line.size()));
    }

    // The view's provider decides on the message thread, as JUCE would run it; this
    // thread waits for it, then runs its read and sends the bytes without holding that
    // thread.
    static void answer (int connection, const std::shared_ptr<PageResourceRoute::Entry>& entry, const juce::String& path)
    {
        // Lives on the heap with shared ownership because the wait below can time out; the message
        // thread may then still write to it after this function has returned.
        struct Answer
        {
            ResourceRead read;
            juce::WaitableEvent ready;
        };
        const auto reply = std::make_shared<Answer>();
        // False when there is no entry or the message could not be posted; neither case waits.
        const bool asked = entry != nullptr
                           && juce::MessageManager::callAsync ([entry, reply, path]
                              {
                                  if (entry->alive && entry->provider != nullptr)
                                      reply->read = entry->provider (path);
                                  reply->ready.signal();
                              });
        // The read function is looked at only after the signal, so the two threads don't touch it
        // at once. It then runs here, off the message thread.
        const bool answered = asked && reply->ready.wait (answerTimeoutMs);
        std::optional<juce::WebBrowserComponent::Resource> resource;
        if (answered && reply->read != nullptr)
            resource = reply->read();
        const auto origin = entry != nullptr ? entry->allowedOrigin.toStdString() : std::string();
        if (! resource.has_value())
        {
            // The origin line is sent even when empty, because the child reads two lines before it
            // looks at the status.
            const auto head = "404 0 -\n" + origin + "\n";
            sendAll (connection, head.data(), head.size());
            return;
        }
        auto type = resource->mimeType.toStdString();
        // A line break inside the type would end the head line early, and the child would take the
        // remainder for the origin.
        type.erase (std::remove_if (type.begin(), type.end(), [] (char c) { return c == '\n' || c == '\r'; }), type.end());
        // 1234 bytes of HTML give the head line "200 1234 text/html".
        const auto head = "200 " + std::to_string (resource->data.size()) + " " + (type.empty() ? "-" : type) + "\n" + origin + "\n";
        if (sendAll (connection, head.data(), head.size()))
            sendAll (connection, resource->data.data(), resource->data.size());
    }

    // Guards expecting and children, which are used by the message thread and the connection
    // threads.
    std::mutex lock;
    std::shared_ptr<PageResourceRoute::Entry> expecting;
    // Keyed by the process id of the browser child; an id stays here until its route is forgotten.
    std::map<pid_t, std::shared_ptr<PageResourceRoute::Entry>> children;
    int listener = -1;
};

//==============================================================================
// The browser child's end: WebKit's calls, looked up where it is loaded.
struct ChildCalls
{
    // The signatures mirror the C functions with void pointers for the library types, so this code
    // needs none of their headers and doesn't link against them.
    void* (*defaultContext)() = nullptr;
    void (*registerScheme) (void*, const char*, void (*) (void*, void*), void*, void (*) (void*)) = nullptr;
    const char* (*requestPath) (void*) = nullptr;
    void* (*responseNew) (void* stream, int64_t length) = nullptr;
    void (*setHeaders) (void* response, void* headers) = nullptr;
    void (*setStatus) (void* response, unsigned status, const char* reason) = nullptr;
    void (*finish) (void* request, void* response) = nullptr;
    void* (*headersNew) (int type) = nullptr;
    void (*appendHeader) (void* headers, const char* name, const char* value) = nullptr;
    void* (*bytesNewWithFree) (const void* data, size_t size, void (*free) (void*), void* user) = nullptr;
    void (*bytesUnref) (void*) = nullptr;
    void* (*streamFromBytes) (void*) = nullptr;
    void* (*objectRef) (void*) = nullptr;
    void (*objectUnref) (void*) = nullptr;
    unsigned (*idleAdd) (int (*) (void*), void*) = nullptr;

    bool load()
    {
        auto* webKit = ::dlopen ("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_NODELETE);
        if (webKit == nullptr)
            return false;
        // RTLD_NOLOAD accepts only libraries that are already in the process, so the calls go to
        // the copies loaded there and no second version is brought in. RTLD_NODELETE keeps the
        // looked-up addresses valid.
        auto* soup = ::dlopen ("libsoup-3.0.so.0", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        auto* gio = ::dlopen ("libgio-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        auto* glib = ::dlopen ("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        auto* gobject = ::dlopen ("libgobject-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        if (soup == nullptr || gio == nullptr || glib == nullptr || gobject == nullptr)
            return false;
        const auto find = [] (void* library, const char* name, auto& call)
        {
            call = reinterpret_cast<std::remove_reference_t<decltype (call)>> (::dlsym (library, name));
            return call != nullptr;
        };
        // Stops at the first missing function. True therefore means that every pointer is set, and
        // the code below calls them without checking.
        return find (webKit, "webkit_web_context_get_default", defaultContext)
               && find (webKit, "webkit_web_context_register_uri_scheme", registerScheme)
               && find (webKit, "webkit_uri_scheme_request_get_path", requestPath)
               && find (webKit, "webkit_uri_scheme_response_new", responseNew)
               && find (webKit, "webkit_uri_scheme_response_set_http_headers", setHeaders)
               && find (webKit, "webkit_uri_scheme_response_set_status", setStatus)
               && find (webKit, "webkit_uri_scheme_request_finish_with_response", finish)
               && find (soup, "soup_message_headers_new", headersNew)
               && find (soup, "soup_message_headers_append", appendHeader)
               && find (glib, "g_bytes_new_with_free_func", bytesNewWithFree)
               && find (glib, "g_bytes_unref", bytesUnref)
               && find (gio, "g_memory_input_stream_new_from_bytes", streamFromBytes)
               && find (gobject, "g_object_ref", objectRef)
               && find (gobject, "g_object_unref", objectUnref)
               && find (glib, "g_idle_add", idleAdd);
    }
};

// Filled by load before the scheme handler is registered, so the handler and its request threads
// find the pointers ready.
ChildCalls& childCalls()
{
    static ChildCalls calls;
    return calls;
}

// A connection to the program that started this child, and to no other: any process
// may bind a free abstract name, so the one listening must be that very program.
int connectToProgram()
{
    const auto connection = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return -1;
    socklen_t length = 0;
    // The parent's id gives both the address to try and the id that the listener must have.
    const auto program = ::getppid();
    const auto address = channelAddress (program, length);
    ucred peer {};
    socklen_t size = sizeof (peer);
    // On the connecting side the credentials are those of the process that called listen, so they
    // tell whether the parent itself owns the name.
    if (::connect (connection, reinterpret_cast<const sockaddr*> (&address), length) != 0
        || ::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != program
        || peer.uid != ::getuid())
    {
        ::close (connection);
        return -1;
    }
    setTimeouts (connection, answerTimeoutMs);
    return connection;
}

// What the program answered for one request; made on a thread of its own, finished on
// the child's main loop, where WebKit wants it.
struct ChildAnswer
{
    void* request = nullptr;
    // Starts as "not found", so a request that fails at any step still has a complete answer.
    unsigned status = 404;
    std::string type, origin;
    // Allocated with malloc and owned by this answer until finishRequest passes it to GLib; null
    // with size 0 for a 404.
    char* bytes = nullptr;
    size_t size = 0;
};

void fetchFromProgram (const std::string& path, ChildAnswer& answer)
{
    const auto connection = connectToProgram();
    if (connection < 0)
        return;
    std::string head, origin;
    const auto line = path + "\n";
    // A path containing a newline would arrive as a different, shorter request, so it is never
    // sent and ends as a 404.
    if (path.find ('\n') == std::string::npos && sendAll (connection, line.data(), line.size())
        && receiveLine (connection, head) && receiveLine (connection, origin))
    {
        unsigned status = 0;
        unsigned long long size = 0;
        int typeStart = 0;
        answer.origin = origin;
        // The %n is not counted among the conversions, hence 2. For "200 1234 text/html" it gives
        // 9, where the type begins; taking the rest of the line keeps types with spaces whole,
        // such as "text/html; charset=utf-8".
        if (std::sscanf (head.c_str(), "%u %llu %n", &status, &size, &typeStart) == 2 && typeStart > 0 && status == 200)
        {
            const auto type = head.substr ((size_t) typeStart);
            // The bytes go to WebKit as they came: GLib frees them with std::free.
            auto* bytes = static_cast<char*> (std::malloc (size > 0 ? (size_t) size : 1));
            if (bytes != nullptr && receiveAll (connection, bytes, (size_t) size))
            {
                // Set only after every byte has arrived, so a broken connection doesn't pass half
                // a resource to the page as a success.
                answer.status = 200;
                answer.type = type;
                answer.bytes = bytes;
                answer.size = (size_t) size;
            }
            else
            {
                std::free (bytes);
            }
        }
    }
    ::close (connection);
}

int finishRequest (void* data)
{
    constexpr int removeSource = 0;            // G_SOURCE_REMOVE
    constexpr int responseHeaders = 1;         // SOUP_MESSAGE_HEADERS_RESPONSE
    auto* answer = static_cast<ChildAnswer*> (data);
    auto& calls = childCalls();
    // Hands the buffer over: GLib calls free on it when the last reference goes, so deleting the
    // answer below must not free it. A 404 passes null, which free accepts.
    auto* bytes = calls.bytesNewWithFree (answer->bytes, answer->size, &std::free, answer->bytes);
    auto* stream = calls.streamFromBytes (bytes);
    // The stream holds its own reference by now, as the response does to the stream further down,
    // so ours can be dropped each time.
    calls.bytesUnref (bytes);
    auto* response = calls.responseNew (stream, (int64_t) answer->size);
    calls.objectUnref (stream);
    auto* headers = calls.headersNew (responseHeaders);
    // Sent with a 404 as well, whenever the program gave an origin.
    if (! answer->origin.empty())
        calls.appendHeader (headers, "Access-Control-Allow-Origin", answer->origin.c_str());
    if (answer->status == 200)
        calls.appendHeader (headers, "Content-Type", answer->type.c_str());
    calls.setHeaders (response, headers);   // the response owns them
    calls.setStatus (response, answer->status, nullptr);
    calls.finish (answer->request, response);
    calls.objectUnref (response);
    // Releases the reference that requestFromProgram took.
    calls.objectUnref (answer->request);
    delete answer;
    // Removes the idle callback after one run; a second run would use the deleted answer.
    return removeSource;
}

void requestFromProgram (void* request, void*)
{
    auto& calls = childCalls();
    auto* answer = new ChildAnswer();
    // WebKit's handler returns before the answer is there, so this reference keeps the request
    // alive until finishRequest.
    answer->request = calls.objectRef (request);
    const auto* path = calls.requestPath (request);
    // The path is copied before the thread starts because the string belongs to the request.
    std::thread ([answer, path = std::string (path != nullptr ? path : "")]
    {
        fetchFromProgram (path, *answer);
        // Passes the answer to the main loop, which may delete it at any moment, so this thread
        // must not touch it afterwards.
        childCalls().idleAdd (&finishRequest, answer);
    }).detach();
}
} // namespace

PageResourceRoute::PageResourceRoute (DeferredResourceProvider provider, const juce::String& allowedOrigin)
    : entry (std::make_shared<Entry>())
{
    // The entry is completed before expect publishes it, since a connection thread may pick it up
    // from then on.
    entry->provider = std::move (provider);
    entry->allowedOrigin = allowedOrigin;
    ChannelServer::instance().expect (entry);
}

PageResourceRoute::~PageResourceRoute()
{
    // A provider call already queued on the message thread finds this flag cleared and skips the
    // provider, which may refer to things that are going away.
    entry->alive = false;
    ChannelServer::instance().forget (entry);
}

void PageResourceRoute::viewMade()
{
    // From here on a child that asks is told "0" unless another route is waiting. If the view's
    // child has already asked, the slot is empty and this changes nothing.
    ChannelServer::instance().stopExpecting (entry);
}

bool PageResourceRoute::isTakenByBrowserChild() const
{
    return ChannelServer::instance().isTaken (entry);
}

bool takeResourceSchemeInBrowserChild()
{
    auto& calls = childCalls();
    // The process check comes first so that WebKit isn't loaded anywhere but in a browser child.
    // Every false result in this function leaves the scheme to JUCE's own handler.
    if (! isBrowserChild() || ! calls.load())
        return false;
    const auto connection = connectToProgram();
    if (connection < 0)
        return false;
    std::string answer;
    // By answering "1" the program has already tied this child to its route, so the registration
    // below has to follow.
    const bool served = sendAll (connection, "?\n", 2) && receiveLine (connection, answer) && answer == "1";
    ::close (connection);
    if (! served)
        return false;
    // WebKit keeps the first handler of a scheme: JUCE's child, registering its own
    // later, is told the scheme is taken (a warning in its log) and ours serves.
    calls.registerScheme (calls.defaultContext(), "juce", &requestFromProgram, nullptr, nullptr);
    return true;
}

#else

// Without the channel the provider is dropped and never called; isTakenByBrowserChild stays false.
PageResourceRoute::PageResourceRoute (DeferredResourceProvider, const juce::String&) : entry (std::make_shared<Entry>()) {}
PageResourceRoute::~PageResourceRoute() = default;
void PageResourceRoute::viewMade() {}
bool PageResourceRoute::isTakenByBrowserChild() const { return false; }
bool takeResourceSchemeInBrowserChild() { return false; }

#endif
} // namespace qorm::webBridge
