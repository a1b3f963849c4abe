#pragma once

#include "catalog/WorkspaceModelDisplay.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

namespace qorm
{
// The public voice catalogue that the workspace page shows before and after sign-in.
// The processor owns the shared State; this handle loads into it and reads it. Any
// thread; the load's completion runs on the fetch's thread.
class WorkspacePublicCatalog
{
public:
    static constexpr juce::int64 reloadAfterMs = 300000;
    static constexpr const char* loadFailedMessage = "The voice library could not load. Check your connection and try again.";

    struct State
    {
        std::mutex mutex;
        juce::int64 revision = 0;
        juce::var models { juce::Array<juce::var>() };
        bool loading = false;
        juce::String error;
        bool fetched = false;
        juce::int64 lastFetchMs = 0;
    };

    explicit WorkspacePublicCatalog (std::shared_ptr<State> state);

    // Starts a load and raises the revision, unless one runs or, without force, the
    // last one began less than reloadAfterMs ago. True when it started one.
    bool load (bool force, CatalogFetch fetch, juce::int64 nowMs);

    // {"version": 1, "revision", "models", "loading", "error"}, or void when the caller
    // already holds knownRevision.
    juce::var snapshot (juce::int64 knownRevision) const;

private:
    std::shared_ptr<State> state;
};
} // namespace qorm
