#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Whether an address the workspace or sign-in pages ask to open in the user's browser
// is a page of the service's web site: at most 2048 characters, "https://" and a host
// that is the site host of serviceAddresses() or that host after "www." (any case);
// "http://" instead when the site setting itself is plain http on a loopback host.
// The editor opens nothing else.
bool isWorkspaceSiteUrl (const juce::String& address);
} // namespace qorm
