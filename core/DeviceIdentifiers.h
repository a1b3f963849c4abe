#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The processing-device token (issued by the service, sent as a request header) and
// the installation identifier (made here), each in a small per-user file that every
// build on the machine shares byte for byte. Failures give empty text or false and
// are never logged: the token is a credential.

// Held while the token file is changed (device registration, invalid-device cleanup).
inline constexpr const char* processingDeviceLockName = "qorm-processing-device-v1";

// Exactly 64 characters, each a hexadecimal digit of either case.
bool isHexToken64 (const juce::String& text);

// "processing-device-v1.dat" in the per-user folder; user-only, like every credential.
juce::File processingDeviceTokenFile();

// The stored token as it was written, or empty text when missing or not valid.
juce::String readProcessingDeviceToken();

// Replaces the token file's content atomically with exactly the token's 64 bytes.
// False (and nothing written) for anything but a 64-digit token.
bool writeProcessingDeviceToken (const juce::String& token);

// "X-Qorm-Processing-Device: <token>\r\n", or empty text without a valid stored token.
juce::String processingDeviceHeader();

// The installation identifier kept in "creator-installation-v1.id" in the folder
// (callers pass platform::userDataFolder()), made on first use under an inter-process
// lock. Empty text when none could be read or made; callers then leave it out.
juce::String installationId (const juce::File& folder);

// The identifier in that file: a lower-case dashed UUID that is not all zeros.
juce::String readInstallationIdFile (const juce::File& file);

// The name of the lock that serialises creation of the identifier file at that path.
juce::String installationIdLockName (const juce::String& fullPath);
} // namespace qorm
