// One undoable edit on a clip whose workspace holds 100 jobs: beginWorkspaceEdit and
// endWorkspaceEdit take a workspace snapshot each and compare them before the history
// records the step (bench/coreWorkspaceUndoHistory times the recording alone). The
// snapshot carries the selection, not the job list, so the jobs should not show.
#include "processor/AudioPluginAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// Builds the clip's workspace as single-line JSON. Each DynamicObject made with new is handed to a
// juce::var, whose reference count then owns it, so nothing here is deleted by hand.
juce::String workspaceJson (int jobCount)
{
    juce::Array<juce::var> jobs;
    for (int i = 0; i < jobCount; ++i)
    {
        auto* job = new juce::DynamicObject();
        job->setProperty ("id", "job-" + juce::String (i).paddedLeft ('0', 8));
        job->setProperty ("clipId", "clip-1");
        job->setProperty ("state", "succeeded");
        // The cast comes before the multiplication so that the product is 64-bit; jobs lie one
        // second apart.
        job->setProperty ("createdAt", 1700000000000 + (juce::int64) i * 1000);
        auto* settings = new juce::DynamicObject();
        settings->setProperty ("voice", "Voice " + juce::String (i % 7));
        // Runs from -6 to 5: job 13 gets 13 % 12 - 6 = -5, with "Voice 6".
        settings->setProperty ("transpose", i % 12 - 6);
        settings->setProperty ("harmonyStack", juce::JSON::parse (R"({"enabled": true, "voices": [{"interval": 3}]})"));
        job->setProperty ("settings", juce::var (settings));
        jobs.add (juce::var (job));
    }
    auto* workspace = new juce::DynamicObject();
    workspace->setProperty ("clipId", "clip-1");
    workspace->setProperty ("jobs", jobs);
    return juce::JSON::toString (juce::var (workspace), true);
}

void WorkspaceEdit (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // The AudioProcessor constructor reads this type, so it is set before p is built and cleared
    // after, or later processors would take it too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    qorm::AudioPluginAudioProcessor p (false);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    // The jobs go in through the saved state: take the processor's own state, replace only its
    // workspace property and restore it.
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto tree = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
    tree.setProperty ("workspace", workspaceJson ((int) state.range (0)), nullptr);
    block.reset();
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    p.setStateInformation (block.getData(), (int) block.getSize());

    int64_t edits = 0;
    for (auto _ : state)
    {
        p.beginWorkspaceEdit ("Change clip settings");
        // Edit 0 sets Voice B, edit 1 Voice A, and so on. A constant voice would leave the two
        // snapshots equal from the second edit on.
        p.setVoice ((edits++ & 1) != 0 ? "Voice A" : "Voice B");
        p.endWorkspaceEdit();
    }
    const auto last = p.getUndoHistory()->peek (false);
    // Zero means that the history had no step to show.
    state.counters["recorded"] = last.has_value() ? (double) last->sequence : 0.0;
    // Read back from the processor, so it shows whether the restored jobs arrived: 0 or 100, as
    // the argument.
    state.counters["jobs"] = (double) p.getClipState().toJson()["jobs"].size();
}
// The run with 0 jobs is the baseline for the one with 100.
BENCHMARK (WorkspaceEdit)->Arg (0)->Arg (100)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
