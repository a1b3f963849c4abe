#pragma once

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace httplib { class Server; }

namespace qorm::test
{
// One request as the stand-in received it. Header names are lower-cased.
struct RecordedRequest
{
    std::string method, path, query, body;
    std::multimap<std::string, std::string> headers;
    std::map<std::string, std::string> params;   // query and form fields
    std::vector<std::pair<std::string, std::string>> files;  // multipart: part name -> content

    struct Part { std::string name, fileName, contentType, content; };
    std::vector<Part> parts;                                  // multipart, as sent

    std::string header (const std::string& lowerCaseName) const;
    bool hasHeader (const std::string& lowerCaseName) const;
    std::string param (const std::string& name) const;
    const std::string* file (const std::string& partName) const;
};

// What the stand-in answers, and how the network misbehaves while it does.
struct Reply
{
    enum class Fault
    {
        none,
        dropBeforeReply,   // the connection closes before a status line
        dropMidBody,       // headers and bytesBeforeFault bytes of the body, then close
        stallBeforeReply,  // nothing at all until releaseStalls() or stop()
        stallMidBody       // headers and bytesBeforeFault bytes, then nothing
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;
    Fault fault = Fault::none;
    size_t bytesBeforeFault = 0;
    bool withoutLength = false;   // sent chunked, with no Content-Length
    size_t zeroBytes = 0;         // in place of body: this many zero bytes, made while sending

    static Reply json (int status, std::string body);
    static Reply bytes (int status, std::string body, std::string contentType);
    static Reply redirect (int status, std::string location);
    static Reply failing (Fault fault, size_t bytesBeforeFault = 0, int status = 200, std::string body = {});
    Reply withHeader (std::string name, std::string value) const;
    Reply withDelay (int ms) const;
    Reply sentWithoutLength() const;
};

// The cloud service's stand-in on 127.0.0.1 at an ephemeral port. Scripted replies
// per method and path, every request recorded, faults on demand. A test tool only.
class StandInService
{
public:
    using Handler = std::function<Reply (const RecordedRequest&)>;

    StandInService();
    ~StandInService();

    int port() const noexcept;
    std::string baseUrl() const;            // "http://127.0.0.1:<port>"

    // Exact path (no query). One-shot replies are used first, in order.
    void respond (const std::string& method, const std::string& path, Reply reply);
    void enqueue (const std::string& method, const std::string& path, Reply reply);
    void on (const std::string& method, const std::string& path, Handler handler);
    void onMatching (const std::string& method, const std::string& pathRegex, Handler handler);
    void clearRoutes();

    std::vector<RecordedRequest> requests() const;
    size_t countRequests (const std::string& method, const std::string& path) const;
    void clearRequests();

    void releaseStalls();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace qorm::test
