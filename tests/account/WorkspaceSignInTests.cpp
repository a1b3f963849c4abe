/*
 * Runs a real editor's sign-in, account forms and page draft against a local HTTP service, and
 * compares what the service received with what the account record, the session and the callbacks
 * show afterwards. A test queues a reply where it needs a particular one, starts a request through
 * the page or directly on the editor, and pumps the message loop until the record's busy flag
 * drops. The record is reached through the processor rather than the editor, which lets a request
 * outlast the editor that began it. Replies must be queued before the request they answer, and
 * delayed ones hold a request open while something else happens.
 */
#include "account/AccountFiles.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"
#include "tests/support/gui/WorkspacePageDouble.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::AccountEndpoint;
using test::json;
using test::objectOf;
using test::oneLine;

// A real editor, signed out, against the account stand-in (which also answers the
// service check), with the sign-in page's events and state reachable.
struct SignInPageFixture
{
    // The route is registered while no editor is open, so a check made as soon as one opens
    // already finds its answer.
    SignInPageFixture()
    {
        service.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
    }

    // The page double exists only if the editor shows its sign-in component. For an editor that
    // opens signed in, page is left as it was, so tests that use it check for null first.
    AudioPluginAudioProcessorEditor& open()
    {
        auto& editor = host.open();
        if (auto* login = editor.getLoginComponent())
            page = std::make_unique<test::WorkspacePageDouble> (*login);
        return editor;
    }

    // The double was built on the editor's sign-in component, so it is released before the editor
    // closes.
    void close()
    {
        page.reset();
        host.close();
    }

    // Needs open() first, because it uses the host's editor directly.
    void show()
    {
        host.editor->setBounds (0, 0, 800, 600);
        host.editor->addToDesktop (0);
        host.editor->setVisible (true);
    }

    AccountRecord& record() { return host.processor->getAccountRecord(); }
    // Gives the result of the wait, so callers assert on it to stop at a timeout. It also holds
    // when no request was started, which lets the same loop handle forms refused before sending.
    // Callers then pump a little longer, so that callbacks delivered after the flag drops are seen
    // too.
    bool idle() { return test::pumpMessagesUntil ([this] { return ! record().requestBusy; }, 15000); }
    std::vector<test::RecordedRequest> requests (AccountEndpoint endpoint) const { return service.requests (endpoint); }

    // A form as the page sends it, with fields replaced or added.
    static juce::var form (const char* action, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
    {
        // The defaults form a complete sign-up that passes the checks, so a row needs to name only
        // the fields it is about.
        auto f = objectOf ({ { "action", action }, { "email", "singer@example.com" }, { "username", "singer" },
                             { "password", "long enough" }, { "agreed", true } });
        // Setting a property that exists replaces it, so an override does not leave two fields of
        // one name.
        for (const auto& [name, value] : fields)
            f.getDynamicObject()->setProperty (name, value);
        return f;
    }

    // The order of these members matters. The address scope reads the service's URL while it is
    // constructed, and the host comes after both, so it is created with the addresses in place and
    // destroyed before they are restored. The page, declared last, is destroyed first.
    test::StandInAccountService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
    test::EditorHost host;
    std::unique_ptr<test::WorkspacePageDouble> page;
};

// Collects callback outcomes as text. Lists rather than flags are used so that a callback that
// fires twice shows up as two entries. The callbacks capture this object's address, so it must
// live until the request has finished or dropped them.
struct LoginCalls
{
    AudioPluginAudioProcessorEditor::LoginSuccess success()
    {
        return [this] (juce::String token, juce::String account, juce::StringArray models)
        {
            // Gives one line such as "token uid Aria,Baritone One", where the comma separates two
            // models and the space inside the second belongs to its name.
            successes.add (token + " " + account + " " + models.joinIntoString (","));
        };
    }
    AudioPluginAudioProcessorEditor::LoginFailure failure()
    {
        return [this] (juce::String message) { failures.add (message); };
    }

    juce::StringArray successes, failures;
};

TEST (WorkspaceSignIn, ASignInFromThePageReachesTheServiceAndSignsTheEditorIn)
{
    SignInPageFixture f;
    const auto account = f.service.account();
    auto& editor = f.open();
    f.show();
    ASSERT_NE (f.page, nullptr);

    // Goes in as a page event, unlike the tests below that call the editor directly. The spaces
    // around the user name are there to be trimmed.
    f.page->emit ("qormSignIn", objectOf ({ { "username", juce::String (" " + account.userName + " ") }, { "password", juce::String (account.password) } }));
    // No messages are pumped between the event and this check, so the request has to be marked
    // busy before the event handler returns.
    EXPECT_TRUE (f.record().requestBusy);
    EXPECT_EQ (f.record().action, "signin");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor.isSignedIn(); }, 15000));

    const auto logins = f.requests (AccountEndpoint::login);
    ASSERT_EQ (logins.size(), 1u);
    const auto body = json (juce::String (logins[0].body));
    EXPECT_EQ (body["username"], juce::var (juce::String (account.userName))) << "trimmed by the page";
    EXPECT_EQ (body["password"], juce::var (juce::String (account.password)));
    EXPECT_EQ (logins[0].header ("content-type"), "application/json");

    EXPECT_EQ (editor.getLoginComponent(), nullptr);
    EXPECT_EQ (f.host.processor->getAccessToken(), juce::String (account.accessToken));
    EXPECT_EQ (f.host.processor->getSessionUserName(), juce::String (account.userName));
    // The second half of what the session file yields is the token, so this shows the session was
    // written to disk as well as held in memory.
    EXPECT_EQ (readSessionFile().second, juce::String (account.accessToken));
    EXPECT_FALSE (f.record().requestBusy);
    EXPECT_TRUE (f.record().message.isEmpty());

    // Joins the draft, the message, the action and the raw session file into one text, so a single
    // search covers each of these places.
    const auto kept = oneLine (f.record().pageDraft) + (f.record().message + f.record().action).toStdString()
                    + sessionFile().loadFileAsString().toStdString();
    EXPECT_EQ (kept.find (account.password), std::string::npos) << "the password was kept";
}

TEST (WorkspaceSignIn, RequestsOutcomesAndTheirCallbacks)
{
    SignInPageFixture f;
    const auto account = f.service.account();
    auto& editor = f.open();

    // A refusal: idle, its sentence shown and handed back.
    LoginCalls refused;
    editor.requestWorkspaceLogin (account.userName, "wrong", refused.success(), refused.failure());
    ASSERT_TRUE (f.idle());
    test::pumpMessagesFor (20);
    EXPECT_EQ (refused.failures.joinIntoString ("|"), "Invalid username or password");
    EXPECT_EQ (f.record().message, "Invalid username or password");

    // A second sign-in while the first is in flight is dropped without a word.
    f.service.http().enqueue ("POST", "/login", test::Reply::json (503, "{}").withDelay (300));
    // The 300 ms delay on the queued reply keeps the first request in flight while the second is
    // made.
    LoginCalls first, second;
    editor.requestWorkspaceLogin (account.userName, account.password, first.success(), first.failure());
    editor.requestWorkspaceLogin (account.userName, account.password, second.success(), second.failure());
    ASSERT_TRUE (f.idle());
    test::pumpMessagesFor (20);
    EXPECT_EQ (first.failures.joinIntoString ("|"), "Could not connect to QORM. Check your connection and try again.") << "no usable answer";
    EXPECT_TRUE (second.failures.isEmpty() && second.successes.isEmpty());
    // The two are the refused sign-in and the first of this pair, so the second of the pair did
    // not reach the service.
    EXPECT_EQ (f.requests (AccountEndpoint::login).size(), 2u);

    // A sign-out while the answer is on its way makes it stale: it changes nothing.
    f.service.http().enqueue ("POST", "/login", test::Reply::json (200, R"({"status": "success", "access_token": "stale-token", "uid": "u"})").withDelay (300));
    LoginCalls stale;
    editor.requestWorkspaceLogin (account.userName, account.password, stale.success(), stale.failure());
    // Called straight after the request, with no pumping between, so the answer cannot have been
    // handled yet.
    editor.signOut();
    // Waits on the service's own count, since the request must really have gone out for the answer
    // to be stale. It is the third login, after the refused one and the failed one.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.requests (AccountEndpoint::login).size() == 3u; }, 15000));
    // Longer than the reply's 300 ms delay, so the late answer has time to arrive and the checks
    // below do not pass merely because it is still under way.
    test::pumpMessagesFor (400);
    EXPECT_TRUE (stale.failures.isEmpty() && stale.successes.isEmpty());
    EXPECT_FALSE (editor.isSignedIn());
    EXPECT_TRUE (f.host.processor->getAccessToken().isEmpty());
    EXPECT_FALSE (f.record().requestBusy);

    // Limits belong to their account: another account's token drops them, the same keeps them.
    const auto limits = json (R"({"schema_version": 1, "max_recording_seconds": 240})");
    // stateToken says whose limits are stored before the sign-in, and recordingSeconds is the
    // length allowed after it: 240 if the stored limits were kept, 90 once they are dropped.
    struct Row
    {
        const char* what;
        juce::String stateToken;
        int recordingSeconds;
    };
    const Row rows[] = {
        { "another account's limits", "token-of-another-account", 90 },
        { "this account's limits", account.accessToken, 240 },
    };
    // There is no sign-out between rows, so the second sign-in runs while the first row's session
    // is still open.
    for (const auto& row : rows)
    {
        f.host.processor->getSignInProcessor().storeProcessingLimits (limits);
        f.record().exchangeStateToken (row.stateToken);
        // Confirms the stored limits are in force before the sign-in. Without it, the first row
        // could read 90 simply because they had never applied.
        ASSERT_EQ (f.host.processor->getMaxRecordingSeconds(), 240);

        LoginCalls calls;
        editor.requestWorkspaceLogin (account.userName, account.password, calls.success(), calls.failure());
        ASSERT_TRUE (f.idle()) << row.what;
        test::pumpMessagesFor (20);
        EXPECT_EQ (calls.successes, juce::StringArray ({ juce::String (account.accessToken + " " + account.uid + " Aria,Baritone One") })) << row.what;
        EXPECT_EQ (f.host.processor->getMaxRecordingSeconds(), row.recordingSeconds) << row.what;
        // Whichever token the row began with, the record ends up tied to the account that signed
        // in, ready for the next comparison.
        EXPECT_EQ (f.record().getStateToken(), juce::String (account.accessToken)) << row.what;
        EXPECT_TRUE (f.host.processor->isServiceReachable()) << row.what;
    }
}

TEST (WorkspaceSignIn, AReopenedEditorIsSignedInWhenTheAnswerArrives)
{
    SignInPageFixture f;
    const auto account = f.service.account();
    // The reply is built in place so that it carries the account's own token. Its 500 ms delay
    // leaves room to close the editor and open another before the answer comes.
    f.service.http().enqueue ("POST", "/login", [&]
    {
        auto ok = R"({"status": "success", "access_token": ")" + account.accessToken + R"(", "uid": "acct-1001", "available_models": ["Aria"]})";
        return test::Reply::json (200, ok).withDelay (500);
    }());

    LoginCalls calls;
    f.open().requestWorkspaceLogin (account.userName, account.password, calls.success(), calls.failure());
    // Taken while the editor is open, to be called after it has closed.
    const auto transport = f.host.editor->workspaceLoginTransport();
    f.close();

    // A transport of the closed editor starts nothing and releases its callbacks.
    auto sentinel = std::make_shared<int> (0);
    transport ("singer", "pw", [sentinel] (juce::String, juce::String, juce::StringArray) {}, [sentinel] (juce::String) {});
    // The local pointer and the two lambdas' copies make three owners while the callbacks live. A
    // count of 1 means both callbacks were released.
    EXPECT_EQ (sentinel.use_count(), 1);

    auto& reopened = f.open();
    EXPECT_NE (reopened.getLoginComponent(), nullptr) << "the running request shows on the sign-in page";
    // The new editor did not start this request, so its busy state has to come from the record
    // that outlived the old one.
    EXPECT_TRUE (oneLine (reopened.workspaceAuthState()).find (R"("busy": true)") != std::string::npos) << oneLine (reopened.workspaceAuthState());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return reopened.isSignedIn(); }, 15000));
    EXPECT_EQ (reopened.getSignInState().getAccountId(), "acct-1001");
    EXPECT_EQ (reopened.getLoginComponent(), nullptr);
    // The callbacks were handed to the editor that closed, yet success still arrives, and exactly
    // once.
    EXPECT_EQ (calls.successes.size(), 1);
    test::pumpMessagesFor (100);
    // After the extra pumping, a single login shows that neither the old transport nor the
    // reopened editor sent another.
    EXPECT_EQ (f.requests (AccountEndpoint::login).size(), 1u);
}

TEST (WorkspaceSignIn, FormsAreCheckedThenSentAsTheServiceExpects)
{
    SignInPageFixture f;
    auto& editor = f.open();
    // "@example.com" is 12 characters, so 308 more make exactly 320, the longest address that is
    // accepted. A row below adds one letter to go over.
    const auto email320 = juce::String::repeatedString ("e", 308) + "@example.com";
    ASSERT_EQ (email320.length(), 320);

    struct Row
    {
        const char* what;
        juce::var form;
        const char* message;
        const char* body = nullptr;   // what the service got; null: nothing sent
    };
    // The limits are tried just outside their range: 7 for a password, 257 for a user name, 321
    // for an e-mail. " ab " counts as two characters because it is trimmed first. "@b" is just as
    // short but gets the address message, so the @ check comes before the length check. Consent
    // must be a real boolean, so the text "true" is refused.
    const Row rows[] = {
        { "a two-character user name", SignInPageFixture::form ("signup", { { "username", " ab " } }), "Use at least 3 characters for your username." },
        { "a short user name with @", SignInPageFixture::form ("signup", { { "username", "@b" } }), "Choose a username, not an email address." },
        { "a long e-mail address as user name", SignInPageFixture::form ("signup", { { "username", "someone@example.com" } }), "Choose a username, not an email address." },
        { "not agreed", SignInPageFixture::form ("signup", { { "agreed", false } }), "Check your account details and try again." },
        { "agreed as text", SignInPageFixture::form ("signup", { { "agreed", "true" } }), "Check your account details and try again." },
        { "a password of 7", SignInPageFixture::form ("signup", { { "password", "seven77" } }), "Check your account details and try again." },
        { "a user name of 257", SignInPageFixture::form ("signup", { { "username", juce::String::repeatedString ("u", 257) } }), "Check your account details and try again." },
        { "an e-mail of 321", SignInPageFixture::form ("reset", { { "email", "e" + email320 } }), "Check your account details and try again." },
        { "an e-mail without @", SignInPageFixture::form ("reset", { { "email", "singer.example.com" } }), "Check your account details and try again." },
        { "an e-mail across lines", SignInPageFixture::form ("reset", { { "email", "singer@example.com\nBcc: x@y.z" } }), "Check your account details and try again." },
        { "another action", SignInPageFixture::form ("delete"), "Check your account details and try again." },
        { "a reset needs only an e-mail of 320", SignInPageFixture::form ("reset", { { "email", email320 }, { "username", "" }, { "password", "" }, { "agreed", false } }),
          "If that email belongs to a QORM account, a password reset link is on its way. Check your spam folder too.", "reset" },
        { "a sign-up", SignInPageFixture::form ("signup", { { "email", " singer@example.com " }, { "username", " new singer " }, { "password", " pass word " } }),
          "Your account is ready. Check your email to verify it, then sign in.", "signup" },
    };
    for (const auto& row : rows)
    {
        // The service keeps its requests from row to row, so each row is judged by how far the
        // total grows.
        const auto sent = f.requests (AccountEndpoint::signUp).size() + f.requests (AccountEndpoint::passwordReset).size();
        // Planted so that a form that is silently ignored leaves this text behind and fails the
        // message check.
        f.record().message = "an earlier notice";
        editor.submitWorkspaceAccountForm (row.form);
        ASSERT_TRUE (f.idle()) << row.what;
        test::pumpMessagesFor (20);
        EXPECT_EQ (f.record().message, row.message) << row.what;
        // In this table each form that is sent is also accepted, so success and having been sent
        // coincide.
        EXPECT_EQ (f.record().requestSucceeded, row.body != nullptr) << row.what;

        const auto signUps = f.requests (AccountEndpoint::signUp), resets = f.requests (AccountEndpoint::passwordReset);
        EXPECT_EQ (signUps.size() + resets.size(), sent + (row.body != nullptr ? 1u : 0u)) << row.what;
        const juce::String bodyKind (row.body != nullptr ? row.body : "");
        if (bodyKind == "reset")
        {
            // Compares the whole body, so the empty user name and password and the refused consent
            // of that row must not be sent along.
            EXPECT_EQ (oneLine (json (juce::String (resets.back().body))), oneLine (objectOf ({ { "email", email320 } }))) << row.what;
            EXPECT_EQ (resets.back().header ("content-type"), "application/json");
        }
        if (bodyKind == "signup")
        {
            const auto body = json (juce::String (signUps.back().body));
            // The comparison includes the order of the names, and consent is not among them: it is
            // checked here and not passed on.
            EXPECT_EQ (test::memberNames (body), juce::StringArray ({ "email", "username", "password", "affiliate_code" })) << row.what;
            EXPECT_EQ (body["email"], juce::var ("singer@example.com"));
            EXPECT_EQ (body["username"], juce::var ("new singer"));
            EXPECT_EQ (body["password"], juce::var (" pass word ")) << "passwords are sent as typed";
            const auto code = body["affiliate_code"].toString();
            ASSERT_TRUE (code.startsWith ("qorm1.")) << oneLine (body);
            juce::MemoryOutputStream context;
            // The part after the dot is URL-safe Base64 without padding. The two replaced
            // characters return it to the standard alphabet.
            auto base64 = code.fromFirstOccurrenceOf (".", false, false).replaceCharacter ('-', '+').replaceCharacter ('_', '/');
            // Restores the padding to a multiple of four characters. For example, 10 characters
            // get two "=" and become 12.
            while (base64.length() % 4 != 0)
                base64 << "=";
            ASSERT_TRUE (juce::Base64::convertFromBase64 (context, base64));
            const auto token = json (context.toString());
            // The decoded context must name the same host and format as the processor reports, so
            // the code describes the program that is really running.
            EXPECT_EQ (token["host"].toString(), f.host.processor->describeHostAndFormat()) << context.toString();
            EXPECT_TRUE (token["host"].toString().endsWith ("(Standalone)") || token["host"].toString().endsWith ("(VST3)")) << context.toString();
        }
    }

    // Nothing while a request is busy, or for a form that is no object.
    f.service.http().enqueue ("POST", "/forgot-password", test::Reply::json (200, R"({"status": "success"})").withDelay (300));
    editor.submitWorkspaceAccountForm (SignInPageFixture::form ("reset"));
    EXPECT_TRUE (f.record().requestBusy);
    // If this form were looked at, its unknown action would leave the "Check your account details"
    // notice. The empty message shows that it was not, and also that starting the reset cleared
    // the earlier notice.
    editor.submitWorkspaceAccountForm (SignInPageFixture::form ("delete"));
    EXPECT_TRUE (f.record().message.isEmpty()) << "a busy request ignores forms";
    ASSERT_TRUE (f.idle());
    f.record().message = "kept";
    // A plain string has no action to read, so it is dropped before the message is touched, unlike
    // an object with an unknown action.
    editor.submitWorkspaceAccountForm (juce::var ("signup"));
    EXPECT_EQ (f.record().message, "kept");
}

TEST (WorkspaceSignIn, TheServiceAnswerDecidesTheFormNotice)
{
    // Passed into the object of exact size, so the two size rows both claim success and differ
    // only in length.
    const auto success = R"("status":"success")";
    struct Row
    {
        const char* what;
        test::Reply reply;
        const char* message;
        bool succeeded;
    };
    // 65536 bytes is the largest answer accepted, and one byte more turns the same success into
    // the general failure. The service's own wording is shown only for a refusal that is fit to
    // show, and then with a capital first letter. The database wording is replaced by the general
    // sentence, and a dropped connection has a sentence of its own.
    const Row rows[] = {
        { "65536 bytes", test::Reply::json (200, test::StandInAccountService::jsonObjectOfSize (65536, success)),
          "Your account is ready. Check your email to verify it, then sign in.", true },
        { "65537 bytes", test::Reply::json (200, test::StandInAccountService::jsonObjectOfSize (65537, success)),
          "Unable to complete this request. Please try again.", false },
        { "success as a flag", test::Reply::json (200, R"({"success": true})"),
          "Your account is ready. Check your email to verify it, then sign in.", true },
        { "the service's refusal", test::Reply::json (400, R"({"status": "error", "message": "invalid username or password"})"),
          "Invalid username or password", false },
        { "a refusal we cannot show", test::Reply::json (409, R"({"status": "error", "message": "duplicate key value violates constraint"})"),
          "Unable to complete this request. Please try again.", false },
        { "no connection", test::Reply::failing (test::Reply::Fault::dropBeforeReply),
          "Could not connect to QORM. Check your connection and try again.", false },
    };
    SignInPageFixture f;
    auto& editor = f.open();
    for (const auto& row : rows)
    {
        // One reply is queued for one submission, and the wait for idle below keeps a row from
        // taking the next row's reply.
        f.service.http().enqueue ("POST", "/register", row.reply);
        editor.submitWorkspaceAccountForm (SignInPageFixture::form ("signup"));
        ASSERT_TRUE (f.idle()) << row.what;
        test::pumpMessagesFor (20);
        EXPECT_EQ (f.record().message, row.message) << row.what;
        EXPECT_EQ (f.record().requestSucceeded, row.succeeded) << row.what;
    }
}

TEST (WorkspaceSignIn, ThePageDraftAndTheAuthState)
{
    SignInPageFixture f;
    auto& editor = f.open();
    auto& record = f.record();

    // The outcome is written by hand, as a finished sign-up would leave it, so no request is
    // needed.
    record.requestSucceeded = true;
    record.message = "Your account is ready. Check your email to verify it, then sign in.";
    editor.storeWorkspacePresentation (json (R"({"view": "signup", "username": "new", "email": "a@b.c", "agreed": true})"));
    editor.storeWorkspacePresentation (json (R"({"view": "signup", "username": "newer"})"));
    EXPECT_TRUE (record.requestSucceeded) << "the same view keeps the notice";
    EXPECT_EQ (oneLine (record.pageDraft), oneLine (json (R"({"view": "signup", "username": "newer", "email": "", "agreed": false})")));

    // These are an object with another view, an object with no view, and a string that is no
    // object at all.
    for (const auto* ignored : { R"({"view": "welcome"})", R"({"username": "x"})", R"("signin")" })
        editor.storeWorkspacePresentation (json (ignored));
    EXPECT_EQ (record.pageDraft["username"], juce::var ("newer")) << "no form view, no draft";

    // Moves from sign-up to sign-in with values out of range: 400 and 321 characters are both cut
    // to 320, and "yes" is not a boolean, so it counts as false.
    editor.storeWorkspacePresentation (objectOf ({ { "view", "signin" }, { "username", juce::String::repeatedString ("n", 400) },
                                                   { "email", juce::String::repeatedString ("m", 321) }, { "agreed", "yes" } }));
    EXPECT_FALSE (record.requestSucceeded) << "another view drops the notice";
    EXPECT_TRUE (record.message.isEmpty());
    EXPECT_EQ (record.pageDraft["username"].toString().length(), 320);
    EXPECT_EQ (record.pageDraft["email"].toString().length(), 320);
    EXPECT_EQ (oneLine (record.pageDraft["agreed"]), "false");

    // Set by hand, with no request behind it. The reset view that follows would otherwise replace
    // the draft and clear the notice.
    record.requestBusy = true;
    editor.storeWorkspacePresentation (json (R"({"view": "reset"})"));
    EXPECT_EQ (record.pageDraft["view"], juce::var ("signin")) << "a busy request keeps the draft";

    record.action = "signin";
    // The three bytes are the UTF-8 form of U+2026, so the message also shows that text beyond
    // ASCII reaches the state unchanged.
    record.message = juce::String::fromUTF8 ("Checking\xe2\x80\xa6");
    const auto state = editor.workspaceAuthState();
    EXPECT_EQ (test::memberNames (state), juce::StringArray ({ "inline", "draft", "busy", "action", "message", "success", "offline", "reduceMotion" }));
    EXPECT_EQ (oneLine (state["draft"]), oneLine (record.pageDraft));
    EXPECT_EQ (oneLine (state["busy"]), "true");
    EXPECT_EQ (oneLine (state["offline"]), "false");
    EXPECT_EQ (state["message"], juce::var (record.message));
    // JUCE vars share the object they refer to, so if the state held the record's own draft, this
    // write would change the record too.
    state["draft"].getDynamicObject()->setProperty ("view", "reset");
    EXPECT_EQ (record.pageDraft["view"], juce::var ("signin")) << "the state holds a copy";
    // No request will clear the flag that was set by hand, so it is lowered before the editor and
    // the processor are torn down.
    record.requestBusy = false;
}
} // namespace
} // namespace qorm
