/*
 * Keeps one list of public models, loaded without an account token, and gives copies of it to a
 * caller that polls by revision. load marks the state as loading under the mutex and posts after
 * releasing it; the completion then stores the models or an error. Both steps raise the revision,
 * which is how snapshot knows whether there is something new to return.
 */
#include "catalog/WorkspacePublicCatalog.h"

#include "catalog/CatalogEndpoints.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"

namespace qorm
{
WorkspacePublicCatalog::WorkspacePublicCatalog (std::shared_ptr<State> s) : state (std::move (s)) { jassert (state != nullptr); }

bool WorkspacePublicCatalog::load (bool force, CatalogFetch fetch, juce::int64 nowMs)
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        // A load under way turns away even a forced one. The time is taken at the start, so a
        // failed load also holds off unforced ones until reloadAfterMs has passed.
        if (state->loading || (! force && state->fetched && nowMs - state->lastFetchMs < reloadAfterMs))
            return false;
        state->loading = true;
        state->fetched = true;
        state->lastFetchMs = nowMs;
        ++state->revision;
    }

    std::weak_ptr<State> weak = state;
    // Sent outside the lock, because the fetch may complete at once on this thread and the
    // completion locks the same mutex.
    withDefaultFetch (std::move (fetch)) (apiUrl (catalogEndpoints::publicModels).toString (true), "{}",
                                          [weak] (int status, const juce::var& reply) {
                                              const auto owner = weak.lock();
                                              if (owner == nullptr)
                                                  return;
                                              const auto& models = memberValue (reply, "models");
                                              const bool ok = status == 200 && models.isArray();
                                              // Cloned before locking, so a snapshot does not wait
                                              // for the copy.
                                              const auto copy = ok ? cloneJsonValue (models) : juce::var();
                                              const std::lock_guard<std::mutex> lock (owner->mutex);
                                              owner->loading = false;
                                              if (ok)
                                              {
                                                  owner->models = copy;
                                                  owner->error.clear();
                                              }
                                              else
                                              {
                                                  // The models of the last good load stay on show.
                                                  owner->error = loadFailedMessage;
                                              }
                                              // Raised on failure too, so a poller learns that
                                              // loading has ended and sees the error.
                                              ++owner->revision;
                                          });
    return true;
}

juce::var WorkspacePublicCatalog::snapshot (juce::int64 knownRevision) const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    // Tests for equality, not order: a caller holding a different number, even a higher one, gets
    // the full state.
    if (knownRevision == state->revision)
        return {};
    auto result = new juce::DynamicObject();
    result->setProperty ("version", 1);
    result->setProperty ("revision", state->revision);
    // The clone gives the caller a tree of its own, so edits to it do not reach the stored models.
    result->setProperty ("models", cloneJsonValue (state->models));
    result->setProperty ("loading", state->loading);
    result->setProperty ("error", state->error);
    return juce::var (result);
}
} // namespace qorm
