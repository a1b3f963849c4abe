#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qorm
{
// The documents of the private voices exchange. Both validators face outside input
// (the page's commands, the service's replies) and give either a complete object that
// meets every rule or void, never saying which rule failed.

// The "change" object sent for a page command's "change": "model_id",
// "expected_revision", "request_id", "action", then what the action needs ("photo",
// "avatar_id", "share_id", or "recipient" and "minutes").
juce::var buildPrivateVoiceChange (const juce::var& command);

// The stored document of a "success" reply: "voices", "events", "avatars", "shares"
// and "usage" (arrays, at most 100, 20, 20, 50 and 20 entries), "has_more", and the
// cursors and "usage_available" when the service gave them in the right form.
juce::var parsePrivateVoices (const juce::var& reply);

// A request the page's command may start. The body may hold the account password, so
// it is wiped once sent and never kept anywhere else.
struct PrivateVoicesRequest
{
    juce::String body;        // JSON text; ends with "access_token"
    juce::String requestId;   // a change's "request_id"; empty for a read
    bool targeted = false;    // a change, or a read that names a voice
};

// A read ("model_id", "before", "before_usage", "after_model_id" as the command gives
// them) or a change ("user_password" for "share", "change"). Nothing when a key the
// command carries breaks its rule, or the change is refused.
std::optional<PrivateVoicesRequest> makePrivateVoicesRequest (bool change, const juce::var& command,
                                                               const juce::String& accessToken);
} // namespace qorm
