#pragma once

#include <string>
#include <vector>

namespace qorm::webBridge
{
// What JUCE's Linux web view leaves in our processes: the browser child's site data on
// disk, and the web engine loaded into the program itself.

// True in a browser child of JUCE's Linux web view (the program itself or JUCE's
// helper, started to show a view); false elsewhere.
bool isBrowserChild();

// WebKitGTK keeps the site data of JUCE's Linux web views (local storage, IndexedDB,
// HSTS, media keys, the HTTP cache) in two folders named after the browser child's
// program name: one under the XDG data folder, one under the XDG cache folder. JUCE
// offers no folder of its own there (cookies stay in memory). A plug-in's child is
// JUCE's helper under a new temporary name each run, so every view of ours gets this
// one program name instead, whichever program runs it.
inline constexpr const char* webViewProgramName = "qorm-web-views";
std::vector<std::string> siteDataFolders();

// In a browser child of ours, before WebKit starts: the program name above is set
// (GTK keeps a name that is already set), everything WebKit and its helper processes
// create is the user's alone (umask 077), and the two folders are made private (0700)
// if an earlier run left them open. Does nothing in any other process. True when it
// ran in a browser child.
bool protectBrowserChildSiteData();

// JUCE serves a view's resources under its own scheme "juce" without registering it
// with WebKit as CORS-enabled or secure. Where WebKit does not count the schemes of its
// handlers as both by itself, a page of the web site could neither fetch them
// (cross-origin requests need a CORS-enabled scheme) nor, from https, load them at all
// (mixed content). In a browser child of ours this registers the scheme as both on
// WebKit's default context, which JUCE's view uses, at the start of the child's main
// loop, before any page loads; which origin may read a response is still the view's
// allowed origin. Call it at static initialisation; does nothing in any other process.
// True when it ran in a browser child.
bool openResourceSchemeToPages();

// The longest message a page may send the program, in bytes: far above any of ours
// (file parts travel in pieces of 256 KiB).
inline constexpr int maxPageMessageBytes = 16 * 1024 * 1024;

// JUCE's Linux web view hands every message a page posts, from any of its frames and
// whether or not through window.__JUCE__, to the program, which parses it as JSON
// recursing once per level before any code of ours sees it: a message nested a few
// hundred thousand deep would overflow the program's stack. In a browser child of ours
// this drops, before JUCE's child sends it on, every message that is no string, is
// longer than maxPageMessageBytes or is nested deeper than maxJsonNesting. Call it at
// static initialisation; does nothing in any other process. True when it ran in a
// browser child.
bool guardPageMessagesInBrowserChild();

// JUCE's Linux web view ends its browser child with SIGTERM and then waits in a loop
// that only stops once the child has *exited*: a child that dies of the signal (one
// that took longer than JUCE's 1.5 s grace to quit) leaves the program spinning for
// ever as it closes a web view. In a browser child this makes SIGTERM a plain exit.
// True when it ran in a browser child.
bool exitOnTerminateInBrowserChild();

// The SIGTERM-as-exit handler itself, for any process (the test installs it in one).
void exitOnTerminate();

// JUCE's Linux back end loads WebKit into the program to look up its functions and
// unloads it when JUCE shuts down. Loading it starts a JavaScriptCore thread of its own
// that JUCE knows nothing of, so the unload can pull the code from under that thread and the program crashes as it quits, or a host as it drops the
// plug-in. This keeps the engine's libraries loaded for the process's lifetime. Call it
// once a web view exists (it only marks what JUCE has loaded). Elsewhere it does nothing.
void keepWebEngineLoaded();
} // namespace qorm::webBridge
