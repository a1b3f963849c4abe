#include "tests/standalone/UserRoad.h"

#include "editor/EditorShellRules.h"
#include "tests/standalone/StandaloneRig.h"
#include "tests/standalone/UserRoadScreen.h"
#include "tests/support/BuiltProgram.h"
#include "tests/support/gui/TopLevelWindows.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <iostream>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorm::test
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* pagePath = "/plugin-workspace/workspace.html";
// The page names this script by a relative address, so both paths have to stay in the same folder.
constexpr const char* driverPath = "/plugin-workspace/road-driver.js";
constexpr const char* programTitle = "getQORM";
// The login page's light provider button ("Continue with Apple"): on the dark page the
// one white block that tall with runs that wide (letters' strokes are far thinner).
constexpr std::uint32_t providerButtonColour = 0xffffff;
constexpr int providerButtonMinWidth = 36, providerButtonMinHeight = 30;
// How long the site holds a page's request for instructions when there are none.
constexpr int instructionHoldMs = 2000;

juce::File siteFile (const char* relative)
{
    return juce::File (QORM_SOURCE_DIR).getChildFile ("tests/support/gui/site").getChildFile (relative);
}

std::string roadPageHtml()
{
    // The driver goes in at the end of the body, after the page's own markup and inline scripts. A
    // page without a closing body tag comes back unchanged and would run without the driver.
    auto html = siteFile ("plugin-workspace/workspace.html").loadFileAsString();
    return html.replace ("</body>", "<script src=\"road-driver.js\"></script>\n</body>").toStdString();
}

juce::var parse (const std::string& text)
{
    // The length is passed along, so the text may come straight from a request body. Text that is
    // not valid JSON gives a void value.
    return juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

std::string textOf (const juce::var& value)
{
    return juce::JSON::toString (value, true).toStdString();
}
} // namespace

//==============================================================================
RoadPage::RoadPage (StandInService& s) : site (s)
{
    // The handlers capture this object, so the site has to be stopped before the page is
    // destroyed.
    site.on ("GET", "/road/next", [this] (const RecordedRequest& request)
    {
        return Reply::json (200, textOf (serveNext (request.param ("page"))));
    });
    site.on ("POST", "/road/report", [this] (const RecordedRequest& request)
    {
        receive (request.body);
        return Reply::json (200, "{}");
    });
    site.onMatching ("GET", "/road/files/[0-9]+", [this] (const RecordedRequest& request)
    {
        // The last part of the path is the position importAudio() gave the file: "/road/files/3"
        // reads the fourth entry. A position outside the list leaves an empty File, whose loading
        // fails and gives the 404.
        const auto index = juce::String (request.path).fromLastOccurrenceOf ("/", false, false).getIntValue();
        juce::File file;
        {
            // The lock covers just the copy of the File, so reading a large recording does not
            // hold up polls and reports.
            const std::lock_guard<std::mutex> lock (mutex);
            if (index >= 0 && index < (int) servedFiles.size())
                file = servedFiles[(size_t) index];
        }
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            return Reply::json (404, "{}");
        return Reply::bytes (200, std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()), "audio/wav");
    });
}

RoadPage::~RoadPage()
{
    close();
}

// Ends a held poll at once, which would otherwise keep its handler busy for up to
// instructionHoldMs while the site is being stopped. The test's own waits do not look at the flag
// and run to their timeouts. Calling it twice is harmless.
void RoadPage::close()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        closing = true;
    }
    changed.notify_all();
}

juce::var RoadPage::object (Fields fields)
{
    // The var takes a counted reference straight away, so it owns the object while the properties
    // are still being set.
    auto* o = new juce::DynamicObject();
    const juce::var result (o);
    for (const auto& [name, value] : fields)
        o->setProperty (name, value);
    return result;
}

juce::var RoadPage::serveNext (const juce::String& page)
{
    std::unique_lock<std::mutex> lock (mutex);
    // The page of a program that quit may still hold a poll open here: only the newest
    // page's polls take steps, or the first step after a restart goes to a closed socket.
    const auto forThisPage = [&] { return page.isNotEmpty() && page == newestPage; };
    changed.wait_for (lock, std::chrono::milliseconds (instructionHoldMs),
                      [&] { return closing || (! queue.empty() && forThisPage()); });
    juce::Array<juce::var> steps;
    // The wait also ends by timeout or by closing, and another page may have loaded meanwhile, so
    // the page is checked again before it gets any steps. An empty array tells it that there is
    // nothing to do.
    if (! forThisPage())
        return steps;
    for (auto& step : queue)
        steps.add (step);
    // Taking and clearing happen under the same lock, so a step is handed out once. Steps queued
    // before the page loaded go out together, in the order they were given.
    queue.clear();
    return steps;
}

void RoadPage::receive (const std::string& body)
{
    const auto entry = parse (body);
    Report report;
    report.kind = entry["kind"].toString();
    if (report.kind == "loaded")
    {
        // A poll of this page may already be waiting when its load is reported. The notification
        // at the end wakes it, and it then finds itself the newest.
        const std::lock_guard<std::mutex> lock (mutex);
        newestPage = entry["documentId"].toString();
    }
    if (report.kind == "event")
    {
        report.name = entry["name"].toString();
        report.payload = entry["payload"];
    }
    else if (report.kind == "result")
    {
        report.name = entry["id"].toString();
        // A step the page could not follow is stored with a void value. instruct() then returns a
        // filled optional holding void, which differs from the empty optional of a timeout.
        report.payload = entry.hasProperty ("error") ? juce::var() : entry["value"];
        if (entry.hasProperty ("error"))
            std::cerr << "the road page could not follow " << report.name << ": " << entry["error"].toString() << std::endl;
    }
    {
        const std::lock_guard<std::mutex> lock (mutex);
        reports.push_back (std::move (report));
    }
    changed.notify_all();
}

std::optional<juce::var> RoadPage::instruct (juce::var step, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    const auto id = "step-" + juce::String (nextId++);
    // The step must hold an object, since getDynamicObject() gives null for any other value. The
    // id is how the page's result finds its way back to this call.
    step.getDynamicObject()->setProperty ("id", id);
    queue.push_back (step);
    changed.notify_all();

    std::optional<juce::var> value;
    // Reports are kept, so the result is found even if it arrives before this wait begins, and the
    // running number keeps an older result from matching. After a timeout an unfetched step stays
    // in the queue, and a page that loads later still receives it.
    changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&]
    {
        for (const auto& r : reports)
            if (r.kind == "result" && r.name == id)
                value = r.payload;
        return value.has_value();
    });
    return value;
}

juce::String RoadPage::command (const juce::String& action, const juce::var& fields, int timeoutMs)
{
    // A timeout, a refused step and a void result all come back as an empty string; instruct() is
    // the one to use where the difference matters.
    return instruct (object ({ { "kind", "command" }, { "action", action }, { "fields", fields } }), timeoutMs).value_or (juce::var()).toString();
}

bool RoadPage::emit (const juce::String& name, const juce::var& payload, int timeoutMs)
{
    // False stands for a timeout and a failed step as well as for a result of false.
    return (bool) instruct (object ({ { "kind", "emit" }, { "name", name }, { "payload", payload } }), timeoutMs).value_or (false);
}

std::optional<juce::var> RoadPage::call (const juce::String& nativeFunction, const juce::Array<juce::var>& args, int timeoutMs)
{
    return instruct (object ({ { "kind", "call" }, { "name", nativeFunction }, { "args", args } }), timeoutMs);
}

juce::String RoadPage::importAudio (const juce::String& name, const juce::File& file, int timeoutMs)
{
    int index = 0;
    {
        // The file is listed before the step is queued, because the page may ask for it as soon as
        // it has the step. The list just grows, so addresses given out earlier keep pointing at
        // the same file.
        const std::lock_guard<std::mutex> lock (mutex);
        index = (int) servedFiles.size();
        servedFiles.push_back (file);
    }
    return instruct (object ({ { "kind", "import" }, { "name", name }, { "url", "/road/files/" + juce::String (index) } }),
                     timeoutMs).value_or (juce::var()).toString();
}

std::optional<juce::var> RoadPage::loadAudio (const juce::String& address, int timeoutMs)
{
    return instruct (object ({ { "kind", "loadAudio" }, { "path", address } }), timeoutMs);
}

int RoadPage::loads() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) std::count_if (reports.begin(), reports.end(), [] (const Report& r) { return r.kind == "loaded"; });
}

bool RoadPage::waitForLoads (int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    // Loads are counted over the whole life of this object, across restarts of the program. If
    // loads() gave 1 before a restart, the new page is there once the count reaches 2.
    return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&]
    {
        return std::count_if (reports.begin(), reports.end(), [] (const Report& r) { return r.kind == "loaded"; }) >= count;
    });
}

juce::var RoadPage::latestState() const
{
    // With no time to wait the reports are searched once. The result is void when the newest page
    // has sent no state yet.
    return waitForState ([] (const juce::var&) { return true; }, 0);
}

juce::var RoadPage::waitForState (const std::function<bool (const juce::var&)>& passes, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    juce::var found;
    // Newest first, back to the newest page's load.
    const auto search = [&]
    {
        // Stopping at the load keeps a state of the previous run from passing for a current one:
        // with the reports "loaded, state A, loaded" nothing is found. The callback runs with the
        // mutex held, so it must not call back into this object.
        for (auto r = reports.rbegin(); r != reports.rend(); ++r)
        {
            if (r->kind == "loaded")
                return false;
            if (r->kind == "event" && r->name == "qormWorkspaceState" && passes (r->payload))
            {
                found = r->payload;
                return true;
            }
        }
        return false;
    };
    changed.wait_for (lock, std::chrono::milliseconds (std::max (0, timeoutMs)), search);
    return found;
}

std::vector<juce::var> RoadPage::events (const juce::String& name) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    std::vector<juce::var> payloads;
    // Goes through all page loads, oldest first, unlike waitForState(), which looks no further
    // back than the newest load.
    for (const auto& r : reports)
        if (r.kind == "event" && r.name == name)
            payloads.push_back (r.payload);
    return payloads;
}

std::optional<juce::var> RoadPage::waitForEvent (const juce::String& name, const std::function<bool (const juce::var&)>& passes,
                                                 int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    std::optional<juce::var> found;
    changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&]
    {
        // The oldest match wins, and an event reported before the call counts too. A test that
        // needs a fresh one has to tell it apart by its payload in passes, which runs with the
        // mutex held.
        for (const auto& r : reports)
            if (r.kind == "event" && r.name == name && passes (r.payload))
            {
                found = r.payload;
                return true;
            }
        return false;
    });
    return found;
}

juce::String RoadPage::describeStates (int newest) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    juce::StringArray shown;
    // Walks back from the newest state but inserts at the front, so the text reads from old to
    // new. It does not stop at a page load, so states of an earlier run may be among them.
    for (auto r = reports.rbegin(); r != reports.rend() && shown.size() < newest; ++r)
        if (r->kind == "event" && r->name == "qormWorkspaceState")
            shown.insert (0, juce::JSON::toString (r->payload, true));
    return shown.isEmpty() ? juce::String ("the page received no state document") : shown.joinIntoString ("\n");
}

//==============================================================================
ResidentMemory residentMemoryOf (pid_t pid)
{
    // One pass over /proc records each process's parent, and the program's descendants are worked
    // out from that picture. A process that ends in between reads as an empty file and adds
    // nothing.
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        // Entries that are not process numbers are left out. After the name come the state and
        // then the parent, so " S 4200 4242" gives 4200.
        if (entry.getFileName().containsOnly ("0123456789") && fields.size() > 1)
            parents[(pid_t) entry.getFileName().getIntValue()] = (pid_t) fields[1].getIntValue();
    }
    const auto residentKb = [] (pid_t p)
    {
        // The number parser stops at the unit, so "VmRSS:  51200 kB" gives 51200.
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (p) + "/status").loadFileAsString()))
            if (line.startsWith ("VmRSS:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return (juce::int64) 0;
    };
    const auto below = [&parents] (pid_t p, pid_t ancestor)
    {
        // Climbs from parent to parent: with 130 under 120 under 100, a search for 100 from 130
        // succeeds on the second step. The limit ends the walk even if entries read at different
        // moments form a ring.
        for (int depth = 0; depth < 64 && p > 1; ++depth)
        {
            const auto it = parents.find (p);
            if (it == parents.end())
                return false;
            if (it->second == ancestor)
                return true;
            p = it->second;
        }
        return false;
    };

    // Adds one process's proportional and private figures from its smaps summary.
    const auto addRollup = [] (pid_t p, ResidentMemory& memory)
    {
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (p) + "/smaps_rollup").loadFileAsString()))
        {
            // A proportional figure divides a shared page among the processes that map it, so
            // these can be added up without counting the page in full for each. The colon in the
            // prefix keeps longer names such as "Pss_Anon:" out of the sum.
            const auto kb = (long) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            if (line.startsWith ("Pss:"))
                memory.proportionalKb += kb;
            else if (line.startsWith ("Private_Clean:") || line.startsWith ("Private_Dirty:"))
                memory.privateKb += kb;
        }
    };

    ResidentMemory memory;
    // Resident figures are kept apart for the program and its children, while the proportional and
    // private ones are added up over both. Pages shared between them are counted more than once in
    // the resident sums.
    memory.programKb = (long) residentKb (pid);
    addRollup (pid, memory);
    for (const auto& [p, parent] : parents)
        if (below (p, pid))
        {
            memory.childrenKb += (long) residentKb (p);
            addRollup (p, memory);
            ++memory.children;
        }
    return memory;
}

//==============================================================================
UserRoad::UserRoad()
    : auth (jobs.http()),
      browser (auth, jobs.baseUrl()),
      catalog (jobs.http(), accounts.account().accessToken),
      page (jobs.http()),
      ear (jack.name())
{
    const auto account = accounts.account();
    jobs.setAccessToken (account.accessToken);
    StandInBrowserAuth::Script script;
    script.username = account.userName;
    script.accessToken = account.accessToken;
    script.uid = account.uid;
    script.models = account.models;
    auth.setScript (script);
    serveSite();

    declareAlsaTestDevice (home.folder());
    StandaloneRig::saveDeviceChoice ("JACK", "system");
}

UserRoad::~UserRoad()
{
    // isRunning() first collects a program that ended by itself and forgets its number, so the
    // signal cannot reach another process that has been given that number since.
    if (program > 0 && isRunning())
        kill();
    // The site's handlers use the page and the browser: they end before either goes.
    page.close();
    jobs.http().stop();
}

void UserRoad::serveSite()
{
    auto& site = jobs.http();
    // The program's connection check asks the API's root.
    site.respond ("GET", "/", Reply::json (200, "{}"));
    site.respond ("GET", pagePath, Reply::bytes (200, roadPageHtml(), "text/html"));
    site.respond ("GET", driverPath, Reply::bytes (200, siteFile ("plugin-workspace/road-driver.js").loadFileAsString().toStdString(),
                                                   "text/javascript"));

    // The account stand-in runs on an address of its own; the program knows one.
    for (const auto* path : { "/login", "/info", "/register", "/forgot-password" })
        site.on ("POST", path, [this, path] (const RecordedRequest& request)
        {
            httplib::Client client ("127.0.0.1", accounts.http().port());
            const auto type = request.header ("content-type");
            const auto answer = client.Post (path, request.body, type.empty() ? "application/json" : type.c_str());
            // Having no answer at all becomes a dropped connection, so the program meets a network
            // failure. A refusal such as a 401 is an answer and is passed on with its own status
            // and body.
            if (! answer)
                return Reply::failing (Reply::Fault::dropBeforeReply);
            return Reply::bytes (answer->status, answer->body, answer->get_header_value ("Content-Type"));
        });

    // The user's browser: the program's opener (xdg-open, first on its PATH) brings
    // every address here.
    site.on ("POST", "/road/open", [this] (const RecordedRequest& request)
    {
        {
            const std::lock_guard<std::mutex> lock (openedMutex);
            opened.push_back (request.body);
        }
        // Called after the lock is released, so openedAddresses() does not wait for whatever the
        // browser does with the address.
        browser.open (request.body);
        return Reply::json (200, "{}");
    });
    // The user's file dialog: the program's dialog (zenity, first on its PATH) asks
    // here and prints what the test chose.
    site.on ("POST", "/road/choose", [this] (const RecordedRequest& request)
    {
        const std::lock_guard<std::mutex> lock (openedMutex);
        dialogs.push_back (juce::StringArray::fromLines (juce::String::fromUTF8 (request.body.data(), (int) request.body.size())));
        // The empty reply makes the script exit with 1, which is how zenity reports a cancelled
        // dialog. Otherwise the longest waiting answer is used up.
        if (fileAnswers.empty())
            return Reply::bytes (200, "", "text/plain");
        const auto chosen = fileAnswers.front();
        fileAnswers.erase (fileAnswers.begin());
        return Reply::bytes (200, chosen.getFullPathName().toStdString(), "text/plain");
    });

    // start() puts this folder in front of the inherited PATH, so these scripts are found before
    // any installed programs of the same names.
    const auto bin = home.folder().getChildFile ("bin");
    bin.createDirectory();
    // Both ask the site with bash's own socket, so they need no other program.
    const juce::String post ("exec 3<>/dev/tcp/127.0.0.1/" + juce::String (site.port()) + " || exit 1\n"
                             "printf 'POST %s HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Type: text/plain\\r\\n"
                             "Content-Length: %d\\r\\nConnection: close\\r\\n\\r\\n%s' \"$path\" \"${#body}\" \"$body\" >&3\n"
                             "answer=$(cat <&3)\n"
                             "answer=${answer#*$'\\r\\n\\r\\n'}\n");
    // The shared part expects path and body to be set before it and leaves the reply's body in
    // answer. Line ends are plain newlines because a carriage return would become part of the
    // interpreter's name in the first line.
    const auto writeScript = [&bin] (const char* name, const juce::String& text)
    {
        const auto file = bin.getChildFile (name);
        file.replaceWithText (text, false, false, "\n");
        ::chmod (file.getFullPathName().toRawUTF8(), 0700);
    };
    writeScript ("xdg-open", "#!/bin/bash\n"
                             "# The stand-in of the user's browser: hands the address to the test's site.\n"
                             "path=/road/open body=\"$1\"\n" + post);
    // A question for the version is answered by the script itself, so it neither appears among the
    // recorded dialogs nor uses up a chosen file.
    writeScript ("zenity", "#!/bin/bash\n"
                           "# The stand-in of the user's file dialog: the test's site chooses.\n"
                           "if [ \"$1\" = --version ]; then echo 4.0.1; exit 0; fi\n"
                           "path=/road/choose body=$(printf '%s\\n' \"$@\")\n" + post
                           + "[ -n \"$answer\" ] || exit 1\n"
                             "printf '%s\\n' \"$answer\"\n");
}

void UserRoad::answerFileDialog (const juce::File& chosen)
{
    // The answer has to be queued before the program opens its dialog: the site does not wait for
    // one, and a dialog without an answer counts as cancelled. Several answers serve as many
    // dialogs in the order given.
    const std::lock_guard<std::mutex> lock (openedMutex);
    fileAnswers.push_back (chosen);
}

std::vector<juce::StringArray> UserRoad::fileDialogs() const
{
    const std::lock_guard<std::mutex> lock (openedMutex);
    return dialogs;
}

bool UserRoad::chooseMenuItem (int index, int items, int timeoutMs)
{
    // One deadline covers finding the menu, waiting for it to settle and clicking, so a late menu
    // leaves less time for the clicks.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    std::optional<juce::Rectangle<int>> menu;
    while (Clock::now() < deadline && ! (menu = shownMenuOf (program)).has_value())
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    if (! menu.has_value())
        return false;
    // Once it stands still (JUCE places, sizes and fades a menu in); a click it took too
    // early is given again.
    for (auto previous = menu; Clock::now() < deadline; previous = menu)
    {
        // Two looks 150 ms apart that show the same rectangle count as standing still. A menu that
        // vanishes in between ends the attempt.
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        menu = shownMenuOf (program);
        if (! menu.has_value())
            return false;
        if (*menu == *previous)
            break;
    }
    // The rows count as equally high, and items must be more than zero. In a menu at y 200, 120
    // high with 5 items, a row is 24 high and index 2 is clicked at 200 + 48 + 12 = 260.
    const auto rowHeight = menu->getHeight() / items;
    for (int attempt = 0; attempt < 5 && Clock::now() < deadline; ++attempt)
    {
        clickAt ({ menu->getCentreX(), menu->getY() + rowHeight * index + rowHeight / 2 });
        // The menu's disappearance is the sign that the click was taken. It does not tell which
        // item was chosen, so the caller checks the effect.
        const auto gone = Clock::now() + std::chrono::seconds (1);
        while (Clock::now() < gone && shownMenuOf (program).has_value())
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        if (! shownMenuOf (program).has_value())
            return true;
    }
    return false;
}

bool UserRoad::start (const juce::StringArray& arguments, int timeoutMs)
{
    const auto logFile = home.folder().getChildFile ("getQORM.log");
    // The file is emptied at each start, so log() shows the latest run alone. The program gets it
    // for both its output and its errors.
    const auto fd = ::open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argv { QORM_STANDALONE_BINARY };
    for (const auto& a : arguments)
        argv.push_back (a.toStdString());
    const auto path = home.folder().getChildFile ("bin").getFullPathName() + ":"
                    + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    // Taken before the process is made, so the measured time includes its creation.
    startedAt = juce::Time::getMillisecondCounterHiRes();
    program = spawnProgramEndingWithThisProcess (
        argv,
        { { "HOME", home.folder().getFullPathName().toStdString() },
          { "PATH", path.toStdString() },
          { "QORM_API_BASE", jobs.baseUrl() },
          { "QORM_SITE_BASE", jobs.baseUrl() },
          { "JACK_DEFAULT_SERVER", jack.name().toStdString() },
          // No desktop keyring (it would ask for a password): the session key goes to its file.
          { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qorm-tests/no-session-bus" },
          { "TSAN_OPTIONS", "suppressions=" QORM_SOURCE_DIR "/tools/sanitizers/tsan.supp" } },
        fd, fd);
    ::close (fd);
    if (program <= 0)
        return false;

    const auto minWidth = editorShell::sizeLimitsFor (true).minWidth;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    // A program that ends early stops the wait at once. After a timeout it is left running, so its
    // log and window can still be described before the destructor ends it.
    while (Clock::now() < deadline && isRunning())
    {
        const auto windows = topLevelWindows (program);
        if (std::any_of (windows.begin(), windows.end(), [minWidth] (const TopLevelWindow& w)
                         { return w.title == programTitle && w.width >= minWidth; }))
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return false;
}

bool UserRoad::isRunning()
{
    if (program <= 0)
        return false;
    int status = 0;
    // Asking also collects an ended program, and its exit status is lost here. That is why quit()
    // gives -1 for a program that had already ended by itself.
    if (::waitpid (program, &status, WNOHANG) == program)
    {
        program = -1;
        return false;
    }
    return true;
}

int UserRoad::quit (int timeoutMs)
{
    if (! isRunning())
        return -1;
    ::kill (program, SIGINT);
    int status = 0;
    if (! waitForExit (program, timeoutMs, status))
    {
        // The threads have to be listed before the kill, while there is still a process to look
        // at.
        std::cerr << "getQORM did not quit on an interrupt; its threads:\n" << threadStacksOf (program) << std::endl;
        kill();
        return -1;
    }
    program = -1;
    // The program's own exit code is returned when it ended normally. A signal gives -1, the same
    // as a program that was not running or had to be killed.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

void UserRoad::kill()
{
    if (program <= 0)
        return;
    ::kill (program, SIGKILL);
    // Waits until the killed process is really gone and collected, so its number stays reserved
    // for it until then.
    int status = 0;
    ::waitpid (program, &status, 0);
    program = -1;
}

juce::String UserRoad::log() const
{
    return home.folder().getChildFile ("getQORM.log").loadFileAsString();
}

double UserRoad::millisecondsSinceStart() const
{
    return juce::Time::getMillisecondCounterHiRes() - startedAt;
}

std::vector<std::string> UserRoad::openedAddresses() const
{
    const std::lock_guard<std::mutex> lock (openedMutex);
    return opened;
}

juce::String UserRoad::describe()
{
    juce::String text;
    // What the window showed, for a look at a failure.
    if (const auto picture = pictureOfWindow (program, programTitle))
    {
        juce::Image image (juce::Image::RGB, picture->onScreen.getWidth(), picture->onScreen.getHeight(), false);
        // The pixels lie row by row: in a window 640 wide, x 5 and y 2 is entry 2 * 640 + 5 =
        // 1285. The top byte is filled in because Colour reads it as the opacity.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                image.setPixelAt (x, y, juce::Colour (0xff000000u | picture->pixels[(size_t) (y * image.getWidth() + x)]));
        // The picture outlives the test's home, and an existing file of the same name is not
        // overwritten.
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("getQORM-road-" + juce::String (program), ".png");
        juce::FileOutputStream out (file);
        if (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out))
            text << "the window: " << file.getFullPathName() << "\n";
    }
    text << "getQORM's log:\n" << log() << "\nrequests:\n";
    // The road's own polls and reports are left out, as they would bury the program's requests.
    for (const auto& r : jobs.http().requests())
        if (r.path.rfind ("/road/", 0) != 0)
            text << "  " << r.method << " " << r.path << (r.query.empty() ? "" : "?") << r.query << "\n";
    for (const auto& address : openedAddresses())
        text << "opened in the browser: " << address << "\n";
    for (const auto& dialog : fileDialogs())
        text << "file dialog: " << dialog.joinIntoString (" ") << "\n";
    for (const auto& refusal : auth.refusals())
        text << "sign-in refused: " << refusal << "\n";
    if (const auto answer = browser.answer (0))
        text << "the sign-in listener answered " << answer->status << " " << answer->location << "\n";
    text << "page loads: " << page.loads() << ", reports: " << (int) jobs.http().countRequests ("POST", "/road/report") << "\n";
    return text << page.describeStates();
}

bool UserRoad::signInThroughBrowser (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    // Success is a longer list than before, so an address opened by an earlier sign-in does not
    // count for this one.
    const auto openedBefore = openedAddresses().size();
    juce::Point<int> lastSeen { -1, -1 };   // off the screen: not seen
    while (Clock::now() < deadline && isRunning() && openedAddresses().size() == openedBefore)
    {
        // The button is pressed once it stands still (the page animates its entrance).
        const auto picture = pictureOfWindow (program, programTitle);
        const auto button = picture.has_value()
                              ? centreOfSolidBlock (*picture, providerButtonColour, providerButtonMinWidth, providerButtonMinHeight)
                                    .value_or (juce::Point<int> { -1, -1 })
                              : juce::Point<int> { -1, -1 };
        // The button must be seen at the same place in two looks in a row. A picture without it
        // gives -1, which also breaks the row.
        if (button.x >= 0 && lastSeen == button)
        {
            clickAt (button);
            // The program opens the browser, or the click came too early and is tried again.
            const auto clickDeadline = Clock::now() + std::chrono::seconds (5);
            while (Clock::now() < clickDeadline && openedAddresses().size() == openedBefore)
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            // Forgetting the place makes the next try wait for two matching looks again, since the
            // page may have moved on after the click.
            lastSeen = { -1, -1 };
            continue;
        }
        lastSeen = button;
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
    }
    if (openedAddresses().size() == openedBefore)
        return false;
    // The page gets at least a second to report its state, even if the browser opened just before
    // the deadline, so the whole call may last longer than timeoutMs.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return ! page.waitForState ([] (const juce::var& state) { return state.isObject(); }, (int) std::max<long long> (left, 1000)).isVoid();
}

//==============================================================================
juce::AudioBuffer<float> roadSignal (double sampleRate, double seconds)
{
    juce::AudioBuffer<float> audio (1, (int) std::lround (sampleRate * seconds));
    auto* out = audio.getWritePointer (0);
    double phase = 0.0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto t = i / sampleRate;
        // The tone climbs steadily from 180 Hz towards 1080 Hz; halfway through it is at 630 Hz.
        // With the slow swell on top, stretches from different places differ, which lets placeIn()
        // tell them apart.
        const auto frequency = 180.0 + 900.0 * t / seconds;
        // The phase is summed sample by sample because the frequency changes. Multiplying the
        // current frequency by the time instead would make the tone climb twice as fast.
        phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;
        // The level moves between 0.1 and 0.6, so the signal neither falls silent for long nor
        // reaches full scale.
        const auto swell = 0.35 + 0.25 * std::sin (juce::MathConstants<double>::twoPi * 0.7 * t);
        out[i] = (float) (swell * std::sin (phase));
    }
    return audio;
}

std::optional<int> placeIn (const juce::AudioBuffer<float>& expected, const float* heard, int length, float tolerance,
                            float& worst)
{
    const auto* e = expected.getReadPointer (0);
    // The last start at which the whole stretch still fits. A stretch longer than the expected
    // signal makes it negative, so the loop does not run and nothing is found.
    const auto last = expected.getNumSamples() - length;
    worst = std::numeric_limits<float>::max();
    std::optional<int> best;
    for (int at = 0; at <= last; ++at)
    {
        float largest = 0.0f;
        // A start is judged by its largest single difference and given up once that reaches the
        // best so far. For 0, 0.2, 0.4, 0.6 and a heard 0.41, 0.59 the starts give 0.41, 0.21 and
        // 0.01, so the place is 2.
        for (int i = 0; i < length && largest < worst; ++i)
            largest = std::max (largest, std::abs (e[at + i] - heard[i]));
        // A tie keeps the earlier start.
        if (largest < worst)
        {
            worst = largest;
            best = at;
        }
    }
    // worst keeps the smallest difference found even when it is above the tolerance, so a failing
    // test can show how far off the nearest place was.
    return best.has_value() && worst <= tolerance ? best : std::nullopt;
}
} // namespace qorm::test
