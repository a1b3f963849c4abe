/*
 * Shared ground for the fuzz targets: it shapes their input, gives readers a folder to write to,
 * and turns a broken promise into a crash. A target empties the scratch folder, runs its reader,
 * then checks what was written there. Both checks end in fail, which prints the reason and aborts.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "core/PlainFileName.h"
#include "tests/support/SanitizerDefaults.h"
#include "tests/support/TempHome.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qorm::fuzz
{

juce::String utf8Text (const uint8_t* data, size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
}

const juce::File& freshScratchFolder()
{
    // The path is fixed on the first call, so the private HOME must be set before it; otherwise
    // the next line would delete a folder in the user's own home.
    static const juce::File folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("scratch");
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

std::vector<juce::MemoryBlock> splitParts (const uint8_t* data, size_t size, const char* separator)
{
    std::vector<juce::MemoryBlock> parts;
    const auto length = std::strlen (separator);
    size_t start = 0;
    // The separator must not be empty, or a match would leave i where it is.
    for (size_t i = 0; i + length <= size;)
    {
        if (std::memcmp (data + i, separator, length) == 0)
        {
            parts.emplace_back (data + start, i - start);
            i += length;
            start = i;
        }
        else
        {
            ++i;
        }
    }
    // Added even when empty, so callers can count on a first part: "a,,b" split at "," gives "a",
    // "" and "b".
    parts.emplace_back (data + start, size - start);
    return parts;
}

void fail (const juce::String& what)
{
    std::fprintf (stderr, "\n==fuzz== promise broken: %s\n", what.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

void expectNothingOutside (const juce::File& root, const juce::Array<juce::File>& allowed)
{
    // Hidden files too: a reader's temporary files are hidden.
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();
        const bool fits = std::any_of (allowed.begin(), allowed.end(), [&file] (const juce::File& folder)
        {
            // The last test lets parents through: with Qorm/Sessions allowed, Qorm fits but
            // Qorm/other does not.
            return file == folder || file.isAChildOf (folder) || folder.isAChildOf (file);
        });
        if (! fits)
            fail ("a reader wrote " + file.getFullPathName() + ", outside the folders it was given");
    }
}

void expectPlainFileName (const juce::String& text, const char* what)
{
    if (! isPlainFileName (text))
        fail (juce::String (what) + " \"" + text + "\" was accepted, but is no plain file name");
}
} // namespace qorm::fuzz

// Before the first input: the process gets a private HOME (the per-user folders of the
// readers land there, and go at exit).
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qorm::test::usePrivateProcessHome();
    return 0;
}
