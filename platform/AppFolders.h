#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm::platform
{
// The per-user folder every build of the product shares ("Qorm" under the
// application-data folder). One spelling only: the file system is case-sensitive.
juce::File userDataFolder();

// The user's documents folder, and the product's folder inside it.
juce::File userDocumentsFolder();
juce::File qormDocumentsFolder();

// The product's own folder for temporary files, inside the per-user folder so no
// other user can plant files in it. Files that the program itself creates and later
// deletes (audio waiting to replace a clip) live here.
juce::File temporaryFolder();

// True when the file lies inside temporaryFolder(), judged on the real paths, so
// neither ".." nor a symbolic link inside the folder leads out of it.
bool isInsideTemporaryFolder (const juce::File& file);

// Creates the folder and its parents. Another thread or process making them at the
// same moment is no failure (JUCE's createDirectory reports the lost race as one).
bool createFolder (const juce::File& folder);

// Creates the folder (and its parents) readable by the user only. False when it
// cannot be created or its permissions cannot be set.
bool createPrivateFolder (const juce::File& folder);

// Writes the bytes to a hidden temporary sibling, created with the given mode (before
// the umask) before the first byte, and renames it over the file, so a reader never
// sees a half-written file. The folder must exist and keeps its permissions.
bool replaceFileAtomically (const juce::File& file, const void* data, size_t size, int mode);
// The same for files too large to hold in memory: write fills the temporary file and
// returns false to give up, which leaves the file as it was.
bool replaceFileAtomically (const juce::File& file, const std::function<bool (juce::OutputStream&)>& write, int mode);

// As replaceFileAtomically, in a folder made private first; the file is readable by
// the user only.
bool writePrivateFile (const juce::File& file, const void* data, size_t size);
bool writePrivateFile (const juce::File& file, const juce::String& text);

// True when the file exists and neither group nor others may read or write it.
bool isPrivateToUser (const juce::File& file);
} // namespace qorm::platform
