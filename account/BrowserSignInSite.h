#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The web site that browser sign-in sends the user to and that sends the browser
// back: its origin (scheme, host and a non-default port, as a browser writes it in
// an Origin header) and the same origin on the www subdomain. Both empty when the
// site setting is neither https nor http to a loopback host.
struct BrowserSignInSite
{
    juce::String origin;
    juce::String wwwOrigin;

    bool isUsable() const noexcept { return origin.isNotEmpty(); }
    bool isSiteOrigin (const juce::String& text) const noexcept;
};

// Read from the site setting at the moment of the call.
BrowserSignInSite browserSignInSite();

// The same for a given base address.
BrowserSignInSite browserSignInSiteFor (const juce::String& siteBase);
} // namespace qorm
