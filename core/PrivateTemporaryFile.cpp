/*
 * Picks a random path in the private folder at construction, and an empty juce::File afterwards
 * marks the state in which writing and deleting do nothing.
 */
#include "core/PrivateTemporaryFile.h"

#include "core/PlainFileName.h"
#include "platform/AppFolders.h"

#include <sys/stat.h>

namespace qorm
{
PrivateTemporaryFile::PrivateTemporaryFile (const juce::String& suffix)
{
    const auto folder = platform::temporaryFolder();
    if (! platform::createPrivateFolder (folder))
        return;
    // The 64 random bits keep objects that live at the same time from replacing or deleting each
    // other's file.
    const auto name = "temp-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + suffix;
    file = childFileInside (folder, name);
}

PrivateTemporaryFile::~PrivateTemporaryFile()
{
    if (file != juce::File())
        file.deleteFile();
}

bool PrivateTemporaryFile::write (const void* data, size_t size)
{
    return file != juce::File() && platform::replaceFileAtomically (file, data, size, S_IRUSR | S_IWUSR);
}
} // namespace qorm
