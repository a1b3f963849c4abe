/*
 * Makes and checks the random tokens of a browser sign-in and derives the PKCE challenge, with one
 * base64url encoder for both. The random source is a function pointer shared by the whole process,
 * which ScopedBrowserTokenSource swaps on construction and puts back on destruction.
 */
#include "account/BrowserTokens.h"

#include "platform/SecureRandom.h"

#include <juce_cryptography/juce_cryptography.h>

#include <array>
#include <atomic>

namespace qorm
{
namespace
{
std::atomic<ScopedBrowserTokenSource::Source> tokenSource { &platform::fillSecureRandom };

constexpr int randomTokenBytes = 32;
} // namespace

juce::String base64UrlEncode (const void* data, size_t numBytes)
{
    auto text = juce::Base64::toBase64 (data, numBytes);
    // 32 bytes give 44 base64 characters, the last one a padding "="; without it 43 remain, which
    // is browserTokenLength.
    return text.replaceCharacter ('+', '-').replaceCharacter ('/', '_').removeCharacters ("=");
}

juce::String makeRandomToken()
{
    std::array<unsigned char, randomTokenBytes> bytes {};
    // Callers must test for the empty text; isValidBrowserToken refuses it too, by its length.
    if (! tokenSource.load() (bytes.data(), bytes.size()))
        return {};

    auto token = base64UrlEncode (bytes.data(), bytes.size());
    bytes.fill (0);
    return token;
}

bool isValidBrowserToken (const juce::String& text)
{
    if (text.length() != browserTokenLength)
        return false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                             || c == '-' || c == '_';
        if (! allowed)
            return false;
    }
    return true;
}

juce::String pkceCodeChallenge (const juce::String& codeVerifier)
{
    // The hash covers the UTF-8 bytes without the terminating zero. The digest has 32 bytes, so a
    // challenge is 43 characters long, like a token.
    const juce::SHA256 digest (codeVerifier.toUTF8());
    const auto raw = digest.getRawData();
    return base64UrlEncode (raw.getData(), raw.getSize());
}

ScopedBrowserTokenSource::ScopedBrowserTokenSource (Source source)
    : previous (tokenSource.exchange (source))
{
}

ScopedBrowserTokenSource::~ScopedBrowserTokenSource()
{
    // Nested objects must end in reverse order of their creation, or an outer source would be
    // restored too early.
    tokenSource.store (previous);
}
} // namespace qorm
