/*
 * Runs one blocking HTTP exchange for an account document and returns its status with the parsed
 * reply. The address is checked before the body is filled in, and a refused or cancelled request
 * gives the empty reply with status 0.
 */
#include "account/AccountDocumentRequest.h"

#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"

namespace qorm
{
AccountDocumentReply fetchAccountDocument (const AccountDocumentRequest& document)
{
    HttpRequest request;
    request.url = apiUrl (document.path);
    // Every account document carries a token, in a header or in the body.
    if (! mayCarryCredentials (request.url))
        return {};

    request.method = document.method;
    request.extraHeaders = document.extraHeaders;
    if (document.body.isNotEmpty())
        request.body.append (document.body.toRawUTF8(), document.body.getNumBytesAsUTF8());
    request.timeoutMs = AccountDocumentRequest::connectionTimeoutMs;
    // With no redirects, the address checked above is the only one that receives the token.
    request.maxRedirects = 0;
    request.maxBodyBytes = document.maxReplyBytes;
    request.shouldStop = [] { return backgroundTaskShouldExit(); };

    const auto result = performHttpRequest (request);
    // A body may hold the account password.
    request.body.fillWith (0);
    if (result.cancelled)
        return {};

    AccountDocumentReply reply;
    reply.status = result.status;
    // The status is kept even when the body is dropped.
    if (! result.overCap && ! result.truncated)
        reply.reply = parseJsonDocument (result.bodyText());
    return reply;
}
} // namespace qorm
