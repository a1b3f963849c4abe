/*
 * Locates the application's folders and writes files by replacement, so that a reader finds either
 * the old content or the new. The functions that return folders only build paths and create
 * nothing. Both writers fill a temporary sibling, sync and close it, then rename it over the
 * destination. writePrivateFile() first restricts the parent folder to its owner.
 */
#include "platform/AppFolders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace qorm::platform
{
juce::File userDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Qorm");
}

juce::File userDocumentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::File qormDocumentsFolder()
{
    return userDocumentsFolder().getChildFile ("Qorm");
}

juce::File temporaryFolder()
{
    return userDataFolder().getChildFile ("Temporary");
}

bool isInsideTemporaryFolder (const juce::File& file)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Resolves links and ".." where the path exists, so "Temporary/../x" does not count as inside.
    // The file itself need not exist.
    const auto folder = fs::weakly_canonical (fs::path (temporaryFolder().getFullPathName().toStdString()), error);
    if (error)
        return false;

    const auto path = fs::weakly_canonical (fs::path (file.getFullPathName().toStdString()), error);
    if (error || file.getFullPathName().isEmpty())
        return false;

    // A strict descendant: the folder's components are a proper prefix of the path's.
    const auto [f, p] = std::mismatch (folder.begin(), folder.end(), path.begin(), path.end());
    // For /a/T, the path /a/T/x passes, while /a/T itself and /a/Tx do not. A plain text prefix
    // would accept the last one.
    return f == folder.end() && p != path.end();
}

bool createFolder (const juce::File& folder)
{
    constexpr int attempts = 3;   // each lost race leaves one more level in place
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (folder.createDirectory().wasOk() || folder.isDirectory())
            return true;
    return false;
}

bool createPrivateFolder (const juce::File& folder)
{
    if (! folder.isDirectory() && ! folder.createDirectory())
        return false;

    // Applies to a folder that already existed too, so wider permissions are narrowed on each
    // call.
    return ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU) == 0;
}

bool replaceFileAtomically (const juce::File& file, const void* data, size_t size, int mode)
{
    // Hidden, so that a listing of the folder never shows the half-written file.
    const auto temp = file.getSiblingFile ("." + file.getFileName() + ".tmp-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (mode_t) mode);

    if (fd < 0)
        return false;

    auto* bytes = static_cast<const char*> (data);
    size_t written = 0;
    bool ok = true;

    while (written < size)
    {
        // write() may take only part of the data: after 10 of 25 bytes the next round sends the
        // remaining 15.
        const auto n = ::write (fd, bytes + written, size - written);
        if (n < 0)
        {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        written += (size_t) n;
    }

    // Synced before the rename, so that the final name does not point at data still waiting to
    // reach the disk.
    ok = ok && ::fsync (fd) == 0;
    // close() stands first so that it runs even after a failure.
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (temp.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
        temp.deleteFile();

    return ok;
}

bool replaceFileAtomically (const juce::File& file, const std::function<bool (juce::OutputStream&)>& write, int mode)
{
    const auto temp = file.getSiblingFile ("." + file.getFileName() + ".tmp-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    // Created with its mode before JUCE's stream opens it, which keeps an existing file's mode.
    const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t) mode);
    if (fd < 0)
        return false;
    ::close (fd);

    bool ok = false;
    {
        // The inner scope closes the stream before the rename.
        juce::FileOutputStream out (temp);
        ok = out.openedOk() && write (out);
        out.flush();   // JUCE's flush syncs the file to disk
        ok = ok && out.getStatus().wasOk();
    }
    ok = ok && ::rename (temp.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
    if (! ok)
        temp.deleteFile();
    return ok;
}

bool writePrivateFile (const juce::File& file, const void* data, size_t size)
{
    return createPrivateFolder (file.getParentDirectory())
           && replaceFileAtomically (file, data, size, S_IRUSR | S_IWUSR);
}

bool writePrivateFile (const juce::File& file, const juce::String& text)
{
    // The size leaves out the terminating null, so the file holds just the text.
    return writePrivateFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool isPrivateToUser (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    // Mode 0600 passes and 0640 does not. stat() follows links, so the target of a link is judged.
    return (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 && info.st_uid == ::getuid();
}
} // namespace qorm::platform
