#include "account/AccountDocumentRequest.h"
#include "account/AudioRecovery.h"
#include "core/JsonValues.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountDocuments.h"
#include "tests/support/StandInService.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Expected documents are written compactly; compared in the writer's one-line form.
std::string normal (const std::string& text) { return oneLine (json (juce::String (text))); }

constexpr const char* token = "tok-recovery-1";

// The text before the zeros has 20 characters and "Z" is one more, hence length - 21: a length of
// 40 gives 19 zeros and 41 gives 20. The length must be at least 21, or the unsigned subtraction
// wraps round to a huge count.
std::string expiryOfLength (int length)   // "2026-05-01T12:00:00." then zeros and "Z"
{
    return "2026-05-01T12:00:00." + std::string ((size_t) length - 21, '0') + "Z";
}

// A missing or non-boolean flag costs the whole document, which then prints as "null". A bad
// optional member costs only itself, and its neighbours stay.
TEST (AudioRecoveryDocument, KeepsOnlyWhatPassesItsRule)
{
    // 9007199254740991 is 2^53 - 1, the top of the range in which a double holds each integer
    // exactly. It passes here, while one more is dropped in a case below. The unknown member
    // "extra" does not come through.
    const auto full = R"({"enabled": true, "eligible": true, "available": true, "revision": 7, "used_bytes": 10,
                          "reserved_bytes": 20, "limit_bytes": 9007199254740991, "available_bytes": 30,
                          "next_expiry": "2026-05-01T12:00:00Z", "extra": 1})";
    // As byte counts, 2^53, -1, 1.5 and the text "5" are left out, while 0 is kept. A next_expiry
    // is kept at 40 characters and dropped at 41, and so are text that is no time and the first
    // second of 1970.
    const struct
    {
        std::string source, document;
    } cases[] = {
        { full, R"({"enabled":true,"eligible":true,"available":true,"revision":7,"used_bytes":10,"reserved_bytes":20,)"
                R"("limit_bytes":9007199254740991,"available_bytes":30,"next_expiry":"2026-05-01T12:00:00Z"})" },
        // Only the two flags are required; "available" and "revision" take their defaults.
        { R"({"enabled": false, "eligible": true})", R"({"enabled":false,"eligible":true,"available":false,"revision":0})" },
        { R"({"enabled": 1, "eligible": true})", "null" },
        { R"({"enabled": true, "eligible": "true"})", "null" },
        { R"({"enabled": true})", "null" },
        { R"([true, true])", "null" },
        { R"({"enabled": true, "eligible": true, "used_bytes": 9007199254740992, "reserved_bytes": 1})",
          R"({"enabled":true,"eligible":true,"available":false,"revision":0,"reserved_bytes":1})" },
        { R"({"enabled": true, "eligible": true, "used_bytes": -1, "reserved_bytes": 1.5, "limit_bytes": "5", "available_bytes": 0})",
          R"({"enabled":true,"eligible":true,"available":false,"revision":0,"available_bytes":0})" },
        { R"({"enabled": true, "eligible": true, "next_expiry": ")" + expiryOfLength (40) + R"("})",
          R"({"enabled":true,"eligible":true,"available":false,"revision":0,"next_expiry":")" + expiryOfLength (40) + R"("})" },
        { R"({"enabled": true, "eligible": true, "next_expiry": ")" + expiryOfLength (41) + R"("})",
          R"({"enabled":true,"eligible":true,"available":false,"revision":0})" },
        { R"({"enabled": true, "eligible": true, "next_expiry": "next week"})",
          R"({"enabled":true,"eligible":true,"available":false,"revision":0})" },
        { R"({"enabled": true, "eligible": true, "next_expiry": "1970-01-01T00:00:00Z"})",
          R"({"enabled":true,"eligible":true,"available":false,"revision":0})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (oneLine (parseAudioRecovery (json (juce::String (c.source)))), normal (c.document)) << c.source;
}

TEST (AudioRecoveryDocument, ARebindDropsTheOldAccountsDocumentRequestAndMessage)
{
    AudioRecoveryState state;
    // Gives the state its owner before anything is stored, because binding it to a different
    // account clears the document, the message and the busy flag.
    state.rebind ("a");
    state.audioRecovery = parseAudioRecovery (json (R"({"enabled": true, "eligible": true})"));
    state.audioRecoveryMessage = "Your session expired. Please sign in again.";
    state.audioRecoveryBusy = true;
    // Taken after the first bind, so the checks below count from here: no step for the same
    // account, one step for another.
    const auto generation = state.audioRecoveryGeneration;

    EXPECT_EQ (oneLine (state.pageView ("a")),
               normal (R"({"enabled":true,"eligible":true,"available":false,"revision":0,"busy":true,"message":"Your session expired. Please sign in again."})"));
    // pageView hides the document from an account that does not own it but changes nothing, so
    // busy and the message still show. Clearing those is left to rebind.
    EXPECT_EQ (oneLine (state.pageView ("b")), normal (R"({"busy":true,"message":"Your session expired. Please sign in again."})"))
        << "another account's document never shows";

    state.rebind ("a");
    EXPECT_EQ (state.audioRecoveryGeneration, generation) << "the same account changes nothing";
    EXPECT_TRUE (state.audioRecoveryBusy);

    state.rebind ("b");
    EXPECT_EQ (state.audioRecoveryOwner, "b");
    EXPECT_TRUE (state.audioRecovery.isVoid());
    EXPECT_FALSE (state.audioRecoveryBusy);
    EXPECT_EQ (state.audioRecoveryMessage, "") << "the previous account's error does not reach the next";
    EXPECT_EQ (state.audioRecoveryGeneration, generation + 1);
}

TEST (AudioRecoveryDocument, TheChangeBodyCarriesTheChoiceAndTheRevision)
{
    // The result is text, so it is parsed before the comparison. The action member is left out of
    // it.
    EXPECT_EQ (oneLine (json (audioRecoveryChangeBody (json (R"({"action": "setAudioRecovery", "enabled": true, "expectedRevision": 12})")))),
               normal (R"({"enabled":true,"expected_revision":12})"));
    // Without an expectedRevision the body still carries the member, as 0.
    EXPECT_EQ (oneLine (json (audioRecoveryChangeBody (json (R"({"enabled": false})")))), normal (R"({"enabled":false,"expected_revision":0})"));
}

//==============================================================================
// Reads and changes against the stand-in, as the pool job makes them.
struct RecoveryService
{
    // Declared first because the other two members use it: it is built before them and destroyed
    // after them.
    StandInService http;
    StandInAccountDocuments documents { http, token };
    ServiceAddressScope addresses { { http.baseUrl(), "https://qorm.test" } };
};

TEST (AudioRecoveryTransport, AReadAndAChangeReachTheServiceAsItAsks)
{
    RecoveryService s;
    // The change below sends the revision set here, 4, and gets 5 back. The 100 available bytes
    // come through both calls unchanged.
    s.documents.setAudioRecovery (R"({"enabled": false, "eligible": true, "revision": 4, "available_bytes": 100})");

    const auto read = fetchAudioRecovery (token, false, {});
    EXPECT_EQ (oneLine (read.document), normal (R"({"enabled":false,"eligible":true,"available":false,"revision":4,"available_bytes":100})"));
    EXPECT_EQ (read.message, "");

    const auto changed = fetchAudioRecovery (token, true, audioRecoveryChangeBody (json (R"({"enabled": true, "expectedRevision": 4})")));
    EXPECT_EQ (oneLine (changed.document), normal (R"({"enabled":true,"eligible":true,"available":false,"revision":5,"available_bytes":100})"));

    const auto sent = s.http.requests();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].method, "GET");
    EXPECT_EQ (sent[0].body, "");
    EXPECT_EQ (sent[1].method, "PATCH");
    EXPECT_EQ (oneLine (json (juce::String (sent[1].body))), normal (R"({"enabled":true,"expected_revision":4})"));
    // The read has no body, yet it carries the JSON content type as well as the token.
    for (const auto& r : sent)
    {
        EXPECT_EQ (r.path, StandInAccountDocuments::recoveryPath);
        EXPECT_EQ (r.header ("authorization"), std::string ("Bearer ") + token);
        EXPECT_EQ (r.header ("content-type"), "application/json");
    }
    EXPECT_TRUE (s.documents.violations().empty());
}

TEST (AudioRecoveryTransport, FailuresGiveNoDocumentAndTheSentenceToShow)
{
    constexpr const char* fallback = "Your cloud recovery choice could not be updated. Try again.";
    // Fills a valid reply up to an exact size with spaces before the last brace, where JSON allows
    // them. The text itself has 55 characters, so 32768 bytes take 32713 spaces. A size under 55
    // would wrap the unsigned subtraction.
    const auto padded = [] (size_t bytes)
    {
        std::string text = R"({"audio_recovery": {"enabled": true, "eligible": true}})";
        text.insert (text.size() - 1, bytes - text.size(), ' ');
        return text;
    };
    // The two padded replies hold the same valid document and differ by one byte, so size alone
    // decides between them. A refused token has a sentence of its own, and the service's own
    // wording, such as "conflict", is never what comes out.
    const struct
    {
        const char* name;
        Reply reply;
        const char* message;   // nullptr: the document comes through
    } cases[] = {
        { "refused token", Reply::json (401, R"({"status": "error", "message": "invalid access token, please relogin"})"),
          "Your session expired. Please sign in again." },
        { "revision conflict", Reply::json (409, R"({"status": "error", "message": "conflict"})"), fallback },
        { "server error as a page", Reply::bytes (502, "<html>Bad gateway</html>", "text/html"), fallback },
        { "document without eligible", Reply::json (200, R"({"audio_recovery": {"enabled": true}})"), fallback },
        { "no document", Reply::json (200, R"({"status": "success"})"), fallback },
        { "32768 bytes", Reply::json (200, padded (32768)), nullptr },
        { "32769 bytes", Reply::json (200, padded (32769)), fallback },
        { "cut mid-body", Reply::failing (Reply::Fault::dropMidBody, 10, 200, padded (200)), fallback },
        { "no connection", Reply::failing (Reply::Fault::dropBeforeReply), fallback },
        { "redirect", Reply::redirect (302, "/elsewhere"), fallback },
    };
    RecoveryService s;
    for (const auto& c : cases)
    {
        // One reply is queued for one fetch. A second fetch in a round, or none, would put the
        // following cases out of step with their replies.
        s.http.enqueue ("GET", StandInAccountDocuments::recoveryPath, c.reply);
        const auto outcome = fetchAudioRecovery (token, false, {});
        if (c.message == nullptr)
        {
            EXPECT_TRUE (isJsonObject (outcome.document)) << c.name;
            EXPECT_EQ (outcome.message, "") << c.name;
        }
        else
        {
            EXPECT_TRUE (outcome.document.isVoid()) << c.name;
            EXPECT_EQ (outcome.message, c.message) << c.name;
        }
    }
    // Checked after the loop, when the redirect case has run, by looking for a request to the
    // address it named.
    EXPECT_EQ (s.http.countRequests ("GET", "/elsewhere"), 0u) << "redirects are not followed";
}

TEST (AudioRecoveryTransport, ATokenNeverTravelsToAPlainAddressThatIsNotLoopback)
{
    StandInService http;
    ServiceAddressScope addresses { { "http://qorm.invalid:" + juce::String (http.port()), "https://qorm.test" } };
    // Filled in by hand and passed to the shared function, so the refusal is seen there and does
    // not depend on fetchAudioRecovery.
    AccountDocumentRequest request;
    request.method = "GET";
    request.path = StandInAccountDocuments::recoveryPath;
    request.extraHeaders = "Authorization: Bearer secret\r\n";
    request.maxReplyBytes = 100;
    const auto reply = fetchAccountDocument (request);
    // Status 0 stands for no HTTP answer at all, as opposed to a status the service sent.
    EXPECT_EQ (reply.status, 0);
    EXPECT_TRUE (reply.reply.isVoid());
    EXPECT_TRUE (http.requests().empty());
}
} // namespace
