/*
 * Finds the folder for local files and makes it on demand, giving back an empty File at the first
 * check that fails.
 */
#include "processor/DocumentsFolder.h"

#include "platform/AppFolders.h"

namespace qorm
{
juce::File documentsFolder()
{
    if (platform::userDocumentsFolder() == juce::File())
        return {};
    const auto folder = platform::qormDocumentsFolder();
    if (folder.existsAsFile())
        return {};
    if (! folder.isDirectory() && ! folder.createDirectory())
        return {};
    return folder;
}
} // namespace qorm
