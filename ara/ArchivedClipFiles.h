#pragma once

#include "ara/AraArchivedClip.h"

#include <juce_core/juce_core.h>

namespace qorm
{
// Where restored ARA clips keep their audio: "ara-state" in the per-user folder.
juce::File defaultArchivedClipFolder();

// Writes a record's audio (brought back in memory by an archive restore) as 32-bit
// float WAV files in the folder (an absolute path; the default one for empty text),
// named "<id>-original.wav", "-processed.wav" and, for a retained render whose chosen
// result is not on this machine, "-history-original.wav" and "-history-processed.wav".
// The id comes from the clip id and the audio, so restoring the same clip again finds
// its files in place and writes nothing; a file is replaced only when its bytes differ.
// Then points the saved state's paths, local clips and results and recovery record at
// them; a recovery record of another clip or result file is dropped. Files in the
// default folder are noted as in use by this process (AraStateFolder.h).
//
// False, with the record unchanged, when the state is unusable, the folder cannot be
// made or a file cannot be written; a failed processed file takes the unprocessed one
// with it when this call made it, other failures leave what was written. `created`, when
// given, gains every file this call made (not those it found in place), also on failure.
// Paths named in the state are only read.
bool restoreArchivedClipFiles (AraArchivedClip& record, const juce::String& folder, juce::Array<juce::File>* created = nullptr);

// The path names a regular file that opens as WAV with a sample rate above 0 and a
// length within two samples of `seconds`.
bool wavFileMatchesDuration (const juce::String& path, double seconds);
} // namespace qorm
