#pragma once

#include "account/BrowserSignInSite.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>

namespace qorm
{
// The one-shot loopback listener of a browser sign-in attempt (RFC 8252 loopback
// redirect). It listens on 127.0.0.1 at a port the system picks, under a fresh random
// path, and takes the single request by which the web site sends the browser back
// with the authorization code (or a denial) and the attempt's state. Requests that
// fail a check get a 400 page and the listener keeps waiting; the first one that
// passes is handed to the owner, and the browser's connection is held until the
// owner's outcome arrives, then answered.
//
// Made, used and destroyed on the message thread; the listening runs on its own thread.
class BrowserAuthCallback : public juce::Thread
{
public:
    // Called once, on the listener thread, with an accepted request. It should only
    // post to the message thread.
    using ResultCallback = std::function<void (const juce::String& code, bool denied)>;

    enum Phase : int
    {
        pending = 0,
        accountCreation = 1,
        accountConfirmation = 2,
        succeeded = 3,
        failed = 4
    };

    // site: the web site allowed to send the browser back, and where it is sent after.
    BrowserAuthCallback (const juce::String& stateToken, const BrowserSignInSite& site, ResultCallback onResult);

    // Marks the attempt failed unless its outcome is final, and waits for the thread;
    // a browser still waiting is answered first (about a second at most).
    ~BrowserAuthCallback() override;

    // Opens the socket and starts the thread. Once; false when no random path could
    // be made, the site setting is unusable, or no loopback port could be bound.
    bool listen();

    // "http://127.0.0.1:<port>/qorm-auth/<token>", after a successful listen.
    juce::String redirectUri() const { return redirect; }

    // The owner's outcome. Neither changes a final phase (succeeded or failed).
    void finish (bool succeeded);
    void markAccountStep (bool canCreate);

    int getPhase() const noexcept { return phase.load(); }   // test seam

    // What an accepted request must match, and what it brings.
    struct Expectation
    {
        juce::String expectedHost;   // "127.0.0.1:<port>"
        juce::String callbackPath;   // "/qorm-auth/<token>"
        juce::String stateToken;
        BrowserSignInSite site;      // allowed Origin values
    };

    struct CallbackRequest
    {
        juce::String code;           // empty for a denial
        bool denied = false;
    };

    // The strict check of one request's text (request line and header); nothing
    // when it fails.
    static std::optional<CallbackRequest> parseCallbackRequest (const juce::String& request,
                                                                const Expectation& expectation);

    static constexpr int maxRequestChars = 8192;
    static constexpr int readDeadlineMs = 2000;
    static constexpr int outcomeWaitMs = 300000;   // the longest a browser is kept waiting
    static constexpr int sendDeadlineMs = 1000;

private:
    void run() override;
    bool serve (juce::StreamingSocket& connection);   // true when the request was accepted
    juce::String readRequest (juce::StreamingSocket& connection);
    void sendAnswer (juce::StreamingSocket& connection, const std::string& bytes);

    juce::StreamingSocket socket;
    Expectation expectation;
    juce::String redirect;
    juce::String completionAddress;
    const ResultCallback onResult;
    std::atomic<int> phase { pending };
    bool listenCalled = false;

    JUCE_DECLARE_NON_COPYABLE (BrowserAuthCallback)
};
} // namespace qorm
