/*
 * Runs a one-request HTTP server on the loopback address and hands the sign-in result it receives
 * to its owner. listen fills in the expectation and starts the thread; run accepts connections one
 * at a time, and serve reads, checks and answers each. After an accepted request, serve blocks
 * until the owner reports through finish or markAccountStep, and the phase then selects the page
 * sent back. The atomic phase is what the two threads share while this goes on, with notify
 * cutting the waits short.
 */
#include "account/BrowserAuthCallback.h"

#include "account/BrowserCallbackPages.h"
#include "account/BrowserTokens.h"

#if ! JUCE_WINDOWS
 #include <sys/socket.h>
 #include <cerrno>
#endif

namespace qorm
{
namespace
{
constexpr int acceptWaitMs = 100;   // short waits, so an exit request is noticed at once
constexpr int ioWaitMs = 50;
constexpr int readChunkBytes = 1024;
constexpr int sendChunkBytes = 4096;
constexpr int lowestPort = 1024;
constexpr int highestPort = 65535;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Printable ASCII, tab and line ends only. With NUL and multi-byte characters excluded, one byte
// is one character, so byte and character limits agree.
bool isAllowedRequestByte (unsigned char c) noexcept
{
    return (c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n' || c == '\r';
}

#if ! JUCE_WINDOWS
// JUCE's write() sends without MSG_NOSIGNAL: a browser that closed its tab would
// raise SIGPIPE and take the host down with it.
int sendWithoutSignal (juce::StreamingSocket& connection, const char* data, int size)
{
    const auto n = ::send (connection.getRawSocketHandle(), data, (size_t) size, MSG_NOSIGNAL);
    // These errors are temporary. Returning 0 makes sendAnswer poll and try the same bytes again
    // until its deadline; -1 makes it give up.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return n < 0 ? -1 : (int) n;
}
#else
int sendWithoutSignal (juce::StreamingSocket& connection, const char* data, int size)
{
    return connection.write (data, size);
}
#endif
} // namespace

BrowserAuthCallback::BrowserAuthCallback (const juce::String& stateToken, const BrowserSignInSite& site,
                                          ResultCallback resultCallback)
    : juce::Thread ("QORM browser callback"),
      onResult (std::move (resultCallback))
{
    expectation.stateToken = stateToken;
    expectation.site = site;
}

BrowserAuthCallback::~BrowserAuthCallback()
{
    // The outcome comes first so that a serve call waiting on the phase can leave its wait and
    // answer the browser. An outcome that was already final is kept.
    finish (false);
    signalThreadShouldExit();
    notify();
    // The thread is joined before the socket closes: it polls that socket, and its
    // waits are short enough that the join takes a tenth of a second, or the time to
    // answer a browser that is still waiting.
    waitForThreadToExit (-1);
    socket.close();
}

bool BrowserAuthCallback::listen()
{
    if (listenCalled)
        return false;
    // Set before the checks, so a failed attempt uses up the one call too and a retry needs a new
    // object.
    listenCalled = true;

    const auto pathToken = makeRandomToken();
    if (! isValidBrowserToken (pathToken) || ! expectation.site.isUsable())
        return false;

    // 127.0.0.1 only: never every interface, and never a name that could resolve elsewhere.
    if (! socket.createListener (0, "127.0.0.1"))
        return false;

    const auto port = socket.getBoundPort();
    if (port < lowestPort || port > highestPort)
    {
        socket.close();
        return false;
    }

    // These strings must be complete before startThread: the listener thread reads them without a
    // lock, and nothing writes them afterwards.
    expectation.expectedHost = "127.0.0.1:" + juce::String (port);
    expectation.callbackPath = "/qorm-auth/" + pathToken;
    redirect = "http://" + expectation.expectedHost + expectation.callbackPath;
    completionAddress = expectation.site.origin + "/browser-sign-in-complete";

    return startThread();
}

void BrowserAuthCallback::finish (bool ok)
{
    const int target = ok ? succeeded : failed;
    auto current = phase.load();
    // A failed exchange reloads current, so the loop tries again after a spurious failure or a
    // concurrent account step, and stops once the phase is final.
    while (current != succeeded && current != failed && ! phase.compare_exchange_weak (current, target))
    {
    }
    notify();
}

void BrowserAuthCallback::markAccountStep (bool canCreate)
{
    // Only a pending attempt can take an account step, so a second call can't change the first.
    // finish can still move an account step on to succeeded or failed.
    int expected = pending;
    phase.compare_exchange_strong (expected, canCreate ? accountCreation : accountConfirmation);
    notify();
}

void BrowserAuthCallback::run()
{
    while (! threadShouldExit())
    {
        const auto ready = socket.waitUntilReady (true, acceptWaitMs);
        // A failing poll can return at once, so the thread pauses here instead of spinning.
        if (ready < 0)
        {
            wait (acceptWaitMs);
            continue;
        }
        if (ready == 0)
            continue;

        std::unique_ptr<juce::StreamingSocket> connection (socket.waitForNextConnection());
        // A rejected request returns false and the loop goes on listening, so a stray local
        // connection does not use up the attempt.
        if (connection != nullptr && serve (*connection))
            return;   // one callback only
    }
}

bool BrowserAuthCallback::serve (juce::StreamingSocket& connection)
{
    const auto request = readRequest (connection);

    std::optional<CallbackRequest> accepted;
    if (! threadShouldExit() && connection.isLocal())
        accepted = parseCallbackRequest (request, expectation);

    auto answer = BrowserCallbackAnswer::rejected;

    if (accepted)
    {
        // This runs on the listener thread, and the wait for the outcome starts only after it
        // returns, so a slow callback delays the browser's answer.
        if (onResult)
            onResult (accepted->code, accepted->denied);

        const auto handedOver = nowMs();
        // Any phase but pending ends the wait, account steps included. The 50 ms slices bound how
        // late a change is seen if a notification is missed, and the whole wait is at most 300000
        // ms, five minutes.
        while (phase.load() == pending && ! threadShouldExit() && nowMs() - handedOver < outcomeWaitMs)
            wait (ioWaitMs);

        const auto outcome = phase.load();
        // A denial gets its own page whatever the phase says. In the last branch, failed and still
        // pending after the time limit look the same to the browser.
        if (accepted->denied)
            answer = BrowserCallbackAnswer::denied;
        else if (outcome == succeeded)
            answer = BrowserCallbackAnswer::signedIn;
        else if (outcome == accountCreation)
            answer = BrowserCallbackAnswer::accountCreation;
        else if (outcome == accountConfirmation)
            answer = BrowserCallbackAnswer::accountConfirmation;
        else
            answer = BrowserCallbackAnswer::notCompleted;
    }

    // An accepted request is answered even during shutdown, since its browser has been held
    // waiting; a rejected one is then just closed.
    if (accepted || ! threadShouldExit())
        sendAnswer (connection, browserCallbackResponse (answer, completionAddress, makeRandomToken()));

    connection.close();
    return accepted.has_value();
}

juce::String BrowserAuthCallback::readRequest (juce::StreamingSocket& connection)
{
    const auto deadline = nowMs() + readDeadlineMs;
    std::string text;
    char buffer[readChunkBytes];

    // Size is tested before each read, so text can grow to 8192 + 1024 = 9216 bytes at most;
    // parseCallbackRequest then refuses anything over 8192.
    while (nowMs() < deadline && ! threadShouldExit()
           && text.size() <= (size_t) maxRequestChars && text.find ("\r\n\r\n") == std::string::npos)
    {
        const auto ready = connection.waitUntilReady (true, ioWaitMs);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;

        // The false argument takes whatever has arrived, where a blocking read would wait for all
        // 1024 bytes and overrun the deadline.
        const auto n = connection.read (buffer, readChunkBytes, false);
        if (n <= 0)
            break;

        // The empty text returned here has no blank line, so the parser rejects it. Text cut short
        // by the deadline or a closed connection fails the same way.
        for (int i = 0; i < n; ++i)
            if (! isAllowedRequestByte ((unsigned char) buffer[i]))
                return {};

        text.append (buffer, (size_t) n);
    }

    return juce::String (text.data(), text.size());
}

void BrowserAuthCallback::sendAnswer (juce::StreamingSocket& connection, const std::string& bytes)
{
    const auto deadline = nowMs() + sendDeadlineMs;
    size_t sent = 0;

    // The exit flag is deliberately absent from this condition: the destructor relies on the
    // answer still going out, and the deadline limits the delay to about a second.
    while (sent < bytes.size() && nowMs() < deadline)
    {
        const auto ready = connection.waitUntilReady (false, ioWaitMs);
        if (ready < 0)
            return;
        if (ready == 0)
            continue;

        // A send may take less than the piece offered, so progress follows n. For 10000 bytes
        // taken whole, the pieces are 4096, 4096 and 1808.
        const auto piece = (int) juce::jmin ((size_t) sendChunkBytes, bytes.size() - sent);
        const auto n = sendWithoutSignal (connection, bytes.data() + sent, piece);
        if (n < 0)
            return;
        sent += (size_t) n;
    }
}

std::optional<BrowserAuthCallback::CallbackRequest>
BrowserAuthCallback::parseCallbackRequest (const juce::String& request, const Expectation& expected)
{
    if (request.length() > maxRequestChars || ! request.contains ("\r\n\r\n"))
        return {};

    // Lines end at CR LF, LF or CR.
    const auto lines = juce::StringArray::fromLines (request);
    if (lines.isEmpty())
        return {};

    // Every separator splits, so doubled ones leave empty parts.
    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", "");
    // Exactly three parts are needed: "GET  /x HTTP/1.1" with two spaces splits into four and is
    // refused.
    if (requestLine.size() != 3 || requestLine[0] != "GET" || requestLine[2] != "HTTP/1.1")
        return {};

    // Counted so that a second Host line fails inside the loop and a missing one fails after it.
    int hostLines = 0;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        const auto colon = line.indexOfChar (':');
        const auto name = (colon < 0 ? line : line.substring (0, colon)).toLowerCase();
        const auto value = colon < 0 ? juce::String() : line.substring (colon + 1).trim();

        if (name == "host")
        {
            if (++hostLines > 1 || value != expected.expectedHost)
                return {};
        }
        else if (name == "origin")
        {
            if (! expected.site.isSiteOrigin (value))
                return {};
        }
        else if (name == "transfer-encoding")
        {
            // Together with the content-length rule below, this admits only requests that declare
            // no body.
            return {};
        }
        else if (name == "content-length")
        {
            if (value != "0")
                return {};
        }
    }

    if (hostLines != 1)
        return {};

    const auto& target = requestLine[1];
    const auto question = target.indexOfChar ('?');
    const auto path = question < 0 ? target : target.substring (0, question);
    const auto query = question < 0 ? juce::String() : target.substring (question + 1);

    if (expected.callbackPath.isEmpty() || path != expected.callbackPath)
        return {};

    const auto parameters = juce::StringArray::fromTokens (query, "&", "");
    // Exactly two parameters fit: state with code, or state with error. Any extra one refuses the
    // request.
    if (parameters.size() != 2)
        return {};

    // Values are compared as they stand: a percent-encoded token is not a token.
    juce::String state, code, error;
    for (const auto& parameter : parameters)
    {
        const auto equals = parameter.indexOfChar ('=');
        const auto name = equals < 0 ? parameter : parameter.substring (0, equals);
        const auto value = equals < 0 ? juce::String() : parameter.substring (equals + 1);

        // An unknown name has no slot, and a filled slot means the name came twice; both refuse
        // the request.
        juce::String* slot = name == "state" ? &state : name == "code" ? &code : name == "error" ? &error : nullptr;
        if (slot == nullptr || slot->isNotEmpty())
            return {};
        *slot = value;
    }

    if (state != expected.stateToken || ! isValidBrowserToken (state))
        return {};

    // The state has been matched by now, so a denial without it can't end the attempt. With two
    // parameters used by state and error, the code is empty here.
    if (error == "access_denied")
        return CallbackRequest { code, true };

    if (error.isNotEmpty() || ! isValidBrowserToken (code))
        return {};

    return CallbackRequest { code, false };
}
} // namespace qorm
