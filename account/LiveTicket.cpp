/*
 * Reads the page's live connect command, limits how often a ticket is requested, and fetches and
 * checks the ticket. The throttle does no input or output itself: a caller asks admit before it
 * starts requestLiveTicket and reports the outcome to finish, with the same token both times.
 */
#include "account/LiveTicket.h"

#include "account/AccountDocumentRequest.h"
#include "core/JsonValues.h"

namespace qorm
{
namespace
{
constexpr int maxRequestIdLength = 100;
constexpr int maxTokenLength = 4096;
constexpr int maxReplyBytes = 4096;
constexpr int ticketLength = 64;
} // namespace

std::optional<LiveTicketCommand> readLiveTicketCommand (const juce::var& command)
{
    LiveTicketCommand ids { readAsText (memberValue (command, "requestId")), readAsText (memberValue (command, "documentId")) };
    // Only the request id decides here; the document id is passed on as read, even when it is
    // empty.
    if (ids.requestId.isEmpty() || ids.requestId.length() > maxRequestIdLength)
        return std::nullopt;
    return ids;
}

bool LiveTicketThrottle::admit (const juce::String& accessToken, double nowMs)
{
    // Another account's wait must not hold up this one, so a new token drops the old mark and the
    // old start time.
    if (liveTicketToken != accessToken)
    {
        liveTicketToken = accessToken;
        liveTicketInFlight = false;
        lastLiveTicketRequestMs = neverMs;
    }
    // After a start at 5000 ms, a call at 5999 is refused and one at 6000 passes, provided finish
    // came in between. neverMs lies far enough back that a first call at time 0 passes: 0 + 30000
    // is over the gap.
    if (liveTicketInFlight || nowMs - lastLiveTicketRequestMs < minimumGapMs)
        return false;

    liveTicketInFlight = true;
    lastLiveTicketRequestMs = nowMs;
    return true;
}

bool LiveTicketThrottle::finish (const juce::String& accessToken)
{
    // A late result for an earlier token must not release the mark of the request now running.
    if (accessToken != liveTicketToken)
        return false;
    liveTicketInFlight = false;
    return true;
}

void LiveTicketThrottle::clear()
{
    // The start time may stay, because a non-empty token differs from the cleared one and makes
    // admit reset it.
    liveTicketInFlight = false;
    liveTicketToken.clear();
}

juce::String liveTicketOf (const juce::var& reply)
{
    const auto& ticket = memberValue (reply, "ticket");
    if (! ticket.isString())
        return {};
    const auto text = ticket.toString();
    if (text.length() != ticketLength || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return {};
    return text;
}

juce::String requestLiveTicket (const juce::String& accessToken)
{
    // Checked before the token goes into a header line, which a line break would split. No request
    // is sent for a refused token.
    if (accessToken.isEmpty() || accessToken.length() > maxTokenLength || accessToken.containsAnyOf ("\r\n"))
        return {};

    AccountDocumentRequest request;
    request.method = "POST";
    request.path = "/v1/account/live-ticket";
    request.extraHeaders = "Content-Type: application/json\r\nAuthorization: Bearer " + accessToken + "\r\n";
    request.body = "{}";
    request.maxReplyBytes = maxReplyBytes;

    const auto reply = fetchAccountDocument (request);
    return reply.status == 200 ? liveTicketOf (reply.reply) : juce::String();
}
} // namespace qorm
