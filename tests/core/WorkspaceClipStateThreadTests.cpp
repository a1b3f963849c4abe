#include "core/JsonValues.h"
#include "core/WorkspaceClipState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace qorm;

// Writers and readers on every side of the record at once, as the page bridge, the
// job client, the host-selection timer and state saving use it. Run under the
// ThreadSanitizer build it shows that every field is guarded; in any build, every
// document read mid-flight must still be whole.
TEST (WorkspaceClipStateThreads, ConcurrentWritersAndReadersSeeWholeDocuments)
{
    WorkspaceClipState state;
    std::atomic<bool> failed { false };
    constexpr int rounds = 300;

    auto jobText = [] (int thread, int i)
    {
        return juce::JSON::parse ("{\"id\": \"t" + juce::String (thread) + "-" + juce::String (i % 40)
                                  + "\", \"revision\": " + juce::String (i) + ", \"state\": \"succeeded\","
                                  + " \"created_at\": \"2026-01-01T00:00:00Z\","
                                  + " \"settings\": {\"schema_version\": 1, \"voice\": \"V\", \"key\": 2}}");
    };

    std::vector<std::thread> threads;

    for (int t = 0; t < 2; ++t)
        threads.emplace_back ([&, t]
        {
            for (int i = 0; i < rounds; ++i)
            {
                state.recordJob (jobText (t, i));
                state.mergeServiceJobs (juce::JSON::parse ("[{\"id\": \"s" + juce::String (i % 7) + "\"}]"), i % 5 != 0);
                state.rememberLocalResult (juce::JSON::parse ("{\"jobId\": \"t" + juce::String (t) + "-" + juce::String (i)
                                                              + "\", \"resultPath\": \"/r/" + juce::String (i) + ".wav\"}"));
                state.setResultPath ("t0-" + juce::String (i), "/r/" + juce::String (i) + ".wav", "/moved.wav");
            }
        });

    threads.emplace_back ([&]
    {
        for (int i = 0; i < rounds; ++i)
        {
            const auto id = state.clipId();
            auto presentation = std::make_unique<juce::DynamicObject>();
            presentation->setProperty ("clipId", id);
            presentation->setProperty ("wizard", juce::JSON::parse ("{\"key\": \"" + id + "|x\"}"));
            state.setPresentation (juce::var (presentation.release()));
            state.setProcessingMode (i % 2 == 0 ? "enhance" : "clean_only");
            state.setCleanup (juce::JSON::parse ("{\"breath_reduction_db\": " + juce::String (i % 48) + "}"));
            state.setPendingReplacement ("c", {}, false, "n", "job", juce::JSON::parse ("{\"i\": 1}"));
            if (i % 10 == 0)
                state.resetForNewClip (i % 20 == 0);
            state.setResultSettings (juce::JSON::parse ("{\"voice\": \"V\", \"transpose\": 2}"));
            state.adoptJobResult ("a" + juce::String (i), juce::JSON::parse ("{\"resultSettings\": {\"voice\": \"V\"}}"));
        }
    });

    threads.emplace_back ([&]
    {
        for (int i = 0; i < rounds; ++i)
        {
            const auto stored = state.toJsonWithLocalHistory();
            if (! juce::JSON::parse (juce::JSON::toString (stored)).isObject() || stored["jobs"].size() > 100
                || stored["localResults"].size() > 100)
                failed = true;

            WorkspaceClipState copy;
            copy.restore (stored);
            copy.restoreSelection (state.selectionJson());
            state.matchesLastResult ("V", 2.0, 0.0, {});
            state.resolveJobResult ("t0-" + juce::String (i % 40), state.toJson());
            state.isPendingReplacement (state.currentActivity()["id"].toString());
            operationDisplayName (state, "F");
        }
    });

    for (auto& thread : threads)
        thread.join();

    EXPECT_FALSE (failed.load());
    EXPECT_LE (state.toJsonWithLocalHistory()["jobs"].size(), 100);
}
