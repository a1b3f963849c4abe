/*
 * Drives one shared record from four threads through a table of small operations, then joins them
 * and checks the outcome on the main thread. The operations build their own JSON from a running
 * number and meet only in the record and in an atomic flag. A worker that reads a malformed or
 * overlong document raises that flag, and it is tested once all threads have ended.
 */
#include "core/JsonValues.h"
#include "core/WorkspaceClipState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace qorm;

// Every kind of operation on the record from several threads at once, as the page
// bridge, the job client, the host-selection timer and state saving use it. Each
// thread runs the same schedule, each operation in a burst, so two threads are often
// inside the same operation together: under the ThreadSanitizer build a field left
// unguarded anywhere shows as a race. In any build, documents read mid-flight must
// still be whole.
TEST (WorkspaceClipStateThreads, ConcurrentWritersAndReadersSeeWholeDocuments)
{
    WorkspaceClipState state;
    std::atomic<bool> failed { false };

    // Neither helper captures anything, and each parse builds a new tree, so the threads share no
    // data through them.
    auto parse = [] (const juce::String& text) { return juce::JSON::parse (text); };
    auto n = [] (int i) { return juce::String (i); };

    const std::vector<std::function<void (int)>> operations {
        [&] (int i) { state.recordJob (parse ("{\"id\": \"j" + n (i % 40) + "\", \"revision\": " + n (i)
                                              + ", \"state\": \"succeeded\", \"created_at\": \"2026-01-01T00:00:00Z\","
                                              + " \"settings\": {\"schema_version\": 1, \"voice\": \"V\", \"key\": 2}}")); },
        [&] (int i) { state.mergeServiceJobs (parse ("[{\"id\": \"s" + n (i % 7) + "\"}]"), i % 5 != 0); },
        [&] (int i) { state.rememberLocalResult (parse ("{\"jobId\": \"j" + n (i) + "\", \"resultPath\": \"/r/" + n (i) + "\"}")); },
        [&] (int i) { state.rememberLocalClip (parse ("{\"id\": \"c" + n (i % 30) + "\", \"resultPath\": \"/r/" + n (i) + "\"}")); },
        [&] (int i) { state.setResultPath ("j" + n (i), "/r/" + n (i), "/moved"); },
        [&] (int i)
        {
            // Another thread may reset the record between this read and the store. The
            // presentation then names an old clip and is refused, which is a normal outcome here;
            // the id is read once so that clipId and the wizard key at least agree.
            const auto id = state.clipId();
            state.setPresentation (parse ("{\"clipId\": \"" + id + "\", \"wizard\": {\"key\": \"" + id + "|" + n (i) + "\"}}"));
        },
        [&] (int i) { state.setProcessingMode (i % 2 == 0 ? "enhance" : "clean_only"); },
        [&] (int i) { state.setCleanup (parse ("{\"breath_reduction_db\": " + n (i % 48) + "}")); },
        [&] (int i) { state.setSourceCleanup (parse ("{\"denoise\": true}"), i % 2 == 0); },
        [&] (int i) { state.setModelReference (parse ("{\"id\": " + n (i) + ", \"revision\": 1}")); },
        [&] (int) { state.setQuality (parse ("{\"quality\": \"hq\"}")); },
        [&] (int i) { state.setConfigured (i % 2 == 0); },
        [&] (int) { state.setPendingReplacement ("c", {}, false, "n", "job", parse ("{\"i\": 1}")); },
        [&] (int) { state.isPendingReplacement (state.currentActivity()["id"].toString()); },
        [&] (int i) { if (i % 4 == 0) state.resetForNewClip (i % 8 == 0); },
        [&] (int) { state.setResultSettings (parse ("{\"voice\": \"V\", \"transpose\": 2}")); },
        [&] (int i) { state.adoptJobResult ("a" + n (i), parse ("{\"resultSettings\": {\"voice\": \"V\"}}")); },
        [&] (int) { state.matchesLastResult ("V", 2.0, 0.0, {}); },
        [&] (int i) { state.resolveJobResult ("j" + n (i % 40), state.toJson()); },
        [&] (int) { operationDisplayName (state, "F"); },
        [&] (int) { state.restoreSelection (state.selectionJson()); },
        [&] (int)
        {
            // One document is taken and all checks use it, since a second call could return a
            // later state.
            const auto stored = state.toJsonWithLocalHistory();
            if (! juce::JSON::parse (juce::JSON::toString (stored)).isObject() || stored["jobs"].size() > 100
                || stored["localResults"].size() > 100)
                failed = true;

            // The copy belongs to this thread alone. Restoring it walks through the document, so
            // any part still shared with the live record would be read here while other threads
            // write to it.
            WorkspaceClipState copy;
            copy.restore (stored);
        },
    };

    constexpr int threadCount = 4, rounds = 6, burst = 8;
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&]
        {
            // The number passed runs from 0 to 47, as the last round gives 5 * 8 + 7. recordJob
            // takes it modulo 40, so numbers 40 to 47 return to j0 to j7 with higher revisions,
            // and updates are exercised as well as inserts.
            for (int round = 0; round < rounds; ++round)
                for (const auto& operation : operations)
                    for (int i = 0; i < burst; ++i)
                        operation (round * burst + i);
        });

    // Joining must come before the checks and before the function returns: the workers use its
    // locals by reference, and destroying a std::thread that is still joinable ends the program.
    for (auto& thread : threads)
        thread.join();

    EXPECT_FALSE (failed.load());
    EXPECT_LE (state.toJsonWithLocalHistory()["jobs"].size(), 100);
}
