/*
 * Stores the session, the account identifier that belongs to it, and the preferences in the
 * per-user folder. The two session records are joined with a delimiter byte and sealed on writing,
 * then opened and split on reading, where a record that does not give two parts is refused. The
 * identifier record starts with a digest of the token, which ties it to one session. Preferences
 * are plain JSON, changed by reading, setting one key and writing back. No state is held between
 * calls.
 */
#include "account/AccountFiles.h"

#include "core/JsonValues.h"
#include "platform/AppFolders.h"
#include "platform/UserDataProtection.h"

#include <juce_cryptography/juce_cryptography.h>

namespace qorm
{
namespace
{
constexpr char sessionDelimiter = '\x1f';

juce::File perUserFolder()
{
    return platform::userDataFolder();
}

std::pair<juce::String, juce::String> noSession (juce::String* diagnostic, const char* why)
{
    if (diagnostic != nullptr)
        *diagnostic = why;
    return {};
}

void wipe (juce::MemoryBlock& bytes)
{
    bytes.fillWith (0);
}

// Binds a record to a session without keeping its token a second time.
std::string tokenDigest (const juce::String& accessToken)
{
    return juce::SHA256 (accessToken.toRawUTF8(), accessToken.getNumBytesAsUTF8()).toHexString().toStdString();
}
} // namespace

juce::File sessionFile()
{
    return perUserFolder().getChildFile ("session.dat");
}

juce::File sessionAccountFile()
{
    return perUserFolder().getChildFile ("session-account.dat");
}

juce::File preferencesFile()
{
    return perUserFolder().getChildFile ("preferences.dat");
}

std::vector<std::string> splitOnDelimiter (const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> parts;
    if (text.empty())
        return parts;

    if (delimiter.empty())
    {
        parts.push_back (text);
        return parts;
    }

    // For "a\x1Fb" the first pass stores "a" and moves start from 0 to 2; the second finds no
    // delimiter and stores the rest, "b".
    size_t start = 0;
    for (;;)
    {
        const auto found = text.find (delimiter, start);
        if (found == std::string::npos)
        {
            parts.push_back (text.substr (start));
            return parts;
        }
        parts.push_back (text.substr (start, found - start));
        start = found + delimiter.size();
        if (start == text.size())
        {
            parts.emplace_back();   // a trailing delimiter ends in an empty part
            return parts;
        }
    }
}

std::pair<juce::String, juce::String> readSessionFile (juce::String* diagnostic)
{
    const auto folder = perUserFolder();
    if (folder.getFullPathName().isEmpty() || ! folder.exists())
        return noSession (diagnostic, "no plugin dir");

    const auto file = folder.getChildFile ("session.dat");
    if (! file.existsAsFile())
        return noSession (diagnostic, "no file");

    juce::MemoryBlock bytes;
    {
        // The inner scope closes the stream before the end of the function, where a clear record
        // is written back to the same file.
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return noSession (diagnostic, "failed to open file");
        in.readIntoMemoryBlock (bytes);
    }

    constexpr auto invalid = "Saved session could not be read: invalid format.";
    juce::MemoryBlock record;
    bool inTheClear = false;

    if (platform::hasProtectedForm (bytes))
    {
        // Changed, or sealed for another user or under a key that is gone: never
        // read as clear text, whatever its bytes happen to hold.
        bool keyringLocked = false;
        // A locked keyring gets its own diagnostic because the record may still open later; any
        // other failure reads as an invalid format.
        auto opened = platform::unprotectForCurrentUser (bytes, &keyringLocked);
        if (! opened)
            return noSession (diagnostic, keyringLocked ? keyringLockedDiagnostic : invalid);
        record = std::move (*opened);
    }
    else
    {
        // Clear text signs the user in only from a file that nobody else could
        // have written or read: one planted by another account must not.
        if (! platform::isPrivateToUser (file))
        {
            wipe (bytes);
            return noSession (diagnostic, invalid);
        }
        record = bytes;
        inTheClear = true;
    }
    wipe (bytes);

    std::string text (static_cast<const char*> (record.getData()), record.getSize());
    wipe (record);
    auto parts = splitOnDelimiter (text, std::string (1, sessionDelimiter));
    std::fill (text.begin(), text.end(), '\0');

    // An empty record gives no parts, and a delimiter inside the name or token gives three or
    // more; both are refused rather than guessed at.
    if (parts.size() != 2)
        return noSession (diagnostic, invalid);

    std::pair<juce::String, juce::String> session {
        juce::String::fromUTF8 (parts[0].data(), (int) parts[0].size()),
        juce::String::fromUTF8 (parts[1].data(), (int) parts[1].size())
    };
    for (auto& part : parts)
        std::fill (part.begin(), part.end(), '\0');

    // The result is not checked: when sealing fails, the session is still returned from the clear
    // record, and the next read tries again.
    if (inTheClear)
        writeSessionFile (session.first, session.second);

    if (diagnostic != nullptr)
        diagnostic->clear();
    return session;
}

bool writeSessionFile (const juce::String& userName, const juce::String& accessToken)
{
    const auto folder = perUserFolder();
    // An empty path means that there is no folder to use. The folder is created on writing only;
    // reading treats a missing one as no session.
    if (folder.getFullPathName().isEmpty() || ! platform::createPrivateFolder (folder))
        return false;

    juce::MemoryBlock record;
    record.append (userName.toRawUTF8(), userName.getNumBytesAsUTF8());
    record.append (&sessionDelimiter, 1);
    record.append (accessToken.toRawUTF8(), accessToken.getNumBytesAsUTF8());

    // The clear record is wiped straight after sealing, before the result is looked at, so both
    // outcomes pass through it.
    auto sealed = platform::protectForCurrentUser (record.getData(), record.getSize());
    wipe (record);

    if (! sealed)
        return false;

    return platform::writePrivateFile (folder.getChildFile ("session.dat"), sealed->getData(), sealed->getSize());
}

bool writeSessionAccount (const juce::String& accessToken, const juce::String& accountId)
{
    // An empty value means no identifier is known, so an older record is removed instead of being
    // left in place. Deleting a file that does not exist also counts as success.
    if (accessToken.isEmpty() || accountId.isEmpty())
        return sessionAccountFile().deleteFile();

    const auto folder = perUserFolder();
    if (folder.getFullPathName().isEmpty() || ! platform::createPrivateFolder (folder))
        return false;

    // The digest is 64 hexadecimal characters, so it cannot contain the delimiter and the split on
    // reading finds it whole.
    const auto digest = tokenDigest (accessToken);
    juce::MemoryBlock record;
    record.append (digest.data(), digest.size());
    record.append (&sessionDelimiter, 1);
    record.append (accountId.toRawUTF8(), accountId.getNumBytesAsUTF8());
    const auto sealed = platform::protectForCurrentUser (record.getData(), record.getSize());
    if (! sealed)
        return false;
    return platform::writePrivateFile (sessionAccountFile(), sealed->getData(), sealed->getSize());
}

juce::String readSessionAccount (const juce::String& accessToken)
{
    const auto file = sessionAccountFile();
    juce::MemoryBlock bytes;
    // Unlike the session, an identifier in clear text is not accepted and is not rewritten.
    if (accessToken.isEmpty() || ! file.existsAsFile() || ! file.loadFileAsData (bytes) || ! platform::hasProtectedForm (bytes))
        return {};
    const auto record = platform::unprotectForCurrentUser (bytes);
    if (! record)
        return {};

    const auto parts = splitOnDelimiter (std::string (static_cast<const char*> (record->getData()), record->getSize()),
                                         std::string (1, sessionDelimiter));
    if (parts.size() != 2 || parts[0] != tokenDigest (accessToken))
        return {};
    return juce::String::fromUTF8 (parts[1].data(), (int) parts[1].size());
}

void deleteSessionFiles()
{
    sessionFile().deleteFile();
    sessionAccountFile().deleteFile();
}

juce::var readPreferences()
{
    const auto file = preferencesFile();
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return {};

    auto parsed = parseJsonDocument (file.loadFileAsString());
    // Text that parses to an array or a number is dropped too, so callers need to handle only an
    // object or void.
    return isJsonObject (parsed) ? parsed : juce::var();
}

void writePreferences (const juce::var& preferences)
{
    const auto folder = perUserFolder();
    if (folder.getFullPathName().isEmpty() || ! platform::createPrivateFolder (folder))
        return;

    preferencesFile().replaceWithText (juce::JSON::toString (preferences));
}

void setPreference (const juce::String& key, const juce::var& value)
{
    // The object read from the file is changed in place and written whole, which keeps the keys
    // that other programs set. A file with unusable content is replaced by an object with just
    // this key.
    auto preferences = readPreferences();
    if (! isJsonObject (preferences))
        preferences = juce::var (new juce::DynamicObject());

    preferences.getDynamicObject()->setProperty (key, value);
    writePreferences (preferences);
}
} // namespace qorm
