// The road a producer takes with the shipped QORM.vst3 in a DAW (the ARA test host
// program): signed in from an earlier run, a song of two tracks, the plug-in's window
// opened on one region, whose page chooses a voice and presses Process; the job runs
// against the stand-in service and its result plays in that region's track, mixed by
// the blend, and nowhere else; the song is stored, the DAW quits, and a new run of it
// reopens the song, which plays the result again without a job.
#include "tests/ara/AraBundle.h"

#include "account/AccountFiles.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/StandInJobService.h"
#include "tests/support/TempHome.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/plugin/AraUserRoad.h"

#include <algorithm>
#include <cmath>

namespace qorm::test
{
namespace
{
constexpr const char* roadUser = "singer";
constexpr const char* roadToken = "tok-road-5e1f";
// The job's audio is the take's first channel; the stand-in answers with it inverted
// (at half level, which the client matches back to the take's), and the renderer
// plays that one channel on both.
constexpr float processedGain = -1.0f;
// The job's audio travels as 16-bit FLAC both ways.
constexpr float mixTolerance = 1.0e-4f;

juce::String siteFile (const char* name)
{
    return juce::File (QORM_SOURCE_DIR).getChildFile ("tests/support/gui/site/plugin-workspace").getChildFile (name).loadFileAsString();
}

// The service and its web site on the loopback: jobs and the account's check of the
// saved session at one address, the workspace page (the stand-in page and the script
// that presses Process) at the other.
struct RoadServices
{
    StandInJobService api;
    StandInService site;

    RoadServices()
    {
        api.setAccessToken (roadToken);
        api.http().on ("POST", "/info", [] (const RecordedRequest& request)
        {
            const auto body = juce::JSON::parse (juce::String (request.body));
            if (body.getProperty ("access_token", {}).toString() != roadToken)
                return Reply::json (401, R"({"status": "error", "message": "invalid access token, please relogin"})");
            return Reply::json (200, R"({"status": "success", "balance": 500, "available_models": ["Aria"], "processing_policy": {"max_seconds": 90}})");
        });

        auto page = siteFile ("workspace.html").replace ("</body>", "<script src=\"process-shown-clip.js\"></script>\n</body>");
        site.respond ("GET", "/plugin-workspace/workspace.html", Reply::bytes (200, page.toStdString(), "text/html"));
        site.respond ("GET", "/plugin-workspace/process-shown-clip.js",
                      Reply::bytes (200, siteFile ("process-shown-clip.js").toStdString(), "text/javascript"));
        site.on ("POST", "/road/state", [] (const RecordedRequest&) { return Reply::json (200, "{}"); });
        site.on ("GET", "/road/state", [this] (const RecordedRequest&)
        {
            const auto states = pageStates();
            return Reply::json (200, juce::JSON::toString (states.empty() ? juce::var() : states.back()).toStdString());
        });
    }

    // The state documents the page received, in order.
    std::vector<juce::var> pageStates() const
    {
        std::vector<juce::var> states;
        for (const auto& request : site.requests())
            if (request.method == "POST" && request.path == "/road/state")
                states.push_back (juce::JSON::parse (juce::String (request.body)));
        return states;
    }

    juce::String lastPageState() const
    {
        const auto states = pageStates();
        return states.empty() ? juce::String ("(the page received no state)") : juce::JSON::toString (states.back()).substring (0, 4000);
    }

    size_t jobRequests()
    {
        const auto requests = api.http().requests();
        return (size_t) std::count_if (requests.begin(), requests.end(),
                                       [] (const RecordedRequest& r) { return r.path.rfind ("/v1/jobs", 0) == 0; });
    }
};

// What a track should play: its take where its region lies, the processed take mixed
// in by the blend for the vocals, silence around. Samples within the renderer's 5 ms
// edge fades (and a little more) are left out.
struct TrackCheck
{
    const char* track;
    double frequency;
    bool processed;
};

void expectTrackPlays (const juce::File& folder, const TrackCheck& check, const juce::String& pass)
{
    using namespace userRoad;
    SCOPED_TRACE (juce::String (check.track) + " " + pass);
    double fileRate = 0.0;
    const auto out = readWav (folder.getChildFile (renderFile (check.track, pass)), fileRate);
    ASSERT_EQ (fileRate, rate);
    ASSERT_EQ (out.getNumSamples(), (int) std::llround (renderSeconds * rate));
    const auto take = makeAraTestTone (2, (int) (takeSeconds * rate), rate, check.frequency);

    const auto first = (int64_t) std::llround (renderFrom * rate);
    const auto regionStart = (int64_t) std::llround (regionAt * rate);
    const auto regionEnd = regionStart + (int64_t) std::llround (regionSeconds * rate);
    const auto takeOffset = (int64_t) std::llround (regionFrom * rate) - regionStart;
    const auto margin = (int64_t) std::llround (0.01 * rate);
    const auto dry = check.processed ? 1.0f - blend : 1.0f;
    const auto wet = check.processed ? blend * processedGain : 0.0f;

    float worst = 0.0f;
    int64_t worstAt = -1;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const auto at = first + i;
            const bool inside = at >= regionStart && at < regionEnd;
            if (std::abs (at - regionStart) < margin || std::abs (at - regionEnd) < margin)
                continue;
            const auto t = (int) (at + takeOffset);
            const auto expected = inside ? dry * take.getSample (c, t) + wet * take.getSample (0, t) : 0.0f;
            if (const auto error = std::abs (out.getSample (c, i) - expected); error > worst)
                std::tie (worst, worstAt) = std::make_pair (error, at);
        }
    EXPECT_LE (worst, mixTolerance) << "at timeline sample " << worstAt;
}

void expectRoadPlays (const juce::File& folder, const juce::String& pass)
{
    for (const auto& check : { TrackCheck { "vocals", userRoad::vocalFrequency, true },
                               TrackCheck { "keys", userRoad::keysFrequency, false } })
        expectTrackPlays (folder, check, pass);
}

void expectSessionClean (const AraSessionReport& report)
{
    EXPECT_TRUE (report.violations.isEmpty()) << report.violations.joinIntoString ("\n");
    EXPECT_TRUE ((bool) report.fact ("rendered"));
    EXPECT_EQ ((int) report.fact ("modelObjectsLeft"), 0);
}

TEST (UserRoadPlugIn, AProcessedRegionPlaysInItsTrackOnlyAndAgainFromTheStoredSongWithoutAJob)
{
    QORM_SKIP_WITHOUT_BROWSER();
    const TempHome home;
    RoadServices services;
    ASSERT_TRUE (writeSessionFile (roadUser, roadToken)) << "the saved session of an earlier run";
    const auto folder = home.folder().getChildFile ("road");
    ASSERT_TRUE (folder.createDirectory());
    const std::vector<std::pair<std::string, std::string>> environment {
        { "HOME", home.folder().getFullPathName().toStdString() },
        { "QORM_API_BASE", services.api.baseUrl() },
        { "QORM_SITE_BASE", services.site.baseUrl() },
        { userRoad::folderVariable, folder.getFullPathName().toStdString() },
    };
    const auto host = builtProgram ("qorm_ara_host");

    const auto first = runAraSessionInHostProgram (host, builtAraBundle(), "user-road", environment);
    ASSERT_TRUE (first.completed) << first.failure;
    EXPECT_TRUE ((bool) first.fact ("blend set"));
    EXPECT_TRUE ((bool) first.fact ("window opened"));
    ASSERT_GE ((int) first.fact ("ms to the processed verse"), 0) << "the page's last state:\n" << services.lastPageState();
    expectSessionClean (first);
    EXPECT_TRUE ((bool) first.fact ("stored"));
    EXPECT_TRUE ((bool) first.fact ("archive written"));
    ASSERT_EQ (services.api.jobCount(), 1u);
    EXPECT_EQ (services.api.jobs().front().state, "succeeded");
    expectRoadPlays (folder, "first");
    // What the user saw on the page: the chosen voice's result on the clip.
    const auto states = services.pageStates();
    EXPECT_TRUE (std::any_of (states.begin(), states.end(), [] (const juce::var& state)
    {
        const auto clip = state.getProperty ("clip", {});
        return clip.getProperty ("result", {}) == "processed" && clip.getProperty ("resultVoice", {}) == "Aria"
            && ! (bool) state.getProperty ("processing", false);
    })) << services.lastPageState();
    const auto jobRequestsBefore = services.jobRequests();

    const auto reopened = runAraSessionInHostProgram (host, builtAraBundle(), "user-road-reopen", environment);
    ASSERT_TRUE (reopened.completed) << reopened.failure;
    EXPECT_TRUE ((bool) reopened.fact ("restored"));
    ASSERT_GE ((int) reopened.fact ("ms to the processed verse"), 0);
    EXPECT_TRUE ((bool) reopened.fact ("page shows the result")) << services.lastPageState();
    expectSessionClean (reopened);
    expectRoadPlays (folder, "reopened");
    EXPECT_EQ (services.api.jobCount(), 1u) << "the reopened song made a job";
    EXPECT_EQ (services.jobRequests(), jobRequestsBefore) << "the reopened song asked the service about jobs";
}
} // namespace
} // namespace qorm::test
