#include "editor/WorkspaceSiteUrl.h"

#include "core/ServiceAddresses.h"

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
    static const juce::String scheme ("https://");
    if (address.length() > longestAddress || ! address.startsWith (scheme))
        return false;

    const auto site = serviceAddresses().site;
    const auto siteHost = hostPart (site.fromFirstOccurrenceOf ("://", false, false));
    if (siteHost.isEmpty())
        return false;

    const auto host = hostPart (address.substring (scheme.length()));
    return host.equalsIgnoreCase (siteHost) || host.equalsIgnoreCase ("www." + siteHost);
}
} // namespace qorm
