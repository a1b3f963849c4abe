/*
 * Checks the random tokens, the Base64 URL encoding and the PKCE challenge used for browser
 * sign-in. Tokens from the generator go straight into the validity check, so both are held to the
 * same shape of 43 characters, which is also what 32 bytes encode to. One test swaps the random
 * source for a failing one through a scoped object, then makes sure the swap ended with its scope.
 */
#include "account/BrowserTokens.h"

#include <gtest/gtest.h>

#include <set>

using namespace qorm;

namespace
{
// Reports failure and leaves the buffer as it was.
bool failingSource (void*, size_t) { return false; }
} // namespace

TEST (BrowserTokens, RandomTokensAreFreshFortyThreeCharacterTokens)
{
    std::set<juce::String> seen;
    for (int i = 0; i < 64; ++i)
    {
        const auto token = makeRandomToken();
        EXPECT_EQ (token.length(), 43) << token;
        EXPECT_TRUE (isValidBrowserToken (token)) << token;
        seen.insert (token);
    }
    EXPECT_EQ (seen.size(), 64u) << "two calls gave the same token";
}

TEST (BrowserTokens, AFailingRandomSourceGivesTheEmptyTextThatNoCheckAccepts)
{
    {
        const ScopedBrowserTokenSource failing (&failingSource);
        const auto token = makeRandomToken();
        EXPECT_TRUE (token.isEmpty());
        EXPECT_FALSE (isValidBrowserToken (token));
    }
    EXPECT_TRUE (isValidBrowserToken (makeRandomToken())) << "the real source is back";
}

TEST (BrowserTokens, OnlyFortyThreeCharactersOfTheUrlSafeAlphabetPass)
{
    const juce::String valid ("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    // Leaves room for exactly one more character, so in the rows that append one, that character
    // alone decides.
    const auto base = valid.substring (0, 42);
    const struct { juce::String text; bool accepted; const char* why; } cases[] = {
        { valid, true, "a real verifier" },
        { base, false, "42 characters" },
        { valid + "A", false, "44 characters" },
        { base + "+", false, "plus of standard Base64" },
        { base + "/", false, "slash of standard Base64" },
        { base + "=", false, "padding" },
        { base + " ", false, "space" },
        { base + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), false, "43 characters, one outside ASCII" },
        { {}, false, "empty" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isValidBrowserToken (c.text), c.accepted) << c.why;
}

TEST (BrowserTokens, Base64UrlUsesTheSafeAlphabetWithoutPadding)
{
    // The 16 bits split into 111110, 111111 and 1111 filled up with 00: the values 62, 63 and 60,
    // which are '-', '_' and '8'.
    const unsigned char highBits[] = { 0xfb, 0xff };     // "+/8=" in standard Base64
    EXPECT_EQ (base64UrlEncode (highBits, sizeof (highBits)), "-_8");

    unsigned char thirtyTwo[32];
    // Runs from 0xf0 to 0xff; then the cast wraps 0x100 to 0x00 and the rest goes up to 0x0f.
    for (int i = 0; i < 32; ++i)
        thirtyTwo[i] = (unsigned char) (0xf0 + i);
    const auto encoded = base64UrlEncode (thirtyTwo, sizeof (thirtyTwo));
    EXPECT_EQ (encoded.length(), 43);
    EXPECT_TRUE (isValidBrowserToken (encoded));
}

TEST (BrowserTokens, PkceChallengeMatchesTheRfcExample)
{
    // RFC 7636, appendix B.
    EXPECT_EQ (pkceCodeChallenge ("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
               "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}
