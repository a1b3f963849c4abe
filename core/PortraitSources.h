#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Where portraits may come from: secure addresses under the service's own configured
// addresses (core/ServiceAddresses.h), or PNG data URLs of 128 x 128 images. The
// image decoding itself lives with the GUI code (core/gui/PortraitImages.h).

inline constexpr const char* pngDataUrlPrefix = "data:image/png;base64,";
inline constexpr int maxPngDataUrlLength = 131094;         // the prefix plus the Base64 text of maxPortraitPngBytes
inline constexpr int minPortraitPngBytes = 33;             // signature and IHDR chunk
inline constexpr int maxPortraitPngBytes = 98304;
inline constexpr juce::int64 maxPortraitDownloadBytes = 5242880;
inline constexpr int portraitDownloadTimeoutMs = 5000;
inline constexpr int portraitSize = 128;

// A portrait address: "https://" (or "http://" under a configured service address
// that is itself plain http to a loopback host), no ? # % \ , no blanks or control
// characters, a host without user name, no "." or ".." path segments.
bool isValidPortraitUrl (const juce::String& url);

// A valid address, not ending in "/", below at least one prefix that is valid, ends
// with "/", lies under the service's addresses and is a byte-exact prefix of it.
bool isAllowedPortraitUrl (const juce::String& url, const juce::StringArray& prefixes);

// The PNG bytes of a "data:image/png;base64," URL whose PNG header declares 128 x 128
// pixels; empty when any check fails.
juce::MemoryBlock pngBytesFromDataUrl (const juce::String& text);

// Blocking GET of an allowed address (5 s time-out, no redirects, at most 5 MiB);
// the body of a complete 200 reply, else empty. For pool threads.
juce::MemoryBlock downloadPortraitBytes (const juce::String& url, const juce::StringArray& prefixes);
} // namespace qorm
