/*
 * Runs workspace pages in a real browser engine and checks what passes between page and native
 * code, what is kept out, and what stays behind afterwards. Most tests build a
 * WorkspaceBrowserPage from a Setup, wait for a flag that the page's script sets, then read the
 * messages its tap recorded. Where something must not happen, they pump messages for a fixed time
 * before looking. The process helpers read /proc to follow the browser's children past the end of
 * their view. The last test uses no browser, only a forked child and a signal.
 */
#include "core/Wav16.h"
#include "core/gui/WebViewBridge.h"
#include "core/gui/WebViewProcesses.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/WorkspaceBrowserPage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorm
{
namespace
{
using test::WorkspaceBrowserPage;

std::string pageWith (const std::string& body) { return test::pageWithCallNative (body); }

// A mono 16-bit WAV of a tenth of a second.
std::vector<std::byte> shortWav()
{
    // 800 samples at 8000 Hz make the tenth of a second. A new AudioBuffer holds undefined
    // samples, hence the clear.
    juce::AudioBuffer<float> silence (1, 800);
    silence.clear();
    const auto wav = encodeWav16 (silence, 8000.0);
    const auto* data = static_cast<const std::byte*> (wav.getData());
    return { data, data + wav.getSize() };
}

TEST (WorkspaceBridgeBrowser, PageTalksToTheNativeSide)
{
    QORM_SKIP_WITHOUT_BROWSER();
    // Declared before the page, so it outlives the provider that holds a reference to it.
    juce::StringArray audioAsked;
    WorkspaceBrowserPage::Setup setup;
    // The initialisation data is copied through JSON at once, so later changes to the live object
    // cannot hide that something was missing at the start. The script awaits the native call
    // before it emits the ready event, which fixes the order in which the tap sees them. Audio
    // loads count as done on error as well as on success, because one of the two paths is expected
    // to fail.
    setup.pageHtml = pageWith (R"js(<script>
window.initAtFirstScript = JSON.parse(JSON.stringify(window.__JUCE__.initialisationData));
window.got = [];
for (const name of ["probeScript", "probeVisible", "qormWorkspaceActive"])
  window.__JUCE__.backend.addEventListener(name, (payload) => window.got.push([name, payload]));
window.pageStarted = true;
(async () => {
  window.answer = await window.callNative("qormWorkspaceFileDropPolicy", { enabled: false });
  window.answered = true;
  window.__JUCE__.backend.emitEvent("qormWorkspaceReady", { version: 1, documentId: "d\u00e9j\u00e0 vu" });
  for (const path of ["other/clip.wav", "audio/clip.wav"]) {
    const audio = new Audio();
    audio.addEventListener("error", () => { window.audioDone = (window.audioDone || 0) + 1; });
    audio.addEventListener("loadedmetadata", () => { window.audioDone = (window.audioDone || 0) + 1; });
    audio.src = "juce://juce.backend/" + path;
    audio.load();
  }
})();
</script>)js");
    setup.resourceProvider = [&audioAsked] (const juce::String& path) -> std::optional<juce::WebBrowserComponent::Resource>
    {
        audioAsked.add (path);
        return juce::WebBrowserComponent::Resource { shortWav(), "audio/wav" };
    };
    setup.catalogProvider = [] (juce::int64) { return juce::var(); };
    setup.publicResources = juce::JSON::parse (juce::String (juce::CharPointer_UTF8 (R"({"library": {"value": {"document": {"title": "Stimmen \u00fcberall"}}}})")));
    WorkspaceBrowserPage page (std::move (setup));
    ASSERT_TRUE (page.waitForPage()) << "the page at " << page.pageUrl() << " did not start";

    // The initialisation data was there when the page's first script ran.
    const auto init = page.evaluate ("window.initAtFirstScript");
    ASSERT_TRUE (init.has_value());
    // The page holds a list of values under each name, here with one entry. Both sides are
    // compared as JSON text, since two vars with separate objects are not equal even when their
    // contents match.
    for (const auto& [name, value] : page.tap->initialisationData())
    {
        const auto onPage = (*init)[juce::Identifier (name)];
        ASSERT_TRUE (onPage.isArray()) << name;
        ASSERT_EQ (onPage.size(), 1) << name;
        EXPECT_EQ (juce::JSON::toString (onPage[0], true), juce::JSON::toString (value, true)) << name;
    }
    EXPECT_EQ ((int) (*init)["qormWorkspaceCapabilities"][0]["modelDisplay"], 2);

    // A native call is answered, and the page's event reaches its listener.
    ASSERT_TRUE (page.waitForPageCondition ("window.answered === true"));
    // The answer can reach the page before the ready event reaches native code, so that event
    // needs a wait of its own.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return page.tap->received().size() >= 2; }, 5000));
    ASSERT_GE (page.tap->received().size(), 2u);
    EXPECT_EQ (page.tap->received()[0].name, "qormWorkspaceFileDropPolicy");
    EXPECT_FALSE ((bool) page.tap->received()[0].arguments[0]["enabled"]);
    EXPECT_EQ (page.tap->received()[1].name, "qormWorkspaceReady");
    EXPECT_EQ (page.tap->received()[1].arguments[0]["documentId"].toString(), juce::String (juce::CharPointer_UTF8 ("d\xc3\xa9j\xc3\xa0 vu")));

    // The page's requests under "/audio/" reach the editor's provider, no others do.
    ASSERT_TRUE (page.waitForPageCondition ("window.audioDone >= 2"));
    audioAsked.removeDuplicates (false);   // the media element may ask more than once
    // "/other/clip.wav" must be missing here: the provider would have recorded it had it been
    // asked.
    EXPECT_EQ (audioAsked, juce::StringArray ("/audio/clip.wav"));

    // Hidden: a script-form event arrives, a visible-only one is dropped; shown, both arrive.
    auto& channel = page.view->pageChannel();
    // The last argument marks an event as visible-only. Of the two sent while hidden,
    // "probeVisible" has to vanish rather than wait for the view to be shown again.
    page.view->setVisible (false);
    channel.emitEvent ("probeScript", "hidden", false);
    channel.emitEvent ("probeVisible", "hidden", true);
    page.view->setVisible (true);
    channel.emitEvent ("probeVisible", "shown", true);
    page.view->deactivate();   // the active flag goes by script, also while hidden
    // Three entries are due by now: "probeScript", the shown "probeVisible" and the inactive flag.
    // Waiting here before activating keeps the two flag changes apart and in order.
    ASSERT_TRUE (page.waitForPageCondition ("window.got.length >= 3"));
    page.view->activate (nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE (page.waitForPageCondition ("window.got.length >= 4"));
    const auto got = page.evaluate ("window.got");
    // One comparison covers arrival, order and absence: a late delivery of the dropped event would
    // add an entry.
    EXPECT_EQ (juce::JSON::toString (*got, true),
               R"([["probeScript", "hidden"], ["probeVisible", "shown"], ["qormWorkspaceActive", false], ["qormWorkspaceActive", true]])");
}
} // namespace
} // namespace qorm

namespace qorm
{
namespace
{
// A frame page of another origin: it tries the bridge's message channel directly, as
// JUCE's own script in a top frame would use it.
const char* otherOriginFrame = R"html(<!doctype html><html><body><script>
const handlers = window.webkit && window.webkit.messageHandlers;
const channel = handlers && handlers.__JUCE__;
if (channel) {
  const from = "frame " + location.search;
  channel.postMessage(JSON.stringify({ eventId: "__juce__invoke",
                                       payload: { name: "qormWorkspaceFileDropPolicy", params: [from], resultId: 900 } }));
  channel.postMessage(JSON.stringify({ eventId: "qormWorkspaceCommand", payload: { from: from } }));
}
</script></body></html>)html";

// Brings in the other origin's page in four ways: an unnamed iframe, a named one, an object
// element, and an empty iframe that a script then navigates. The query string tells them apart in
// what they send. The top page makes one native call of its own, which shows that the bridge still
// works for it.
std::string pageWithFramesOf (const std::string& otherBase)
{
    return pageWith (R"(<script>window.pageStarted = true;</script>)"
                     "<iframe src='" + otherBase + "/frame.html?unnamed'></iframe>"
                     "<iframe name='named' src='" + otherBase + "/frame.html?named'></iframe>"
                     "<object type='text/html' data='" + otherBase + "/frame.html?object'></object>"
                     "<script>"
                     "const late = document.createElement('iframe'); document.body.appendChild(late);"
                     "late.contentWindow.location.href = '" + otherBase + "/frame.html?scripted';"
                     "window.callNative('qormWorkspaceFileDropPolicy', 'from top').then(() => { window.topAnswered = true; });"
                     "</script>");
}

// What a view without the page rule lets through: JUCE's bridge as it comes.
struct PlainView final : juce::WebBrowserComponent
{
    using juce::WebBrowserComponent::WebBrowserComponent;
};

// The first half proves that the frames do speak where nothing holds them back; without it, the
// silence in the second half could just mean that the frame page is broken.
TEST (WorkspaceBridgeBrowser, OtherOriginFramesNeverReachNativeCode)
{
    QORM_SKIP_WITHOUT_BROWSER();
    test::StandInService other;
    other.respond ("GET", "/frame.html", test::Reply::bytes (200, otherOriginFrame, "text/html"));

    // Without the rule, a frame of another origin reaches native code on this platform:
    // the message channel is there in every frame.
    {
        test::StandInService site;
        site.respond ("GET", "/page.html", test::Reply::bytes (200, pageWithFramesOf (other.baseUrl()), "text/html"));
        juce::StringArray reached;
        // Declared outside the inner block so that the view outlives the scoped child setting,
        // which is needed while the view is constructed.
        std::unique_ptr<PlainView> plain;
        {
            test::ScopedStandaloneBrowserChild standaloneChild;
            auto options = juce::WebBrowserComponent::Options{}
                               .withNativeIntegrationEnabled()
                               .withEventListener ("qormWorkspaceCommand", [&] (const juce::var& p) { reached.add (p["from"].toString()); });
            options = webBridge::withNativeFunction (options, "qormWorkspaceFileDropPolicy",
                                                     [&] (const juce::Array<juce::var>& args, auto completion)
                                                     {
                                                         reached.add (args[0].toString());
                                                         completion ({});
                                                     });
            plain = std::make_unique<PlainView> (options.withUserScript (webBridge::pipeSafetyUserScript()));
        }
        juce::Component window;
        window.setBounds (0, 0, 320, 240);
        plain->setBounds (window.getLocalBounds());
        window.addAndMakeVisible (*plain);
        window.addToDesktop (0);
        window.setVisible (true);
        plain->goToURL (juce::String (site.baseUrl()) + "/page.html");
        // The frame page sends "frame " plus its query, hence "frame ?unnamed". The two iframes
        // written in the markup are enough for the proof; the object and the scripted frame are
        // not waited for.
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return reached.contains ("frame ?unnamed") && reached.contains ("frame ?named"); }, 15000))
            << "reached: " << reached.joinIntoString (", ");
        // Takes the view down before the window that shows it, which is declared later and would
        // otherwise go first.
        plain.reset();
    }
    // The plain view has fetched the frames from this service, so its requests must go before the
    // emptiness check at the end can mean anything.
    other.clearRequests();

    // The workspace view lets no other document load beside its page.
    WorkspaceBrowserPage page ({ pageWithFramesOf (other.baseUrl()) });
    ASSERT_TRUE (page.waitForPage());
    // The top page's call comes last in its document, after the frames have been put in.
    ASSERT_TRUE (page.waitForPageCondition ("window.topAnswered === true"));
    test::pumpMessagesFor (1500);   // time for frames that did load to speak

    juce::StringArray reached;
    for (const auto& message : page.tap->received())
        reached.add (juce::JSON::toString (juce::var (message.arguments), true));
    // Compares the whole list, so a message from a frame fails the test, and so does a lost call
    // of the top page.
    EXPECT_EQ (reached, juce::StringArray (R"(["from top"])"));
    EXPECT_TRUE (other.requests().empty()) << "a frame of another origin was requested";
}

TEST (WorkspaceBridgeBrowser, MalformedCallsOfThePageAreDroppedWithoutHarm)
{
    QORM_SKIP_WITHOUT_BROWSER();
    // The entries break the invoke format in different places: params that are a number, an
    // object, a string or absent, a name that is a number or unknown, a resultId given as text,
    // and payloads that are no object. Then come broken JSON, JSON of the wrong shape, and 300000
    // open brackets, which would take a parser that recurses without a limit very deep. The good
    // call goes last, so its answer shows that the bridge still works after all of them.
    WorkspaceBrowserPage page ({ pageWith (R"js(<script>
const send = (message) => window.__JUCE__.postMessage(message);
const name = "qormWorkspaceFileDropPolicy";
const calls = [ { name: name, params: 5, resultId: 1 }, { name: name, params: { "0": 1 }, resultId: 2 },
                { name: name, params: "[]", resultId: 3 }, { name: name, resultId: 4 },
                { name: 7, params: [], resultId: 5 }, { name: "noSuchFunction", params: [], resultId: 6 },
                { name: name, params: [], resultId: "7" }, 5, [name, [], 8], null ];
for (const call of calls) send(JSON.stringify({ eventId: "__juce__invoke", payload: call }));
send("not json"); send(JSON.stringify({ eventId: 7 })); send(JSON.stringify([1, 2]));
send("[".repeat(300000));
window.callNative(name, "after").then(() => { window.survived = true; });
window.pageStarted = true;
</script>)js") });

    ASSERT_TRUE (page.waitForPage());
    ASSERT_TRUE (page.waitForPageCondition ("window.survived === true"));
    ASSERT_EQ (page.tap->received().size(), 1u) << "only the well-formed call reached its handler";
    EXPECT_EQ (page.tap->received()[0].arguments[0].toString(), "after");
}

TEST (WorkspaceBridgeBrowser, ARedirectAwayIsRefusedSilently)
{
    QORM_SKIP_WITHOUT_BROWSER();
    test::StandInService other;
    other.respond ("GET", "/landing.html", test::Reply::bytes (200, "<html>elsewhere</html>", "text/html"));

    WorkspaceBrowserPage::Setup setup;
    // The site answers the page's own address with a redirect, so there is no page script whose
    // flag could be waited for.
    setup.pageReply = test::Reply::redirect (302, other.baseUrl() + "/landing.html");
    WorkspaceBrowserPage page (std::move (setup));
    // Waits for the request itself, so that the pause below starts once the redirect is on its
    // way, not while the browser is still starting.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return page.site.countRequests ("GET", "/plugin-workspace/workspace.html") > 0; }, 10000));
    test::pumpMessagesFor (1500);

    EXPECT_TRUE (other.requests().empty()) << "the redirect was followed";
    const auto& state = page.view->pageLifecycle();
    // Still loading with no reload tried means that the refusal was not reported to the view as a
    // failed load.
    EXPECT_TRUE (state.pageLoading) << "the watchdog, not the browser's report, fails the load";
    EXPECT_EQ (state.reloadAttempts, 0);
}

// Every process below this one (browser children and the engine's own processes).
std::set<int> descendantsOf (int root)
{
    // One pass over /proc records each process under its parent; the walk below then starts at
    // root. Going through the parents finds grandchildren too, such as the processes that a
    // browser child starts.
    std::map<int, std::vector<int>> children;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        // Process folders have names made of digits alone; the rest of /proc is skipped.
        if (! name.containsOnly ("0123456789"))
            continue;
        std::ifstream in (entry.getFile().getChildFile ("stat").getFullPathName().toStdString());   // /proc reports no size
        std::string line;
        std::getline (in, line);
        const juce::String stat (line);
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        if (fields.size() > 2)
            children[fields[1].getIntValue()].push_back (name.getIntValue());
    }

    std::set<int> found;
    std::vector<int> queue { root };
    while (! queue.empty())
    {
        const auto pid = queue.back();
        queue.pop_back();
        // A child is queued when first seen, so the walk ends even if ids were reused during the
        // scan and formed a loop. The root itself is not put into the result.
        for (const auto child : children[pid])
            if (found.insert (child).second)
                queue.push_back (child);
    }
    return found;
}

// The processes of the set that still run, with their names and states. One that has
// ended but waits to be reaped (a zombie, state Z) has ended: the engine's processes
// outlive their parent, the browser child, and are reaped by the init process, which
// may take its time.
juce::StringArray stillRunning (const std::set<int>& pids)
{
    juce::StringArray running;
    for (const auto pid : pids)
    {
        std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;
        if (! std::getline (in, line))
            continue;   // gone
        const juce::String stat (line);
        // The state is the first character after the name's last bracket. Names are read the same
        // way, so an entry looks like "42 (name) S" even when the name holds brackets.
        const auto state = stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);
        if (state != "Z" && state != "X")
            running.add (juce::String (pid) + " " + stat.fromFirstOccurrenceOf ("(", true, false).upToLastOccurrenceOf (")", true, false)
                         + " " + state);
    }
    return running;
}

TEST (WorkspaceBridgeBrowser, TwoViewsAndATeardownMidCallLeaveNothingBehind)
{
    QORM_SKIP_WITHOUT_BROWSER();
    // The page calls without end, each call starting when the last was answered, so the teardown
    // can meet one under way.
    const auto busyPage = pageWith (R"js(<script>
window.pageStarted = true;
(async () => { for (let i = 0; ; ++i) await window.callNative("qormWorkspaceReferencePreview", i); })();
</script>)js");
    // Taken before the views exist, so that processes left by earlier tests are not counted as
    // theirs.
    const auto before = descendantsOf ((int) ::getpid());

    auto first = std::make_unique<WorkspaceBrowserPage> (WorkspaceBrowserPage::Setup { busyPage });
    auto second = std::make_unique<WorkspaceBrowserPage> (WorkspaceBrowserPage::Setup { busyPage });
    // Twenty calls from each page show that both are up and busy before the processes are listed.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return first->tap->received().size() >= 20 && second->tap->received().size() >= 20; }, 20000));

    std::set<int> spawned;
    // Has to happen while both views live: once a browser child has ended, its own children get
    // another parent and can no longer be found from here.
    for (const auto pid : descendantsOf ((int) ::getpid()))
        if (before.count (pid) == 0)
            spawned.insert (pid);
    EXPECT_GE (spawned.size(), 2u) << "a browser child per view";

    first->destroyView();   // its page is calling right now
    // Counted after the first view has gone, so growth from here on is owed to the second view
    // alone.
    const auto secondBefore = second->tap->received().size();
    test::pumpMessagesFor (500);
    EXPECT_GT (second->tap->received().size(), secondBefore) << "the other view goes on";

    first.reset();
    second.reset();
    // Ending takes the processes some time, so the set is polled for up to 30 s instead of being
    // checked once.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return stillRunning (spawned).isEmpty(); }, 30000))
        << "a process of the views outlived them: " << stillRunning (spawned).joinIntoString (", ");
    test::pumpMessagesFor (200);   // late messages for the gone views are dropped
}

TEST (WorkspaceBridgeBrowser, SiteDataStaysWithTheUser)
{
    QORM_SKIP_WITHOUT_BROWSER();
    const auto folders = webBridge::siteDataFolders();
    for (const auto& folder : folders)
    {
        // The folders are made beforehand with open permissions, so that 0700 at the end proves
        // the mode was tightened on folders that already existed, not just set on new ones.
        const juce::File f (folder);
        ASSERT_TRUE (f.createDirectory());
        ::chmod (folder.c_str(), 0755);   // as an earlier run could have left it
    }

    WorkspaceBrowserPage::Setup setup;
    // Stores data of three kinds: local storage, a database entry and a cacheable download. The
    // steps are chained, so "stored" becomes true after the transaction has completed and the
    // fetch has been answered.
    setup.pageHtml = pageWith (R"js(<script>
window.pageStarted = true;
localStorage.setItem("session", "secret");
const open = indexedDB.open("workspace", 1);
open.onupgradeneeded = () => open.result.createObjectStore("drafts");
open.onsuccess = () => {
  const tx = open.result.transaction("drafts", "readwrite");
  tx.objectStore("drafts").put("draft", "one");
  tx.oncomplete = () => fetch("/cached.js").then(() => { window.stored = true; });
};
</script>)js");
    WorkspaceBrowserPage page (std::move (setup));
    // The max-age header permits the engine to keep the reply in its disk cache.
    page.site.respond ("GET", "/cached.js", test::Reply::bytes (200, "// cached", "text/javascript").withHeader ("Cache-Control", "max-age=3600"));
    ASSERT_TRUE (page.waitForPage());
    ASSERT_TRUE (page.waitForPageCondition ("window.stored === true"));
    // The view is closed first and given half a second, so the folders are examined after the
    // engine has been told to finish.
    page.destroyView();
    test::pumpMessagesFor (500);

    for (const auto& folder : folders)
    {
        struct stat info {};
        ASSERT_EQ (::stat (folder.c_str(), &info), 0) << folder;
        // The mask 0777 keeps the permission bits and drops the file type; 0700 leaves access to
        // the owner alone.
        EXPECT_EQ (info.st_mode & 0777, 0700u) << folder;

        int entries = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder), true, "*", juce::File::findFilesAndDirectories))
        {
            ++entries;
            struct stat inner {};
            const auto path = entry.getFile().getFullPathName();
            // lstat looks at a link itself, and links on Linux carry mode 0777 whatever they point
            // to, so they are left out. A file that vanished since the listing is skipped as well.
            if (::lstat (path.toRawUTF8(), &inner) == 0 && ! S_ISLNK (inner.st_mode))
            {
                // 077 covers the group's and the others' bits: 0600 and 0700 pass, 0644 fails.
                EXPECT_EQ (inner.st_mode & 077, 0u) << path;
            }
        }
        // Without this, an empty folder would pass the loop above with nothing checked.
        EXPECT_GT (entries, 0) << "the engine kept nothing in " << folder;
    }
}
} // namespace
} // namespace qorm

// JUCE waits for a browser child it has sent SIGTERM until the child has exited; one
// that died of the signal would leave the closing program spinning.
TEST (WorkspaceBridgeBrowser, ABrowserChildEndsItsRunOnTerminateAsAnExit)
{
    // The pipe tells the parent when the child is ready. A SIGTERM sent before exitOnTerminate has
    // run would meet the default action and kill the child.
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const auto child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        qorm::webBridge::exitOnTerminate();
        [[maybe_unused]] const auto written = ::write (ready[1], "r", 1);
        // pause returns once a signal handler has returned, so the loop keeps the child from
        // falling through into the rest of the test program.
        for (;;)
            ::pause();
    }
    ::close (ready[1]);
    // With the parent's write end closed, a child that dies early makes the read return 0 and the
    // test fail, where it would otherwise block.
    char byte = 0;
    ASSERT_EQ (::read (ready[0], &byte, 1), 1);
    ::close (ready[0]);

    ASSERT_EQ (::kill (child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // WIFEXITED is false for a process that a signal killed, which is the difference at stake; the
    // exit code has a meaning only when it is true.
    EXPECT_TRUE (WIFEXITED (status)) << "status " << status;
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
