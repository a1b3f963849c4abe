#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qorm::platform
{
// Seals bytes so that only the current user on this machine can open them again:
// AES-256-GCM under a random per-user key. The key is kept in the desktop's Secret
// Service when one answers on the session bus, else in the user-only file
// sessionKeyFile(). A sealed block that was changed, or sealed under another key
// (another user, another machine, a key that was lost), does not open.
//
// Neither ever asks the user to unlock a keyring: a locked one counts as absent, so the
// key file serves. Each waits on the Secret Service for at most three seconds; call
// them where the session file is read and written, not on the audio thread.

// Nothing when no key can be had or kept, or the cipher fails.
std::optional<juce::MemoryBlock> protectForCurrentUser (const void* data, size_t size);

// Nothing when the bytes are not a sealed block that opens under this user's key.
// keyringLocked, when given, says whether the keyring was locked and may hold the key.
std::optional<juce::MemoryBlock> unprotectForCurrentUser (const juce::MemoryBlock& sealed, bool* keyringLocked = nullptr);

// True when the bytes begin with the sealed block's magic (whether or not they open).
bool hasProtectedForm (const juce::MemoryBlock& bytes) noexcept;

// Where the key lives when no Secret Service answers: beside the session file.
juce::File sessionKeyFile();
} // namespace qorm::platform
