#include "account/BrowserSignInSite.h"

#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"

namespace qorm
{
bool BrowserSignInSite::isSiteOrigin (const juce::String& text) const noexcept
{
    return isUsable() && (text == origin || (wwwOrigin.isNotEmpty() && text == wwwOrigin));
}

BrowserSignInSite browserSignInSiteFor (const juce::String& siteBase)
{
    const juce::URL url (siteBase.trim());
    if (! mayCarryCredentials (url))
        return {};

    const auto scheme = url.getScheme().toLowerCase();
    const auto host = url.getDomain().toLowerCase();

    // The origin goes into a Location header and a page: a host of anything but a
    // plain name or address is not ours to pass on.
    if (host.isEmpty() || ! host.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789.-"))
        return {};

    const auto port = url.getPort();
    const bool defaultPort = port == 0 || (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
    const auto portText = defaultPort ? juce::String() : ":" + juce::String (port);

    BrowserSignInSite site;
    site.origin = scheme + "://" + host + portText;
    if (! host.startsWith ("www."))
        site.wwwOrigin = scheme + "://www." + host + portText;
    return site;
}

BrowserSignInSite browserSignInSite()
{
    return browserSignInSiteFor (serviceAddresses().site);
}
} // namespace qorm
