#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// The ARA state folder ("ara-state", defaultArchivedClipFolder()) holds the audio files
// that restored clips play from; every program of the product on this machine shares it.
// A file goes once nothing uses it: no open document of this process (asked through
// `usedHere`) and no other running process, each of which keeps the names it uses in a
// lease of its own in the folder's "in-use" folder, held under a named lock while it
// runs. A file written or found in place within the last ten minutes also stays, so that
// a program that has just written one and not yet named it in its lease keeps it.

// Adds file names of the folder to this process's lease (message thread).
void noteAraStateFilesInUse (const juce::StringArray& fileNames);

struct AraStateSweep
{
    int removed = 0;
    juce::int64 bytesRemoved = 0;
};

// Removes the folder's WAV files that nothing uses, and the leases of processes that
// ended. `usedHere` gets a file name and tells whether this process uses it; the lease
// is rewritten to exactly those names first. Call it where this process's documents
// hold all they use (message thread).
AraStateSweep sweepAraStateFolder (const std::function<bool (const juce::String& fileName)>& usedHere);
} // namespace qorm
