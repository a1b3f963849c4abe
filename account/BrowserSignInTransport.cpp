/*
 * Sends one browser sign-in operation as a JSON POST on a background task and gives the callback a
 * JSON object in every case. requestWithSession settles the token and the body text on the
 * caller's thread, then the task builds the request, sends it and passes the result through
 * replyFrom. The callback runs on that background task, so a caller that needs the message thread
 * must switch to it.
 */
#include "account/BrowserSignIn.h"

#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"

namespace qorm
{
namespace
{
constexpr int connectionTimeoutMs = 10000;

// Only the operations that act for a signed-in account carry its token.
bool operationTakesSessionToken (const juce::String& operation)
{
    return operation == "start" || operation == "native/redeem" || operation == "native/finish";
}

juce::var replyFrom (const HttpResult& result)
{
    juce::var reply;

    // A 4xx body is kept because it can say why the operation was refused: a 400 with a JSON
    // object reaches the caller as that object, while a 500 or a cut-off body becomes
    // "network_error".
    if (result.status >= 200 && result.status <= 499 && ! result.overCap && ! result.truncated)
    {
        const auto parsed = parseJsonDocument (result.bodyText());
        if (isJsonObject (parsed))
            reply = parsed;
    }

    if (! isJsonObject (reply))
    {
        reply = juce::var (new juce::DynamicObject());
        reply.getDynamicObject()->setProperty ("status", "network_error");
    }

    // Set last, so a member of this name in the service's body cannot stand in for the real HTTP
    // status.
    reply.getDynamicObject()->setProperty ("http_status", result.status);
    return reply;
}
} // namespace

bool BrowserSignIn::isUsableSessionToken (const juce::String& token)
{
    // The token is pasted into a header line, where a line break would end that line and start
    // another header.
    return token.isNotEmpty() && token.length() <= maxSessionTokenLength && ! token.containsAnyOf ("\r\n");
}

void BrowserSignIn::requestWithSession (const juce::String& operation, const juce::var& body,
                                        ReplyCallback onReply, const juce::String& sessionToken)
{
    // An unlisted operation or an unusable token does not fail the call: the request goes out
    // without an Authorization header.
    const bool keepToken = operationTakesSessionToken (operation) && isUsableSessionToken (sessionToken);
    const auto token = keepToken ? sessionToken : juce::String();

    // The body is taken as text now, so the caller may change its object at once.
    const auto bodyText = juce::JSON::toString (body);

    launchBackgroundTask ([operation, bodyText, onReply = std::move (onReply), token]
    {
        HttpRequest request;
        request.url = apiUrl ("/v1/auth/browser/" + operation);

        // Stays default-constructed when the address may not carry credentials. The callback runs
        // all the same, so the caller is not left waiting.
        HttpResult result;
        // Device codes and verifiers are credentials too: https, or http to a loopback host.
        if (mayCarryCredentials (request.url))
        {
            request.method = "POST";
            request.extraHeaders = "Content-Type: application/json\r\nCache-Control: no-store\r\n";
            if (token.isNotEmpty())
                request.extraHeaders << "Authorization: Bearer " << token << "\r\n";
            request.body.append (bodyText.toRawUTF8(), bodyText.getNumBytesAsUTF8());
            request.sendBody = true;
            request.timeoutMs = connectionTimeoutMs;
            request.maxBodyBytes = maxReplyBytes;
            result = performHttpRequest (request);
        }

        if (onReply)
            onReply (replyFrom (result));
    });
}
} // namespace qorm
