#pragma once

#include "platform/HttpTransport.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qorm
{
// Tells the service, best effort, what became of a job's result: received by the clip,
// handed off (saved or dragged out) or transferred (a download, a failed download, a
// drag start). One POST each on a pool of one thread made by the first report; the
// reply is never read, nothing is retried or kept. A queued report holds copies of
// what it sends and nothing of its owner. The caller checks sign-in and reachability.
class JobResultReports
{
public:
    JobResultReports() = default;
    // Ends a report blocked on a silent service, then waits for the pool's thread.
    ~JobResultReports();

    // Queued and running reports at which a new one is dropped.
    static constexpr int receivedLimit = 8, handoffLimit = 8, transferLimit = 16;

    void resultReceived (const juce::String& accessToken, const juce::String& jobId);
    // The body is written by the caller: its event id belongs to the moment of the hand-off.
    void outputHandoff (const juce::String& accessToken, const juce::String& jobId, const juce::String& body);
    // Dropped on the pool when this installation has no usable identifier.
    void cloudTransfer (const juce::String& accessToken, const juce::String& jobId, const juce::String& action,
                        bool automatic, bool standalone);

private:
    void queue (int limit, std::function<void (HttpCancelToken&)> send);

    std::unique_ptr<juce::ThreadPool> pool;
    std::shared_ptr<HttpCancelToken> cancel = std::make_shared<HttpCancelToken>();

    JUCE_DECLARE_NON_COPYABLE (JobResultReports)
};

// The hand-off body {"event_id", "platform", "method"} as JSON text.
juce::String outputHandoffBody (bool standalone, const juce::String& method);

// The transfer body {"event_id", "installation_id", "destination_app", "action" and,
// unless the action is "drag_started", "download_mode"} as JSON text.
juce::String cloudTransferBody (const juce::String& installation, bool standalone, const juce::String& action,
                                bool automatic);

// A job id a hand-off may name: 36 hexadecimal digits and dashes whose digits give a
// non-zero identifier. Dash positions are not checked.
bool isHandoffJobId (const juce::String& jobId);
} // namespace qorm
