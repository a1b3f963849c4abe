/*
 * Reads and writes two small per-user text files, a 64-digit token and a dashed UUID. Contents are
 * checked on each read, so a damaged file reads as absent. The token is stored when a caller
 * supplies it, while the identifier is created on demand: read, take the lock, read again, then
 * write.
 */
#include "core/DeviceIdentifiers.h"

#include "platform/AppFolders.h"
#include "platform/NamedLock.h"

#include <cstdint>

namespace qorm
{
namespace
{
constexpr const char* tokenFileName = "processing-device-v1.dat";
constexpr const char* installationIdFileName = "creator-installation-v1.id";

bool isHexDigit (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
} // namespace

bool isHexToken64 (const juce::String& text)
{
    if (text.length() != 64)
        return false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (! isHexDigit (p.getAndAdvance()))
            return false;

    return true;
}

juce::File processingDeviceTokenFile()
{
    return platform::userDataFolder().getChildFile (tokenFileName);
}

juce::String readProcessingDeviceToken()
{
    const auto file = processingDeviceTokenFile();
    if (! file.existsAsFile())
        return {};

    // Trimming lets a file that ends in a newline still pass the exact length test.
    const auto text = file.loadFileAsString().trim();
    return isHexToken64 (text) ? text : juce::String();
}

bool writeProcessingDeviceToken (const juce::String& token)
{
    if (! isHexToken64 (token))
        return false;

    return platform::writePrivateFile (processingDeviceTokenFile(), token);
}

juce::String processingDeviceHeader()
{
    const auto token = readProcessingDeviceToken();
    return token.isEmpty() ? juce::String() : "X-Qorm-Processing-Device: " + token + "\r\n";
}

juce::String readInstallationIdFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const auto text = file.loadFileAsString().trim();
    // A dashed UUID has 32 digits and 4 dashes.
    if (text.length() != 36)
        return {};

    // juce::Uuid's parser skips anything that is not a hex digit, so the text must
    // also equal the parsed UUID's own form: that rejects upper case and stray dashes.
    const juce::Uuid parsed (text);
    if (parsed.isNull() || parsed.toDashedString() != text)
        return {};

    return text;
}

juce::String installationIdLockName (const juce::String& fullPath)
{
    // A polynomial hash that wraps modulo 2^64. For the text "ab" it gives 97 * 101 + 98 = 9895,
    // hexadecimal 26a7. Processes must compute the same name for the same path, or they would not
    // exclude each other.
    std::uint64_t hash = 0;
    for (auto p = fullPath.getCharPointer(); ! p.isEmpty();)
        hash = hash * 101u + (std::uint64_t) p.getAndAdvance();

    return "qorm-creator-installation-" + juce::String::toHexString ((juce::int64) hash);
}

juce::String installationId (const juce::File& folder)
{
    const auto file = folder.getChildFile (installationIdFileName);

    if (auto existing = readInstallationIdFile (file); existing.isNotEmpty())
        return existing;

    platform::NamedLock lock (installationIdLockName (file.getFullPathName()));
    const platform::NamedLock::Scoped held (lock, 0);
    if (! held.isHeld())
        return readInstallationIdFile (file);   // another process is making it right now

    // Another process may have written the file between the first read and taking the lock;
    // without this second read its identifier would be replaced.
    if (auto existing = readInstallationIdFile (file); existing.isNotEmpty())
        return existing;

    const auto fresh = juce::Uuid().toDashedString();
    // An identifier that could not be saved is not returned, since the next call would make a
    // different one.
    return platform::writePrivateFile (file, fresh) ? fresh : juce::String();
}
} // namespace qorm
