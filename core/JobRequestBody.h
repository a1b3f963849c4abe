#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The service's job request body for a processing selection: {"operations": [...]}
// in execution order, then the request fields the selection carries ("username",
// "access_token", "plugin_version", "os", "daw", "timing", "client_context") and, for
// a high-quality clone, "quality" and "quality_rate_revision". A selection that
// breaks any rule gives void, never a partial body. Pure: no lock, no log, the
// argument is not changed.
juce::var buildJobRequest (const juce::var& selection);

// The body as it goes on the wire: buildJobRequest with the account's access token
// in its place (after "username"). The token never lives in a selection, saved
// state or snapshot; it joins the body here, when the request is being sent, and
// replaces whatever "access_token" the selection may carry.
juce::var buildJobRequestForSending (const juce::var& selection, const juce::String& accessToken);

// The operation list of every selection that is neither "enhance" nor "clean_only":
// a deep copy of the selection with "operations" set and the keys that went into
// operations removed, or void. buildJobRequest's step; other callers want that.
juce::var buildJobOperations (const juce::var& selection);

namespace detail
{
// The selection's reading of a loose numeric field: its text form's longest leading
// decimal number, or the words nan and inf; 0 when there is none.
double lenientNumber (const juce::var& value);
} // namespace detail
} // namespace qorm
