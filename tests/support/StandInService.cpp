/*
 * Runs a scripted HTTP server on loopback that can also break its own connections on demand. Each
 * request is turned into a RecordedRequest, logged and matched to a Reply, which serve() then
 * sends, delays, stalls or cuts. Scripts and the log share one mutex, while stalls have a mutex,
 * condition variable and generation counter of their own, so a stalled request does not block
 * scripting or other requests. stop() wakes stalled requests before it joins the server thread.
 */
#include "tests/support/StandInService.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qorm::test
{
// record() stores the keys in lower case, so a name with capitals finds nothing. An absent header
// and an empty one both give an empty string; hasHeader() tells them apart.
std::string RecordedRequest::header (const std::string& name) const
{
    const auto it = headers.find (name);
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader (const std::string& name) const { return headers.count (name) > 0; }

std::string RecordedRequest::param (const std::string& name) const
{
    const auto it = params.find (name);
    return it == params.end() ? std::string() : it->second;
}

// The pointer leads into this record, which must outlive it; since requests() returns copies, keep
// its result while using the pointer. Of repeated part names the first wins, and null means no
// such part.
const std::string* RecordedRequest::file (const std::string& partName) const
{
    for (auto& f : files)
        if (f.first == partName)
            return &f.second;
    return nullptr;
}

Reply Reply::json (int status, std::string body)
{
    Reply r;
    r.status = status;
    r.body = std::move (body);
    return r;
}

Reply Reply::bytes (int status, std::string body, std::string contentType)
{
    Reply r;
    r.status = status;
    r.body = std::move (body);
    r.contentType = std::move (contentType);
    return r;
}

Reply Reply::redirect (int status, std::string location)
{
    Reply r;
    r.status = status;
    r.contentType = "text/plain";
    r.headers.emplace_back ("Location", std::move (location));
    return r;
}

Reply Reply::failing (Fault fault, size_t bytesBeforeFault, int status, std::string body)
{
    Reply r;
    r.status = status;
    r.body = std::move (body);
    r.fault = fault;
    r.bytesBeforeFault = bytesBeforeFault;
    return r;
}

// Works on a copy, as the two modifiers below do, so a shared base reply stays unchanged and calls
// can be chained.
Reply Reply::withHeader (std::string name, std::string value) const
{
    auto r = *this;
    r.headers.emplace_back (std::move (name), std::move (value));
    return r;
}

Reply Reply::withDelay (int ms) const
{
    auto r = *this;
    r.delayMs = ms;
    return r;
}

Reply Reply::sentWithoutLength() const
{
    auto r = *this;
    r.withoutLength = true;
    return r;
}

struct StandInService::Impl
{
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::deque<Reply>> queued;
    std::map<std::pair<std::string, std::string>, Handler> handlers;
    std::vector<std::tuple<std::string, std::regex, Handler>> patterns;
    std::vector<RecordedRequest> received;

    std::mutex stallMutex;
    std::condition_variable stallReleased;
    bool stopping = false;
    unsigned stallGeneration = 0;

    unsigned currentStallGeneration()
    {
        const std::lock_guard<std::mutex> lock (stallMutex);
        return stallGeneration;
    }

    // The generation is taken before the request is recorded, so a release that follows
    // a test seeing the request always frees it, however late this thread starts waiting.
    void waitForRelease (std::chrono::milliseconds limit, unsigned generation)
    {
        std::unique_lock<std::mutex> lock (stallMutex);
        // Callers are not told whether a release, stop() or the limit ended the wait, and go on
        // the same way. With generation 3 taken on arrival, a release makes the counter 4 and the
        // wait ends, or does not start at all.
        stallReleased.wait_for (lock, limit, [&] { return stopping || stallGeneration != generation; });
    }

    // httplib keeps the socket to itself; find the accepted connection by its ports
    // so that a fault can cut it as a failing network would.
    void cutConnection (const httplib::Request& req)
    {
        for (int fd = 3; fd < 65536; ++fd)
        {
            sockaddr_in local {}, peer {};
            socklen_t len = sizeof (local);
            if (::getsockname (fd, (sockaddr*) &local, &len) != 0 || local.sin_family != AF_INET)
                continue;
            len = sizeof (peer);
            if (::getpeername (fd, (sockaddr*) &peer, &len) != 0)
                continue;
            // Client and server may share this process, so both ends can turn up. Only the
            // server's end has the listening port as its local one; the client's end has the two
            // ports the other way round.
            if (ntohs (local.sin_port) == port && ntohs (peer.sin_port) == req.remote_port)
            {
                linger l { 1, 0 };  // reset, not an orderly close
                ::setsockopt (fd, SOL_SOCKET, SO_LINGER, &l, sizeof (l));
                ::shutdown (fd, SHUT_RDWR);
                return;
            }
        }
    }

    RecordedRequest record (const httplib::Request& req)
    {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.body = req.body;
        // The path has no query, so it is cut from the raw target: "/a?x=1&y=2" gives "x=1&y=2".
        const auto q = req.target.find ('?');
        if (q != std::string::npos)
            r.query = req.target.substr (q + 1);
        for (auto& h : req.headers)
        {
            auto name = h.first;
            std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
            r.headers.emplace (name, h.second);
        }
        for (auto& p : req.params)
            r.params[p.first] = p.second;
        for (auto& f : req.files)
        {
            // A part without a file name is a plain form field, so param() can read it too; it
            // still goes into files and parts.
            if (f.second.filename.empty())
                r.params[f.first] = f.second.content;
            r.files.emplace_back (f.first, f.second.content);
            r.parts.push_back ({ f.first, f.second.filename, f.second.content_type, f.second.content });
        }
        return r;
    }

    // Logs the request first, so one without a route is counted as well. A queued reply is used up
    // before the exact route is tried, then the first registered pattern that matches the whole
    // path, and last a 404.
    Reply choose (const RecordedRequest& r)
    {
        Handler handler;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            received.push_back (r);
            const auto key = std::make_pair (r.method, r.path);
            auto q = queued.find (key);
            if (q != queued.end() && ! q->second.empty())
            {
                auto reply = q->second.front();
                q->second.pop_front();
                return reply;
            }
            if (auto h = handlers.find (key); h != handlers.end())
                handler = h->second;
            else
                for (auto& [method, pattern, h2] : patterns)
                    if (method == r.method && std::regex_match (r.path, pattern))
                    {
                        handler = h2;
                        break;
                    }
        }
        // The handler runs after the lock is gone, so it may itself call enqueue(), on() or
        // requests(); under the lock these would deadlock, as the mutex is not recursive.
        if (handler)
            return handler (r);
        return Reply::json (404, R"({"error":"not_found"})");
    }

    void serve (const httplib::Request& req, httplib::Response& res)
    {
        const auto generation = currentStallGeneration();
        auto reply = choose (record (req));

        // releaseStalls() also ends a delay early. Any later stall of this request uses the same
        // generation, so one release frees both.
        if (reply.delayMs > 0)
            waitForRelease (std::chrono::milliseconds (reply.delayMs), generation);

        using Fault = Reply::Fault;
        if (reply.fault == Fault::stallBeforeReply)
        {
            waitForRelease (std::chrono::seconds (120), generation);
            reply.fault = Fault::dropBeforeReply;
        }
        if (reply.fault == Fault::dropBeforeReply)
        {
            cutConnection (req);
            res.status = 500;
            return;
        }

        res.status = reply.status;
        for (auto& h : reply.headers)
            res.set_header (h.first.c_str(), h.second);

        if (reply.fault == Fault::none && ! reply.withoutLength && reply.zeroBytes == 0)
        {
            res.set_content (reply.body, reply.contentType.c_str());
            return;
        }

        if (reply.fault == Fault::none)
        {
            // Streamed in pieces, so a large generated body is never held whole.
            auto shared = std::make_shared<Reply> (reply);
            const auto total = reply.zeroBytes > 0 ? reply.zeroBytes : reply.body.size();
            // httplib calls this after serve() has returned, hence the shared reply rather than a
            // reference. Of 100000 bytes the first call offers 65536 and the second 34464. Zero
            // bytes come from the start of one static block, whatever the offset.
            auto send = [shared, total] (size_t offset, httplib::DataSink& sink)
            {
                static const std::string zeros (65536, '\0');
                const auto n = std::min<size_t> (65536, total - offset);
                return sink.write (shared->zeroBytes > 0 ? zeros.data() : shared->body.data() + offset, n);
            };
            if (reply.withoutLength)
                res.set_chunked_content_provider (reply.contentType.c_str(),
                    [send, total] (size_t offset, httplib::DataSink& sink)
                    {
                        // With no length announced, done() is what marks the end. An empty body
                        // arrives here with offset 0 and total 0 and ends at once.
                        if (offset >= total)
                        {
                            sink.done();
                            return true;
                        }
                        return send (offset, sink);
                    });
            else
                res.set_content_provider (total, reply.contentType.c_str(),
                    [send] (size_t offset, size_t, httplib::DataSink& sink) { return send (offset, sink); });
            return;
        }

        // Announce the whole body, send part of it, then stall or cut.
        auto shared = std::make_shared<Reply> (reply);
        res.set_content_provider (reply.body.size(), reply.contentType.c_str(),
            [this, shared, generation, &req] (size_t offset, size_t, httplib::DataSink& sink)
            {
                // With 10 body bytes and bytesBeforeFault 4, the first call sends 4 and the next,
                // at offset 4, stalls or cuts while the client still expects 6. The clamp keeps a
                // larger bytesBeforeFault from reading past the body.
                const auto upTo = std::min (shared->bytesBeforeFault, shared->body.size());
                if (offset < upTo)
                {
                    sink.write (shared->body.data() + offset, upTo - offset);
                    return true;
                }
                if (shared->fault == Fault::stallMidBody)
                    waitForRelease (std::chrono::seconds (120), generation);
                cutConnection (req);
                return false;
            });
    }
};

StandInService::StandInService() : impl (std::make_unique<Impl>())
{
    auto handler = [this] (const httplib::Request& req, httplib::Response& res) { impl->serve (req, res); };
    impl->server.Get (".*", handler);
    impl->server.Post (".*", handler);
    impl->server.Put (".*", handler);
    impl->server.Delete (".*", handler);
    impl->server.Patch (".*", handler);
    // One request per connection, so cutting a connection affects no other request.
    impl->server.set_keep_alive_max_count (1);
    impl->server.set_payload_max_length (512ull * 1024 * 1024);
    // Binding before the thread starts fixes the port early, so port() and baseUrl() can read it
    // without a lock.
    impl->port = impl->server.bind_to_any_port ("127.0.0.1");
    impl->thread = std::thread ([this] { impl->server.listen_after_bind(); });
    // Returns only once the server reports that it runs, so a stop() straight after construction
    // finds it listening.
    while (! impl->server.is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

StandInService::~StandInService() { stop(); }

int StandInService::port() const noexcept { return impl->port; }

std::string StandInService::baseUrl() const { return "http://127.0.0.1:" + std::to_string (impl->port); }

// Stays in force for every matching request and replaces an earlier handler for the same method
// and path. Queued replies still go first.
void StandInService::respond (const std::string& method, const std::string& path, Reply reply)
{
    on (method, path, [reply] (const RecordedRequest&) { return reply; });
}

void StandInService::enqueue (const std::string& method, const std::string& path, Reply reply)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->queued[{ method, path }].push_back (std::move (reply));
}

void StandInService::on (const std::string& method, const std::string& path, Handler handler)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->handlers[{ method, path }] = std::move (handler);
}

void StandInService::onMatching (const std::string& method, const std::string& pathRegex, Handler handler)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->patterns.emplace_back (method, std::regex (pathRegex), std::move (handler));
}

void StandInService::clearRoutes()
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->queued.clear();
    impl->handlers.clear();
    impl->patterns.clear();
}

std::vector<RecordedRequest> StandInService::requests() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->received;
}

size_t StandInService::countRequests (const std::string& method, const std::string& path) const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return (size_t) std::count_if (impl->received.begin(), impl->received.end(),
                                   [&] (auto& r) { return r.method == method && r.path == path; });
}

void StandInService::clearRequests()
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->received.clear();
}

// Frees the requests in progress. One that arrives later takes the new generation and stalls until
// the next release.
void StandInService::releaseStalls()
{
    {
        const std::lock_guard<std::mutex> lock (impl->stallMutex);
        ++impl->stallGeneration;
    }
    impl->stallReleased.notify_all();
}

void StandInService::stop()
{
    // The destructor calls this again after an explicit stop(), and that second call ends here.
    if (! impl->thread.joinable())
        return;
    {
        // Stalled workers are woken first; otherwise join() could wait for one that stalls up to
        // 120 seconds.
        const std::lock_guard<std::mutex> lock (impl->stallMutex);
        impl->stopping = true;
    }
    impl->stallReleased.notify_all();
    impl->server.stop();
    impl->thread.join();
}
} // namespace qorm::test
