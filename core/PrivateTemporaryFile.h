#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// A file of its own in the program's temporary folder (platform::temporaryFolder, made
// user-only first), never in the shared one, removed with the object. Bytes from the
// page or a file go here to be decoded.
class PrivateTemporaryFile
{
public:
    // The name ends with the suffix (an extension such as ".wav", or nothing). No file
    // is offered (getFile gives an invalid one) when the suffix would make no plain
    // file name or the folder cannot be made private.
    explicit PrivateTemporaryFile (const juce::String& suffix);
    ~PrivateTemporaryFile();

    PrivateTemporaryFile (const PrivateTemporaryFile&) = delete;
    PrivateTemporaryFile& operator= (const PrivateTemporaryFile&) = delete;

    const juce::File& getFile() const noexcept { return file; }

    // Replaces the file's contents whole, readable and writable by the user only.
    bool write (const void* data, size_t size);

private:
    juce::File file;
};
} // namespace qorm
