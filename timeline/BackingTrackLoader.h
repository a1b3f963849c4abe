#pragma once

#include "timeline/BackingTrackData.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qorm
{
// Turns a backing-track file into a BackingTrackData on its own thread: decoding,
// copying and analysis stay off the message thread. Requests are numbered; only the
// newest one produces results, and a newer request or a cancel makes older work
// stop at its next check and vanish without a result. The owner collects results on
// the message thread with takeResults.
class BackingTrackLoader : public juce::Thread
{
public:
    struct Request
    {
        int64_t generation = 0;
        juce::String path;
        double targetRate = 44100.0;   // the rate to decode at
        juce::String name;
        juce::String id;               // made by the caller; names the local copy
        // Void for a fresh import (the file is copied into the backing-tracks folder
        // first); for a restore, the saved track JSON whose placement and analysis apply.
        juce::var placement;
    };

    struct Result
    {
        int64_t generation = 0;
        std::shared_ptr<const BackingTrackData> data;   // empty on failure
        bool complete = false;                          // data carries its final analysis
        juce::String message;                           // empty unless the request failed
    };

    static constexpr juce::int64 maxFileBytes = 268435456;      // 256 MiB
    static constexpr double maxImportSeconds = 600.0;
    static constexpr juce::int64 maxDecodedBytes = 536870912;   // 512 MiB
    static constexpr int overviewPairs = 4096;                  // about this many (min, max) pairs

    // Starts the thread at once. Without it (tests stand in for the thread) requests
    // wait until takeRequest hands them out.
    explicit BackingTrackLoader (bool runThread = true);
    // Stops the current work and waits, without a time limit, for the thread to end.
    ~BackingTrackLoader() override;

    // Replaces any waiting request and drops uncollected results. Returns the
    // request's number, which its results carry.
    int64_t request (const juce::String& path, double targetRate, const juce::String& name, const juce::String& id,
                     const juce::var& placement);

    // Drops the waiting request and uncollected results; running work yields nothing.
    void cancel();

    // Every result not yet collected, oldest first. A request yields up to two: the
    // track before its analysis (complete false), then with it (complete true).
    std::vector<Result> takeResults();

    // Used by the loader's thread: keeps the result only while its request is the
    // newest and the thread is not stopping.
    void postResult (Result result);

    // The waiting request, taking it out.
    std::optional<Request> takeRequest();

    bool isStarted() const noexcept { return started; }

    // Where fresh imports are copied: "Backing Tracks" in the per-user folder, each
    // named by its id and the source's extension (the bare id when it has none); an
    // invalid file when that makes no plain file name inside the folder.
    static juce::File localFolder();
    static juce::File localCopyFile (const juce::String& id, const juce::File& source);

private:
    void run() override;
    void load (const Request& request);

    juce::CriticalSection lock;
    std::optional<Request> pending;
    std::vector<Result> results;
    std::atomic<int64_t> generation { 0 };
    bool started = false;

    JUCE_DECLARE_NON_COPYABLE (BackingTrackLoader)
};

// A new track id: 32 lower-case hexadecimal digits of secure random (empty when the
// system's source fails).
juce::String makeBackingTrackId();
} // namespace qorm
