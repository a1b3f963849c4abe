#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The account's artist name and photo as the processor caches them, bound to the
// session token they were read for. Message thread only.
struct AccountProfileState
{
    juce::var document;          // the last valid profile document, or void
    juce::String ownerToken;
    juce::String message;
    juce::String savedRequest;   // the request id of the last save that succeeded
    bool busy = false;
    bool saving = false;
    bool requested = false;      // a request went out for this owner: the first read is not repeated
    bool preview = false;
    juce::uint64 generation = 0;

    // Drops the cache unless it belongs to the token; a reply still in flight for the
    // old owner carries an older generation.
    void resetForAccount (const juce::String& token);
    // Marks a request as sent: busy, no message, the next generation (returned).
    juce::uint64 beginRequest (bool save);
    // A current reply: a profile document (void when the reply was none or not a
    // profile) with its status.
    void applyResult (int status, const juce::var& profile, bool save, const juce::String& requestId);
    // The page's "accountProfile".
    juce::var pageView() const;
};

inline constexpr const char* profileSaveRefused = "Your profile could not save. Check the artist name and photo, then try again.";
inline constexpr const char* profileNeedsConnection = "Connect to save your profile. Try again when QORM reconnects.";

// At most 80 code points, each printable (32 to 126, or 160 and above). Empty passes.
bool isValidArtistName (const juce::String& name);
// At most 96 characters of A-Z, a-z, 0-9, "_" and "-", and not empty.
bool isValidProfileRequestId (const juce::String& requestId);

// The document's "generatedUsername" when it says; else whether the user name is
// "qorm_" and 12 characters of the request-id alphabet, as the service makes them.
bool isGeneratedUserName (const juce::String& userName, const juce::var& document);
// The artist name, else "QORM member" for a generated user name, else the user name,
// else the fallback.
juce::String accountDisplayName (const juce::String& userName, const juce::var& document, const juce::String& fallback);
// The first letters of the first two words, in capitals; "Q" when there are none.
juce::String avatarInitials (const juce::String& name);
} // namespace qorm
