#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qorm
{
// The page's "accountLiveConnect" command: who asked, for which page document.
struct LiveTicketCommand
{
    juce::String requestId, documentId;
};

// The command's ids; nothing for an empty request id or one over 100 code points.
std::optional<LiveTicketCommand> readLiveTicketCommand (const juce::var& command);

// One ticket request in flight and at most one start a second, per access token.
// Message thread only.
struct LiveTicketThrottle
{
    static constexpr double minimumGapMs = 1000.0;
    static constexpr double neverMs = -30000.0;

    bool liveTicketInFlight = false;
    juce::String liveTicketToken;
    double lastLiveTicketRequestMs = neverMs;

    // True when a request for the token may start now; it is then marked in flight.
    bool admit (const juce::String& accessToken, double nowMs);
    // A result came back for the token; true when the mark belonged to it. Any result
    // for the current token releases it, also one that is not delivered.
    bool finish (const juce::String& accessToken);
    // Sign-out: the next token starts afresh.
    void clear();
};

// Blocking, on a pool thread: POST "/v1/account/live-ticket" with the bearer token.
// The ticket (64 hexadecimal digits) or empty on any failure.
juce::String requestLiveTicket (const juce::String& accessToken);

// The ticket of a reply, or empty unless it is exactly 64 hexadecimal digits.
juce::String liveTicketOf (const juce::var& reply);
} // namespace qorm
