/*
 * Turns a support form into one JSON text and posts it. The context describing the program is
 * built first, then joined with the form and the token, and the finished text goes to the blocking
 * send. The functions share no state, so the text can be built on one thread and sent on another.
 */
#include "catalog/SupportRequests.h"

#include "catalog/WorkspaceModelDisplay.h"
#include "core/ClipRecordValues.h"
#include "core/JsonValues.h"
#include "core/ProductVersion.h"
#include "core/ServiceAddresses.h"

namespace qorm
{
bool isSupportRequestId (const juce::String& id)
{
    return id.isNotEmpty() && id.length() <= maxSupportRequestIdLength
           && id.containsOnly ("0123456789abcdefABCDEF-");
}

SupportContext makeSupportContext (bool standalone, const juce::String& format, const juce::String& hostDescription)
{
    SupportContext context;
    context.source = standalone ? "standalone" : "plugin";
    context.format = format;
    context.os = juce::SystemStats::getOperatingSystemName().replace ("Mac OSX", "macOS");
    context.daw = standalone ? juce::String ("Standalone") : hostDescription;
    return context;
}

juce::String makeSupportRequestBody (const juce::var& form, const juce::String& token, const SupportContext& context)
{
    auto* body = new juce::DynamicObject();
    juce::var result (body);
    for (const auto* key : { "request_id", "form_token", "topic", "message", "screenshot", "website" })
        body->setProperty (key, detail::copyJsonValue (memberValue (form, key)));
    // The loop copies the six listed names and nothing else, so an "access_token" or "context"
    // inside the form is not carried over; both come from the arguments.
    body->setProperty ("access_token", token);

    auto* from = new juce::DynamicObject();
    from->setProperty ("source", context.source);
    from->setProperty ("version", productVersion);
    from->setProperty ("format", context.format);
    from->setProperty ("os", context.os);
    from->setProperty ("daw", context.daw);
    body->setProperty ("context", juce::var (from));
    return juce::JSON::toString (result, false, 15);
}

SupportReply sendSupportRequest (const char* endpoint, const juce::String& body)
{
    // The limit counts UTF-8 bytes, not characters: 1000000 two-byte characters make 2000000 bytes
    // and are refused.
    if (body.getNumBytesAsUTF8() > (size_t) maxSupportBodyBytes)
        return { supportStatus::tooLarge, {} };

    auto request = detail::makeCatalogHttpRequest (apiUrl (endpoint).toString (true), body);
    // Replaces the 8 MiB reply limit that makeCatalogHttpRequest sets.
    request.maxBodyBytes = maxSupportReplyBytes;
    const auto result = performHttpRequest (request);

    SupportReply reply;
    reply.status = result.status;
    // An error status still has its JSON parsed, while a reply cut short keeps its status and
    // leaves payload void.
    if (result.status != 0 && ! result.overCap && ! result.truncated)
        reply.payload = parseJsonDocument (result.bodyText());
    return reply;
}
} // namespace qorm
