#include "account/gui/AccountConnections.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "tests/account/ScriptedBrowserTransport.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/StandInBrowserAuth.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <future>
#include <thread>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr const char* token = "token-1";
constexpr const char* couldNotLoad = "Your connections could not load. Try again.";

juce::String freshCode() { return StandInBrowserAuth::freshCode(); }

juce::String pngPhoto()
{
    juce::Image image (juce::Image::ARGB, 128, 128, true);
    image.clear (image.getBounds(), juce::Colours::teal);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return juce::String ("data:image/png;base64,") + juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

juce::var entry (const char* provider, const juce::var& connected, const juce::String& photo = {})
{
    return objectOf ({ { "provider", provider }, { "connected", connected }, { "photo", photo } });
}

juce::var listReply (juce::Array<juce::var> providers, const juce::String& uid = "user-17")
{
    return objectOf ({ { "status", "success" }, { "uid", uid }, { "account_connection", true }, { "providers", providers } });
}

// The reader's requests, answered by the test from a worker thread as the pool would.
struct FakeReader
{
    AccountConnections::Reader function()
    {
        return [this] (AccountConnections::ReadCompletion completion) { pending.push_back (std::move (completion)); };
    }

    void answer (int status, const juce::var& reply)
    {
        ASSERT_FALSE (pending.empty());
        auto completion = pending.front();
        pending.erase (pending.begin());
        ++answered;
        std::thread ([completion, copy = cloneJsonValue (reply), status] { completion (status, copy); }).join();
        pumpMessagesFor (20);
    }

    int reads() const { return answered + (int) pending.size(); }

    std::vector<AccountConnections::ReadCompletion> pending;
    int answered = 0;
};

class AccountConnectionsTest : public ::testing::Test
{
protected:
    void SetUp() override { setServiceAddresses ({ "https://api.qorm.app", "https://qorm.app" }); }

    void TearDown() override
    {
        connections.reset();
        for (auto& v : browserVisits)
            v.wait();
        resetServiceAddresses();
    }

    AccountConnections& make (const juce::String& accountId = {}, const juce::String& userName = "singer@example.com")
    {
        connections = std::make_unique<AccountConnections> (
            userName, accountId, token, [this] { ++changes; }, reader.function(), transport.function(),
            [this] (const juce::URL& url)
            {
                opened.push_back (url.toString (true));
                return true;
            },
            false);
        return *connections;
    }

    juce::var state() const { return connections->getState(); }
    juce::String phase() const { return state()["phase"].toString(); }
    juce::String message() const { return state()["message"].toString(); }

    void load (const juce::var& reply, int status = 200)
    {
        connections->refresh();
        reader.answer (status, reply);
    }

    // The latest flow's browser attempt, from "start" to its redeem request.
    void reachRedeem (bool connection)
    {
        const auto start = transport.latestBody ("start");
        ASSERT_TRUE (transport.answer ("start", objectOf ({ { "status", "success" }, { "flow", "pkce-loopback-v1" },
                                                            { "device_code", freshCode() },
                                                            { "browser_code", freshCode() },
                                                            { "expires_in", 300 }, { "native_account", true },
                                                            { "account_connection", connection } })));
        pumpMessagesFor (10);
        const auto redeems = transport.count ("native/redeem");
        const auto url = start["redirect_uri"].toString() + "?code=" + freshCode() + "&state=" + start["state"].toString();
        browserVisits.push_back (std::async (std::launch::async, [u = url.toStdString()] { return getWithHttpClient (u); }).share());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return transport.count ("native/redeem") == redeems + 1; }, 5000));
    }

    void redeem (const juce::var& reply)
    {
        ASSERT_TRUE (transport.answer ("native/redeem", reply));
        pumpMessagesFor (10);
    }

    static juce::var needsAccount()
    {
        return objectOf ({ { "status", "needs_account" }, { "continuation", freshCode() },
                           { "can_create", false }, { "automatic_username", false }, { "existing_email", true }, { "http_status", 200 } });
    }

    // Google is being connected and the service wants the account confirmed.
    void reachAccountStep (const juce::var& list)
    {
        make ("user-17");
        load (list);
        connections->start ("google", "2.0.3", "Linux");
        reachRedeem (true);
        redeem (needsAccount());
        ASSERT_EQ (phase(), "account");
    }

    FakeReader reader;
    ScriptedTransport transport;
    std::vector<juce::String> opened;
    int changes = 0;
    std::unique_ptr<AccountConnections> connections;
    std::vector<std::shared_future<StandInBrowser::Answer>> browserVisits;
};
} // namespace

//==============================================================================
TEST_F (AccountConnectionsTest, ReadsOnlyAWellFormedListOfItsAccount)
{
    const auto google = entry ("google", true);
    const struct { const char* why; int status; juce::var reply; bool accepted; } cases[] = {
        { "one connected Google entry", 200, listReply ({ google }), true },
        { "both providers, one with a photo", 200, listReply ({ google, entry ("apple", false, pngPhoto()) }), true },
        { "no providers", 200, listReply ({}), true },
        { "a uid of 128 characters", 200, listReply ({ google }, juce::String::repeatedString ("u", 128)), true },
        { "three providers", 200, listReply ({ google, entry ("apple", true), entry ("apple", false) }), false },
        { "google twice", 200, listReply ({ google, entry ("google", false) }), false },
        { "github", 200, listReply ({ entry ("github", true) }), false },
        { "connected as text", 200, listReply ({ entry ("google", "true") }), false },
        { "a photo that is no PNG data URL", 200, listReply ({ entry ("google", true, "data:image/png;base64,AAAA") }), false },
        { "a JPEG photo", 200, listReply ({ entry ("google", true, "data:image/jpeg;base64," + pngPhoto().fromFirstOccurrenceOf (",", false, false)) }), false },
        { "account_connection false", 200, withMember (listReply ({ google }), "account_connection", false), false },
        { "another status", 200, withMember (listReply ({ google }), "status", "ok"), false },
        { "a uid of 129 characters", 200, listReply ({ google }, juce::String::repeatedString ("u", 129)), false },
        { "a uid with a line feed", 200, listReply ({ google }, "user\n17"), false },
        { "a uid with a carriage return", 200, listReply ({ google }, "user\r17"), false },
        { "a numeric uid", 200, withMember (listReply ({ google }), "uid", 17), false },
        { "no reply at all", 404, juce::var(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        make();
        load (c.reply, c.status);

        const auto s = state();
        EXPECT_EQ ((bool) s["supported"], c.accepted);
        EXPECT_TRUE ((bool) s["loaded"]);
        EXPECT_FALSE ((bool) s["loading"]);
        EXPECT_EQ (oneLine (s["providers"]), c.accepted ? oneLine (c.reply["providers"]) : "[]");
        // The first valid list names the account; a refused one names nothing.
        const auto uid = c.reply["uid"].toString();
        EXPECT_EQ (connections->isFor (uid, token), c.accepted || uid.isEmpty());
        EXPECT_FALSE (connections->isFor ("someone-else", token));
        EXPECT_TRUE (connections->isFor ({}, token));
        EXPECT_FALSE (connections->isFor ({}, "token-2"));
    }
}

TEST_F (AccountConnectionsTest, AListForAnotherAccountSwitchesTheFeatureOffUnlessNoneWasKnown)
{
    const struct { const char* accountId; bool supported; } cases[] = {
        { "user-17", true },
        { "", true },
        // A password sign-in whose reply named no account leaves this text.
        { "unknown", true },
        { "user-18", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.accountId);
        make (c.accountId);
        EXPECT_TRUE (connections->isFor (c.accountId, token));
        load (listReply ({ entry ("google", true) }));
        EXPECT_EQ ((bool) state()["supported"], c.supported);
        EXPECT_EQ (state()["providers"].size(), c.supported ? 1 : 0);
        // The owner keeps passing the identifier it has: the object stays its own.
        EXPECT_TRUE (connections->isFor (c.accountId, token));
    }
}

TEST_F (AccountConnectionsTest, AFailedReadKeepsWhatWasShown)
{
    make();
    const auto before = state();
    load ({}, 503);
    auto after = state();
    EXPECT_TRUE ((bool) after["loaded"]);
    after.getDynamicObject()->setProperty ("loaded", false);
    EXPECT_EQ (oneLine (after), oneLine (before));

    load (listReply ({ entry ("google", true), entry ("apple", false) }));
    for (const int status : { 503, 401, 0 })
    {
        SCOPED_TRACE (status);
        load ({}, status);
        EXPECT_TRUE ((bool) state()["supported"]);
        EXPECT_EQ (state()["providers"].size(), 2);
        EXPECT_EQ (message(), couldNotLoad);
    }

    // One read at a time.
    connections->refresh();
    connections->refresh();
    EXPECT_EQ (reader.pending.size(), 1u);
    EXPECT_TRUE ((bool) state()["loading"]);
}

TEST_F (AccountConnectionsTest, CancelEndsEverythingAndDropsTheReadOnItsWay)
{
    make();
    connections->refresh();
    const auto changesBefore = changes;
    connections->cancel();
    EXPECT_EQ (phase(), "idle");
    EXPECT_EQ (message(), "Connection canceled.");
    EXPECT_FALSE ((bool) state()["loading"]);
    EXPECT_EQ (changes, changesBefore + 1);

    reader.answer (200, listReply ({ entry ("google", true) }));
    EXPECT_FALSE ((bool) state()["loaded"]);
    EXPECT_FALSE ((bool) state()["supported"]);
    EXPECT_EQ (changes, changesBefore + 1);
}

//==============================================================================
TEST_F (AccountConnectionsTest, ConnectsGoogleThenOffersItsPhotoFromTheNextList)
{
    make();
    connections->start ("apple", "2.0.3", "Linux");
    EXPECT_EQ (phase(), "idle");
    EXPECT_TRUE (transport.sent.empty());

    load (listReply ({ entry ("google", false), entry ("apple", true) }));
    connections->start ("google", "2.0.3", "Linux");
    EXPECT_EQ (phase(), "starting");
    EXPECT_TRUE ((bool) transport.latestBody ("start")["account_connection"]);
    EXPECT_TRUE ((bool) transport.latestBody ("start")["native_account"]);
    // No read while a connection runs.
    connections->refresh();
    EXPECT_EQ (reader.reads(), 1);

    reachRedeem (true);
    EXPECT_EQ (phase(), "exchanging");
    ASSERT_EQ (opened.size(), 1u);
    redeem (json (R"({"status":"success","connected_provider":"google","http_status":200})"));

    EXPECT_EQ (phase(), "connected");
    EXPECT_EQ (message(), "Google connected.");
    EXPECT_EQ (state()["provider"].toString(), "google");
    EXPECT_TRUE ((bool) state()["providers"][0]["connected"]);
    EXPECT_TRUE (state()["photoOffer"].isVoid());
    ASSERT_EQ (reader.pending.size(), 1u);

    const auto photo = pngPhoto();
    reader.answer (200, listReply ({ entry ("google", true, photo), entry ("apple", true) }));
    EXPECT_EQ (oneLine (state()["photoOffer"]), oneLine (objectOf ({ { "provider", "google" }, { "photo", photo }, { "fromConnection", true } })));

    connections->dismissPhotoOffer();
    EXPECT_TRUE (state()["photoOffer"].isVoid());
    connections->offerPhoto ("google", false);
    EXPECT_FALSE ((bool) state()["photoOffer"]["fromConnection"]);
    // Apple has no photo: nothing to offer.
    connections->dismissPhotoOffer();
    connections->offerPhoto ("apple", false);
    EXPECT_TRUE (state()["photoOffer"].isVoid());
}

TEST_F (AccountConnectionsTest, TheFlowsFailureBecomesTheSentenceToShow)
{
    const struct { const char* why; juce::var reply; const char* message; } cases[] = {
        { "another account holds it", json (R"({"status":"conflict","http_status":409})"),
          "That provider is already connected to a different QORM account." },
        { "a refusal", json (R"({"status":"refused","http_status":400})"), "Could not connect your account. Try again." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        make();
        load (listReply ({ entry ("google", false) }));
        connections->start ("google", "2.0.3", "Linux");
        reachRedeem (true);
        redeem (c.reply);
        EXPECT_EQ (phase(), "error");
        EXPECT_EQ (message(), c.message);
    }
}

TEST_F (AccountConnectionsTest, VerifyingTakesOnlyAnotherConnectedProviderAndTheSameIdentity)
{
    const juce::String otherIdentity ("Choose the provider account already connected to this QORM account.");

    // Apple is listed but not linked; Google is the one being connected.
    reachAccountStep (listReply ({ entry ("google", false), entry ("apple", false) }));
    for (const char* provider : { "google", "apple", "github" })
    {
        connections->verifyWith (provider);
        EXPECT_EQ (phase(), "account") << provider;
        EXPECT_EQ (transport.count ("start"), 1) << provider;
    }

    const struct { const char* why; const char* username; const char* uid; bool confirms; } cases[] = {
        { "another user name", "someone@example.com", "user-17", false },
        { "another account", "singer@example.com", "user-18", false },
        { "the same identity", "singer@example.com", "user-17", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        transport.sent.clear();
        reachAccountStep (listReply ({ entry ("google", false), entry ("apple", true) }));
        connections->verifyWith ("apple");
        EXPECT_EQ (phase(), "verifying");
        EXPECT_EQ (transport.latestBody ("start")["provider"].toString(), "apple");
        EXPECT_FALSE (transport.latestBody ("start").hasProperty ("account_connection"));
        reachRedeem (false);
        redeem (objectOf ({ { "status", "success" }, { "username", c.username }, { "access_token", "verify-token" },
                            { "uid", c.uid }, { "available_models", juce::Array<juce::var> { "voice-a" } }, { "http_status", 200 } }));

        if (c.confirms)
        {
            ASSERT_EQ (transport.count ("native/finish"), 1);
            EXPECT_EQ (transport.latestBody ("native/finish")["confirmation_token"].toString(), "verify-token");
            ASSERT_TRUE (transport.answer ("native/finish", json (R"({"status":"success","connected_provider":"google","http_status":200})")));
            pumpMessagesFor (10);
            EXPECT_EQ (phase(), "connected");
        }
        else
        {
            EXPECT_EQ (transport.count ("native/finish"), 0);
            EXPECT_EQ (phase(), "account");
            EXPECT_EQ (message(), otherIdentity);
        }
    }
}

TEST_F (AccountConnectionsTest, AVerifySignInThatFailsGoesBackToTheAccountStep)
{
    reachAccountStep (listReply ({ entry ("google", false), entry ("apple", true) }));
    connections->verifyWith ("apple");
    reachRedeem (false);
    redeem (needsAccount());
    EXPECT_EQ (phase(), "account");
    EXPECT_EQ (message(), "Could not confirm this account. Use your QORM password or try again.");
    EXPECT_FALSE (connections->isVerifying());
    EXPECT_TRUE (connections->awaitsAccountStep());
}
