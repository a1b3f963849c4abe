/*
 * Decides which portrait addresses may be used and turns an address or a PNG data URL into bytes.
 * An address must pass a check of its own form, then match one of the caller's prefixes, and that
 * prefix must itself lie under a configured service address, so a prefix alone grants nothing. The
 * download repeats the whole check and does not rely on the caller having made it. A failed check
 * gives false or an empty block.
 */
#include "core/PortraitSources.h"

#include "platform/HttpTransport.h"
#include "core/ServiceAddresses.h"

#include <cstring>

namespace qorm
{
namespace
{
juce::StringArray serviceBases()
{
    const auto addresses = serviceAddresses();
    return { addresses.api, addresses.site };
}

bool isLoopbackHttpBase (const juce::String& base)
{
    const juce::URL url (base);
    return url.getScheme() == "http" && isLoopbackHost (url.getDomain());
}

// Plain http is admitted only where the service itself is configured as plain http
// on this machine (tests and local development), and then only below that address.
bool isUnderLoopbackServiceAddress (const juce::String& url, const juce::StringArray& bases)
{
    // The added slash ends the port as well as the path: a base on port 80 does not match an
    // address on port 8080.
    for (auto& base : bases)
        if (isLoopbackHttpBase (base) && url.startsWith (base + "/"))
            return true;
    return false;
}

// Returns the host with its port, and a user name if there is one. The schemeLength counts the
// "://" too: 8 for https, 7 for http.
juce::String authorityOf (const juce::String& url, int schemeLength)
{
    return url.substring (schemeLength).upToFirstOccurrenceOf ("/", false, false);
}

// Expects lower case. Requiring a letter keeps out numeric IPv4 addresses, below which a subdomain
// makes no sense.
bool isDnsName (const juce::String& host)
{
    return host.containsAnyOf ("abcdefghijklmnopqrstuvwxyz") && ! host.containsChar (':');
}

bool isHostBelow (const juce::String& prefix, const juce::String& base)
{
    if (! base.startsWith ("https://") || ! prefix.startsWith ("https://"))
        return false;

    const auto baseAuthority = authorityOf (base, 8).toLowerCase();
    const auto authority = authorityOf (prefix, 8).toLowerCase();
    const auto baseHost = baseAuthority.upToFirstOccurrenceOf (":", false, false);
    const auto host = authority.upToFirstOccurrenceOf (":", false, false);

    return isDnsName (baseHost)
        && host.endsWith ("." + baseHost)
        && authority.fromFirstOccurrenceOf (":", true, false) == baseAuthority.fromFirstOccurrenceOf (":", true, false);
}

int unsignedByte (const juce::MemoryBlock& b, size_t i) { return (int) static_cast<const juce::uint8*> (b.getData())[i]; }

// Does no bounds check: the caller must make sure that offset + 3 lies inside the block. The bytes
// 0, 0, 0, 128 give 128.
juce::uint32 bigEndian32 (const juce::MemoryBlock& b, size_t offset)
{
    return (juce::uint32) unsignedByte (b, offset) << 24 | (juce::uint32) unsignedByte (b, offset + 1) << 16
         | (juce::uint32) unsignedByte (b, offset + 2) << 8 | (juce::uint32) unsignedByte (b, offset + 3);
}
bool isValidUrl (const juce::String& url, const juce::StringArray& bases)
{
    int schemeLength = 0;
    if (url.startsWith ("https://"))
        schemeLength = 8;
    else if (url.startsWith ("http://") && isUnderLoopbackServiceAddress (url, bases))
        schemeLength = 7;
    else
        return false;

    // With "%" refused, no dot or slash can hide behind an escape, so the segment check below sees
    // the path as it is meant.
    if (url.containsAnyOf ("?#%\\"))
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 33 || c == 127)
            return false;
    }

    const auto authority = authorityOf (url, schemeLength);
    if (authority.isEmpty() || authority.containsChar ('@'))
        return false;

    if (juce::URL (url).getDomain().isEmpty())
        return false;

    const auto path = url.substring (schemeLength + authority.length());
    juce::StringArray segments;
    segments.addTokens (path, "/", {});
    // Whole segments are compared, so a name such as "a..b" is still allowed.
    return ! segments.contains (".") && ! segments.contains ("..");
}

// A prefix qualifies in two ways: below the base address including its path, or on a subdomain of
// the base's host, where the base's path plays no part.
bool isServiceRoot (const juce::String& prefix, const juce::StringArray& bases)
{
    for (auto& base : bases)
    {
        if (base.isEmpty())
            continue;

        if (prefix.startsWith (base + "/") && (base.startsWith ("https://") || isLoopbackHttpBase (base)))
            return true;

        if (isHostBelow (prefix, base))
            return true;
    }
    return false;
}
} // namespace

bool isValidPortraitUrl (const juce::String& url)
{
    return isValidUrl (url, serviceBases());
}

bool isAllowedPortraitUrl (const juce::String& url, const juce::StringArray& prefixes)
{
    // The addresses are read once: they may come from a settings file.
    const auto bases = serviceBases();

    if (! isValidUrl (url, bases) || url.endsWithChar ('/'))
        return false;

    // Requiring the final slash makes a prefix end at a folder boundary; without it, "img" would
    // also match "img-other/x".
    for (auto& prefix : prefixes)
        if (prefix.endsWithChar ('/') && url.startsWith (prefix) && isValidUrl (prefix, bases) && isServiceRoot (prefix, bases))
            return true;

    return false;
}

juce::MemoryBlock pngBytesFromDataUrl (const juce::String& text)
{
    // The length is tested before decoding, so oversized text costs no memory. The limit fits the
    // byte limit exactly: 98304 bytes become 131072 Base64 characters, plus 22 for the prefix.
    if (! text.startsWith (pngDataUrlPrefix) || text.length() > maxPngDataUrlLength)
        return {};

    juce::MemoryBlock bytes;
    {
        // The stream trims the block to the written size when it is destroyed, so this scope must
        // close before getSize is read.
        juce::MemoryOutputStream out (bytes, false);
        if (! juce::Base64::convertFromBase64 (out, text.substring ((int) std::strlen (pngDataUrlPrefix))))
            return {};
    }

    // The minimum of 33 bytes also covers the fixed offsets read below, which reach up to byte 23.
    if (bytes.getSize() < (size_t) minPortraitPngBytes || bytes.getSize() > (size_t) maxPortraitPngBytes)
        return {};

    static constexpr unsigned char signature[] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
    // After the 8-byte signature come the chunk length, its type at 12, the width at 16 and the
    // height at 20. Only this header is checked; damaged pixel data is left for the decoder to
    // find.
    if (std::memcmp (bytes.getData(), signature, sizeof (signature)) != 0
        || std::memcmp (static_cast<const char*> (bytes.getData()) + 12, "IHDR", 4) != 0
        || bigEndian32 (bytes, 16) != (juce::uint32) portraitSize
        || bigEndian32 (bytes, 20) != (juce::uint32) portraitSize)
        return {};

    return bytes;
}

juce::MemoryBlock downloadPortraitBytes (const juce::String& url, const juce::StringArray& prefixes)
{
    if (! isAllowedPortraitUrl (url, prefixes))
        return {};

    HttpRequest request;
    request.url = juce::URL (url);
    request.method = "GET";
    request.timeoutMs = portraitDownloadTimeoutMs;
    // The check above covers this address only, so a redirect could lead to a host that was not
    // checked.
    request.maxRedirects = 0;
    request.maxBodyBytes = maxPortraitDownloadBytes;

    auto result = performHttpRequest (request);
    if (result.status != 200 || result.overCap || result.truncated || result.body.isEmpty())
        return {};

    return std::move (result.body);
}
} // namespace qorm
