/*
 * Tests how library demos are fetched, decoded and handed to the DAW's player on a page's request.
 * Most tests put LibraryPreviewBridge on FakeView, which records plays, stops, seeks and sent
 * states, while a local test host serves the audio. A request goes in through receive, the
 * download runs in the view's pool, and its result comes back while the message loop is pumped, so
 * the tests wait for a play or a state. A later test sends requests through the workspace view
 * itself, and the last decodes files of several formats straight from memory.
 */
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInService.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/WorkspacePageSession.h"
#include "workspace/LibraryPreviewBridge.h"
#include "workspace/WorkspacePageChannel.h"
#include "workspace/WorkspacePageLifecycle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
using test::json;
using test::objectOf;
using test::oneLine;

constexpr const char* unavailable = "This demo is unavailable. Try another voice.";
constexpr const char* cannotOpen = "Could not open this demo.";
constexpr const char* refused = "The DAW preview is unavailable. Stop capture and try again.";

// The processor's audition player as the preview reaches it: it plays what it is
// given under its key until stopped, or refuses while told to.
struct FakePlayer
{
    struct Play
    {
        int samples, channels;
        double rate;
        juce::String key;
        double position;
        bool playing;
    };
    std::vector<Play> plays;
    juce::StringArray stops;
    std::vector<std::pair<juce::String, double>> seeks;
    bool refuses = false;
    juce::String id;
    bool playing = false;
    double position = 0.0, duration = 0.0;

    // Built afresh whenever the bridge asks, so a test moves the player by setting the fields.
    juce::var status() const
    {
        return objectOf ({ { "id", id }, { "playing", playing }, { "positionSeconds", position }, { "durationSeconds", duration } });
    }
};

// The workspace view as the bridge sees it, without a browser: its page session, its
// media roots, the editor's callbacks and a page double that keeps what was sent.
struct FakeView : juce::Component, WorkspacePageChannel
{
    using Bridge = LibraryPreviewBridge<FakeView>;

    // The lambdas capture this and read the members when called, so a test can swap the state or
    // set the player's fields after construction. The two ids are fixed because the fixture's
    // requests name the same ones.
    FakeView()
    {
        page.readyAccepted();
        page.presentationAccepted();
        page.documentId = "doc-1";
        page.presentationId = "pres-1";
        stateProvider = [this] { return workspaceState; };
        readAuditionStatus = [this] { return player.status(); };
        playLibraryPreview = [this] (juce::AudioBuffer<float> demo, double rate, const juce::String& key, double at, bool play)
        {
            if (player.refuses)
                return false;
            player.plays.push_back ({ demo.getNumSamples(), demo.getNumChannels(), rate, key, at, play });
            player.id = juce::String ("library-demo:") + key;
            player.playing = play;
            player.position = at;
            player.duration = demo.getNumSamples() / rate;
            return true;
        };
        stopLibraryPreview = [this] (const juce::String& key)
        {
            // Stops for any key are recorded, but just the key loaded now ends the playing. Id and
            // position stay, so the status still names the stopped demo.
            player.stops.add (key);
            if (player.id == juce::String ("library-demo:") + key)
                player.playing = false;
        };
        seekLibraryPreview = [this] (const juce::String& key, double at) { player.seeks.push_back ({ key, at }); };
    }

    ~FakeView() override
    {
        // Ends the preview first, then interrupts the pool's jobs and waits for them without a
        // time limit. No job can therefore still run when the members it may use are destroyed.
        Bridge::resetLibraryPreview (*this);
        pool.removeAllJobs (true, -1);
    }

    // Hides the juce::Component function of the same name, so showing decides without a real
    // window. This works because the bridge is a template on the view's type.
    bool isShowing() const { return showing; }
    WorkspacePageLifecycle& pageLifecycle() { return page; }
    juce::ThreadPool& getLibraryPreviewPool() { return pool; }
    WorkspacePageChannel& pageChannel() { return *this; }

    void navigate (const juce::String&) override {}
    void runScript (const juce::String&) override {}
    void emitEvent (const juce::Identifier& name, const juce::var& payload, bool onlyWhenShowing) override
    {
        // Any other event, or one not marked visible-only, fails the test. A hidden view drops the
        // payload, so sent holds what a page would have received.
        ASSERT_TRUE (onlyWhenShowing);
        ASSERT_EQ (name.toString(), "qormWorkspaceLibraryPreviewState");
        if (showing)
            sent.push_back (payload);
    }

    void receive (const juce::var& request) { Bridge::receiveLibraryPreview (*this, request); }
    // Asks for a publish without a new request. A state equal to the last one computed is not sent
    // again, so a tick with nothing changed adds nothing to sent.
    void tick() { Bridge::publishLibraryPreviewState (*this, {}); }

    WorkspacePageLifecycle page { "https://qorm.test/workspace" };
    bool showing = true;
    // Both flags have to be true for a play or a seek to be taken; tests turn the route off by
    // replacing this state.
    juce::var workspaceState = json (R"({"nativeLibraryPreviewRouting": true, "libraryPreviewThroughDaw": true})");
    juce::StringArray pageMediaBaseUrls;
    std::function<juce::var()> stateProvider, readAuditionStatus;
    std::function<bool (juce::AudioBuffer<float>, double, const juce::String&, double, bool)> playLibraryPreview;
    std::function<void (const juce::String&)> stopLibraryPreview;
    std::function<void (const juce::String&, double)> seekLibraryPreview;
    LibraryPreviewState libraryPreview;
    FakePlayer player;
    std::vector<juce::var> sent;
    // A single thread, so jobs run one after another. Declared last and so destroyed before the
    // other members.
    juce::ThreadPool pool { juce::ThreadPoolOptions{}.withNumberOfThreads (1) };
};

std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    // The length is passed because audio bytes contain zeros, which would end a C string early.
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// A stand-in media host whose address is the service's, and a view whose page named
// its media root.
struct LibraryPreview : ::testing::Test
{
    // Order matters: addresses reads media's address while being built, so media comes first. The
    // view is declared later and destroyed earlier, so its jobs have ended before the host goes
    // away.
    test::StandInService media;
    test::ServiceAddressScope addresses { { juce::String (media.baseUrl()), "https://qorm.test" } };
    test::TempHome home;
    std::unique_ptr<FakeView> view = std::make_unique<FakeView>();
    // The default request id. Giving it a new value makes the next request a new preview.
    juce::String id = juce::Uuid().toDashedString();

    // Also called by tests that replace the view, since the roots are kept in it.
    void SetUp() override { view->pageMediaBaseUrls = { juce::String (media.baseUrl()) + "/media/" }; }

    juce::String urlOf (const juce::String& name) const { return juce::String (media.baseUrl()) + "/media/" + name; }

    // Serves a WAV of the audio at the rate under the name.
    void serveWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits = 16, int delayMs = 0)
    {
        const auto file = home.folder().getChildFile (name);
        ASSERT_TRUE (test::writeWavFile (file, audio, rate, bits));
        media.respond ("GET", "/media/" + name.toStdString(),
                       test::Reply::bytes (200, fileBytes (file), "audio/wav").withDelay (delayMs));
    }
    void serveTone (const juce::String& name, int delayMs = 0)
    {
        serveWav (name, test::constantBuffer (2, 44100, 0.25f), 44100.0, 16, delayMs);
    }

    juce::var request (const juce::String& action, const juce::var& url = {}, const juce::var& position = {},
                       const juce::String& requestId = {}) const
    {
        // An empty id means the fixture's own. A void url or position is left out of the object
        // altogether, so the default call tests an absent member, not a null one.
        auto r = objectOf ({ { "requestId", requestId.isEmpty() ? id : requestId },
                             { "documentId", "doc-1" },
                             { "presentationId", "pres-1" },
                             { "action", action } });
        if (! url.isVoid())
            r.getDynamicObject()->setProperty ("url", url);
        if (! position.isVoid())
            r.getDynamicObject()->setProperty ("position", position);
        return r;
    }

    // Downloads run on another thread, so the message loop has to be pumped for their results to
    // arrive. False means that the wait ran out.
    bool waitForPlays (size_t count) { return test::pumpMessagesUntil ([this, count] { return view->player.plays.size() >= count; }); }
    bool waitForSent (size_t count) { return test::pumpMessagesUntil ([this, count] { return view->sent.size() >= count; }); }
    juce::String lastError() const { return view->sent.empty() ? "(nothing sent)" : view->sent.back()["error"].toString(); }
};

TEST_F (LibraryPreview, ForeignOrMalformedRequestsDoNothing)
{
    serveTone ("tone.wav");
    const auto url = urlOf ("tone.wav");
    struct Row
    {
        const char* what;
        std::function<void (juce::var&, FakeView&)> change;
    };
    // Each row breaks one condition of a play that would otherwise be taken. "Play" with a capital
    // shows that action names are matched exactly.
    const Row rows[] = {
        { "a 35-character id", [this] (juce::var& r, FakeView&) { r.getDynamicObject()->setProperty ("requestId", id.dropLastCharacters (1)); } },
        { "the nil id", [] (juce::var& r, FakeView&) { r.getDynamicObject()->setProperty ("requestId", juce::Uuid::null().toDashedString()); } },
        { "another presentation", [] (juce::var& r, FakeView&) { r.getDynamicObject()->setProperty ("presentationId", "pres-2"); } },
        { "another document", [] (juce::var& r, FakeView&) { r.getDynamicObject()->setProperty ("documentId", "doc-2"); } },
        { "an unknown action", [] (juce::var& r, FakeView&) { r.getDynamicObject()->setProperty ("action", "Play"); } },
        { "a page not presented", [] (juce::var&, FakeView& v) { v.page.pagePresented = false; } },
        { "a hidden view", [] (juce::var&, FakeView& v) { v.showing = false; } },
        { "no url", [] (juce::var& r, FakeView&) { r.getDynamicObject()->removeProperty ("url"); } },
        { "a url of 4097 characters", [this] (juce::var& r, FakeView&)
          { r.getDynamicObject()->setProperty ("url", urlOf (juce::String::repeatedString ("a", 4097 - urlOf ("").length()) + ".wav")); } },
        { "a url outside the page's roots", [this] (juce::var& r, FakeView&)
          { r.getDynamicObject()->setProperty ("url", juce::String (media.baseUrl()) + "/other/tone.wav"); } },
        { "the route off", [] (juce::var&, FakeView& v) { v.workspaceState = json (R"({"nativeLibraryPreviewRouting": true})"); } },
        { "the native route off", [] (juce::var&, FakeView& v)
          { v.workspaceState = json (R"({"nativeLibraryPreviewRouting": false, "libraryPreviewThroughDaw": true})"); } },
        { "signed out: no state", [] (juce::var&, FakeView& v) { v.workspaceState = juce::var(); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        view = std::make_unique<FakeView>();
        SetUp();
        for (const auto* action : { "play", "seek" })
        {
            auto r = request (action, url);
            row.change (r, *view);
            view->receive (r);
        }
        // Time for a wrongly started download to show itself before the checks that nothing
        // happened.
        test::pumpMessagesFor (150);
        EXPECT_TRUE (view->libraryPreview.requestId.isEmpty());
        EXPECT_TRUE (view->sent.empty());
        EXPECT_TRUE (view->player.plays.empty());
    }
    // Destroying the view waits for its jobs, so no request can still be on its way when the
    // host's count is read.
    view.reset();
    EXPECT_EQ (media.countRequests ("GET", "/media/tone.wav"), 0u);
}

TEST_F (LibraryPreview, PlayPauseThenPlayAtTwelveDownloadsOnce)
{
    serveTone ("tone.wav");
    view->receive (request ("play", urlOf ("tone.wav")));
    EXPECT_TRUE (view->sent.empty()) << "the request itself publishes nothing";
    ASSERT_TRUE (waitForPlays (1));

    // A reference into plays, so it is for use before the next play, which may move the vector's
    // storage.
    const auto& first = view->player.plays[0];
    EXPECT_EQ (first.key, id);
    EXPECT_EQ (first.channels, 2);
    EXPECT_EQ (first.samples, 44100);
    EXPECT_EQ (first.rate, 44100.0);
    EXPECT_EQ (first.position, 0.0);
    EXPECT_TRUE (first.playing) << "playing when absent";
    ASSERT_EQ (view->sent.size(), 1u);
    EXPECT_EQ (test::memberNames (view->sent[0]),
               juce::StringArray ("requestId", "documentId", "presentationId", "playing", "position", "duration", "error"));
    EXPECT_EQ (oneLine (view->sent[0]), oneLine (objectOf ({ { "requestId", id }, { "documentId", "doc-1" }, { "presentationId", "pres-1" },
                                                             { "playing", true }, { "position", 0.0 }, { "duration", 1.0 }, { "error", "" } })));

    // A seek of another request seeks nothing but reports the current preview.
    view->player.position = 0.5;
    view->receive (request ("seek", {}, 0.75, juce::Uuid().toDashedString()));
    EXPECT_TRUE (view->player.seeks.empty());
    ASSERT_EQ (view->sent.size(), 2u);
    EXPECT_EQ ((double) view->sent[1]["position"], 0.5);

    view->receive (request ("seek", {}, 0.75));
    ASSERT_EQ (view->player.seeks.size(), 1u);
    EXPECT_EQ (view->player.seeks[0], std::make_pair (id, 0.75));

    // Pause is a stop of the player under the preview's key; the demo stays in memory for the next
    // play.
    view->receive (request ("pause"));
    EXPECT_EQ (view->player.stops, juce::StringArray (id));
    EXPECT_FALSE ((bool) view->sent.back()["playing"]);

    // Position 12 lies past the end of this one-second demo and still reaches the player
    // unchanged. With playing set to false the demo is loaded there without being started.
    auto again = request ("play", urlOf ("tone.wav"), 12);
    again.getDynamicObject()->setProperty ("playing", false);
    view->receive (again);
    ASSERT_EQ (view->player.plays.size(), 2u) << "the kept demo plays at once";
    EXPECT_EQ (view->player.plays[1].position, 12.0);
    EXPECT_FALSE (view->player.plays[1].playing);
    // Gives a second download time to reach the host, so that a count of one means something.
    test::pumpMessagesFor (100);
    EXPECT_EQ (media.countRequests ("GET", "/media/tone.wav"), 1u);

    // Closing ends the preview: the same request downloads again.
    view->receive (request ("close"));
    EXPECT_TRUE (view->libraryPreview.requestId.isEmpty());
    // The samples are released with the id, so the next play has nothing to reuse and the host is
    // asked a second time.
    EXPECT_EQ (view->libraryPreview.audio.getNumSamples(), 0);
    view->receive (request ("play", urlOf ("tone.wav")));
    ASSERT_TRUE (waitForPlays (3));
    EXPECT_EQ (media.countRequests ("GET", "/media/tone.wav"), 2u);
}

TEST_F (LibraryPreview, WithTheRouteOffOnlyPauseAndCloseStopTheCurrentPreview)
{
    serveTone ("tone.wav");
    serveTone ("other.wav");
    view->receive (request ("play", urlOf ("tone.wav")));
    ASSERT_TRUE (waitForPlays (1));
    const auto sent = view->sent.size();

    view->workspaceState = json (R"({"nativeLibraryPreviewRouting": true, "libraryPreviewThroughDaw": false})");
    // This play would need no download, as the demo is in memory, and is still refused: the route
    // is checked for a kept demo too.
    view->receive (request ("play", urlOf ("tone.wav"), 3));
    view->receive (request ("seek", {}, 3));
    view->receive (request ("play", urlOf ("other.wav"), {}, juce::Uuid().toDashedString()));
    test::pumpMessagesFor (150);
    EXPECT_EQ (view->player.plays.size(), 1u);
    EXPECT_TRUE (view->player.seeks.empty());
    EXPECT_EQ (view->sent.size(), sent);
    EXPECT_EQ (media.countRequests ("GET", "/media/other.wav"), 0u);

    // Pause and close work with the route off, so that a demo already playing can be ended. They
    // still have to name the current preview.
    view->receive (request ("pause", {}, {}, juce::Uuid().toDashedString()));
    EXPECT_TRUE (view->player.stops.isEmpty()) << "only the current preview";
    view->receive (request ("pause"));
    EXPECT_EQ (view->player.stops, juce::StringArray (id));
    EXPECT_EQ (view->libraryPreview.requestId, id) << "a pause keeps the preview";
    // The pause has already recorded this id; without clearing, the check after close would pass
    // even if close stopped nothing.
    view->player.stops.clear();
    view->receive (request ("close"));
    EXPECT_TRUE (view->player.stops.contains (id));
    EXPECT_TRUE (view->libraryPreview.requestId.isEmpty());
}

TEST_F (LibraryPreview, ANewRequestDuringADownloadDiscardsTheOldResult)
{
    // The reply is held back 400 ms, so the second request arrives while the first download is
    // running.
    serveTone ("slow.wav", 400);
    serveWav ("fast.wav", test::constantBuffer (1, 22050, 0.5f), 22050.0);
    const auto second = juce::Uuid().toDashedString();

    view->receive (request ("play", urlOf ("slow.wav")));
    test::pumpMessagesFor (50);
    view->receive (request ("play", urlOf ("fast.wav"), 1, second));
    EXPECT_EQ (view->player.stops, juce::StringArray (id)) << "the old preview is stopped";
    ASSERT_TRUE (waitForPlays (1));
    // Longer than the 400 ms delay, so the old result has had time to arrive and be thrown away.
    test::pumpMessagesFor (700);

    ASSERT_EQ (view->player.plays.size(), 1u);
    EXPECT_EQ (view->player.plays[0].key, second);
    EXPECT_EQ (view->player.plays[0].rate, 22050.0);
    for (const auto& state : view->sent)
        EXPECT_EQ (state["requestId"].toString(), second);

    // A view gone before its download ends takes the result with it.
    view->receive (request ("play", urlOf ("slow.wav"), {}, juce::Uuid().toDashedString()));
    test::pumpMessagesFor (50);
    view.reset();
    // Runs whatever was posted to the message loop before the view went; a result that still used
    // the view would go wrong here.
    test::pumpMessagesFor (600);
}

TEST_F (LibraryPreview, PositionsFromZeroToOneHundredAndTwenty)
{
    serveTone ("tone.wav");
    // Both ends count: 0 and 120 are taken, 120.5 and -0.5 are not. A void position is left out of
    // the request and means 0. The limit is fixed and not the demo's length, since tone.wav lasts
    // one second and 120 is still passed on.
    const std::pair<juce::var, std::optional<double>> rows[] = {
        { 120, 120.0 }, { 120.0, 120.0 }, { 0, 0.0 }, { juce::var(), 0.0 },
        { 120.5, std::nullopt }, { -0.5, std::nullopt }, { std::numeric_limits<double>::quiet_NaN(), std::nullopt },
        { std::numeric_limits<double>::infinity(), std::nullopt },
    };
    for (const auto& [position, accepted] : rows)
    {
        SCOPED_TRACE (oneLine (objectOf ({ { "position", position } })));
        view = std::make_unique<FakeView>();
        SetUp();
        id = juce::Uuid().toDashedString();
        view->receive (request ("play", urlOf ("tone.wav"), position));
        if (! accepted.has_value())
        {
            EXPECT_TRUE (view->libraryPreview.requestId.isEmpty());
            continue;
        }
        ASSERT_TRUE (waitForPlays (1));
        EXPECT_EQ (view->player.plays[0].position, *accepted);
    }
}

TEST_F (LibraryPreview, FailuresAreReportedOnceWithTheirText)
{
    // One bad sample in the middle of valid ones. The file is written with 32 bits below, because
    // 16-bit integer samples cannot hold a NaN.
    juce::AudioBuffer<float> withNan = test::constantBuffer (1, 8000, 0.1f);
    withNan.setSample (0, 4000, std::numeric_limits<float>::quiet_NaN());
    // Lengths around the limit at 8000 Hz: 968000 samples are 121 seconds and refused, 960000 are
    // 120 seconds and played.
    serveWav ("long.wav", test::constantBuffer (1, 8000 * 121, 0.1f), 8000.0);
    serveWav ("limit.wav", test::constantBuffer (1, 8000 * 120, 0.1f), 8000.0);
    serveWav ("three.wav", test::constantBuffer (3, 4410, 0.1f), 44100.0);
    // 20000 samples at 200000 Hz last 0.1 second, so the rate is what gets this file refused.
    serveWav ("fast-rate.wav", test::constantBuffer (1, 20000, 0.1f), 200000.0);
    serveWav ("nan.wav", withNan, 8000.0, 32);
    media.respond ("GET", "/media/garbage.wav", test::Reply::bytes (200, std::string (4000, 'x'), "audio/wav"));
    media.respond ("GET", "/media/empty.wav", test::Reply::bytes (200, "", "audio/wav"));
    media.respond ("GET", "/media/missing.wav", test::Reply::bytes (404, "no", "text/plain"));
    // The target would play by itself, so the failure shows that the redirect is not followed.
    media.respond ("GET", "/media/moved.wav", test::Reply::redirect (302, urlOf ("limit.wav").toStdString()));
    media.respond ("GET", "/media/huge.wav", [] { test::Reply r; r.zeroBytes = 20971521; r.contentType = "audio/wav"; return r; }());
    media.respond ("GET", "/media/cut.wav", test::Reply::failing (test::Reply::Fault::dropMidBody, 100, 200, std::string (4000, 'x')));

    // limit.wav comes last, so its play also shows that the ten failures before it did not block
    // the view.
    const std::pair<const char*, const char*> rows[] = {
        { "long.wav", unavailable },
        { "three.wav", unavailable },
        { "fast-rate.wav", unavailable },
        { "nan.wav", "Could not read this demo." },
        { "garbage.wav", cannotOpen },
        { "empty.wav", unavailable },
        { "missing.wav", unavailable },
        { "moved.wav", unavailable },
        { "huge.wav", unavailable },
        { "cut.wav", unavailable },
        { "limit.wav", "" },
    };
    for (const auto& [name, error] : rows)
    {
        SCOPED_TRACE (name);
        id = juce::Uuid().toDashedString();
        view->receive (request ("play", urlOf (name)));
        // The view is kept from row to row, so the wait is for a state with this row's id; the
        // last one sent may still belong to the row before.
        ASSERT_TRUE (test::pumpMessagesUntil ([this] { return ! view->sent.empty() && view->sent.back()["requestId"] == id; }, 10000));
        EXPECT_EQ (view->sent.back()["error"].toString(), error);
        if (*error == 0)
            continue;
        EXPECT_EQ (view->libraryPreview.requestId, id) << "a failure keeps the preview";
        const auto count = view->sent.size();
        // The first tick sends the state with the error gone, which is a change. The second
        // computes the same state and sends nothing, so the count rises by one.
        view->tick();
        view->tick();
        ASSERT_EQ (view->sent.size(), count + 1) << "the next tick clears the error, once";
        EXPECT_EQ (view->sent.back()["error"].toString(), "");
    }
    EXPECT_EQ (view->player.plays.size(), 1u);
}

TEST_F (LibraryPreview, ADemoRefusedWhileRecordingPlaysLaterWithoutADownload)
{
    serveTone ("tone.wav");
    view->player.refuses = true;
    view->receive (request ("play", urlOf ("tone.wav")));
    ASSERT_TRUE (waitForSent (1));
    EXPECT_EQ (lastError(), refused);
    EXPECT_EQ (view->libraryPreview.audio.getNumSamples(), 44100) << "the demo is kept";

    view->player.refuses = false;
    view->receive (request ("play", urlOf ("tone.wav"), 2));
    ASSERT_EQ (view->player.plays.size(), 1u);
    EXPECT_EQ (view->player.plays[0].position, 2.0);
    EXPECT_EQ (lastError(), "");
    EXPECT_EQ (media.countRequests ("GET", "/media/tone.wav"), 1u);

    // An empty callback is treated as a refusal, so the page gets the same text.
    view->playLibraryPreview = nullptr;
    view->receive (request ("play", urlOf ("tone.wav"), 3));
    EXPECT_EQ (lastError(), refused) << "no player connected";
}

TEST_F (LibraryPreview, AHiddenViewSendsNothingAndOnceShownOnlyAChange)
{
    serveTone ("tone.wav");
    view->receive (request ("play", urlOf ("tone.wav")));
    ASSERT_TRUE (waitForPlays (1));
    const auto sent = view->sent.size();

    view->showing = false;
    // The tick at 0.4 updates the remembered state without sending it. Once shown, the position is
    // still 0.4 and counts as no change, so the page next hears of 0.6.
    view->player.position = 0.4;
    view->tick();
    EXPECT_EQ (view->sent.size(), sent);
    view->showing = true;
    view->tick();
    EXPECT_EQ (view->sent.size(), sent) << "already computed while hidden";
    view->player.position = 0.6;
    view->tick();
    ASSERT_EQ (view->sent.size(), sent + 1);
    EXPECT_EQ ((double) view->sent.back()["position"], 0.6);

    // Another item in the player: this preview is not playing, at 0.
    view->player.id = "clone-reference";
    view->tick();
    EXPECT_EQ (oneLine (view->sent.back()), oneLine (objectOf ({ { "requestId", id }, { "documentId", "doc-1" }, { "presentationId", "pres-1" },
                                                                 { "playing", false }, { "position", 0.0 }, { "duration", 0.0 }, { "error", "" } })));
}

TEST_F (LibraryPreview, DownloadsOnlyFromConfiguredHostsAndListedExtensions)
{
    // A root the page names on a host that is not the service's is never asked.
    test::StandInService elsewhere;
    serveTone ("tone.wav");
    // Would answer with a valid WAV, so the zero requests counted below mean that it was never
    // asked.
    elsewhere.respond ("GET", "/media/tone.wav", test::Reply::bytes (200, fileBytes (home.folder().getChildFile ("tone.wav")), "audio/wav"));
    // Naming a root is not enough; the host must also be one of the service's addresses.
    view->pageMediaBaseUrls.add (juce::String (elsewhere.baseUrl()) + "/media/");
    view->receive (request ("play", juce::String (elsewhere.baseUrl()) + "/media/tone.wav"));
    test::pumpMessagesFor (200);
    EXPECT_TRUE (view->libraryPreview.requestId.isEmpty());
    EXPECT_EQ (elsewhere.countRequests ("GET", "/media/tone.wav"), 0u);

    // A name the readers do not know: refused without any file named after it.
    const auto name = juce::Uuid().toString();
    const auto tempFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (const auto& file : { name + ".txt", name + ".wav.exe", name })
    {
        SCOPED_TRACE (file);
        // The body is a valid WAV, so the name alone causes the refusal. With .wav.exe the last
        // extension is what counts.
        media.respond ("GET", ("/media/" + file).toStdString(),
                       test::Reply::bytes (200, fileBytes (home.folder().getChildFile ("tone.wav")), "audio/wav"));
        id = juce::Uuid().toDashedString();
        const auto before = view->sent.size();
        view->receive (request ("play", urlOf (file)));
        ASSERT_TRUE (waitForSent (before + 1));
        EXPECT_EQ (lastError(), cannotOpen);
    }
    EXPECT_TRUE (tempFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*" + name + "*").isEmpty());
}

//==============================================================================
// The workspace view itself: its native function and its event reach the bridge, the
// state leaves in the visible-only form, and a new page session ends the preview.
TEST (LibraryPreviewView, ThePagesCallAndEventReachTheBridge)
{
    test::StandInService media;
    const test::ServiceAddressScope addresses ({ juce::String (media.baseUrl()), defaultSiteAddress });
    test::TempHome home;
    const auto tone = home.folder().getChildFile ("tone.wav");
    ASSERT_TRUE (test::writeWavFile (tone, test::constantBuffer (1, 4410, 0.25f), 44100.0, 16));
    media.respond ("GET", "/media/tone.wav", test::Reply::bytes (200, fileBytes (tone), "audio/wav"));

    test::WorkspacePageSession s;
    s.state = json (R"({"version": 1, "nativeLibraryPreviewRouting": true, "libraryPreviewThroughDaw": true})");
    s.show();
    auto ready = test::WorkspacePageSession::readyMessage();
    // The page names its media root in the ready message, so this has to be set before ready is
    // sent; a url outside the root would be ignored.
    ready["mediaConfig"].getDynamicObject()->setProperty ("publicMediaBaseUrl", juce::String (media.baseUrl()) + "/media/");
    s.ready (ready);
    s.present();
    s.page->clear();

    juce::StringArray played, stopped;
    s.view->playLibraryPreview = [&played] (juce::AudioBuffer<float>, double, const juce::String& key, double, bool)
    {
        played.add (key);
        return true;
    };
    s.view->stopLibraryPreview = [&stopped] (const juce::String& key) { stopped.add (key); };

    const auto requestFor = [&s, &media] (const juce::String& id)
    {
        return objectOf ({ { "requestId", id }, { "documentId", s.lifecycle().documentId }, { "presentationId", s.presentationId() },
                           { "action", "play" }, { "url", juce::String (media.baseUrl()) + "/media/tone.wav" } });
    };
    const auto first = juce::Uuid().toDashedString(), second = juce::Uuid().toDashedString();
    // Two ways in: the first request is a native function call, the second an event with one
    // listener. Both end at the same bridge, so the second replaces the first.
    EXPECT_TRUE (s.page->call ("qormWorkspaceLibraryPreview", { requestFor (first) }).has_value());
    ASSERT_TRUE (test::pumpMessagesUntil ([&played] { return played.size() == 1; }));
    EXPECT_EQ (s.page->emit ("qormWorkspaceLibraryPreview", requestFor (second)), 1);
    ASSERT_TRUE (test::pumpMessagesUntil ([&played] { return played.size() == 2; }));
    EXPECT_EQ (played, juce::StringArray (first, second));

    const auto states = s.page->eventsNamed ("qormWorkspaceLibraryPreviewState");
    ASSERT_EQ (states.size(), 2u);
    EXPECT_EQ (states[1].form, test::WorkspacePageDouble::Form::visibleOnly);
    EXPECT_EQ (states[1].payload["requestId"].toString(), second);

    s.view->resetPageSession();
    // The first was stopped when the second took its place, the second by the reset.
    EXPECT_EQ (stopped, juce::StringArray (first, second));
    EXPECT_TRUE (s.view->libraryPreview.requestId.isEmpty());
}

//==============================================================================
// The demo formats, each file made by its own encoder.
TEST (LibraryPreviewFormats, EachFormatDecodesFromMemory)
{
    test::TempHome home;
    const auto source = home.folder().getChildFile ("tone.wav");
    // One second of a 440 Hz sine at half amplitude, the source for each encoder and for the rows
    // without a command.
    ASSERT_TRUE (test::runTool ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", source.getFullPathName(), "synth", "1", "sine", "440", "vol", "0.5" }))
        << "sox is needed (tools/setup installs it)";

    struct Row
    {
        const char* name;
        juce::StringArray command;   // {in} and {out} stand for the files
        int channels;
        double rate;
    };
    // A row without a command decodes the source itself under the row's name; DEMO.WAV shows that
    // the extension is matched without regard to case. The mono and 44100 Hz rows show that
    // channels and rate are those of the encoded file.
    const Row rows[] = {
        { "demo.wav", {}, 2, 48000.0 },
        { "demo.aif", { "sox", "{in}", "{out}" }, 2, 48000.0 },
        { "demo.aiff", { "sox", "{in}", "-c", "1", "{out}" }, 1, 48000.0 },
        { "demo.flac", { "flac", "--silent", "-o", "{out}", "{in}" }, 2, 48000.0 },
        { "demo.ogg", { "sox", "{in}", "-r", "44100", "{out}" }, 2, 44100.0 },
        { "demo.opus", { "opusenc", "--quiet", "{in}", "{out}" }, 2, 48000.0 },
        { "demo.mp3", { "sox", "{in}", "-r", "44100", "{out}" }, 2, 44100.0 },
        { "DEMO.WAV", {}, 2, 48000.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto file = source;
        if (! row.command.isEmpty())
        {
            file = home.folder().getChildFile (row.name);
            auto command = row.command;
            command.getReference (command.indexOf ("{in}")) = source.getFullPathName();
            command.getReference (command.indexOf ("{out}")) = file.getFullPathName();
            ASSERT_TRUE (test::runTool (command)) << command.joinIntoString (" ");
        }
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        // The bytes are already in memory; the url serves for its extension.
        const auto demo = libraryDemo::decode (bytes, juce::String ("https://media.qorm.test/demos/") + row.name);
        ASSERT_EQ (demo.error, "");
        EXPECT_EQ (demo.audio.getNumChannels(), row.channels);
        EXPECT_EQ (demo.sampleRate, row.rate);
        // Lossy encoders may add padding, so the length may be off by up to 0.1 second.
        EXPECT_NEAR (demo.audio.getNumSamples() / demo.sampleRate, 1.0, 0.1);
        // Measured over the middle half, away from edges that an encoder may pad. A sine of
        // amplitude 0.5 has an RMS of 0.5 / sqrt (2), about 0.354.
        EXPECT_NEAR (demo.audio.getRMSLevel (0, demo.audio.getNumSamples() / 4, demo.audio.getNumSamples() / 2), 0.5 / std::sqrt (2.0), 0.03);
    }

    // The extension picks the reader: a FLAC file named .wav does not open.
    juce::MemoryBlock flac;
    // Left in home by the demo.flac row above, so this part needs the loop to have run.
    home.folder().getChildFile ("demo.flac").loadFileAsData (flac);
    EXPECT_EQ (libraryDemo::decode (flac, "https://media.qorm.test/demos/demo.wav").error, cannotOpen);
}
} // namespace
} // namespace qorm
