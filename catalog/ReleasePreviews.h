#pragma once

#include "catalog/WorkspaceModelDisplay.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// Asks "/user/previews" for the account's access document; a bool showPreviews also
// sets the account's release-preview choice. onDone gets the document, or void on any
// failure: at once, with nothing sent, for an empty token or a showPreviews that is
// neither void nor a bool. An empty fetch takes the default (withDefaultFetch), which
// completes on a pool thread.
void requestReleasePreviews (const juce::String& accessToken, const juce::var& showPreviews,
                             std::function<void (const juce::var&)> onDone, CatalogFetch fetch);
} // namespace qorm
