/*
 * Provides the parts of an HTTP exchange that need no transport: header lookup, cancelling across
 * threads, and deciding which addresses may receive credentials.
 */
#include "platform/HttpTransport.h"

namespace qorm
{
juce::String HttpResult::header (const juce::String& name) const
{
    for (int i = 0; i < headers.size(); ++i)
        if (headers.getAllKeys()[i].equalsIgnoreCase (name))
            return headers.getAllValues()[i];
    return {};
}

void HttpCancelToken::cancel()
{
    // Set before locking: an attach() that locked earlier has left its interrupt to be called
    // below, and a later one sees the flag and refuses.
    cancelled = true;
    const std::lock_guard<std::mutex> guard (mutex);
    if (interrupt != nullptr)
        interrupt();
}

bool HttpCancelToken::attach (std::function<void()> interruptRequest)
{
    const std::lock_guard<std::mutex> guard (mutex);
    if (cancelled)
        return false;
    interrupt = std::move (interruptRequest);
    return true;
}

void HttpCancelToken::detach()
{
    // cancel() calls the interrupt under this mutex, so after detach() returns none is running and
    // what it refers to may be destroyed.
    const std::lock_guard<std::mutex> guard (mutex);
    interrupt = nullptr;
}

bool isLoopbackHost (const juce::String& host)
{
    const auto h = host.toLowerCase();
    if (h == "localhost" || h == "::1" || h == "[::1]")
        return true;

    // 127.0.0.0/8 as a dotted IPv4 literal only: "127.example.com" is a name, not loopback.
    juce::StringArray parts;
    parts.addTokens (h, ".", {});
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (auto& p : parts)
        if (p.isEmpty() || p.length() > 3 || ! p.containsOnly ("0123456789") || p.getIntValue() > 255)
            return false;
    return true;
}

bool mayCarryCredentials (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    if (scheme == "https")
        return url.getDomain().isNotEmpty();
    return scheme == "http" && isLoopbackHost (url.getDomain());
}
} // namespace qorm
