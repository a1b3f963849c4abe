#pragma once

#include <string>
#include <vector>

namespace qorm::webBridge
{
// WebKitGTK keeps the site data of JUCE's Linux web views (local storage, IndexedDB,
// HSTS, media keys, the HTTP cache) in two folders named after the browser child's
// program: one under the XDG data folder, one under the XDG cache folder. JUCE offers
// no folder of its own there (cookies stay in memory).
std::vector<std::string> siteDataFolders (const std::string& programName);

// In a browser child of ours, before WebKit starts: everything WebKit and its helper
// processes create is the user's alone (umask 077), and the two folders are made
// private (0700) if an earlier run left them open. Does nothing in any other process.
// True when it ran in a browser child.
bool protectBrowserChildSiteData();
} // namespace qorm::webBridge
