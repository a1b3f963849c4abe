/*
 * Rebuilds an address byte by byte into a percent-encoded http or https one, then checks its host
 * and port, and hands the rebuilt text to the desktop. Both openInSystemBrowser overloads end in
 * the string one, which launches nothing until browserAddress has returned a non-empty result. The
 * order matters: the host and port are judged on the encoded text, the same text that is launched,
 * so what was checked and what is opened cannot differ.
 */
#include "platform/SystemBrowser.h"

#include "platform/ProcessLauncher.h"

#include <cstdlib>
#include <cstring>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <shellapi.h>
 #pragma comment(lib, "shell32.lib")
#else
 #include <unistd.h>
#endif

namespace qorm::platform
{
namespace
{
constexpr int longestAddress = 8192;   // far beyond any link of ours, within what browsers take

bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAsciiAlphanumeric (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The unreserved characters, the delimiters and the sub-delimiters but "$" and "'".
bool staysAsItIs (char c) noexcept
{
    // strchr also matches the string's closing zero, so without c > 0 a zero byte would count as
    // kept.
    return isAsciiAlphanumeric (c) || (c > 0 && std::strchr ("-._~:/?#[]@!&()*+,;=", c) != nullptr);
}

// The host comes in already encoded, so a non-ASCII letter has become an escape such as "%C3" and
// is refused for its percent sign.
bool isHostName (const juce::String& host)
{
    if (host.isEmpty() || host.length() > 253)
        return false;
    for (const auto& label : juce::StringArray::fromTokens (host, ".", {}))
    {
        if (label.isEmpty() || label.length() > 63 || label.startsWithChar ('-') || label.endsWithChar ('-'))
            return false;
        for (auto c : label)
            if (! isAsciiAlphanumeric ((char) c) && c != '-')
                return false;
    }
    return ! host.startsWithChar ('.') && ! host.contains ("..");
}

bool isPort (const juce::String& port)
{
    // At most five digits reach getIntValue, so it cannot overflow: "65535" passes, "65536" fails.
    return port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789") && port.getIntValue() <= 65535;
}

// "host", "host:port", "[v6]" or "[v6]:port", after any "user@".
bool isAuthority (const juce::String& authority)
{
    // Browsers take the host after the last "@"; without an "@" the whole text is kept.
    const auto hostAndPort = authority.fromLastOccurrenceOf ("@", false, false);
    if (hostAndPort.startsWithChar ('['))
    {
        const auto close = hostAndPort.indexOfChar (']');
        const auto inside = hostAndPort.substring (1, close);
        const auto after = hostAndPort.substring (close + 1);
        // close is -1 without a closing bracket and 1 for "[]"; both fail here.
        return close > 1 && inside.containsOnly ("0123456789abcdefABCDEF:.") && inside.containsChar (':')
               && (after.isEmpty() || (after.startsWithChar (':') && isPort (after.substring (1))));
    }
    // An IPv6 host without brackets fails: "fe80::1" splits into host "fe80" and port ":1".
    const auto colon = hostAndPort.indexOfChar (':');
    return colon < 0 ? isHostName (hostAndPort)
                     : isHostName (hostAndPort.substring (0, colon)) && isPort (hostAndPort.substring (colon + 1));
}

#if ! JUCE_WINDOWS
juce::File desktopOpener()
{
    const auto* path = std::getenv ("PATH");
    const auto folders = juce::StringArray::fromTokens (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ":", {});
    // The first executable match in PATH order wins; an empty File means none was found.
    for (const auto& folder : folders)
    {
        // A relative entry would find whatever the current folder holds.
        if (! juce::File::isAbsolutePath (folder))
            continue;
        const auto candidate = juce::File (folder).getChildFile ("xdg-open");
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}
#endif
} // namespace

juce::String browserAddress (const juce::String& address)
{
    const auto lower = address.substring (0, 8).toLowerCase();
    const int schemeLength = lower.startsWith ("https://") ? 8 : lower.startsWith ("http://") ? 7 : 0;
    if (schemeLength == 0 || address.length() > longestAddress)
        return {};

    const auto rest = address.substring (schemeLength).toStdString();   // UTF-8
    juce::String encoded = lower.substring (0, schemeLength);
    encoded.preallocateBytes (rest.size() * 3 + (size_t) schemeLength);
    for (size_t i = 0; i < rest.size(); ++i)
    {
        const auto c = rest[i];
        // An existing escape is kept so it is not encoded twice, while a stray percent sign is
        // encoded: "%20" stays, "100%" becomes "100%25".
        const bool escapeAlready = c == '%' && i + 2 < rest.size() && isHexDigit (rest[i + 1]) && isHexDigit (rest[i + 2]);
        if (escapeAlready || staysAsItIs (c))
            encoded += (juce::juce_wchar) c;
        else
            encoded << '%' << juce::String::toHexString ((int) (unsigned char) c).toUpperCase().paddedLeft ('0', 2);
    }
    // Encoding can triple the length, so the limit is checked again.
    if (encoded.length() > longestAddress)
        return {};

    auto authority = encoded.substring (schemeLength);
    for (const auto* stop : { "/", "?", "#" })
        authority = authority.upToFirstOccurrenceOf (stop, false, false);
    return isAuthority (authority) ? encoded : juce::String();
}

bool openInSystemBrowser (const juce::String& address)
{
    const auto checked = browserAddress (address);
    if (checked.isEmpty())
        return false;
   #if JUCE_WINDOWS
    const auto result = ::ShellExecuteW (nullptr, L"open", checked.toWideCharPointer(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32.
    return reinterpret_cast<INT_PTR> (result) > 32;
   #else
    const auto opener = desktopOpener();
    return opener != juce::File() && launchDetachedProcess (opener, { checked });
   #endif
}

bool openInSystemBrowser (const juce::URL& url)
{
    return openInSystemBrowser (url.toString (true));
}
} // namespace qorm::platform
