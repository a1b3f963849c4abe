#include "account/AccountAccess.h"
#include "catalog/ReleasePreviews.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountDocuments.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Expected documents are written compactly; compared in the writer's one-line form.
std::string normal (const std::string& text) { return oneLine (json (juce::String (text))); }

TEST (AccountAccess, TheAccessDocumentFollowsThePreviewChoice)
{
    // This tail closes the object that the first three replies leave open. It also offers a
    // document called "other", which must not turn up in any result.
    const std::string extras = R"(, "features": ["early-voices"], "documents": {"discover": {"sections": []}, "other": {}}})";
    // With the shared tail, features and the discover document survive only in the first case,
    // where all three flags are on. The fourth has them on too, but features is an object and
    // discover an array, so both are dropped and the flags stay. The last five expect null: a
    // missing flag, a 1 in place of true, an error status, access as an array, and no status.
    const struct
    {
        std::string reply, document;
    } cases[] = {
        { R"({"status": "success", "access": {"discover": true, "voices": true, "show_previews": true})" + extras,
          R"({"access":{"discover":true,"voices":true,"show_previews":true},"features":["early-voices"],"documents":{"discover":{"sections":[]}}})" },
        { R"({"status": "success", "access": {"discover": true, "voices": false, "show_previews": false})" + extras,
          R"({"access":{"discover":true,"voices":false,"show_previews":false},"documents":{}})" },
        { R"({"status": "success", "access": {"discover": false, "voices": true, "show_previews": true})" + extras,
          R"({"access":{"discover":false,"voices":true,"show_previews":true},"documents":{}})" },
        { R"({"status": "success", "access": {"discover": true, "voices": true, "show_previews": true}, "features": {}, "documents": {"discover": []}})",
          R"({"access":{"discover":true,"voices":true,"show_previews":true},"documents":{}})" },
        { R"({"status": "success", "access": {"discover": true, "show_previews": true}})", "null" },
        { R"({"status": "success", "access": {"discover": 1, "voices": true, "show_previews": true}})", "null" },
        { R"({"status": "error", "access": {"discover": true, "voices": true, "show_previews": true}})", "null" },
        { R"({"status": "success", "access": [true, true, true]})", "null" },
        { R"({"access": {"discover": true, "voices": true, "show_previews": true}})", "null" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (oneLine (parseAccountAccess (json (juce::String (c.reply)))), normal (c.document)) << c.reply;
}

// A fetch that keeps what it was asked and answers as told.
struct RecordingFetch
{
    CatalogFetch fetch()
    {
        // The lambda captures this, so the struct must stay in place while the fetch is in use.
        // Calling done before returning makes the whole request synchronous, which the test below
        // depends on.
        return [this] (const juce::String& address, const juce::String& body, CatalogFetchCompletion done)
        {
            calls.push_back ({ address, body });
            done (status, json (reply));
        };
    }

    std::vector<std::pair<juce::String, juce::String>> calls;
    int status = 200;
    // Valid by default, so a void result comes from the refused input or the status, not from a
    // faulty document.
    const char* reply = R"({"status": "success", "access": {"discover": true, "voices": true, "show_previews": false}})";
};

TEST (AccountAccess, ReleasePreviewRequestsRefuseBadInputAndPassTheChoiceOn)
{
    const struct
    {
        const char* name;
        juce::String token;
        // A void var means no choice was given: the request then only reads, and its body has no
        // show_previews. Text and numbers are refused, not converted to a bool.
        juce::var showPreviews;
        const char* body;   // nullptr: nothing is sent
    } cases[] = {
        { "empty token", "", juce::var(), nullptr },
        { "choice as text", "t", "true", nullptr },
        { "choice as a number", "t", 1, nullptr },
        { "read only", "t", juce::var(), R"({"access_token":"t"})" },
        { "choice on", "t", true, R"({"access_token":"t","show_previews":true})" },
        { "choice off", "t", false, R"({"access_token":"t","show_previews":false})" },
    };
    ServiceAddressScope addresses { { "https://api.qorm.test", "https://qorm.test" } };
    for (const auto& c : cases)
    {
        RecordingFetch fetch;
        // The optional tells a callback that never ran (empty) from one that delivered void, which
        // a plain var could not.
        std::optional<juce::var> delivered;
        requestReleasePreviews (c.token, c.showPreviews, [&] (const juce::var& document) { delivered = document; }, fetch.fetch());
        ASSERT_TRUE (delivered.has_value()) << c.name << ": onDone runs before the call returns";
        if (c.body == nullptr)
        {
            EXPECT_TRUE (fetch.calls.empty()) << c.name;
            EXPECT_TRUE (delivered->isVoid()) << c.name;
            continue;
        }
        // An ASSERT, because calls[0] below must not be read from an empty vector.
        ASSERT_EQ (fetch.calls.size(), 1u) << c.name;
        EXPECT_EQ (fetch.calls[0].first, "https://api.qorm.test/user/previews") << c.name;
        EXPECT_EQ (oneLine (json (fetch.calls[0].second)), normal (c.body)) << c.name;
        EXPECT_TRUE (isJsonObject (*delivered)) << c.name;
    }

    RecordingFetch refused;
    refused.status = 500;
    std::optional<juce::var> delivered;
    requestReleasePreviews ("t", {}, [&] (const juce::var& document) { delivered = document; }, refused.fetch());
    ASSERT_TRUE (delivered.has_value());
    EXPECT_TRUE (delivered->isVoid()) << "a refused request gives void even with a document in the reply";
}

TEST (AccountAccess, TheDefaultFetchAsksTheServiceWithTheTokenInTheBody)
{
    BackgroundRequestPoolUser pool;
    StandInService http;
    // Declared before the two objects below, which both need it: one is built on the service, the
    // other takes its base address.
    StandInAccountDocuments documents { http, "tok-access" };
    ServiceAddressScope addresses { { http.baseUrl(), "https://qorm.test" } };

    std::promise<juce::var> answered;
    requestReleasePreviews ("tok-access", true, [&] (const juce::var& document) { answered.set_value (document); }, {});
    // The reply may already be in by now; the promise keeps the value, so taking the future late
    // loses nothing.
    auto future = answered.get_future();
    // The wait blocks this thread, so the default fetch has to deliver from another one. Asserting
    // on the timeout keeps get() from blocking for ever when no answer comes.
    ASSERT_EQ (future.wait_for (std::chrono::seconds (15)), std::future_status::ready);
    EXPECT_EQ (oneLine (future.get()),
               normal (R"({"access":{"discover":true,"voices":true,"show_previews":true},"features":["early-voices"],"documents":{"discover":{"sections":[]}}})"));
    EXPECT_TRUE (documents.access().showPreviews);

    const auto sent = http.requests();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].method, "POST");
    EXPECT_EQ (sent[0].path, StandInAccountDocuments::previewsPath);
    // The token belongs in the body alone, so the query must be empty and no authorization header
    // may be sent.
    EXPECT_EQ (sent[0].query, "");
    EXPECT_FALSE (sent[0].hasHeader ("authorization"));
    EXPECT_TRUE (documents.violations().empty());
}
} // namespace
