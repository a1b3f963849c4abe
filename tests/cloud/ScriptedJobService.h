/*
 * Replaces the transport and callbacks of a JobClient so that protocol code runs without a network
 * or real waiting. A test scripts replies by method and path, takes a client from this object and
 * then inspects the recorded calls, sleeps, stages and saved handles. The client's callbacks point
 * back into the object, which therefore has to outlive the client.
 */
#pragma once

#include "cloud/JobProtocol.h"
#include "core/ServiceAddresses.h"
#include "tests/support/ServiceAddressScope.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace qorm::test
{
// Has the form of a UUID, because the client refuses to resume an id that is not one.
inline const juce::String testJobId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const juce::String testKey = "6f1c2a9be0d34f6b8a7c5d4e3f2a1b0c";
inline const juce::String testFingerprint = "fp";

inline JobHttpReply reply (int status, const juce::String& body = {}, const juce::String& contentType = "application/json")
{
    JobHttpReply r;
    r.status = status;
    r.setHeader ("Content-Type", contentType);
    // Appends the UTF-8 bytes without the terminating zero, so the body size is the length of the
    // text.
    r.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    return r;
}

// A job document reply: {"job": {"id", "state", "revision"?, ...extra}}.
inline JobHttpReply jobReply (int status, const juce::String& state, const juce::String& revision = {},
                              const juce::String& extra = {})
{
    juce::String job = "\"id\": \"" + testJobId + "\", \"state\": \"" + state + "\"";
    // Written without quotes, so "0" becomes the JSON number 0. The extra text goes in as raw JSON
    // members and must be well formed.
    if (revision.isNotEmpty())
        job << ", \"revision\": " << revision;
    if (extra.isNotEmpty())
        job << ", " << extra;
    return reply (status, "{\"job\": {" + job + "}}");
}

inline bool sameReply (const JobHttpReply& a, const JobHttpReply& b)
{
    // Headers are left out, so replies that differ in content type still count as the same.
    return a.status == b.status && a.body == b.body;
}

// The service as the protocol sees it through JobClient: scripted replies per
// method and path (each route's last reply repeats), and a record of every call and
// callback.
class ScriptedJobService
{
public:
    struct Call
    {
        std::string method, path, query;
        juce::String headers;
        int timeoutMs = 0;
    };

    // Appends to the route's queue, so a second call for the same route continues its script
    // rather than replacing it.
    void script (const std::string& method, const std::string& path, std::vector<JobHttpReply> replies)
    {
        auto& queue = routes[method + " " + path];
        queue.insert (queue.end(), replies.begin(), replies.end());
    }

    std::string jobPath (const std::string& tail = {}) const
    {
        return "v1/jobs/" + testJobId.toStdString() + tail;
    }

    JobClient client()
    {
        JobClient c;
        c.transport = [this] (const juce::URL& url, const juce::String& method, const juce::String& headers, int timeout)
        {
            // The path is taken without the query, so the pages of one list share a route and are
            // answered in turn.
            Call call { method.toStdString(), url.getSubPath (false).toStdString(), {}, headers, timeout };
            // Keeps the parameters in the order of the URL, which lets a test compare whole
            // request lines.
            for (int i = 0; i < url.getParameterNames().size(); ++i)
                call.query += (i > 0 ? "&" : "") + (url.getParameterNames()[i] + "=" + url.getParameterValues()[i]).toStdString();
            // Recorded before the route is looked up, so unscripted requests are counted too.
            calls.push_back (call);

            auto found = routes.find (call.method + " " + call.path);
            if (found == routes.end() || found->second.empty())
                return JobHttpReply {};   // nothing scripted: like no connection
            auto next = found->second.front();
            // With 503 and 200 scripted, the first call gets 503 and later calls get 200, because
            // the last reply stays in the queue.
            if (found->second.size() > 1)
                found->second.pop_front();
            return next;
        };
        c.onStage = [this] (int stage) { stages.push_back (stage); };
        // Reads the limit at call time, as the next callback does with its flag, so a test may
        // change both after taking the client.
        c.shouldStop = [this] { return calls.size() >= stopAfterCalls; };
        c.isCancelRequested = [this] { return cancelRequested; };
        // Records the wait and returns at once, so retry delays cost no test time.
        c.sleepFor = [this] (int ms) { sleeps.push_back (ms); };
        c.onSavedJobChanged = [this] (const JobHandle& handle) { saved.push_back (handle); };
        c.onStatus = [this] (const juce::var& job) { statuses.push_back (job); };
        // Copied when the client is made, like requiresJobsApi below, so both must be set before
        // client() is called. Without a check of its own the client keeps the verifyResult it came
        // with.
        if (verify)
            c.verifyResult = verify;
        c.requiresJobsApi = requiresJobsApi;
        return c;
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> result;
        for (const auto& call : calls)
            result.push_back (call.method + " " + call.path + (call.query.empty() ? "" : "?" + call.query));
        return result;
    }

    // Ignores the query, so requests for different pages of one list add up.
    size_t count (const std::string& method, const std::string& path) const
    {
        size_t n = 0;
        for (const auto& call : calls)
            n += call.method == method && call.path == path ? 1 : 0;
        return n;
    }

    size_t stopAfterCalls = 200;   // a runaway script ends as a stop, not a hang
    bool cancelRequested = false;
    bool requiresJobsApi = false;
    std::function<bool (const JobHttpReply&)> verify;

    std::vector<Call> calls;
    std::vector<int> stages, sleeps;
    std::vector<JobHandle> saved;
    std::vector<juce::var> statuses;

private:
    // Held as a member so that the test addresses stay in force while the clients send their
    // requests.
    ServiceAddressScope addresses { { "https://api.qorm.test", "https://qorm.test" } };
    std::map<std::string, std::deque<JobHttpReply>> routes;
};
} // namespace qorm::test
