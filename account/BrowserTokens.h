#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace qorm
{
// Every random value of a browser sign-in (PKCE verifier, state, listener path,
// page nonce) and every code the service or the browser hands back has one form:
// 32 random bytes in unpadded base64url, 43 characters.
static constexpr int browserTokenLength = 43;

// RFC 4648 section 5 alphabet, no padding.
juce::String base64UrlEncode (const void* data, size_t numBytes);

// 32 fresh bytes from the system's secure source, encoded; empty when the source fails.
juce::String makeRandomToken();

// Exactly 43 characters (not bytes) of A-Z a-z 0-9 - _.
bool isValidBrowserToken (const juce::String& text);

// The S256 challenge of a PKCE verifier (RFC 7636): base64url of SHA-256 of its UTF-8 bytes.
juce::String pkceCodeChallenge (const juce::String& codeVerifier);

// Replaces the random source of makeRandomToken for the object's lifetime, so tests can
// make it fail. Not for use while another thread makes tokens with a different intent.
class ScopedBrowserTokenSource
{
public:
    using Source = bool (*) (void* buffer, size_t size);

    explicit ScopedBrowserTokenSource (Source);   // test seam
    ~ScopedBrowserTokenSource();

private:
    Source previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedBrowserTokenSource)
};
} // namespace qorm
