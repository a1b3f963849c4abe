/*
 * Drives the sign-in page in a real browser engine and checks both what the page shows and what it
 * reports back to the program. A test builds a Page with a first auth state, pushes further states
 * in as bridge events, runs small scripts in place of a user's clicks and keys, then reads the DOM
 * through evaluate or the messages recorded by the fixture's double. Page and program answer each
 * other over the message loop, so a check on an effect that arrives later has to pump or wait
 * first. Two cases do without Page: one builds a browser with the bridge removed, the other
 * decodes the wordmark image directly.
 */
#include "account/SignInWordmark.h"
#include "tests/account/LoginPageFixture.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::json;
using test::LoginInBrowser;
using test::oneLine;

// The sign-in page in the engine, with the fixture as the program: it records what the
// page sends and sends the states a test gives.
struct Page : LoginInBrowser
{
    // The page with a first auth state, revealed; without one, just loading.
    explicit Page (const char* authState = R"({"inline": true})")
    {
        // No auth callbacks are installed on this path, so nothing answers the page and it stays
        // pending until the test installs them itself.
        if (authState == nullptr)
            return;
        // The installed provider reads authState when it is called, so the state has to be in
        // place before the callbacks are.
        fixture->authState = json (authState);
        fixture->installAuthCallbacks();
        // A constructor cannot use ASSERT_TRUE, which returns from the function. A failed reveal
        // is therefore recorded and the test body still runs.
        EXPECT_TRUE (waitFor ("document.documentElement.dataset.authStartup === 'ready'")) << "the page never revealed itself";
    }

    // Parses the payload and emits it straight to the view. The payload has to be valid JSON text,
    // as in the page's own protocol.
    void send (const juce::String& event, const juce::String& payload)
    {
        webBridge::emitEvent (*fixture->view, event, json (payload), false);
        // Gives the page's handlers time to run before the caller's next check. Where the effect
        // may take longer, the tests follow with waitFor.
        test::pumpMessagesFor (50);
    }

    // An unknown id makes the script throw, which gives a void var here, so a comparison with the
    // expected text fails instead of crashing. The id goes into a quoted script string and must
    // not contain a single quote.
    juce::var text (const juce::String& id) { return evaluate ("document.getElementById('" + id + "').textContent").value_or (juce::var()); }
    // closest starts at the element itself and climbs, so a field inside a hidden form counts as
    // hidden too. It looks at the hidden attribute and not at styles. An unknown id throws and
    // reads as not hidden, so a misspelt id passes an EXPECT_FALSE.
    bool hidden (const juce::String& id) { return (bool) evaluate ("document.getElementById('" + id + "').closest('[hidden]') !== null").value_or (false); }
    juce::String view() { return evaluate ("document.querySelector('section.sign-in').dataset.view").value_or (juce::var()).toString(); }
    // Wraps the statements in a function call, because the bridge takes one expression. Names
    // declared inside stay local to the call; what a later script needs goes on window. The result
    // is dropped, so a script that throws shows up only in the checks that follow it.
    void run (const juce::String& statements) { evaluate ("(() => { " + statements + "; return true; })()"); }

    // What the page sent, by event name, in order.
    juce::Array<juce::var> sent (const juce::String& name) const
    {
        juce::Array<juce::var> payloads;
        // A message without arguments still adds a void entry, so the size of the result is the
        // number of messages sent under that name.
        for (const auto& message : fixture->page->received())
            if (message.name == name)
                payloads.add (message.arguments.isEmpty() ? juce::var() : message.arguments[0]);
        return payloads;
    }
    juce::StringArray sentNames() const
    {
        juce::StringArray names;
        for (const auto& message : fixture->page->received())
            names.add (message.name);
        return names;
    }
};

TEST (LoginPage, WaitsHiddenForTheFirstStateThenRevealsAndIgnoresALateFirstProvidersAnswer)
{
    QORM_SKIP_WITHOUT_BROWSER();
    Page page (nullptr);
    auto& f = *page.fixture;
    // No state yet: the page waits, invisible.
    ASSERT_TRUE (page.waitFor ("document.readyState === 'complete'"));
    // Longer than the two seconds the page later waits for providers, which shows that this wait
    // is not started by loading alone.
    test::pumpMessagesFor (2500);
    EXPECT_EQ (page.evaluate ("document.documentElement.dataset.authStartup"), std::optional<juce::var> ("pending"));
    EXPECT_EQ (page.evaluate ("document.querySelector('main').hidden"), std::optional<juce::var> (true));
    EXPECT_FALSE (f.view->isPresented());

    // The first state starts the reveal; no providers answer comes, so it gives up
    // waiting after two seconds.
    f.authState = json (R"({"inline": true})");
    f.installAuthCallbacks();
    // Taken once the state has been handed over. The lower bound below is 1900 ms, which leaves
    // 100 ms of slack under the two-second wait.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (page.waitFor ("document.documentElement.dataset.authStartup === 'ready'", 6000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 1900.0) << "it did not wait for the providers";
    // A removed attribute reads as null, which arrives as a void var inside a filled optional. An
    // empty optional would mean that the script failed.
    EXPECT_EQ (page.evaluate ("document.querySelector('main').getAttribute('aria-busy')"), std::optional<juce::var> (juce::var()));
    // The page marks itself ready in its own DOM first; the component learns of it through a
    // message, so this needs pumping.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return f.view->isPresented(); }, 5000)) << "no announcement";
    EXPECT_EQ (page.sent ("qormAuthReady").size(), 1);

    // The late first answer leaves the page as the user sees it; the next one counts.
    f.answerProviders (0, test::LoginPageFixture::bothProviders());
    // The answer names both providers, yet neither button may appear under the user's pointer
    // after the reveal.
    EXPECT_TRUE (page.hidden ("browser-google"));
    EXPECT_TRUE (page.hidden ("browser-apple"));
    // The test answers no further request from here on, so publishing the state again has to be
    // enough to bring the buttons up.
    f.view->publishAuthState();
    EXPECT_TRUE (page.waitFor ("!document.getElementById('browser-google').hidden", 3000));
    EXPECT_FALSE (page.hidden ("browser-apple"));
}

TEST (LoginPage, TheFirstStatesDraftChoosesTheViewAndFillsTheFields)
{
    QORM_SKIP_WITHOUT_BROWSER();
    struct Row
    {
        const char* state;
        const char* view;
        const char* resetEmail;
        const char* signupEmail;
        const char* userName;
    };
    // The first row shows one draft email filling both the reset and the sign-up field. The second
    // has a user name but no view, which opens the sign-in view. The third names an unknown view
    // and falls back to the welcome view.
    const Row rows[] = {
        { R"({"inline": true, "draft": {"view": "reset", "email": "ann@example.com"}})", "reset", "ann@example.com", "ann@example.com", "" },
        { R"({"inline": true, "draft": {"username": "ann"}})", "signin", "", "", "ann" },
        { R"({"inline": true, "draft": {"view": "bogus"}})", "welcome", "", "", "" },
    };
    for (const auto& row : rows)
    {
        // Each row needs a fresh page, since what is tested is the first state a page receives.
        Page page (row.state);
        EXPECT_EQ (page.view(), row.view) << row.state;
        EXPECT_EQ (page.evaluate ("document.getElementById('reset-email').value"), std::optional<juce::var> (row.resetEmail)) << row.state;
        EXPECT_EQ (page.evaluate ("document.getElementById('account-email').value"), std::optional<juce::var> (row.signupEmail)) << row.state;
        EXPECT_EQ (page.evaluate ("document.getElementById('username').value"), std::optional<juce::var> (row.userName)) << row.state;
        // The welcome and sign-in views both leave login-form without a hidden ancestor, so the
        // reset view alone is checked against another form.
        EXPECT_FALSE (page.hidden (juce::String (row.view) == "reset" ? "reset-form" : "login-form")) << row.state;
    }
}

TEST (LoginPage, TheAccountStepCreatesWithConsentAndForgotPasswordCancelsItFirst)
{
    QORM_SKIP_WITHOUT_BROWSER();
    Page page;
    // With can_create and automatic_username both true, the step needs neither a user name nor a
    // password, just consent.
    page.send ("qormBrowserSignInState", R"({"status": "account", "automatic_username": true, "can_create": true, "provider": "google"})");
    ASSERT_TRUE (page.waitFor ("document.getElementById('signin-submit').textContent === 'Create account'", 3000))
        << oneLine (page.text ("signin-submit"));
    EXPECT_EQ (page.view(), "signin");
    EXPECT_TRUE (page.hidden ("username"));
    EXPECT_TRUE (page.hidden ("password"));
    EXPECT_FALSE (page.hidden ("native-account-agreed"));
    EXPECT_EQ (page.evaluate ("document.getElementById('native-account-agreed').required"), std::optional<juce::var> (true));
    EXPECT_EQ (page.text ("heading"), juce::var ("Create your QORM account"));

    // requestSubmit goes through validation and the submit event as a click on the button does;
    // submit() would skip both.
    page.run ("document.getElementById('login-form').requestSubmit()");
    EXPECT_EQ (page.text ("feedback"), juce::var ("Accept the terms to create your account."));
    EXPECT_TRUE (page.sent ("qormSignIn").isEmpty());

    page.run ("document.getElementById('native-account-agreed').checked = true; document.getElementById('login-form').requestSubmit()");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! page.sent ("qormSignIn").isEmpty(); }, 3000));
    // The hidden fields travel as empty strings, so action and accepted_terms carry the user's
    // choice.
    const auto payload = page.sent ("qormSignIn")[0];
    EXPECT_EQ (payload["username"], juce::var (""));
    EXPECT_EQ (payload["password"], juce::var (""));
    EXPECT_EQ (payload["action"], juce::var ("create"));
    EXPECT_EQ (payload["accepted_terms"], juce::var (true));

    // Linking instead: the password shows with "Forgot password?", which leaves the
    // browser step before the reset form opens.
    page.send ("qormSignInResult", R"({"status": "idle"})");
    page.run ("document.getElementById('native-account-mode').click()");
    EXPECT_EQ (page.text ("signin-submit"), juce::var ("Connect Google"));
    EXPECT_FALSE (page.hidden ("password"));
    // Forgets the messages of the creation step, so the entry at index 0 below comes from the
    // click on "Forgot password?".
    page.fixture->page->clear();
    page.run ("document.getElementById('forgot-password').click()");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! page.sent ("qormBrowserSignIn").isEmpty(); }, 3000));
    EXPECT_EQ (page.sent ("qormBrowserSignIn")[0], juce::var ("cancel"));
    EXPECT_FALSE (page.sentNames().contains ("qormAccountAction")) << "inline forms switch views";
    EXPECT_EQ (page.view(), "reset");
}

TEST (LoginPage, TheStrengthMeterWaitsForTheLastKeyAndTheEstimatorKeepsItsRules)
{
    QORM_SKIP_WITHOUT_BROWSER();
    Page page (R"({"inline": true, "draft": {"view": "signup", "username": "choirmaster"}})");
    // The draft opens the sign-up view with an empty password, so the label still shows its hint.
    EXPECT_EQ (page.text ("password-strength"), juce::var ("8+ characters"));

    // Two keys 100 ms apart; the label is read 100 ms after the second.
    page.run (R"(const field = document.getElementById("signup-password");
                 const label = document.getElementById("password-strength");
                 const type = value => { field.value = value; field.dispatchEvent(new Event("input", { bubbles: true })); };
                 window.readings = [];
                 type("abcd");
                 window.readings.push(label.textContent);
                 setTimeout(() => { type("abcde"); setTimeout(() => window.readings.push(label.textContent), 100); }, 100))");
    ASSERT_TRUE (page.waitFor ("window.readings.length === 2", 3000));
    // The doubled backslash leaves the escape for the script to decode into an ellipsis. Both
    // readings must match: one taken right after the first key, the other about 200 ms after it,
    // when a delay counted from the first key would have gone on running.
    EXPECT_EQ (page.evaluate ("window.readings.every(reading => reading === 'Checking\\u2026')"), std::optional<juce::var> (true))
        << oneLine (page.evaluate ("window.readings").value_or (juce::var()));
    // The first reading loads the estimator (1.7 MB through JUCE's Linux resource pipe),
    // which takes a sanitizer build well over ten seconds.
    ASSERT_TRUE (page.waitFor ("document.getElementById('password-strength').textContent === 'Too short'", 90000))
        << oneLine (page.text ("password-strength"));

    // Data attributes hold text, so the score is compared as a string. "abcde" has five
    // characters, under the minimum of eight, and scores 0.
    EXPECT_EQ (page.evaluate ("document.getElementById('signup-password').dataset.strength"), std::optional<juce::var> ("0"));

    // The estimator the page loaded, called as the page calls it.
    struct Row
    {
        const char* password;
        const char* expected;   // JSON of the result
    };
    // "abc1234" is one character short of the minimum. A null expectation marks a row whose full
    // result is not pinned; the loop checks selected properties instead.
    const Row rows[] = {
        { "", "null" },
        { "abc1234", R"({"score":0,"label":"Too short","guidance":"Use at least 8 characters."})" },
        { "choirmaster77x", nullptr },
        { "correct horse battery staple 91!", nullptr },
    };
    for (const auto& row : rows)
    {
        // JSON::toString turns the password into a quoted and escaped literal, so its characters
        // cannot break the script.
        const auto result = page.evaluate ("JSON.stringify(QormPasswordStrength.passwordStrength(" + juce::JSON::toString (row.password)
                                           + ", { username: 'choirmaster', email: 'ann.lee@example.com', minLength: 8 }))");
        ASSERT_TRUE (result.has_value()) << row.password;
        if (row.expected != nullptr)
        {
            EXPECT_EQ (result->toString(), row.expected) << row.password;
            continue;
        }
        const auto parsed = json (result->toString());
        // "choirmaster77x" is long enough but contains the user name passed in above, which must
        // bring the specific guidance.
        if (juce::String (row.password).startsWith ("choirmaster"))
            EXPECT_EQ (parsed["guidance"], juce::var ("Avoid using your username or email in your password."));
        else
        {
            EXPECT_EQ (parsed["score"], juce::var (4));
            EXPECT_EQ (parsed["label"], juce::var ("Strong"));
        }
    }
}

TEST (LoginPage, ErrorsShakeUnlessTheProgramAsksForReducedMotion)
{
    QORM_SKIP_WITHOUT_BROWSER();
    for (const bool reduce : { false, true })
    {
        // The draft fills the user name, so submitting stops at the empty password and sets off
        // the error under test.
        Page page (reduce ? R"({"inline": true, "reduceMotion": true, "draft": {"username": "ann"}})"
                          : R"({"inline": true, "draft": {"username": "ann"}})");
        page.run ("document.getElementById('login-form').requestSubmit()");
        EXPECT_EQ (page.text ("feedback"), juce::var ("Enter your password.")) << reduce;
        EXPECT_EQ (page.evaluate ("document.activeElement.id"), std::optional<juce::var> ("password")) << reduce;
        EXPECT_EQ (page.evaluate ("document.getElementById('password').getAttribute('aria-invalid')"), std::optional<juce::var> ("true"));
        EXPECT_EQ (page.evaluate ("document.querySelector('.shake') !== null"), std::optional<juce::var> (! reduce)) << reduce;
        EXPECT_EQ (page.evaluate ("document.documentElement.dataset.reduceMotion === 'true'"), std::optional<juce::var> (reduce));
        EXPECT_TRUE (page.sent ("qormSignIn").isEmpty());
    }
}

TEST (LoginPage, WithoutABridgeEveryActionSaysWhereToSignIn)
{
    QORM_SKIP_WITHOUT_BROWSER();
    std::unique_ptr<juce::WebBrowserComponent> browser;
    {
        // Has to be alive while the browser is created and sent to its first page, and ends with
        // this block.
        test::ScopedStandaloneBrowserChild standaloneChild;
        // Native integration stays on for serving the files, while the user script removes the
        // bridge object before the page's own scripts look for it.
        browser = std::make_unique<juce::WebBrowserComponent> (
            juce::WebBrowserComponent::Options{}
                .withNativeIntegrationEnabled()   // JUCE's Linux back end serves resources only with it
                .withResourceProvider (&LoginComponent::provideResource)
                .withUserScript ("delete window.__JUCE__;"));
        browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    }
    juce::Component window;
    window.setBounds (0, 0, 400, 600);
    browser->setBounds (window.getLocalBounds());
    window.addAndMakeVisible (*browser);
    window.addToDesktop (0);
    window.setVisible (true);

    ASSERT_TRUE (test::waitForIn (*browser, "document.documentElement.dataset.authStartup === 'ready'", 8000)) << "it did not reveal itself at once"
        << oneLine (test::evaluateIn (*browser, "[location.href, document.readyState, typeof window.__JUCE__, JSON.stringify(window.__JUCE__ && window.__JUCE__.initialisationData), getComputedStyle(document.documentElement).getPropertyValue('--background')]").value_or (juce::var()));
    // The first two literals join into one action, so there are three. Their order matters: the
    // first leaves the page in the sign-in view, and the second goes back from there to reach the
    // sign-up button.
    const char* actions[] = {
        "document.getElementById('email-signin').click(); document.getElementById('username').value = 'ann';"
        "document.getElementById('password').value = 'pw'; document.getElementById('login-form').requestSubmit()",
        "document.getElementById('account-back').click(); document.querySelector('[data-account-action=signup]').click()",
        "document.querySelector('footer [data-account-action=support]').click()",
    };
    for (const auto* action : actions)
    {
        // The feedback is emptied first, so the text read next has to come from this action and
        // not from the previous one.
        test::evaluateIn (*browser, juce::String ("(() => { document.getElementById('feedback').textContent = ''; ") + action + "; return true; })()");
        EXPECT_EQ (test::evaluateIn (*browser, "document.getElementById('feedback').textContent"),
                   std::optional<juce::var> ("Open the QORM plugin to sign in.")) << action;
        EXPECT_EQ (test::evaluateIn (*browser, "document.getElementById('signin-submit').disabled"), std::optional<juce::var> (false))
            << action << ": the page stays idle";
    }
    // The window was declared after the browser and would be destroyed before it. Resetting here
    // takes the browser down while its parent still exists.
    browser.reset();
}

TEST (LoginPage, ColumnsFollowTheWindowWidth)
{
    QORM_SKIP_WITHOUT_BROWSER();
    Page page (R"({"inline": true})");
    struct Row
    {
        int width;
        const char* view;
        int columns;
        const char* panelWidth;   // the second column
    };
    // Rows sit on both sides of each breakpoint: 799 to 800 goes from one column to two, and 1199
    // to 1200 widens the welcome panel from 340 to 360 pixels. The sign-in view keeps 340 at the
    // larger width.
    const Row rows[] = {
        { 799, "welcome", 1, "" },
        { 800, "welcome", 2, "340px" },
        { 1199, "welcome", 2, "340px" },
        { 1200, "welcome", 2, "360px" },
        { 1200, "signin", 2, "340px" },
    };
    for (const auto& row : rows)
    {
        // The page is reused across rows, so a click is needed just when the view changes.
        if (page.view() != row.view)
            page.run (juce::String ("document.getElementById('") + (juce::String (row.view) == "signin" ? "email-signin" : "email-back") + "').click()");
        page.fixture->window.setSize (row.width, 700);
        // The view does not follow its parent's size here, so its bounds are set again after each
        // resize.
        page.fixture->view->setBounds (page.fixture->window.getLocalBounds());
        // The engine resizes its page later than the component, and styles read before that would
        // belong to the previous row.
        ASSERT_TRUE (page.waitFor ("window.innerWidth === " + juce::String (row.width), 5000)) << row.width;
        // The computed value lists the resolved track sizes, so "400px 340px" splits into two
        // columns, with the panel at index 1.
        const auto columns = juce::StringArray::fromTokens (
            page.evaluate ("getComputedStyle(document.querySelector('section.sign-in')).gridTemplateColumns").value_or (juce::var()).toString(), " ", {});
        EXPECT_EQ (columns.size(), row.columns) << row.width << " " << row.view;
        if (row.columns == 2)
        {
            EXPECT_EQ (columns[1], row.panelWidth) << row.width << " " << row.view;
        }
        const auto tagline = page.evaluate ("getComputedStyle(document.querySelector('.tagline')).display").value_or (juce::var()).toString();
        EXPECT_EQ (tagline, row.columns == 2 || juce::String (row.view) == "welcome" ? "block" : "none") << row.width << " " << row.view;
    }
}

TEST (LoginPage, ThePageMakesNoNetworkRequests)
{
    QORM_SKIP_WITHOUT_BROWSER();
    Page page;
    // The policy is compared as a whole string, so a change to it in the page has to be repeated
    // here.
    EXPECT_EQ (page.evaluate ("document.querySelector('meta[http-equiv=Content-Security-Policy]').content"),
               std::optional<juce::var> ("default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self'; img-src 'self'; "
                                         "font-src 'self'; connect-src 'none'; form-action 'none'; base-uri 'none'"));
    // connect-src 'none' must stop even a fetch of the page's own stylesheet, which style-src lets
    // it load as a style. The promise settles after run has returned, hence the wait on
    // window.fetched.
    page.run ("window.fetched = null; fetch('login.css').then(() => { window.fetched = 'loaded'; }, () => { window.fetched = 'blocked'; })");
    ASSERT_TRUE (page.waitFor ("window.fetched !== null", 5000));
    EXPECT_EQ (page.evaluate ("window.fetched"), std::optional<juce::var> ("blocked"));
    // Its own files do load: the faces and the wordmark.
    EXPECT_EQ (page.evaluate ("document.fonts.check('400 16px \"QORM Inter\"') && document.fonts.check('700 16px \"QORM Inter\"')"),
               std::optional<juce::var> (true));
    // naturalWidth is the width stored in the image, whatever the layout makes of it, and is 0
    // when the image did not load.
    EXPECT_EQ (page.evaluate ("document.querySelector('.wordmark').naturalWidth"), std::optional<juce::var> (1685));
}

TEST (LoginPage, TheWordmarkIsTheFullSizeImage)
{
    // The data stays in a local because the decoder is given a bare pointer and a size.
    const auto png = signInWordmarkPng();
    const auto image = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1685);
    EXPECT_EQ (image.getHeight(), 561);
}
} // namespace
} // namespace qorm
