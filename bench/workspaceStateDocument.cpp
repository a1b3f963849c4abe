// One publish of the workspace state: buildWorkspaceState for a standalone clip with
// 100 jobs (each with one or two file checks: its result file, and for the inherited
// half its source file), then the JSON text the page is sent. "tick_pct" is the share
// of the page component's timer tick that one publish takes, "doc_kib" the text's size.
#include "bench/WorkspaceBenchMain.h"
#include "tests/support/AudioFixtures.h"
#include "tests/workspace/RecordingStateEditor.h"

#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspaceStateBuilder.h"

namespace
{
// Jobs of the held clip and of the clip it inherited history from, each with a local
// result whose file exists; the inherited ones have their own source file too.
juce::var clipWithJobs (const juce::File& folder)
{
    juce::Array<juce::var> jobs, results, inherited;
    for (int i = 0; i < 100; ++i)
    {
        const auto id = juce::Uuid().toDashedString();
        const auto ofEarlierClip = i % 2 == 1;
        auto* job = new juce::DynamicObject();
        job->setProperty ("id", id);
        job->setProperty ("clipId", ofEarlierClip ? "clip-0" : "clip-1");
        job->setProperty ("state", "succeeded");
        job->setProperty ("preview", false);
        job->setProperty ("created_at", juce::Time (2030, 2, 1 + i % 28, 10, i % 60).toISO8601 (true));
        job->setProperty ("result_expires_at", "2030-04-01T00:00:00Z");
        auto* recovery = new juce::DynamicObject();
        recovery->setProperty ("enabled", true);
        job->setProperty ("recovery", juce::var (recovery));
        auto* settings = new juce::DynamicObject();
        settings->setProperty ("voice", "Ada");
        settings->setProperty ("transpose", i % 12);
        job->setProperty ("settings", juce::var (settings));
        auto* context = new juce::DynamicObject();
        context->setProperty ("clip_name", "Take " + juce::String (i) + ".wav");
        context->setProperty ("clip_duration", 12.5);
        job->setProperty ("client_context", juce::var (context));
        jobs.add (juce::var (job));
        if (ofEarlierClip)
            inherited.add (id);

        const auto resultFile = folder.getChildFile ("result-" + juce::String (i) + ".wav");
        resultFile.create();
        auto* result = new juce::DynamicObject();
        result->setProperty ("jobId", id);
        result->setProperty ("id", ofEarlierClip ? "clip-0" : "clip-1");
        result->setProperty ("resultPath", resultFile.getFullPathName());
        if (ofEarlierClip)
        {
            const auto sourceFile = folder.getChildFile ("source-" + juce::String (i) + ".wav");
            sourceFile.create();
            result->setProperty ("sourcePath", sourceFile.getFullPathName());
        }
        results.add (juce::var (result));
    }
    auto* workspace = new juce::DynamicObject();
    workspace->setProperty ("clipId", "clip-1");
    workspace->setProperty ("inheritedHistoryJobs", inherited);
    workspace->setProperty ("jobs", jobs);
    workspace->setProperty ("localResults", results);
    return juce::var (workspace);
}

void PublishStandaloneClipWith100Jobs (benchmark::State& state)
{
    qorm::test::TempHome home;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    qorm::AudioPluginAudioProcessor processor (false);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor.prepareToPlay (48000.0, 512);
    processor.setCapturedAudio (qorm::test::constantBuffer (2, 48000 * 12, 0.5f));
    processor.getClipState().restore (clipWithJobs (home.folder()));
    processor.setServiceReachable (true);
    qorm::test::RecordingStateEditor editor (processor);

    juce::String text;
    for (auto _ : state)
    {
        editor.calls.clear();
        editor.appliedControls.clear();
        text = juce::JSON::toString (qorm::WorkspaceStateBuilder (processor, editor).build(), true);
        benchmark::DoNotOptimize (text);
    }
    state.counters["doc_kib"] = (double) text.getNumBytesAsUTF8() / 1024.0;
    state.counters["tick_pct"] = benchmark::Counter ((double) state.iterations() * qorm::PluginWorkspaceComponent::timerIntervalMs / 100000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (PublishStandaloneClipWith100Jobs)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
} // namespace

int main (int argc, char** argv)
{
    return qorm::bench::runWorkspaceBenchmarks (argc, argv);
}
