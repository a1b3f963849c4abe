#include "editor/WorkspaceSiteUrl.h"

#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"

namespace qorm
{
namespace
{
constexpr int longestAddress = 2048;

// The text before the first "/", then "?", then "#": the host, with its port if any.
juce::String hostPart (juce::String rest)
{
    for (const auto* stop : { "/", "?", "#" })
        rest = rest.upToFirstOccurrenceOf (stop, false, false);
    return rest;
}
} // namespace

bool isWorkspaceSiteUrl (const juce::String& address)
{
    const auto site = serviceAddresses().site;
    const auto siteHost = hostPart (site.fromFirstOccurrenceOf ("://", false, false));
    if (siteHost.isEmpty())
        return false;

    // A site on this computer (tests, local development) serves plain http.
    const auto local = site.startsWith ("http://") && isLoopbackHost (juce::URL (site).getDomain());
    const juce::String scheme (local ? "http://" : "https://");
    if (address.length() > longestAddress || ! address.startsWith (scheme))
        return false;

    const auto host = hostPart (address.substring (scheme.length()));
    return host.equalsIgnoreCase (siteHost) || host.equalsIgnoreCase ("www." + siteHost);
}
} // namespace qorm
