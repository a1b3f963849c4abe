#pragma once

#include <juce_core/juce_core.h>

namespace qorm::platform
{
// Every "open in the system browser" of the program goes through here.

// The address as the browser receives it: a well-formed http or https address (a host
// name, IPv4 or bracketed IPv6 host, an optional port) with every byte outside the
// address's own character set percent-encoded, "$" and "'" included, so no quote,
// space, "$" or backtick is left for any program along the way to read. Empty for
// anything else: another scheme, no host or a host of other characters, a bad port,
// text longer than a browser takes.
juce::String browserAddress (const juce::String& address);

// Opens the address in the user's browser, never through a shell: on Linux the
// desktop's opener (xdg-open, found on PATH and started by its absolute path) with the
// address as its one argument; on Windows the shell's "open" of the address. False
// when browserAddress refuses it or the opener cannot be started; nothing runs then.
bool openInSystemBrowser (const juce::String& address);
bool openInSystemBrowser (const juce::URL& url);
} // namespace qorm::platform
