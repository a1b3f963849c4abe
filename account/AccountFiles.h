#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace qorm
{
// The signed-in session and the editor's preferences, two small files of the
// per-user folder that every program of the user shares. The folder is looked up
// again on each call. Message thread (they wait at most a few seconds for the
// desktop's keyring).

// "session.dat": the user name, the byte 0x1F and the access token, sealed for
// the current user (platform/UserDataProtection.h).
juce::File sessionFile();

// "session-account.dat": the account identifier of the saved session, sealed the
// same way and bound to the session's token by its digest, so that a session that
// another program saved since never takes an older sign-in's identifier. It lives
// beside the session file, whose two-part record every program keeps reading.
juce::File sessionAccountFile();

// "preferences.dat": one JSON object; keys this program does not know are kept.
juce::File preferencesFile();

// The saved (user name, access token), both empty when there is no usable session.
// A record in the clear (an older or hand-written file) is taken only from a file
// of the user's own that others cannot open, and is sealed again at once. The
// reason for an empty answer goes to diagnostic, for the log; it never holds the
// token.
std::pair<juce::String, juce::String> readSessionFile (juce::String* diagnostic = nullptr);

// The diagnostic of a session sealed under a key that the desktop's keyring holds while
// it is locked (the file is left as it is; it opens again once the keyring is open).
inline constexpr const char* keyringLockedDiagnostic = "Saved session could not be read: the desktop keyring is locked.";

// Replaces the session file (user-only, through a hidden temporary file). False
// when the record could not be sealed or the file not replaced; the old file then
// stays as it was.
bool writeSessionFile (const juce::String& userName, const juce::String& accessToken);

// Keeps the account identifier for the token's session (an empty one: none is kept).
bool writeSessionAccount (const juce::String& accessToken, const juce::String& accountId);

// The identifier kept for this token's session, or empty when none was kept for it.
juce::String readSessionAccount (const juce::String& accessToken);

// Sign-out: the session and its account identifier go together.
void deleteSessionFiles();

// Splits bytes on a delimiter: "" gives no parts, "a\x1F" gives "a" and "",
// "\x1F\x1F" three empty parts. An empty delimiter gives the text as one part.
std::vector<std::string> splitOnDelimiter (const std::string& text, const std::string& delimiter);

// The preferences object, or void when the file is missing or holds anything but
// a JSON object.
juce::var readPreferences();

// Replaces the preferences file with the value as JSON text. Failures are not
// reported (the defaults serve).
void writePreferences (const juce::var& preferences);

// Reads the file, sets one key (starting from an empty object when the file held
// none) and writes it back.
void setPreference (const juce::String& key, const juce::var& value);
} // namespace qorm
