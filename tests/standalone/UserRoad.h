#pragma once

// The road a user takes through the built getQORM, as a test drives it from outside:
//
//   test::UserRoad road;                       // home, JACK server, stand-in service and site
//   road.start();                              // the program runs; returns once its window shows
//   road.signInThroughBrowser();               // the login page's provider button, the stand-in browser approves
//   const auto state = road.page.waitForState ([] (const juce::var& s) { return (bool) s["processing"]; });
//   road.page.command ("voice", RoadPage::object ({ { "voice", "Velvet" } }));
//   road.page.importAudio ("take.wav", file);  // the page drops a file on the program
//   const auto heard = road.ear.record (1.0);  // what the program plays on its JACK outputs
//   road.quit(); road.start();                 // the same home: the user starts it again
//
// The stand-in service (`jobs`, with `accounts`, `auth` and the catalogue behind the same
// address) and the stand-in site share one loopback server; both of the program's
// addresses point there. The workspace page it serves is tests/support/gui/site/
// plugin-workspace/workspace.html with road-driver.js: it does only what the service's
// page can do (window.__JUCE__ events and native functions) and reports to the site
// every event it receives and the outcome of each instruction, which `page` reads.

#include "tests/support/AudioTestDevices.h"
#include "tests/support/StandInAccountService.h"
#include "tests/support/StandInBrowserAuth.h"
#include "tests/support/StandInCatalogService.h"
#include "tests/support/StandInJobService.h"
#include "tests/support/TempHome.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace qorm::test
{
// The test's side of the stand-in workspace page: instructions go out through the
// site, reports come back from it. Reports of every page load are kept, in order.
class RoadPage
{
public:
    explicit RoadPage (StandInService& site);
    ~RoadPage();

    // Lets a request the site holds for a page go at once: the road is ending.
    void close();

    using Fields = std::initializer_list<std::pair<const char*, juce::var>>;
    static juce::var object (Fields fields);

    // A "qormWorkspaceCommand" as the page sends it (version, documentId,
    // presentationId and a fresh requestId added); the requestId once the page sent it.
    juce::String command (const juce::String& action, const juce::var& fields = {}, int timeoutMs = 20000);
    // An event the page emits to the program.
    bool emit (const juce::String& name, const juce::var& payload, int timeoutMs = 20000);
    // A native function, called as JUCE's front-end library calls it; its result.
    std::optional<juce::var> call (const juce::String& nativeFunction, const juce::Array<juce::var>& args = {},
                                   int timeoutMs = 20000);
    // The file, fetched by the page from the site and dropped on the program in parts;
    // the transfer's request id.
    juce::String importAudio (const juce::String& name, const juce::File& file, int timeoutMs = 60000);
    // An audio address of the state fetched and played by the page, as the service's page
    // plays it: its path, status, bytes in Base64 and duration, or its error.
    std::optional<juce::var> loadAudio (const juce::String& address, int timeoutMs = 30000);

    // Pages that loaded so far (each program run loads one, a reload another).
    int loads() const;
    // Waits until that many have loaded; state documents are read from the newest.
    bool waitForLoads (int count, int timeoutMs = 60000) const;
    // The newest state document, of the newest page; void before any.
    juce::var latestState() const;
    // Waits for a state document of the newest page (already received or to come)
    // that passes; void on a time-out.
    juce::var waitForState (const std::function<bool (const juce::var&)>& passes, int timeoutMs = 30000) const;
    // Every payload of the event the page received, oldest first, across page loads.
    std::vector<juce::var> events (const juce::String& name) const;
    std::optional<juce::var> waitForEvent (const juce::String& name, const std::function<bool (const juce::var&)>& passes,
                                           int timeoutMs = 30000) const;
    // Every state document so far, for a failure's message.
    juce::String describeStates (int newest = 3) const;

private:
    struct Report
    {
        juce::String kind, name;
        juce::var payload;
    };

    // Queues the step for the page and waits for its outcome (void for an error).
    std::optional<juce::var> instruct (juce::var step, int timeoutMs);
    juce::var serveNext (const juce::String& page);
    void receive (const std::string& body);

    StandInService& site;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<juce::var> queue;
    std::vector<Report> reports;
    std::vector<juce::File> servedFiles;
    int nextId = 1;
    bool closing = false;
    juce::String newestPage;   // the document of the last page that loaded
};

// A JACK client of the test's server that hears the program's outputs.
class RoadEar
{
public:
    explicit RoadEar (const juce::String& serverName);
    ~RoadEar();

    bool isOpen() const noexcept { return client != nullptr; }
    double sampleRate() const;
    // Connects its two inputs to the ports ("QORM:out_1", "QORM:out_2"); false when JACK refuses.
    bool listenTo (const juce::StringArray& ports);
    // The next `seconds` of what it hears (blocks that long).
    juce::AudioBuffer<float> record (double seconds);

    struct Impl;

private:
    void* client = nullptr;
    std::unique_ptr<Impl> impl;
};

// Resident memory in kilobytes of a process and of every process below it, and the
// proportional share (PSS: shared pages divided among their users) of them all.
struct ResidentMemory
{
    long programKb = 0, childrenKb = 0;
    int children = 0;
    long proportionalKb = 0;
    // Pages only one process maps: PSS also counts a share of every library page, which
    // moves with whatever else on the machine maps the same libraries.
    long privateKb = 0;
};
ResidentMemory residentMemoryOf (pid_t pid);

class UserRoad
{
public:
    UserRoad();
    ~UserRoad();

    // Starts getQORM in the home (arguments as on its command line) and waits for its
    // window; false when it did not show within the time.
    bool start (const juce::StringArray& arguments = {}, int timeoutMs = 90000);
    bool isRunning();
    // A quit request (an interrupt, as JUCE takes it); its exit code, -1 when it had to
    // be killed after the time.
    int quit (int timeoutMs = 30000);
    // Ends it the hard way, as a crash or a power cut would.
    void kill();
    pid_t pid() const noexcept { return program; }
    // What the program wrote on its standard output and error in this run.
    juce::String log() const;
    // Milliseconds from the latest start to now.
    double millisecondsSinceStart() const;

    // Presses the login page's provider button (it waits for the page to show it) and
    // lets the stand-in browser approve what the program opens; true once the
    // workspace page reports a signed-in state document.
    bool signInThroughBrowser (int timeoutMs = 60000);
    // Addresses the program opened in the user's browser, oldest first.
    std::vector<std::string> openedAddresses() const;

    // The user's answer to the program's next file dialogs (zenity, first on its PATH),
    // in order; a dialog with no answer left is cancelled. The dialogs' command lines so far.
    void answerFileDialog (const juce::File& chosen);
    std::vector<juce::StringArray> fileDialogs() const;

    // Waits for the program's popup menu and clicks the item at index (0-based) of
    // `items` equally tall rows; false when no menu showed.
    bool chooseMenuItem (int index, int items, int timeoutMs = 10000);

    // For a failure's message: the program's log, what it asked the stand-ins, what the
    // browser was told and the page's newest state documents.
    juce::String describe();

    TempHome home;
    JackTestServer jack;
    StandInJobService jobs;          // also the site: one address for both
    StandInAccountService accounts;  // "/login" and "/info", reached through jobs' address
    StandInBrowserAuth auth;
    StandInBrowser browser;
    StandInCatalogService catalog;
    RoadPage page;
    RoadEar ear;

private:
    void serveSite();

    pid_t program = -1;
    double startedAt = 0;
    mutable std::mutex openedMutex;
    std::vector<std::string> opened;
    std::vector<juce::File> fileAnswers;
    std::vector<juce::StringArray> dialogs;
};

// A mono test signal that never repeats within its length (a rising chirp under a
// slow swell), so a heard block can be placed in it exactly.
juce::AudioBuffer<float> roadSignal (double sampleRate, double seconds);

// Where `heard` (one channel) starts inside `expected`, when a block of it matches
// within `tolerance`; the largest difference of the best place goes to worst.
std::optional<int> placeIn (const juce::AudioBuffer<float>& expected, const float* heard, int length, float tolerance,
                            float& worst);
} // namespace qorm::test
