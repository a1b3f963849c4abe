#include "core/gui/WebViewBridge.h"
#include "core/gui/WebViewProcesses.h"
#include "tests/account/LoginPageFixture.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInBrowserAuth.h"
#include "tests/support/gui/BrowserChild.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qorm
{
namespace
{
using test::json;
using test::objectOf;
using test::oneLine;

// The page against the stand-in's browser sign-in endpoints, with the real listener and
// a browser that comes back to it over HTTP.
struct LoginAgainstService
{
    // The script is set before the page is built, so no request can meet a service without one.
    // The lambda keeps this object's address, which is why the object is built in place and not
    // moved.
    explicit LoginAgainstService (test::StandInBrowserAuth::Script script)
    {
        auth.setScript (script);
        test::LoginPageFixture::Setup setup;
        setup.standardBrowserRequest = true;
        // The query has to go along, because toString (false) would leave out the parameters of
        // the sign-in address.
        setup.openUrl = [this] (const juce::URL& url) { return browser.open (url.toString (true).toStdString()); };
        setup.realTiming = true;
        fixture = std::make_unique<test::LoginPageFixture> (std::move (setup));
        fixture->show();
    }

    juce::String lastStatus() const { return fixture->lastReceived ("qormBrowserSignInState").getProperty ("status", {}).toString(); }

    // Takes the page from its first load to the account step: wait until google is offered, choose
    // it, then wait for the outcome. A choice made before the offer would be ignored. An "error"
    // status ends the wait early and gives false, so a failed sign-in does not cost the full 15
    // seconds.
    bool reachAccountStep()
    {
        if (! test::pumpMessagesUntil ([this] { return fixture->lastReceived ("qormBrowserSignInProviders")["google"] == juce::var (true); }, 10000))
            return false;
        fixture->emit ("qormBrowserSignIn", "google");
        return test::pumpMessagesUntil ([this] { return lastStatus() == "account" || lastStatus() == "error"; }, 15000)
            && lastStatus() == "account";
    }

    // The account steps that reached the service, oldest first as the service recorded them. An
    // empty list means that the page kept the step to itself.
    std::vector<test::RecordedRequest> finishes() const
    {
        std::vector<test::RecordedRequest> found;
        for (const auto& request : service.requests())
            if (request.path == "/v1/auth/browser/native/finish")
                found.push_back (request);
        return found;
    }

    test::StandInService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    test::StandInBrowserAuth auth { service };
    test::StandInBrowser browser { auth, service.baseUrl() };
    std::unique_ptr<test::LoginPageFixture> fixture;
};

// Makes the redeemed sign-in ask for an account instead of completing, which is what brings the
// page to its account step.
test::StandInBrowserAuth::Script accountStepScript (bool automaticUsername)
{
    test::StandInBrowserAuth::Script script;
    script.redeem = test::StandInBrowserAuth::Outcome::needsAccount;
    script.canCreate = true;
    script.automaticUsername = automaticUsername;
    return script;
}

TEST (LoginHost, TheAccountStepOfABrowserSignInIsCheckedThenFinishedByTheService)
{
    struct Row
    {
        const char* what;
        bool automaticUsername;
        const char* payload;
        const char* refusal;   // null: finished with the service
    };
    // With automatic user names an empty name may create an account, but a link still needs its
    // password. The name " ab " has four characters with its spaces and is refused for the two
    // that remain, so it is trimmed before it is counted.
    const Row rows[] = {
        { "create, automatic user name, empty fields", true, R"({"action": "create", "username": "", "password": "", "accepted_terms": true})", nullptr },
        { "link without a password", true, R"({"action": "link", "username": "singer", "password": ""})", "Check your account details and try again." },
        { "create with an e-mail address", false, R"({"action": "create", "username": "me@example.com", "password": ""})", "Choose a username, not an email address." },
        { "create with two characters", false, R"({"action": "create", "username": " ab ", "password": ""})", "Use at least 3 characters for your username." },
        { "create with 41 characters", false, R"({"action": "create", "username": "abcdefghijabcdefghijabcdefghijabcdefghijk"})", "Check your account details and try again." },
        { "link with a name and a password", false, R"({"action": "link", "username": " singer ", "password": "pw-Secret-9"})", nullptr },
    };
    for (const auto& row : rows)
    {
        // Every row needs a sign-in of its own, since a finished step cannot be answered again.
        LoginAgainstService s (accountStepScript (row.automaticUsername));
        ASSERT_TRUE (s.reachAccountStep()) << row.what << ": " << s.lastStatus();
        EXPECT_EQ (s.fixture->lastReceived ("qormBrowserSignInState")["provider"], juce::var ("google")) << row.what;

        // The account step comes in by the same event as a password sign-in; the state of the
        // browser sign-in decides which of the two it is.
        s.fixture->emit ("qormSignIn", json (row.payload));
        if (row.refusal != nullptr)
        {
            // Gives a request sent by mistake the time to reach the service, so that the empty
            // list means something.
            test::pumpMessagesFor (100);
            EXPECT_TRUE (s.finishes().empty()) << row.what;
            EXPECT_EQ (s.fixture->lastReceived ("qormSignInResult")["message"], juce::var (row.refusal)) << row.what;
            continue;
        }
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! s.finishes().empty(); }, 10000)) << row.what;
        const auto body = json (juce::String (s.finishes()[0].body));
        // The service gets the trimmed name: " singer " arrives as "singer", and the empty name of
        // the first row arrives empty rather than being left out of account.
        EXPECT_EQ (body["username"], json (row.payload)["username"].toString().trim()) << row.what;
        EXPECT_TRUE (s.fixture->transports.empty()) << row.what << ": an account step is no password sign-in";
    }
}

//==============================================================================
// The page itself, in a real browser.
using test::LoginInBrowser;

TEST (LoginHostBrowser, OurPageLoadsFromMemoryAnnouncesItselfAndStaysPut)
{
    QORM_SKIP_WITHOUT_BROWSER();
    LoginInBrowser b;
    auto& f = *b.fixture;
    // Set before the page has loaded, so the first state it receives already holds the text. The
    // ellipsis and the accent show whether UTF-8 survives the way into the document.
    f.authState = objectOf ({ { "inline", true }, { "message", juce::String::fromUTF8 ("Checking\xe2\x80\xa6 caf\xc3\xa9") } });
    f.installAuthCallbacks();

    // On failure the message lists where the page stands: its address, its loading state, whether
    // the JUCE bridge object exists, and its title.
    ASSERT_TRUE (b.waitFor ("document.documentElement.dataset.authStartup === 'ready'")) << "the page never revealed itself"
        << oneLine (b.evaluate ("[location.href, document.readyState, typeof window.__JUCE__, document.title]").value_or (juce::var()));
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return f.view->isPresented(); }, 10000)) << "the page never announced itself";
    EXPECT_EQ (f.presentationChanges, 1);

    EXPECT_EQ (b.evaluate ("document.getElementById('feedback').textContent"),
               std::optional<juce::var> (juce::String::fromUTF8 ("Checking\xe2\x80\xa6 caf\xc3\xa9")));
    EXPECT_EQ (b.evaluate ("document.querySelector('section.sign-in').dataset.platform"), std::optional<juce::var> ("linux"));
    EXPECT_EQ (b.evaluate ("location.href"), std::optional<juce::var> (juce::WebBrowserComponent::getResourceProviderRoot()));
    // 17, 19 and 23 are 0x11, 0x13 and 0x17. Without the style sheet the body would not have this
    // computed colour.
    EXPECT_EQ (b.evaluate ("getComputedStyle(document.body).backgroundColor"), std::optional<juce::var> ("rgb(17, 19, 23)"))
        << "the style sheet came from memory too";

    // A user name with an accent arrives whole.
    f.authState = json (R"({"busy": false})");
    b.evaluate (R"((() => { document.getElementById("email-signin").click();
                            document.getElementById("username").value = "ren\u00e9e"; document.getElementById("password").value = "pw";
                            document.getElementById("login-form").requestSubmit(); return true; })())");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! f.transports.empty(); }, 10000));
    // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
    // follows, and the last "e" is one.
    EXPECT_EQ (f.transports[0].userName, juce::String::fromUTF8 ("ren\xc3\xa9" "e"));

    // The comma expression gives true, so the evaluation has a plain result whatever becomes of
    // the navigation. The second of pumping that follows leaves time for the page to be replaced.
    b.evaluate ("(location.href = 'https://example.com/elsewhere', true)");
    test::pumpMessagesFor (1000);
    EXPECT_EQ (b.evaluate ("location.href"), std::optional<juce::var> (juce::WebBrowserComponent::getResourceProviderRoot()))
        << "the page navigated away";
    EXPECT_TRUE (f.view->isPresented());
}

//==============================================================================
// Two programs of different names, each showing a page that keeps site data: WebKit
// names its folders after the program, so without one fixed name each program (and a
// plug-in's helper, which gets a new name every run) would leave folders of its own.
constexpr const char* writerVariable = "QORM_TEST_SITE_DATA_WRITER";

juce::File currentProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

// The child program's whole task: load the page, store something and leave. The script returns at
// once while IndexedDB works on, and window.stored is set when the transaction completes, so
// waiting for it means that the draft was written. A refused localStorage is passed over, because
// the database alone is enough.
void writeSiteData()
{
    LoginInBrowser b;
    ASSERT_TRUE (b.waitFor ("document.getElementById('login-form')")) << "the page did not load";
    const auto script = juce::String (R"js((() => {
  try { localStorage.setItem("k", "v"); } catch (e) {}
  const open = indexedDB.open("drafts", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("drafts");
  open.onsuccess = () => {
    const tx = open.result.transaction("drafts", "readwrite");
    tx.objectStore("drafts").put("draft", "one");
    tx.oncomplete = () => { window.stored = true; };
  };
  return true;
})())js");
    b.evaluate (script);
    EXPECT_TRUE (b.waitFor ("window.stored === true")) << "the page stored nothing";
    // The page goes before the program ends, and messages run on for half a second so that its
    // closing down can take place.
    b.fixture.reset();
    test::pumpMessagesFor (500);
}

// The same test plays both roles. The parent sets the variable and starts two copies filtered to
// this very test; the copies see it and return after writing. Without that early return each copy
// would start copies of its own without end.
TEST (LoginHost, BrowserChildrenOfDifferentlyNamedProgramsKeepTheirSiteDataInOnePrivatePlace)
{
    QORM_SKIP_WITHOUT_BROWSER();
    if (juce::SystemStats::getEnvironmentVariable (writerVariable, {}).isNotEmpty())
        return writeSiteData();

    // The process id keeps test programs that run at the same time out of each other's folders.
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qorm-site-data-" + juce::String (::getpid()));
    const auto xdgData = scratch.getChildFile ("data"), xdgCache = scratch.getChildFile ("cache");
    ASSERT_TRUE (xdgData.createDirectory() && xdgCache.createDirectory());
    // Copies beside the program (a hard link keeps its name apart at no cost).
    const auto programs = { currentProgram().getSiblingFile (".qorm-site-data-a-" + juce::String (::getpid())),
                            currentProgram().getSiblingFile (".qorm-site-data-b-" + juce::String (::getpid())) };

    ::setenv ("XDG_DATA_HOME", xdgData.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CACHE_HOME", xdgCache.getFullPathName().toRawUTF8(), 1);
    ::setenv (writerVariable, "1", 1);
    for (const auto& program : programs)
    {
        // A hard link can fail, for instance where the file system has none; then a real copy does
        // the same job and needs its execute permission set.
        if (::link (currentProgram().getFullPathName().toRawUTF8(), program.getFullPathName().toRawUTF8()) != 0)
        {
            ASSERT_TRUE (currentProgram().copyFileTo (program) && program.setExecutePermission (true));
        }
        juce::ChildProcess child;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        juce::StringArray command;
        command.add (program.getFullPathName());
        command.add ("--gtest_filter=" + juce::String (test->test_suite_name()) + "." + test->name());
        ASSERT_TRUE (child.start (command));
        // The output is read to its end before the exit code is asked for. A child that filled the
        // pipe with nobody reading would otherwise never finish.
        const auto output = child.readAllProcessOutput();
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        program.deleteFile();
    }
    ::unsetenv (writerVariable);
    // Asked for while the XDG variables still name the scratch folders, so that these are the
    // folders the children wrote to.
    const auto folders = webBridge::siteDataFolders();
    ::unsetenv ("XDG_DATA_HOME");
    ::unsetenv ("XDG_CACHE_HOME");

    // The caches of other libraries (GStreamer, Mesa) may sit beside ours.
    for (const auto& base : { xdgData, xdgCache })
    {
        // Looks at the top level only. The fixed name must be there in both places, and neither
        // program's own file name may be.
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (base, false, "*", juce::File::findDirectories))
            names.add (entry.getFile().getFileName());
        EXPECT_TRUE (names.contains (webBridge::webViewProgramName)) << base.getFullPathName();
        for (const auto& program : programs)
            EXPECT_FALSE (names.contains (program.getFileName())) << base.getFullPathName() << ": " << names.joinIntoString (", ");
    }
    for (const auto& folder : folders)
    {
        struct stat info {};
        ASSERT_EQ (::stat (folder.c_str(), &info), 0) << folder;
        // The mask drops the file type and leaves the permissions; 0700 gives access to the owner
        // alone.
        EXPECT_EQ (info.st_mode & 0777, 0700u) << folder;
    }
    // Counts files with content at any depth of the first folder. Folders that were made but
    // stayed empty would satisfy every check above.
    int stored = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folders[0]), true, "*", juce::File::findFiles))
        stored += entry.getFile().getSize() > 0 ? 1 : 0;
    EXPECT_GT (stored, 0) << "the pages kept nothing";
    scratch.deleteRecursively();
}
} // namespace
} // namespace qorm
