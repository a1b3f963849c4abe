#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// getQORM's session archive (".qormsession"): a zip holding "manifest.json" (the
// schema and the media list), "state.xml" (the processor's state) and the audio the
// state names, each stored once as "media/<sha256><extension>" and named in the state
// as "qorm-media:<sha256>". Every state in it, the clips' own included, carries
// "standaloneSessionMedia" with its source and result references, so that a restore
// trusts the unpacked files over their file times.
//
// Archives are outside input: reading refuses any entry but those three kinds, links,
// media whose bytes do not match their name, more than maxUnpackedBytes in all, and
// schemas it does not know, before anything of the open session is touched.
class StandaloneSessionFile
{
public:
    static constexpr int schemaVersion = 1;
    // Well above an hour of stereo 48 kHz float audio plus takes, far below what a
    // zip bomb declares.
    static constexpr juce::int64 maxUnpackedBytes = juce::int64 (1536) << 20;
    static constexpr const char* extension = ".qormsession";
    static constexpr const char* mediaScheme = "qorm-media:";

    // Writes the archive of a processor state block over target, atomically; the
    // file's mode is user-only when privateToUser is set (recovery writes).
    static juce::Result write (const juce::MemoryBlock& state, const juce::File& target, bool privateToUser);

    // Checks the archive and unpacks its media into mediaFolder, each file under the
    // name it was saved from in a folder named by its hash; state receives the
    // block with every media reference pointing at the unpacked files. On failure the
    // folder holds nothing new and state is left alone.
    static juce::Result read (const juce::File& archive, const juce::File& mediaFolder, juce::MemoryBlock& state);

    // The per-user folder an archive's media are unpacked into, one per archive path.
    static juce::File mediaFolderFor (const juce::File& archive);

    // The audio file types the archive carries.
    static bool isMediaExtension (const juce::String& extensionWithDot);
};
} // namespace qorm
