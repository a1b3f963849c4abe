/*
 * Checks how the sign-in page's host answers the page's events, with a page double in place of the
 * browser and recorded calls in place of the network. A test emits an event, looks at what went to
 * the transport, the browser service or the owner, then plays back an answer and looks at what the
 * page received. Time and time-outs are in the test's hands as well. Two things run through all of
 * it: whether the page is on screen, and whether it is busy; either can turn an event into
 * nothing.
 */
#include "account/SignInWordmark.h"
#include "core/ServiceAddresses.h"
#include "core/gui/WebViewBridge.h"
#include "tests/account/LoginPageFixture.h"
#include "tests/support/ServiceAddressScope.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::json;
using test::objectOf;
using test::oneLine;
using Fixture = test::LoginPageFixture;

juce::String repeated (const juce::String& text, int times)
{
    return juce::String::repeatedString (text, times);
}

// Puts both parts into one text for comparison. An empty or missing message leaves the separator
// behind, hence the expected "success: " and "idle: ".
juce::String statusOf (const juce::var& result)
{
    return result.getProperty ("status", {}).toString() + ": " + result.getProperty ("message", {}).toString();
}

TEST (LoginHost, ThePageComesFromMemoryWithItsSettings)
{
    Fixture f;
    const auto& options = f.view->getOptions();
    EXPECT_EQ (f.view->getName(), "QORM sign in");
    EXPECT_EQ (options.getUserAgent(), "QORM 2.0.3");
    EXPECT_TRUE (options.keepsPageLoadedWhenBrowserIsHidden());
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_TRUE (options.getNativeFunctions().empty());
    EXPECT_FALSE (options.getAllowedOrigin().has_value());
    ASSERT_FALSE (options.getUserScripts().isEmpty());
    // The script has to be the last one, so a new user script must be added before it.
    EXPECT_EQ (options.getUserScripts()[options.getUserScripts().size() - 1], webBridge::pipeSafetyUserScript());
    EXPECT_EQ (options.getWinWebView2BackendOptions().getBackgroundColour(), juce::Colour (0xff111317));

    // The whole list is compared, order included, so a listener that is added, dropped or moved
    // shows up here.
    EXPECT_EQ (f.page->eventListenerNames(),
               juce::StringArray ({ "qormSignIn", "qormBrowserSignIn", "qormAccountAction", "qormAuthReady",
                                    "qormAuthPresented", "qormAuthPresentation", "qormAuthSubmit" }));

    juce::StringArray names;
    for (const auto& [name, value] : f.page->initialisationData())
        names.add (name);
    EXPECT_EQ (names, juce::StringArray ({ "pluginVersion", "qormAuthPlatform", "browserSignInSupported", "browserSignInTest",
                                           "qormAuthPresentationId", "qormAuthPresentationVersion" }));
    EXPECT_EQ (f.page->initialisationValue ("pluginVersion"), juce::var ("2.0.3"));
    EXPECT_EQ (f.page->initialisationValue ("qormAuthPlatform"), juce::var ("linux"));
    EXPECT_EQ (oneLine (f.page->initialisationValue ("browserSignInSupported")), "true");
    EXPECT_EQ (oneLine (f.page->initialisationValue ("browserSignInTest")), "false");
    EXPECT_EQ (oneLine (f.page->initialisationValue ("qormAuthPresentationVersion")), "1");
    const auto id = f.presentationId();
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
    // A second page gets another id, so an announcement meant for one page cannot count for
    // another.
    EXPECT_NE (id, Fixture().presentationId()) << "one per page";

    struct Row
    {
        const char* path;
        const char* mimeType;   // null: no resource
    };
    // Paths must match exactly. A near miss such as a query, a shortened ending, a missing slash
    // at the front or a step up through ".." finds nothing, and neither does the path of an audio
    // result.
    const Row rows[] = {
        { "/", "text/html; charset=utf-8" }, { "/index.html", "text/html; charset=utf-8" },
        { "/login.css", "text/css; charset=utf-8" }, { "/provider-sign-in.css", "text/css; charset=utf-8" },
        { "/login.js", "text/javascript; charset=utf-8" }, { "/password-strength.js", "text/javascript; charset=utf-8" },
        { "/logo.png", "image/png" }, { "/google-logo.png", "image/png" }, { "/apple-logo.svg", "image/svg+xml; charset=utf-8" },
        { "/inter.ttf", "font/ttf" }, { "/google-sans-medium.woff2", "font/woff2" },
        { "/index.htm", nullptr }, { "/login.js?v=1", nullptr }, { "/../index.html", nullptr }, { "index.html", nullptr },
        { "/audio/result-0000000000000001.wav", nullptr },
    };
    for (const auto& row : rows)
    {
        const auto resource = f.page->fetch (row.path);
        // Asserted and not just expected: a row that should have a resource but has none must stop
        // before the resource is used.
        ASSERT_EQ (resource.has_value(), row.mimeType != nullptr) << row.path;
        if (resource.has_value())
        {
            EXPECT_EQ (resource->mimeType, row.mimeType) << row.path;
            EXPECT_FALSE (resource->data.empty()) << row.path;
        }
    }
    const auto logo = *f.page->fetch ("/logo.png");
    // The picture is compared byte for byte with the word mark, so the page's logo is that very
    // image and not some file of the same name.
    EXPECT_EQ (juce::MemoryBlock (logo.data.data(), logo.data.size()), signInWordmarkPng());
    const auto html = *f.page->fetch ("/");
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) html.data.data(), (int) html.data.size()).contains ("login.js"));
}

TEST (LoginHost, OnlyItsTwoAddressesLoadAndAReloadWithdrawsThePresentation)
{
    Fixture f;
    f.show();
    const auto& root = juce::WebBrowserComponent::getResourceProviderRoot();
    const auto presented = objectOf ({ { "version", 1 }, { "presentationId", f.presentationId() } });

    struct Row
    {
        const char* what;
        juce::var payload;
        bool accepted;
    };
    // The accepted row stands last because an accepted announcement stays in force; a refused row
    // after it would find the page presented already. The version has to be the number 1, so "1"
    // as text is refused although it reads the same.
    const Row rows[] = {
        { "another presentation", objectOf ({ { "version", 1 }, { "presentationId", "0123456789abcdef0123456789abcdef" } }), false },
        { "version 2", objectOf ({ { "version", 2 }, { "presentationId", f.presentationId() } }), false },
        { "the version as text", objectOf ({ { "version", "1" }, { "presentationId", f.presentationId() } }), false },
        { "no version", objectOf ({ { "presentationId", f.presentationId() } }), false },
        { "not an object", juce::var (f.presentationId()), false },
        { "the page's own", presented, true },
    };
    for (const auto& row : rows)
    {
        f.emit ("qormAuthPresented", row.payload);
        EXPECT_EQ (f.view->isPresented(), row.accepted) << row.what;
    }
    f.emit ("qormAuthPresented", presented);
    EXPECT_EQ (f.presentationChanges, 1) << "the same announcement twice";

    // The address is compared whole: even the page's own document is refused once a fragment
    // follows it.
    EXPECT_FALSE (f.view->pageAboutToLoad (root + "other.html"));
    EXPECT_FALSE (f.view->pageAboutToLoad ("https://qorm.app/"));
    EXPECT_FALSE (f.view->pageAboutToLoad (root + "index.html#x"));
    EXPECT_TRUE (f.view->isPresented()) << "a refused load changes nothing";

    // An accepted load starts the page afresh, so its earlier announcement no longer counts and
    // the owner is told of the change. The page has to announce itself again afterwards.
    EXPECT_TRUE (f.view->pageAboutToLoad (root));
    EXPECT_FALSE (f.view->isPresented());
    EXPECT_EQ (f.presentationChanges, 2);
    EXPECT_TRUE (f.view->pageAboutToLoad (root + "index.html"));
    EXPECT_EQ (f.presentationChanges, 2) << "nothing to withdraw";

    // The id is still the right one here, so being hidden is the only reason left for the refusal.
    f.hide();
    f.emit ("qormAuthPresented", presented);
    EXPECT_FALSE (f.view->isPresented()) << "a hidden page announces nothing";
}

TEST (LoginHost, PasswordSignInsAreCheckedBeforeTheTransport)
{
    // Each of these characters takes two bytes, so a limit that counted bytes would refuse the
    // name at half its length.
    const auto name320 = repeated (juce::String::fromUTF8 ("\xc3\xa9"), 320);   // 640 bytes, 320 code points
    struct Row
    {
        const char* what;
        juce::var payload;
        const char* refusal;          // null: handed to the transport
        juce::String userName = {};   // as the transport gets it
    };
    // The padded name has 1 + 319 + 2 = 322 characters and would have 319 after trimming, so its
    // refusal shows that the length is taken first. White space alone is within the limit, trims
    // to nothing and gets the message for a missing name. A number for a password counts as no
    // password. The last two rows sit on either side of the limit of 4096.
    const Row rows[] = {
        { "320 code points", objectOf ({ { "username", name320 }, { "password", "pw" } }), nullptr, name320 },
        { "321 code points", objectOf ({ { "username", name320 + "x" }, { "password", "pw" } }),
          "Check your username and password and try again." },
        { "320 and a space each side, counted untrimmed", objectOf ({ { "username", " " + name320.substring (1) + "  " }, { "password", "pw" } }),
          "Check your username and password and try again." },
        { "trimmed for the transport", objectOf ({ { "username", "  singer\t" }, { "password", " pw " } }), nullptr, "singer" },
        { "white space only", objectOf ({ { "username", " \t " }, { "password", "pw" } }), "Enter your username or email and password." },
        { "an empty password", objectOf ({ { "username", "singer" }, { "password", "" } }), "Enter your username or email and password." },
        { "no password", objectOf ({ { "username", "singer" } }), "Enter your username or email and password." },
        { "a number for a password", objectOf ({ { "username", "singer" }, { "password", 1234 } }), "Enter your username or email and password." },
        { "not an object", juce::var ("singer"), "Enter your username or email and password." },
        { "a password of 4096", objectOf ({ { "username", "singer" }, { "password", repeated ("p", 4096) } }), nullptr, "singer" },
        { "a password of 4097", objectOf ({ { "username", "singer" }, { "password", repeated ("p", 4097) } }),
          "Check your username and password and try again." },
    };
    for (const auto& row : rows)
    {
        // A sign-in that is handed over leaves the page busy, so rows sharing one page would block
        // each other.
        Fixture f;
        f.show();
        f.emit ("qormSignIn", row.payload);
        if (row.refusal != nullptr)
        {
            EXPECT_TRUE (f.transports.empty()) << row.what;
            EXPECT_EQ (statusOf (f.lastReceived ("qormSignInResult")), juce::String ("error: ") + row.refusal) << row.what;
            continue;
        }
        ASSERT_EQ (f.transports.size(), 1u) << row.what;
        EXPECT_EQ (f.transports[0].userName, row.userName) << row.what;
        EXPECT_EQ (f.transports[0].password, row.payload["password"].toString()) << row.what << ": passwords are not trimmed";
        // While the transport has the sign-in the page is told nothing; a result follows only with
        // the answer.
        EXPECT_TRUE (f.received ("qormSignInResult").empty()) << row.what;
    }
}

// Plays a refusal, an unexpected failure and a success in turn. The answers come from another
// thread, as a network reply may, and the pumping after each join lets them arrive on the message
// thread before anything is checked.
TEST (LoginHost, OneSignInAtATimeAndItsOutcomeReachesThePage)
{
    Fixture f;
    f.show();
    f.signIn (" singer ", "correct horse");
    f.signIn ("singer", "second try");
    ASSERT_EQ (f.transports.size(), 1u) << "the second sign-in came while the first was with the transport";

    // A message the host knows goes through with a capital letter at its start. The other failure
    // text below is replaced by a general sentence, so internal wording does not reach the screen.
    std::thread ([&] { f.transports[0].onFailure ("invalid username or password"); }).join();
    test::pumpMessagesFor (20);
    EXPECT_EQ (statusOf (f.lastReceived ("qormSignInResult")), "error: Invalid username or password");

    f.signIn ("singer", "another");
    ASSERT_EQ (f.transports.size(), 2u) << "a failure ends the busy time";
    std::thread ([&] { f.transports[1].onFailure ("the database is on fire"); }).join();
    test::pumpMessagesFor (20);
    EXPECT_EQ (statusOf (f.lastReceived ("qormSignInResult")), "error: Could not sign in. Please try again.");

    f.signIn ("singer", "correct horse");
    ASSERT_EQ (f.transports.size(), 3u);
    std::thread ([&] { f.transports[2].onSuccess ("tok-1", "acct-9", { "Aria", "Bass" }); }).join();
    test::pumpMessagesFor (20);
    EXPECT_EQ (statusOf (f.lastReceived ("qormSignInResult")), "success: ");
    // The owner gets the user name, the token, the account and the list of names in a single call,
    // written here as one line.
    EXPECT_EQ (f.signedIn, juce::StringArray ({ "singer tok-1 acct-9 Aria,Bass" }));
    f.signIn ("singer", "again");
    EXPECT_EQ (f.transports.size(), 3u) << "still busy: the owner replaces the page";

    // Covers all events of the three sign-ins, the success included, since a password could be
    // echoed by any of them.
    for (const auto& event : f.page->events())
        EXPECT_FALSE (oneLine (event.payload).find ("correct horse") != std::string::npos) << event.name << " carries the password";

    // An answer for a page that is gone finds nothing.
    Fixture gone;
    gone.show();
    gone.signIn ("singer", "pw");
    // Copied out first, so that the answer can still be given once the view has been destroyed. It
    // must then reach neither the page nor the owner.
    auto answer = gone.transports.at (0).onSuccess;
    gone.view.reset();
    std::thread ([&] { answer ("tok-2", "acct-1", {}); }).join();
    test::pumpMessagesFor (20);
    EXPECT_TRUE (gone.signedIn.isEmpty());
}

// Goes through the reasons for ignoring an event one after the other: not on screen, the owner's
// request running, and being offline. The last one holds back the browser sign-in alone.
TEST (LoginHost, EventsOfAHiddenOrBusyPageAreIgnored)
{
    Fixture f;
    f.installAuthCallbacks();
    f.signIn ("singer", "pw");
    f.emit ("qormAccountAction", "signup");
    f.emit ("qormAuthSubmit", json (R"({"action": "reset", "email": "a@b.c"})"));
    EXPECT_TRUE (f.transports.empty());
    EXPECT_TRUE (f.onlineChecks.empty());
    EXPECT_TRUE (f.forms.empty()) << "forms come only from a page on screen";
    // A draft is passed on even though the page is hidden, unlike the forms above.
    f.emit ("qormAuthPresentation", json (R"({"view": "signup"})"));
    EXPECT_EQ (f.drafts.size(), 1u) << "drafts are the owner's to judge";

    f.showWithProviders();
    // Assigned without being published, and it takes effect all the same: the host asks for the
    // state when an event comes in rather than keeping the one it last sent.
    f.authState = json (R"({"busy": true})");
    f.signIn ("singer", "pw");
    f.emit ("qormAccountAction", "terms");
    f.emit ("qormBrowserSignIn", "google");
    EXPECT_TRUE (f.transports.empty()) << "the owner's request is busy";
    EXPECT_TRUE (f.opened.isEmpty());
    EXPECT_EQ (f.browserCallsTo ("start"), 0u);

    f.authState = json (R"({"busy": false, "offline": true})");
    f.emit ("qormBrowserSignIn", "google");
    EXPECT_EQ (f.browserCallsTo ("start"), 0u) << "no browser sign-in while offline";
    f.signIn ("singer", "pw");
    EXPECT_EQ (f.transports.size(), 1u);
    // The password sign-in above is still with the transport, yet the form goes through. A form
    // depends on the page being shown and on the owner's state.
    f.emit ("qormAuthSubmit", json (R"({"action": "reset", "email": "a@b.c"})"));
    EXPECT_EQ (f.forms.size(), 1u);
}

// Follows the requests by their number: each has one answer and one time-out, and whichever comes
// first settles it.
TEST (LoginHost, ProvidersAreAskedForAtMostOnceAMinuteAndGivenUpAfterTwoSeconds)
{
    Fixture f;
    ASSERT_EQ (f.browserCalls.size(), 1u) << "the first request goes out at once";
    EXPECT_EQ (f.browserCalls[0].operation, "options");
    EXPECT_EQ (oneLine (f.browserCalls[0].body), oneLine (json (R"({"flow": "pkce-loopback-v1"})")));
    ASSERT_EQ (f.delays.size(), 1u);
    EXPECT_EQ (f.delays[0].ms, 2000);

    f.show();
    // After the time-out the page is told that nothing is offered instead of being left waiting.
    // The host remembers that too, which the refused google sign-in below shows.
    f.timeOut (0);
    EXPECT_EQ (oneLine (f.lastReceived ("qormBrowserSignInProviders")), oneLine (json (R"({"google":false,"apple":false})")));
    f.answerProviders (0, Fixture::bothProviders());
    EXPECT_EQ (f.received ("qormBrowserSignInProviders").size(), 1u) << "the late answer is dropped";
    f.emit ("qormBrowserSignIn", "google");
    EXPECT_EQ (f.browserCallsTo ("start"), 0u) << "google was not offered in time";

    // 59999 ms after the first request nothing goes out; one more millisecond makes the full
    // minute and the next occasion sends the second request. The minute counts from the request,
    // whether or not it was answered in time.
    f.nowMs += 59999.0;
    f.view->publishAuthState();
    EXPECT_EQ (f.browserCalls.size(), 1u) << "less than a minute after the last";
    f.nowMs += 1.0;
    f.emit ("qormAuthReady", juce::var (new juce::DynamicObject()));
    ASSERT_EQ (f.browserCalls.size(), 2u);
    f.answerProviders (1, Fixture::bothProviders());
    f.timeOut (1);
    EXPECT_EQ (oneLine (f.lastReceived ("qormBrowserSignInProviders")), oneLine (json (R"({"google":true,"apple":true})"))) << "the time-out after the answer is dropped";

    struct Row
    {
        const char* answer;
        const char* providers;
    };
    // The status, the flow and a real list must all be right before any name counts. Within a good
    // list an unknown name, other spelling or a number is skipped and does not spoil its
    // neighbours.
    const Row rows[] = {
        { R"({"status": "success", "flow": "pkce-loopback-v1", "providers": ["google", "GOOGLE", 7, "facebook"]})", R"({"google":true,"apple":false})" },
        { R"({"status": "error", "flow": "pkce-loopback-v1", "providers": ["google", "apple"]})", R"({"google":false,"apple":false})" },
        { R"({"status": "success", "flow": "pkce-v2", "providers": ["google", "apple"]})", R"({"google":false,"apple":false})" },
        { R"({"status": "success", "flow": "pkce-loopback-v1", "providers": "google,apple"})", R"({"google":false,"apple":false})" },
        { R"({"status": "network_error", "http_status": 0})", R"({"google":false,"apple":false})" },
    };
    for (const auto& row : rows)
    {
        // Without the minute the refresh would send nothing, and the row's answer would go to a
        // request that is already settled.
        f.nowMs += 60000.0;
        f.view->refreshBrowserProviders();
        f.answerProviders (f.browserCalls.size() - 1, json (row.answer));
        EXPECT_EQ (oneLine (f.lastReceived ("qormBrowserSignInProviders")), oneLine (json (row.providers))) << row.answer;
    }
}

TEST (LoginHost, ABrowserSignInStartsOnlyForAnOfferedProvider)
{
    Fixture f;
    f.showWithProviders (json (R"({"status": "success", "flow": "pkce-loopback-v1", "providers": ["google"], "native_account": true})"));

    // A provider that was not offered, a name in the wrong case, a number and an object. None
    // starts anything, and none draws an error state either.
    for (const auto& payload : { juce::var ("apple"), juce::var ("Google"), juce::var (7), json (R"({"provider": "google"})") })
        f.emit ("qormBrowserSignIn", payload);
    EXPECT_EQ (f.browserCallsTo ("start"), 0u);
    EXPECT_TRUE (f.received ("qormBrowserSignInState").empty());

    f.emit ("qormBrowserSignIn", "google");
    ASSERT_EQ (f.browserCallsTo ("start"), 1u);
    // Refers into the list of calls, so it is read before a later event can add a call and move
    // the entries.
    const auto& start = f.browserCalls.back();
    EXPECT_EQ (start.body["provider"], juce::var ("google"));
    EXPECT_EQ (oneLine (start.body["native_account"]), "true") << "the providers answer asked for native account steps";
    // The state has all its fields from the first message on, the unused ones empty or false, so
    // the page need not deal with missing ones.
    EXPECT_EQ (oneLine (f.lastReceived ("qormBrowserSignInState")),
               oneLine (json (R"({"status":"starting","message":"","can_create":false,"automatic_username":false,"existing_email":false,"provider":""})")));

    f.signIn ("singer", "pw");
    EXPECT_TRUE (f.transports.empty()) << "a browser sign-in is under way";
    f.emit ("qormBrowserSignIn", "google");
    EXPECT_EQ (f.browserCallsTo ("start"), 1u);

    // "cancel" travels in the same event as the provider names, so it has to be told apart before
    // the value is looked up as a provider.
    f.emit ("qormBrowserSignIn", "cancel");
    EXPECT_EQ (f.lastReceived ("qormBrowserSignInState")["status"], juce::var ("idle"));
    f.signIn ("singer", "pw");
    EXPECT_EQ (f.transports.size(), 1u) << "idle again";
}

// The page double records every event with a mark saying whether it was delivered. Events sent to
// a hidden page are therefore in the list but unmarked, and what the page missed has to be made up
// for when it is shown.
TEST (LoginHost, WhileHiddenNothingArrivesAndShowingSendsTheLastDocumentsAgain)
{
    Fixture f;
    f.authState = json (R"({"inline": true, "busy": false, "message": "Checking\u2026"})");
    f.installAuthCallbacks();
    f.answerProviders (0, Fixture::bothProviders());
    EXPECT_FALSE (f.page->events().empty());
    for (const auto& event : f.page->events())
        EXPECT_FALSE (event.delivered) << event.name << " reached a hidden page";

    f.showWithProviders();   // the first request is long answered: nothing more to answer
    f.emit ("qormBrowserSignIn", "apple");
    f.hide();
    // If this cancel had any effect, the state sent again at the end would be "idle" and not
    // "starting".
    f.emit ("qormBrowserSignIn", "cancel");   // events of a hidden page are ignored
    f.page->clear();
    f.view->publishAuthState();
    for (const auto& event : f.page->events())
        EXPECT_FALSE (event.delivered) << event.name;

    f.page->clear();
    // Makes a new providers request due, so that the extra call counted at the end can happen.
    f.nowMs += 60000.0;
    const auto requests = f.browserCalls.size();
    f.window.setVisible (true);
    // Turning the view off and on again gives it a change of visibility while its window is
    // showing.
    f.view->setVisible (false);
    f.view->setVisible (true);
    juce::StringArray sent;
    for (const auto& event : f.page->events())
        if (event.delivered)
            sent.add (event.name);
    // The order belongs to the expectation: the owner's state first, then the browser sign-in,
    // then the providers.
    EXPECT_EQ (sent, juce::StringArray ({ "qormAuthState", "qormBrowserSignInState", "qormBrowserSignInProviders" }));
    EXPECT_EQ (f.lastReceived ("qormAuthState")["message"], juce::var (juce::String::fromUTF8 ("Checking\xe2\x80\xa6")));
    EXPECT_EQ (f.lastReceived ("qormBrowserSignInState")["status"], juce::var ("starting"));
    EXPECT_EQ (f.browserCalls.size(), requests + 1) << "a providers refresh is tried";
}

// No authentication callbacks are installed here, so there is no owner's state to send. The host
// then falls back on the last sign-in result, and an error the user has not dealt with is still
// there after hiding and showing.
TEST (LoginHost, WithoutAnAuthStateTheLastResultIsSentAgainOnShowing)
{
    Fixture f;
    f.show();
    // The quickest way to a result: empty fields are refused on the spot and no transport answer
    // is needed.
    f.signIn ("", "");
    f.hide();
    // Forgets the first delivery, so what is found at the end can only be the repeated one.
    f.page->clear();
    f.window.setVisible (true);
    f.view->setVisible (false);
    f.view->setVisible (true);
    test::pumpMessagesFor (20);
    EXPECT_EQ (statusOf (f.lastReceived ("qormSignInResult")), "error: Enter your username or email and password.");
}

TEST (LoginHost, AccountActionsOpenTheSiteOrTheFormsWhenOnline)
{
    // Set up before the page, with different hosts for the service and the site, so that a link
    // built from the wrong one of the two would show.
    const test::ServiceAddressScope addresses ({ "https://api.example.test", "https://www.example.test" });
    Fixture f;
    f.show();

    // "website" opens the bare address without a path. The unknown name, the empty one and the
    // object after the loop open nothing, which leaves four addresses out of seven events.
    for (const auto& action : { "terms", "privacy", "support", "website", "unknown", "" })
        f.emit ("qormAccountAction", action);
    f.emit ("qormAccountAction", json (R"({"action": "terms"})"));
    EXPECT_EQ (f.opened, juce::StringArray ({ "https://www.example.test/terms", "https://www.example.test/privacy",
                                              "https://www.example.test/support", "https://www.example.test" }));
    f.signIn ("singer", "pw");
    EXPECT_EQ (f.transports.size(), 1u) << "opening a site page left the page idle";
    // Ends the sign-in that served as the test for idleness, because the account actions below
    // need a page that is not busy.
    std::thread ([&] { f.transports[0].onFailure ("invalid username or password"); }).join();
    test::pumpMessagesFor (20);

    // A form is not shown straight away: the host asks whether the service can be reached and
    // stays busy until it knows. Both answers free the page again, but only the online one shows
    // the form.
    f.emit ("qormAccountAction", "signup");
    ASSERT_EQ (f.onlineChecks.size(), 1u);
    f.emit ("qormAccountAction", "terms");
    f.signIn ("singer", "pw");
    EXPECT_EQ (f.opened.size(), 4) << "busy while the check runs";
    EXPECT_EQ (f.transports.size(), 1u);
    std::thread ([&] { f.onlineChecks[0].online(); }).join();
    test::pumpMessagesFor (20);
    EXPECT_EQ (statusOf (f.lastReceived ("qormSignInResult")), "idle: ");
    EXPECT_EQ (f.shown, juce::StringArray ({ "signup" }));

    f.emit ("qormAccountAction", "reset");
    ASSERT_EQ (f.onlineChecks.size(), 2u);
    // The reason handed in by the check is not what the page shows; it gets the host's own
    // sentence about being offline.
    std::thread ([&] { f.onlineChecks[1].offline ("QORM is unavailable. Check your connection and try again."); }).join();
    test::pumpMessagesFor (20);
    EXPECT_EQ (statusOf (f.lastReceived ("qormSignInResult")), "error: You are offline. Connect to the internet and try again.");
    EXPECT_EQ (f.shown, juce::StringArray ({ "signup" }));
    f.signIn ("singer", "pw");
    EXPECT_EQ (f.transports.size(), 2u) << "idle after the offline answer";
}
} // namespace
} // namespace qorm
