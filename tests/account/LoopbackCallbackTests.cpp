/*
 * Exercises the loopback listener that receives a browser's sign-in redirect, first as a parser
 * over plain request text, then running on a real port. The fixture starts a listener with fresh
 * tokens, an HTTP client or raw socket sends it a request, and the listener's callback stores the
 * result under a mutex. An accepted request stays unanswered until an outcome is reported, so it
 * is sent from another thread while the test waits for the handover, reports, and collects the
 * answer. Service addresses are shared state, set before a listener is built and reset afterwards.
 */
#include "account/BrowserAuthCallback.h"
#include "account/BrowserTokens.h"
#include "core/ServiceAddresses.h"
#include "tests/support/StandInBrowserAuth.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Hand-made tokens of the right form, so the table reads the same on every run.
const juce::String stateToken = juce::String ("state").paddedRight ('0', 43);
// The prefix has 7 characters, underscore and hyphen included, and 36 ones pad it to 43. The
// length matters: the table below drops one character and expects a rejection.
const juce::String goodCode = juce::String ("code_-A").paddedRight ('1', 43);
const juce::String pathToken = juce::String ("path-").paddedRight ('2', 43);

// The parser compares a request with these values. request() builds its defaults from the same
// ones, so a table row departs from a valid callback just where it passes something else.
BrowserAuthCallback::Expectation expectation()
{
    return { "127.0.0.1:49152", "/qorm-auth/" + pathToken, stateToken, browserSignInSiteFor ("https://qorm.app") };
}

// Passing headers replaces the default Host line, so a row that still needs a valid one must add
// it itself.
juce::String request (const juce::String& query,
                      const juce::String& headers = "Host: 127.0.0.1:49152\r\n",
                      const juce::String& requestLineStart = "GET /qorm-auth/" + pathToken,
                      const juce::String& version = "HTTP/1.1")
{
    // Header lines passed in bring their own CRLF, and the User-Agent line brings the blank line
    // that closes the header. An empty query drops the question mark as well, leaving the path
    // followed by the space and the version.
    return requestLineStart + (query.isEmpty() ? juce::String() : "?" + query) + " " + version + "\r\n"
           + headers + "User-Agent: test\r\n\r\n";
}

// Must stay below the tokens: objects at namespace scope in one source file are initialised in the
// order of their definitions.
const juce::String codeQuery = "code=" + goodCode + "&state=" + stateToken;
const juce::String host = "Host: 127.0.0.1:49152\r\n";
} // namespace

TEST (LoopbackCallbackRequest, AcceptsOnlyTheStrictlyFormedCallback)
{
    // Accepted and denied both make the parser return a result; rejected means it returns none.
    enum Verdict { rejected, accepted, denied };
    const struct { const char* why; juce::String text; Verdict verdict; } cases[] = {
        { "plain callback", request (codeQuery), accepted },
        { "parameters in the other order", request ("state=" + stateToken + "&code=" + goodCode), accepted },
        { "Content-Length 0", request (codeQuery, host + "Content-Length: 0\r\n"), accepted },
        { "the site's Origin", request (codeQuery, host + "Origin: https://qorm.app\r\n"), accepted },
        { "the www Origin", request (codeQuery, host + "Origin: https://www.qorm.app\r\n"), accepted },
        { "header names in capitals", request (codeQuery, "HOST: 127.0.0.1:49152\r\nCONTENT-LENGTH: 0\r\n"), accepted },
        { "value white space trimmed", request (codeQuery, "Host: \t127.0.0.1:49152  \r\n"), accepted },
        { "denied with the right state", request ("error=access_denied&state=" + stateToken), denied },

        { "Host names localhost", request (codeQuery, "Host: localhost:49152\r\n"), rejected },
        { "Host without the port", request (codeQuery, "Host: 127.0.0.1\r\n"), rejected },
        { "a second Host line", request (codeQuery, host + host), rejected },
        { "no Host line", request (codeQuery, "Accept: */*\r\n"), rejected },
        { "space before the colon", request (codeQuery, "Host : 127.0.0.1:49152\r\n"), rejected },
        { "any Transfer-Encoding", request (codeQuery, host + "Transfer-Encoding: identity\r\n"), rejected },
        { "Content-Length 1", request (codeQuery, host + "Content-Length: 1\r\n"), rejected },
        { "a foreign Origin", request (codeQuery, host + "Origin: https://qorm.app.example\r\n"), rejected },
        { "the site over http", request (codeQuery, host + "Origin: http://qorm.app\r\n"), rejected },
        { "an empty Origin", request (codeQuery, host + "Origin:\r\n"), rejected },
        { "HTTP/1.0", request (codeQuery, host, "GET /qorm-auth/" + pathToken, "HTTP/1.0"), rejected },
        { "POST", request (codeQuery, host, "POST /qorm-auth/" + pathToken), rejected },
        { "method in lower case", request (codeQuery, host, "get /qorm-auth/" + pathToken), rejected },
        { "two spaces in the request line", request (codeQuery, host, "GET  /qorm-auth/" + pathToken), rejected },
        { "a wrong path token", request (codeQuery, host, "GET /qorm-auth/" + pathToken.replace ("path", "fake")), rejected },
        { "the site's icon", request ({}, host, "GET /favicon.ico"), rejected },
        { "percent-encoded state", request ("code=" + goodCode + "&state=%73" + stateToken.substring (1)), rejected },
        { "a different state", request ("code=" + goodCode + "&state=" + goodCode), rejected },
        { "another error", request ("error=server_error&state=" + stateToken), rejected },
        { "an error beside a code", request ("code=" + goodCode + "&error=access_denied"), rejected },
        { "a 42-character code", request ("code=" + goodCode.substring (1) + "&state=" + stateToken), rejected },
        { "three parameters", request (codeQuery + "&scope=x"), rejected },
        { "a repeated parameter", request ("state=" + stateToken + "&state=" + stateToken), rejected },
        { "an unknown parameter", request ("token=" + goodCode + "&state=" + stateToken), rejected },
        { "no query", request ({}), rejected },
        { "no end of header", request (codeQuery).trimEnd() + "\r\n", rejected },
        { "bare line feeds", request (codeQuery).replace ("\r\n", "\n"), rejected },
        { "longer than 8192 characters", request (codeQuery, host + "X-Pad: " + juce::String::repeatedString ("a", 8192) + "\r\n"), rejected },
    };

    // If one of these tokens were malformed, rows meant to test something else would be rejected
    // for that reason and still pass.
    ASSERT_TRUE (isValidBrowserToken (stateToken) && isValidBrowserToken (goodCode) && isValidBrowserToken (pathToken));
    for (const auto& c : cases)
    {
        const auto result = BrowserAuthCallback::parseCallbackRequest (c.text, expectation());
        // A wrong verdict stops the table here, with the row's name in the message.
        ASSERT_EQ (result.has_value(), c.verdict != rejected) << c.why;
        if (result)
        {
            // A denial is a result with an empty code, so a caller has to look at the flag to tell
            // it from a sign-in.
            EXPECT_EQ (result->denied, c.verdict == denied) << c.why;
            EXPECT_EQ (result->code, c.verdict == accepted ? goodCode : juce::String()) << c.why;
        }
    }
}

//==============================================================================
namespace
{
// A browser the HTTP client libraries would not let us be: raw bytes, in pieces.
std::string rawExchange (int port, const std::vector<std::pair<std::string, int>>& piecesAfterPauseMs)
{
    juce::StreamingSocket socket;
    // A failed connection gives an empty answer, which parseAnswer turns into an empty status
    // line, so the comparison in the test fails instead of hanging.
    if (! socket.connect ("127.0.0.1", port, 2000))
        return {};
    // Each pause comes before its piece. The wait returns 0 when the pause passes with nothing to
    // read, and just then does sending go on.
    for (const auto& [piece, pauseMs] : piecesAfterPauseMs)
    {
        // An answer during the pause ends the sending: writing on would only reset the connection.
        if (pauseMs > 0 && socket.waitUntilReady (true, pauseMs) != 0)
            break;
        // A failed write ends the sending but not the exchange, because the listener may already
        // have answered and that answer is still to be read.
        if (socket.write (piece.data(), (int) piece.size()) < 0)
            break;
    }
    std::string answer;
    char buffer[4096];
    for (;;)
    {
        // The 10 seconds apply to each wait, not to the whole answer. Reading normally ends when
        // the listener closes the connection, as its "Connection: close" header announces.
        if (socket.waitUntilReady (true, 10000) <= 0)
            break;
        // The last argument asks for whatever has arrived. Blocking for the full 4096 bytes would
        // stall on a shorter answer.
        const auto n = socket.read (buffer, sizeof (buffer), false);
        if (n <= 0)
            break;
        answer.append (buffer, (size_t) n);
    }
    return answer;
}

// Keeps the header lines in the order received, because one test compares the whole list and not
// just single values.
struct ParsedAnswer
{
    juce::String statusLine;
    juce::StringArray headerLines;
    std::string body;

    juce::String header (const juce::String& name) const
    {
        // The colon is part of the match, so a name that is the beginning of a longer one does not
        // match it. The first matching line wins.
        for (auto& line : headerLines)
            if (line.startsWithIgnoreCase (name + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim();
        return {};
    }
    juce::String cspNonce() const
    {
        // Takes the text between 'nonce- and the next quote: script-src 'nonce-abc' gives abc. A
        // missing header or nonce gives an empty string.
        return header ("Content-Security-Policy").fromFirstOccurrenceOf ("'nonce-", false, false).upToFirstOccurrenceOf ("'", false, false);
    }
};

ParsedAnswer parseAnswer (const std::string& raw)
{
    ParsedAnswer parsed;
    const auto end = raw.find ("\r\n\r\n");
    // Without the blank line the header is incomplete, and the default result with its empty
    // status line is returned.
    if (end == std::string::npos)
        return parsed;
    juce::StringArray lines;
    // The second argument is a set of separator characters, not one separator, so each CRLF also
    // yields an empty token. The next step removes those.
    lines.addTokens (juce::String (raw.substr (0, end)), "\r\n", {});
    lines.removeEmptyStrings();
    parsed.statusLine = lines[0];
    // Once the status line is gone, the list holds header lines alone and can be compared
    // directly.
    lines.remove (0);
    parsed.headerLines = lines;
    // The 4 skips the CRLF pair found above, so the body starts at its first byte and its size can
    // be checked against Content-Length.
    parsed.body = raw.substr (end + 4);
    return parsed;
}

class LoopbackCallback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before the listener is built, since browserSignInSite() takes its value from
        // these addresses.
        setServiceAddresses ({ "https://api.qorm.app", "https://qorm.app" });
        // SetUp also runs again inside one test, on the same fixture object, so results of the
        // previous listener must go.
        results.clear();
        state = makeRandomToken();
        code = makeRandomToken();
        listener = std::make_unique<BrowserAuthCallback> (state, browserSignInSite(), [this] (const juce::String& c, bool d)
        {
            // The callback can run on the listener's thread while the test is polling the same
            // vector.
            const std::lock_guard<std::mutex> lock (mutex);
            results.push_back ({ c, d });
        });
        ASSERT_TRUE (listener->listen());
        // The URI is read after listen() has succeeded, because it carries the port and the path
        // token; when listen() fails, the URI is empty.
        redirect = listener->redirectUri().toStdString();
        port = juce::URL (listener->redirectUri()).getPort();
    }

    void TearDown() override
    {
        // The callback uses the mutex and the results, which are declared after the listener and
        // would be destroyed before it. Ending the listener here keeps them alive for as long as
        // it may call back.
        listener.reset();
        resetServiceAddresses();
    }

    std::string withCode() const { return redirect + "?code=" + code.toStdString() + "&state=" + state.toStdString(); }
    std::string denial() const { return redirect + "?error=access_denied&state=" + state.toStdString(); }

    // Puts the query into the request unencoded, which lets a test send a control byte that an
    // HTTP client would encode or refuse.
    std::string rawGet (const std::string& query) const
    {
        const auto path = redirect.substr (redirect.find ("/qorm-auth/"));
        return "GET " + path + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) + "\r\n\r\n";
    }

    std::shared_future<StandInBrowser::Answer> visit (const std::string& url)
    {
        // The URL is captured by copy because callers pass a temporary, which is gone before the
        // other thread has finished with it.
        return std::async (std::launch::async, [url] { return getWithHttpClient (url); }).share();
    }

    bool waitForResult (size_t count = 1)
    {
        // Polls 500 times at 10 ms, so it gives up after about 5 seconds. The inner scope releases
        // the mutex before the sleep; otherwise the callback could hardly get in to add its
        // result.
        for (int i = 0; i < 500; ++i)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (results.size() >= count)
                    return true;
            }
            juce::Thread::sleep (10);
        }
        return false;
    }

    std::vector<std::pair<juce::String, bool>> handedOver()
    {
        // Returns a copy made under the lock, so the test can look through it without holding the
        // mutex.
        const std::lock_guard<std::mutex> lock (mutex);
        return results;
    }

    juce::String state, code;
    std::unique_ptr<BrowserAuthCallback> listener;
    std::string redirect;
    int port = 0;
    std::mutex mutex;
    std::vector<std::pair<juce::String, bool>> results;
};
} // namespace

TEST_F (LoopbackCallback, ListensOnLoopbackUnderAFreshPath)
{
    const juce::URL url (listener->redirectUri());
    EXPECT_EQ (url.getScheme(), "http");
    EXPECT_EQ (url.getDomain(), "127.0.0.1");
    EXPECT_GE (port, 1024);
    EXPECT_LE (port, 65535);
    // Rebuilding the whole URI from its parts shows that it holds nothing else, such as a query or
    // a further path segment.
    EXPECT_EQ (listener->redirectUri(), "http://127.0.0.1:" + juce::String (port) + "/qorm-auth/" + juce::String (redirect).fromLastOccurrenceOf ("/", false, false));
    EXPECT_TRUE (isValidBrowserToken (juce::String (redirect).fromLastOccurrenceOf ("/", false, false)));
    EXPECT_TRUE (listener->isThreadRunning());

    // Only the loopback interface listens: the port is not open on the machine's other addresses.
    for (auto& address : juce::IPAddress::getAllAddresses())
        if (address != juce::IPAddress::local())
        {
            // Each address gets 300 ms, so an interface that drops packets silently delays the
            // test only that long.
            juce::StreamingSocket other;
            EXPECT_FALSE (other.connect (address.toString(), port, 300)) << address.toString();
        }
}

TEST_F (LoopbackCallback, TheOwnersOutcomeChoosesTheAnswer)
{
    // Each outcome gets the owning pointer itself, not just the listener, so that one row can
    // destroy the listener while the browser waits.
    const struct { const char* why; std::function<void (std::unique_ptr<BrowserAuthCallback>&)> outcome;
                   int status; bool redirects; const char* heading; const char* text; } cases[] = {
        { "signed in", [] (auto& l) { l->finish (true); }, 303, true, "Return to QORM", "" },
        { "account to create", [] (auto& l) { l->markAccountStep (true); }, 303, true, "You're almost there",
          "Head back to QORM to accept the terms and create your account. You can close this tab." },
        { "account to confirm", [] (auto& l) { l->markAccountStep (false); }, 303, true, "You're almost there",
          "Head back to QORM to confirm your account. You can close this tab." },
        { "failed", [] (auto& l) { l->finish (false); }, 200, false, "Sign-in wasn't completed",
          "Return to QORM and try again, or sign in with your password." },
        { "owner gone while the browser waits", [] (auto& l) { l.reset(); }, 200, false, "Sign-in wasn't completed",
          "Return to QORM and try again, or sign in with your password." },
        { "a final outcome stays final", [] (auto& l) { l->finish (true); l->finish (false); l->markAccountStep (true); },
          303, true, "Return to QORM", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        // A listener serves one callback and then ends, so each row needs a new one, with a new
        // port and new tokens.
        TearDown();
        SetUp();
        auto answer = visit (withCode());
        ASSERT_TRUE (waitForResult());
        // The handover has already happened, so an answer within these 100 ms would have been sent
        // before the owner decided.
        EXPECT_EQ (answer.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout)
            << "the browser is held until the outcome is known";

        c.outcome (listener);
        // Blocks until the browser thread has its answer. It must follow the outcome, which is
        // what releases the request.
        const auto got = answer.get();
        EXPECT_EQ (got.status, c.status);
        EXPECT_EQ (got.location, c.redirects ? "https://qorm.app/browser-sign-in-complete" : "");
        EXPECT_NE (got.body.find (c.heading), std::string::npos);
        EXPECT_NE (got.body.find (c.text), std::string::npos);
        EXPECT_EQ (got.body.find (code.toStdString()), std::string::npos) << "the code never reaches the page";
        EXPECT_EQ (got.body.find (state.toStdString()), std::string::npos) << "nor the state";
        if (c.redirects && std::string (c.heading) == "Return to QORM")
        {
            EXPECT_NE (got.body.find ("href=\"https://qorm.app/browser-sign-in-complete\""), std::string::npos);
        }

        const auto results = handedOver();
        // Stops before the indexing below if the code was handed over twice or not at all.
        ASSERT_EQ (results.size(), 1u);
        EXPECT_EQ (results[0].first, code);
        EXPECT_FALSE (results[0].second);
    }
}

TEST_F (LoopbackCallback, ADenialIsHandedOverAndAnsweredAsCanceled)
{
    auto answer = visit (denial());
    ASSERT_TRUE (waitForResult());
    EXPECT_TRUE (handedOver()[0].second);
    EXPECT_TRUE (handedOver()[0].first.isEmpty());

    // The same call produces "Sign-in wasn't completed" after a code. Here the page says canceled,
    // so the listener must remember that the request was a denial.
    listener->finish (false);
    const auto got = answer.get();
    EXPECT_EQ (got.status, 200);
    EXPECT_NE (got.body.find ("Sign-in canceled"), std::string::npos);
    EXPECT_NE (got.body.find ("Return to QORM when you're ready to try again."), std::string::npos);
}

TEST_F (LoopbackCallback, RejectedRequestsGet400AndTheListenerKeepsWaiting)
{
    const auto favicon = getWithHttpClient ("http://127.0.0.1:" + std::to_string (port) + "/favicon.ico");
    EXPECT_EQ (favicon.status, 400);
    EXPECT_NE (favicon.body.find ("Sign-in wasn't completed"), std::string::npos);

    // The code stands in for the state: it is a well-formed token, so its value and not its form
    // causes the rejection.
    const auto wrongState = getWithHttpClient (redirect + "?code=" + code.toStdString() + "&state=" + code.toStdString());
    EXPECT_EQ (wrongState.status, 400);

    // What HTTP clients will not send: a stray control byte, and a request whose end is late.
    const auto control = rawExchange (port, { { rawGet ("code=" + code.toStdString() + "\x01&state=" + state.toStdString()), 0 } });
    EXPECT_EQ (parseAnswer (control).statusLine, "HTTP/1.1 400 Bad Request");

    // A complete and valid request, used twice: sent late it is refused, sent in time it is
    // accepted, so timing alone makes the difference.
    const auto request = rawGet ("code=" + code.toStdString() + "&state=" + state.toStdString());
    // The first 40 characters go out at once and the rest after 2300 ms, past the time limit. The
    // accepted request below pauses twice for 300 ms, 600 ms in all, and stays within it.
    const auto late = rawExchange (port, { { request.substr (0, 40), 0 }, { request.substr (40), 2300 } });
    EXPECT_EQ (parseAnswer (late).statusLine, "HTTP/1.1 400 Bad Request");

    // None of the four refused requests may reach the owner, and the same listener must still be
    // there for the next one.
    EXPECT_TRUE (handedOver().empty());

    // Within the time, a request may come in pieces.
    auto accepted = std::async (std::launch::async, [&]
    {
        // The pieces cover characters 0 to 9, 10 to 39 and 40 onwards, so both cuts fall inside
        // the request and the listener has to join them.
        return rawExchange (port, { { request.substr (0, 10), 0 }, { request.substr (10, 30), 300 }, { request.substr (40), 300 } });
    });
    ASSERT_TRUE (waitForResult());
    listener->finish (true);
    EXPECT_EQ (parseAnswer (accepted.get()).statusLine, "HTTP/1.1 303 See Other");

    // One callback only: the listener has ended.
    EXPECT_EQ (getWithHttpClient (withCode(), 1000).status, 0);
}

TEST_F (LoopbackCallback, AnswersCarryTheirHeadersInOrderWithAFreshNonce)
{
    // Raw bytes are needed here, since an HTTP client need not preserve the header order. A lone
    // state is refused at once, so this exchange needs no second thread.
    const auto rejected = parseAnswer (rawExchange (port, { { rawGet ("state=" + state.toStdString()), 0 } }));

    // Unlike the refused request, this one is held until finish() is called below, so it must not
    // block the test's thread.
    auto pending = std::async (std::launch::async, [&] { return rawExchange (port, { { rawGet ("error=access_denied&state=" + state.toStdString()), 0 } }); });
    ASSERT_TRUE (waitForResult());
    listener->finish (false);
    const auto canceled = parseAnswer (pending.get());

    for (const auto* answer : { &rejected, &canceled })
    {
        // Read from the header and then looked for in the body: the browser runs the page's script
        // only if the two agree.
        const auto nonce = answer->cspNonce();
        EXPECT_TRUE (isValidBrowserToken (nonce)) << nonce;

        const juce::StringArray expected {
            "Content-Type: text/html; charset=utf-8",
            "Cache-Control: no-store",
            "Referrer-Policy: no-referrer",
            "X-Content-Type-Options: nosniff",
            "Content-Security-Policy: default-src 'none'; img-src data:; script-src 'nonce-" + nonce
                + "'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
            "Connection: close",
            "Content-Length: " + juce::String ((int) answer->body.size()),
        };
        // Comparing complete lists also catches an added, missing or reordered header.
        EXPECT_EQ (answer->headerLines, expected);

        // The script replaces the address with its bare path, which takes the query, with its code
        // and state, out of the address bar and the history entry.
        EXPECT_NE (answer->body.find ("<script nonce=\"" + nonce.toStdString() + "\">history.replaceState(null,'',location.pathname);</script>"),
                   std::string::npos);
        EXPECT_NE (answer->body.find ("<img class=\"wordmark\" width=\"116\" height=\"39\" alt=\"QORM\" src=\"data:image/png;base64,iVBORw0KGgo"),
                   std::string::npos) << "the wordmark is an embedded PNG";
    }
    // Both answers came from one listener, so the nonce is made for each answer and not once per
    // listener.
    EXPECT_NE (rejected.cspNonce(), canceled.cspNonce());
}

TEST (LoopbackCallbackSetup, ListenFailsWithoutARandomPathOrAUsableSite)
{
    setServiceAddresses ({ "https://api.qorm.app", "https://qorm.app" });
    {
        const ScopedBrowserTokenSource failing ([] (void*, size_t) { return false; });
        BrowserAuthCallback listener (makeRandomToken(), browserSignInSite(), {});
        EXPECT_FALSE (listener.listen());
        // A failed listen() leaves no address behind that could be passed on to a browser.
        EXPECT_TRUE (listener.redirectUri().isEmpty());
    }

    // The site's origin goes into the Origin check and the completion address; plain
    // http is only for loopback sites.
    setServiceAddresses ({ "https://api.qorm.app", "http://qorm.app" });
    BrowserAuthCallback listener (makeRandomToken(), browserSignInSite(), {});
    EXPECT_FALSE (listener.listen());
    resetServiceAddresses();
}

TEST (LoopbackCallbackSetup, SiteOriginsAreWrittenAsBrowsersWriteThem)
{
    const struct { const char* base; const char* origin; const char* www; } cases[] = {
        { "https://qorm.app", "https://qorm.app", "https://www.qorm.app" },
        { "https://QORM.app/", "https://qorm.app", "https://www.qorm.app" },
        { "https://qorm.app:443", "https://qorm.app", "https://www.qorm.app" },
        { "https://www.qorm.app", "https://www.qorm.app", "" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080", "http://www.127.0.0.1:8080" },
        { "http://qorm.app", "", "" },
        { "ftp://qorm.app", "", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        const auto site = browserSignInSiteFor (c.base);
        EXPECT_EQ (site.origin, c.origin) << c.base;
        EXPECT_EQ (site.wwwOrigin, c.www) << c.base;
    }
}

//==============================================================================
// The owner's outcome (from the message thread) races the listener thread that holds
// a browser's request; destruction may come at any point.
TEST (LoopbackCallbackThreads, OutcomesAndDestructionRaceAWaitingRequest)
{
    setServiceAddresses ({ "https://api.qorm.app", "https://qorm.app" });

    // Twelve rounds run each of the three kinds four times: three times after the handover and
    // once, in rounds 9 to 11, without waiting for it.
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        // Kind 0 races finish(true) against markAccountStep(true), kind 1 races both with false,
        // and kind 2 reports nothing, so that destruction alone ends the wait.
        const int kind = round % 3;
        const bool awaitHandover = round < 9;   // the last rounds destroy while the request may still be arriving

        const auto state = makeRandomToken();
        // Incremented from the callback while this thread reads it, and declared before the
        // listener so that it outlives it.
        std::atomic<int> handed { 0 };
        auto listener = std::make_unique<BrowserAuthCallback> (state, browserSignInSite(), [&] (const juce::String&, bool) { ++handed; });
        ASSERT_TRUE (listener->listen());

        const auto url = listener->redirectUri().toStdString() + "?code=" + makeRandomToken().toStdString()
                         + "&state=" + state.toStdString();
        auto browser = std::async (std::launch::async, [url] { return getWithHttpClient (url); });
        // Spins until the request has been handed over, so in these rounds the outcomes meet a
        // request that is being held.
        while (awaitHandover && handed.load() == 0)
            std::this_thread::yield();

        // finish from a second thread against markAccountStep from this one, then destruction.
        std::thread other ([&] { if (kind != 2) listener->finish (kind == 0); });
        if (kind != 2)
            listener->markAccountStep (kind == 0);
        // Both threads reach the listener through the same pointer, so the second must be done
        // before the pointer is reset.
        other.join();
        listener.reset();

        const auto status = browser.get().status;
        EXPECT_LE (handed.load(), 1);
        // Without the handover the request may get no answer at all, hence status 0. After it,
        // kind 0 gives 303 whichever call wins, as both outcomes redirect. Kind 1 gives 200 if
        // finish(false) comes first and 303 if the account step does. Kind 2 gives the 200 page
        // sent on destruction.
        if (! awaitHandover)
            EXPECT_TRUE (status == 0 || status == 200 || status == 303) << status;
        else if (kind == 0)
            EXPECT_EQ (status, 303);
        else if (kind == 1)
            EXPECT_TRUE (status == 200 || status == 303) << status;
        else
            EXPECT_EQ (status, 200);
    }
    // A plain TEST has no TearDown, so the addresses are put back here for the tests that follow.
    resetServiceAddresses();
}
