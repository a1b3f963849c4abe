#pragma once

#include "ara/AraArchivedClip.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qorm
{
// The ARA document archive: the clip records of a song, with their audio, in the host's
// project. It lives in users' projects, so the layout never changes and the reader takes
// everything the writer makes. Little-endian throughout:
//   magic "QORMARA1" (records of four blocks) or "QORMARA2" (six blocks), 8 bytes;
//   record count, signed 32-bit, 0 to 4096;
//   per record the blocks: clip fields as JSON, the saved processor state (binary XML),
//   unprocessed and processed audio as 32-bit float WAV, and in version 2 the retained
//   render's two buffers. A block is a signed 64-bit length and that many bytes.

// A record the writer left out of an archive, and why, as a phrase about the clip
// ("its audio is longer than a project can hold").
struct ArchiveLeftOut
{
    std::shared_ptr<AraArchivedClip> record;
    juce::String reason;
};

// Writes the records as one archive. Each record is checked against what the writer and
// the reader require before the first byte goes out: one that could not be read back,
// and every one past the 4096th, is left out (logged, and named in `leftOut` when given)
// and the others are written. False only when the stream refuses a write. `progress`
// hears the share of records written after each one.
bool writeDocumentArchive (juce::OutputStream& output, const std::vector<std::shared_ptr<AraArchivedClip>>& records,
                           const std::function<void (float)>& progress = {}, std::vector<ArchiveLeftOut>* leftOut = nullptr);

// Reads an archive, handing each record to `take` in archive order as soon as it is read
// and checked. True for an empty stream (nothing taken). False on any structural fault:
// short stream, unknown magic, a count above 4096, a block past its limit or the end, a
// record the reader refuses, or bytes after the last record. The caller must still
// check its stream's own failure flag and must not apply anything before true.
// `progress` hears the share of the stream read after each record.
bool readDocumentArchive (juce::InputStream& input, const std::function<void (std::shared_ptr<AraArchivedClip>)>& take,
                          const std::function<void (float)>& progress = {});

// Why the writer would refuse the record, or empty when it can be stored and read back.
juce::String archiveRefusalOf (const AraArchivedClip& record);

// One clip buffer as the archive holds audio: a 32-bit float WAV at the rate with the
// buffer's channels and no metadata, written into a seekable stream the caller keeps.
bool writeClipAudio (const juce::AudioBuffer<float>& audio, double sampleRate, juce::OutputStream& output);

// The blend the archive carries for a record: its saved state's "blend" parameter, else
// its "standaloneClipBlend", else 1; a value that is not finite reads 1, the rest is
// clamped to 0..1.
float archivedBlendOf (const juce::XmlElement& savedState);
} // namespace qorm
