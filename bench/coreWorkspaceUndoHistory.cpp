/*
 * Times how long the undo history takes to record one edit of a clip workspace that holds many
 * finished jobs. Two complete snapshots are built up front, one for each side of the edit, and the
 * same entry is then recorded over and over into one history. The job lists on both sides have
 * equal content, so the edit itself is a single changed voice in a large tree.
 */
#include "core/WorkspaceUndoHistory.h"

#include <benchmark/benchmark.h>

using namespace qorm;

namespace
{
// An edit snapshot whose workspace holds `jobs` finished jobs with their settings.
juce::var editSnapshot (int jobs, const juce::String& pendingVoice)
{
    juce::Array<juce::var> jobList;
    for (int i = 0; i < jobs; ++i)
    {
        auto* settings = new juce::DynamicObject();
        // The remainders vary the settings from job to job: job 13 gets the model voice-6 and a
        // transpose of -5.
        settings->setProperty ("model", "voice-" + juce::String (i % 7));
        settings->setProperty ("transpose", i % 12 - 6);
        settings->setProperty ("quality", "high");
        settings->setProperty ("harmonyStack", juce::JSON::parse (R"({"enabled": true, "voices": [{"interval": 3}, {"interval": -5}]})"));

        auto* job = new juce::DynamicObject();
        job->setProperty ("id", "job-" + juce::String (i).paddedLeft ('0', 8));
        job->setProperty ("state", "succeeded");
        job->setProperty ("clipId", "clip-1");
        job->setProperty ("createdAt", 1700000000000 + (juce::int64) i * 1000);
        job->setProperty ("voice", "Voice " + juce::String (i % 7) + " - Studio");
        job->setProperty ("settings", juce::var (settings));
        jobList.add (juce::var (job));
    }

    auto* presentation = new juce::DynamicObject();
    presentation->setProperty ("pendingVoice", pendingVoice);
    presentation->setProperty ("panelOpen", true);
    presentation->setProperty ("wizard", juce::JSON::parse (R"({"open": false, "draft": {"step": 2}})"));

    auto* workspace = new juce::DynamicObject();
    workspace->setProperty ("clipId", "clip-1");
    workspace->setProperty ("jobs", jobList);
    workspace->setProperty ("presentation", juce::var (presentation));

    auto* snapshot = new juce::DynamicObject();
    snapshot->setProperty ("voice", "Voice 1");
    snapshot->setProperty ("cps", 12);
    snapshot->setProperty ("transpose", 0.0);
    snapshot->setProperty ("workspace", juce::var (workspace));
    return juce::var (snapshot);
}

void recordWorkspaceEdit (benchmark::State& state)
{
    const auto jobs = (int) state.range (0);
    WorkspaceHistoryEntry entry;
    entry.kind = WorkspaceUndoHistory::clipWorkspace;
    entry.key = "clip-1";
    entry.label = "Change voice";
    entry.before = editSnapshot (jobs, "Voice 1");
    // Built by a second call, so the two sides share no objects even where their content is equal.
    entry.after = editSnapshot (jobs, "Voice 2");

    // The history lives outside the loop, so whatever earlier passes left in it is there for the
    // later ones.
    WorkspaceUndoHistory history;
    for (auto _ : state)
        history.record (entry);
}
} // namespace

BENCHMARK (recordWorkspaceEdit)->Arg (100)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
