#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
class WorkspaceClipState;

// The account's earlier jobs, a page of at most twenty at a time, newest first; each
// page names the next, older one by its cursor. The editor sends the request and
// keeps the list's state; these are the job client's three pieces of that path.

// The API base address + "/v1/jobs?limit=20", with "&before=<cursor>" after a first
// page. Builds the address only.
juce::URL requestJobHistoryPage (const juce::String& cursor);

// A 200 reply whose "jobs" is an array of at most 20 and whose "next_cursor" (missing
// reads as empty) is at most 2048 characters.
bool isUsableJobHistoryPage (int status, const juce::var& page);

// Folds the page's jobs into the clip state's job history; without keepExisting the
// earlier pages go first.
void mergeJobHistoryPage (WorkspaceClipState& state, const juce::var& jobs, bool keepExisting);
} // namespace qorm
