/*
 * Turns the service's account replies into stored state by one rule: an apply ends the loading
 * mark first, then takes new data only from a status 200 whose body is a JSON object. The
 * processing access fetch touches no stored state itself; it returns a status and a document, and
 * apply writes them later. A default result has status 0, so it passes through apply as a failure.
 */
#include "catalog/AccessRequests.h"

#include "catalog/CatalogEndpoints.h"
#include "catalog/CloneReferenceUpload.h"
#include "catalog/WorkspaceModelDisplay.h"
#include "cloud/JobProtocol.h"
#include "core/BackgroundRequestPool.h"
#include "core/GroupRates.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"

namespace qorm
{
namespace
{
constexpr int accessTimeoutMs = 10000;
constexpr int maxTransposeSemitones = 24;

constexpr const char* personalModelsFailure = "Your personal voices could not load. Try refreshing your library.";
constexpr const char* signInForClone = cloneReferenceTexts::signIn;

bool isUsableReply (int status, const juce::var& reply) { return status == 200 && isJsonObject (reply); }
} // namespace

juce::String accountRequestBody (const juce::String& accessToken)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("access_token", accessToken);
    return juce::JSON::toString (juce::var (body), true);
}

void PersonalModelsResult::apply (PersonalModelsCache& cache) const
{
    // The owner is set on failure too, so the error text below belongs to the account that asked.
    cache.owner = owner;
    cache.loading = false;
    const auto& models = memberValue (reply, "models");
    if (isUsableReply (status, reply) && models.isArray())
    {
        cache.models = cloneJsonValue (models);
        cache.error.clear();
        return;
    }
    cache.error = personalModelsFailure;
}

void ProcessingAccessResult::apply (ProcessingAccessState& access) const
{
    access.loading = false;
    if (isUsableReply (status, document))
        access.document = cloneJsonValue (document);
}

ProcessingAccessResult fetchProcessingAccess (const juce::String& accessToken)
{
    HttpRequest request;
    request.url = apiUrl (catalogEndpoints::processingAccess);
    // This test comes before any header is built, so the token is not put on a request to an
    // address that may not carry it.
    if (accessToken.isEmpty() || ! mayCarryCredentials (request.url))
        return {};

    request.method = "GET";
    request.extraHeaders = authorizationHeaderLine (accessToken);
    request.timeoutMs = accessTimeoutMs;
    // With no redirect followed, the bearer header goes only to the address checked above.
    request.maxRedirects = 0;
    request.maxBodyBytes = WorkspaceModelDisplay::maxReplyBytes;
    request.refuseAnnouncedOverCap = true;
    request.shouldStop = [] { return backgroundTaskShouldExit(); };

    const auto reply = performHttpRequest (request);
    // A cut-off or cancelled body is not parsed; the empty result has status 0, so apply keeps the
    // last document.
    if (reply.cancelled || reply.truncated || reply.overCap)
        return {};
    return { reply.status, reply.status == 200 ? parseJsonDocument (reply.bodyText()) : juce::var() };
}

void CloneAccessResult::apply (CloneAccessState& access) const
{
    access.accessLoading = false;
    if (status == 401)
    {
        access.entitled = false;
        access.message = signInForClone;
        return;
    }
    // Any other failure keeps what the last answer said: a dropped refresh must not
    // take Clone away mid-session.
    if (! isUsableReply (status, reply))
        return;

    access.entitled = (bool) memberValue (reply, "entitled");
    // Numbers are forced into range: a rate of -5 becomes 0, and a reference version of 0 becomes
    // 1.
    access.creditsPerSecond = juce::jmax (0, readAsInt32 (memberValue (reply, "credits_per_second")));
    access.rateRevision = readAsInt32 (memberValue (reply, "rate_revision"));
    access.referenceVersion = juce::jmax (1, readAsInt32 (memberValue (reply, "reference_version"), 1));
    access.transposeSupported = readAsInt32 (memberValue (reply, "transpose_version")) >= 1;
    access.transposeLimit = access.transposeSupported ? maxTransposeSemitones : 12;
    // A missing limit falls back to the longest length the client accepts, and a larger one is cut
    // to it.
    access.referenceMaxSeconds = juce::jlimit ((int) minReferenceSeconds, (int) maxReferenceSeconds,
                                               readAsInt32 (memberValue (reply, "reference_max_seconds"), (int) maxReferenceSeconds));
    access.stacks = readAsInt32 (memberValue (reply, "stack_version")) == 1 ? readGroupRate (memberValue (reply, "stacks"))
                                                                             : juce::var();
    // Only the sign-in text is cleared, because a usable answer disproves it; an upload failure
    // shown in the same field stays.
    if (access.message == signInForClone)
        access.message.clear();
}
} // namespace qorm
