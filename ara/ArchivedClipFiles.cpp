/*
 * Writes an archived clip's audio to WAV files and rewrites its saved parameters to play from
 * them. restoreArchivedClipFiles encodes the buffers in memory, names the files after a hash of
 * their contents, and places them unless identical ones exist. It then points the workspace's
 * entries and the recovery record at those files, or at existing files of the selected result when
 * their durations match. The clip itself is changed only at the end, so a failed restore leaves
 * its parameters as they were, though some files may already have been written.
 */
#include "ara/ArchivedClipFiles.h"

#include "ara/AraDocumentArchive.h"
#include "ara/AraStateFolder.h"
#include "ara/LocalResultRecord.h"
#include "core/BinaryXml.h"
#include "core/ClipJobs.h"
#include "core/JsonValues.h"
#include "platform/AppFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qorm
{
namespace
{
juce::String textOf (const juce::var& object, const char* key)
{
    return readAsText (memberValue (object, key));
}

juce::String jsonText (const juce::var& value)
{
    return juce::JSON::toString (value, false, 15);
}

// The audio a result was rendered from: the retained render when there is one.
struct RenderSource
{
    // The buffers are borrowed from the clip, so a RenderSource must not outlive it or the
    // retained render.
    const juce::AudioBuffer<float>& unprocessed;
    const juce::AudioBuffer<float>& processed;
    double rate, start;

    double seconds() const { return (double) unprocessed.getNumSamples() / rate; }
};

RenderSource renderSourceOf (const AraArchivedClip& clip)
{
    // Buffers, rate and start are taken from the same render, since a start or rate from the other
    // would misplace the audio.
    if (const auto& retained = clip.retained)
        return { retained->unprocessed, retained->processed, retained->rate, retained->start };
    return { clip.unprocessed, clip.processed, clip.rate, clip.sourceStart };
}

// The SHA-256 of the bytes as 64 lowercase hexadecimal digits; empty when the digest fails.
// OpenSSL's: a song's audio runs to gigabytes.
juce::String sha256Hex (const void* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest (data, size, digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return juce::String::toHexString (digest, (int) length, 0).toLowerCase();
}

// A buffer as the archive encodes it, in memory, with the SHA-256 of those bytes.
struct EncodedAudio
{
    juce::MemoryBlock bytes;
    juce::String hash;   // empty for a buffer without samples
};

bool encodeAudio (const juce::AudioBuffer<float>& audio, double rate, EncodedAudio& out)
{
    // An empty buffer counts as success and leaves bytes and hash empty, which is how a clip
    // without processed audio gets through. Samples without a channel are refused.
    out = {};
    if (audio.getNumSamples() == 0)
        return true;
    if (audio.getNumChannels() == 0)
        return false;
    juce::MemoryOutputStream stream (out.bytes, false);
    if (! writeClipAudio (audio, rate, stream))
        return false;
    // The stream grows its block ahead of what is written. Flushing trims it to the real size, so
    // that the hash and the file don't take in spare bytes.
    stream.flush();
    out.hash = sha256Hex (out.bytes.getData(), out.bytes.getSize());
    return ! out.hash.isEmpty();
}

// Rules out files by type and size before comparing contents. The type check comes before opening
// because reading something other than a regular file could block.
bool holdsBytes (const juce::File& file, const EncodedAudio& audio)
{
    std::error_code error;
    if (! std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toStdString()), error)
        || file.getSize() != (juce::int64) audio.bytes.getSize())
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    // Compares 1 MiB at a time, so a long file needs no second full copy in memory: 2.5 MiB takes
    // two full rounds and a half one. A short read counts as a difference.
    constexpr size_t chunk = 1 << 20;
    juce::HeapBlock<char> buffer (chunk);
    const auto* expected = static_cast<const char*> (audio.bytes.getData());
    for (size_t done = 0; done < audio.bytes.getSize();)
    {
        const auto n = std::min (chunk, audio.bytes.getSize() - done);
        if (in.read (buffer.get(), (int) n) != (int) n || std::memcmp (buffer.get(), expected + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

// A file that already holds exactly these bytes is kept (and its time refreshed, so
// that the folder's sweep sees it as just used); otherwise the bytes go to a temporary
// file that then replaces the target, so no half-written file ever carries the name.
bool placeClipAudioFile (const juce::File& file, const EncodedAudio& audio, juce::Array<juce::File>* created)
{
    // Empty audio has no file. As restoring always places the unprocessed audio, a clip without
    // any can't be restored.
    if (audio.bytes.isEmpty())
        return false;
    if (holdsBytes (file, audio))
    {
        file.setLastModificationTime (juce::Time::getCurrentTime());
        return true;
    }
    // The temporary file is removed when this object goes, which covers the early returns below.
    // The inner scope closes the stream before the file is moved over the target.
    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (audio.bytes.getData(), audio.bytes.getSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        return false;
    // Only files written by this call are listed; one found in place returned earlier.
    if (created != nullptr)
        created->addIfNotAlreadyThere (file);
    return true;
}

// The files of a record are named after the clip and everything they may hold, so
// restoring the same clip again finds its files in place, and another clip, or the
// same clip with other audio, never shares or replaces them.
juce::String fileIdOf (const AraArchivedClip& clip, const EncodedAudio& unprocessed, const EncodedAudio& processed,
                       const EncodedAudio& retainedUnprocessed, const EncodedAudio& retainedProcessed, double retainedStart)
{
    // The separators keep each hash in its place even when another is empty, so the same hash in a
    // different role gives a different key. The retained start counts as well: equal audio with
    // another start gets other files.
    const auto key = clip.clipId + "|" + unprocessed.hash + "|" + processed.hash + "|" + retainedUnprocessed.hash + "|"
                     + retainedProcessed.hash + "|" + juce::String (retainedStart, 15);
    // Keeps 32 of the 64 digits. If the digest fails the result is empty, which the caller treats
    // as an error.
    return sha256Hex (key.toRawUTF8(), key.getNumBytesAsUTF8()).substring (0, 32);
}

// Returns a pointer into the array, valid only while the array keeps its entries in place. A null
// array or no match gives null, and the first of several matches wins.
const juce::var* firstEntryWith (const juce::Array<juce::var>* entries, const char* key, const juce::String& value)
{
    if (entries != nullptr)
        for (const auto& entry : *entries)
            if (textOf (entry, key) == value)
                return &entry;
    return nullptr;
}
} // namespace

juce::File defaultArchivedClipFolder()
{
    return platform::userDataFolder().getChildFile ("ara-state");
}

bool restoreArchivedClipFiles (AraArchivedClip& clip, const juce::String& folderText, juce::Array<juce::File>* created)
{
    auto state = readBinaryXml (clip.savedParams);
    if (state == nullptr || ! state->hasTagName ("savedParams"))
        return false;

    // Kept before the attribute is overwritten below, since the old path is what ties the recovery
    // record, the jobs and the workspace's results to this clip.
    const auto oldProcessed = state->getStringAttribute ("processedRecordingFilePath");
    auto recovery = normalizeLocalResultRecord (parseJsonDocument (state->getStringAttribute ("processedFileRecovery", "null")));
    // A recovery record is kept only if it names both this clip and its old result path. Any other
    // becomes void and is stored as null.
    if (isJsonObject (recovery) && ! (textOf (recovery, "clipId") == clip.clipId && textOf (recovery, "resultPath") == oldProcessed))
        recovery = juce::var();
    state->setAttribute ("processedFileRecovery", jsonText (recovery));

    // An empty text selects the default folder, while a relative path is refused because it would
    // depend on the working directory.
    if (folderText.isNotEmpty() && ! juce::File::isAbsolutePath (folderText))
        return false;
    const auto folder = folderText.isEmpty() ? defaultArchivedClipFolder() : juce::File (folderText);
    if (! platform::createFolder (folder))
        return false;

    const auto& retainedRender = clip.retained;
    EncodedAudio unprocessed, processed, retainedUnprocessed, retainedProcessed;
    // All buffers are encoded before any file is placed, because the file names depend on all the
    // hashes. A failure here leaves no audio file behind.
    if (! encodeAudio (clip.unprocessed, clip.rate, unprocessed) || ! encodeAudio (clip.processed, clip.rate, processed)
        || (retainedRender != nullptr
            && (! encodeAudio (retainedRender->unprocessed, retainedRender->rate, retainedUnprocessed)
                || ! encodeAudio (retainedRender->processed, retainedRender->rate, retainedProcessed))))
        return false;

    const auto id = fileIdOf (clip, unprocessed, processed, retainedUnprocessed, retainedProcessed,
                              retainedRender != nullptr ? retainedRender->start : 0.0);
    if (id.isEmpty())
        return false;
    const auto unprocessedFile = folder.getChildFile (id + "-original.wav");
    const auto processedFile = folder.getChildFile (id + "-processed.wav");
    juce::Array<juce::File> madeHere;
    // From here on every return goes through this, so the caller learns which files were written
    // even when the restore fails.
    const auto finish = [&] (bool ok)
    {
        if (created != nullptr)
            created->addArray (madeHere);
        return ok;
    };
    if (! placeClipAudioFile (unprocessedFile, unprocessed, &madeHere))
        return finish (false);
    if (clip.processed.getNumSamples() > 0 && ! placeClipAudioFile (processedFile, processed, &madeHere))
    {
        // Only what this call made goes: a file found in place may serve another record.
        for (const auto& file : madeHere)
            file.deleteFile();
        madeHere.clear();
        return finish (false);
    }
    // The processed name is listed even when no such file was placed, because a recovery record
    // alone is enough for the path below to point at it.
    juce::StringArray used { unprocessedFile.getFileName(), processedFile.getFileName() };

    const auto unprocessedPath = unprocessedFile.getFullPathName();
    // Without processed samples the path is still set when a recovery record exists; with neither
    // it is empty.
    const auto processedPath = clip.processed.getNumSamples() > 0 || isJsonObject (recovery) ? processedFile.getFullPathName() : juce::String();
    state->setAttribute ("userRecordingFilePath", unprocessedPath);
    state->setAttribute ("processedRecordingFilePath", processedPath);

    const auto workspace = parseJsonDocument (state->getStringAttribute ("workspace", "{}"));
    // The files placed so far stay on disk, and the caller learns of them through created.
    if (! isJsonObject (workspace))
        return finish (false);
    auto* workspaceObject = workspace.getDynamicObject();
    // Called before the results are read, so the lookups below work on the workspace as this
    // leaves it. It needs the old path, which the entries still carry at this point.
    inheritSourceResultJobs (workspace, clip.clipId, oldProcessed);

    // Shares the workspace's array, so it stays valid as the workspace gains members.
    const auto localResultsValue = memberValue (workspace, "localResults");
    const auto* localResults = localResultsValue.getArray();
    // Without a stored job id, the result whose path equals the old processed path supplies it.
    // This must happen before the entries are pointed at new files, or nothing would match. If
    // none is found, an empty id is stored.
    auto resultJobId = textOf (workspace, "resultJobId");
    if (resultJobId.isEmpty() && oldProcessed.isNotEmpty())
        if (const auto* entry = firstEntryWith (localResults, "resultPath", oldProcessed))
            resultJobId = textOf (*entry, "jobId");
    workspaceObject->setProperty ("resultJobId", resultJobId);

    // The files the selected result plays from: where the workspace says they are when
    // they are still there, else this record's own files or its retained render's.
    const auto render = renderSourceOf (clip);
    const bool hasSelectedRender = resultJobId.isNotEmpty() && render.processed.getNumSamples() > 0;
    auto sourcePath = unprocessedPath, resultPath = processedPath;
    if (hasSelectedRender)
    {
        // The entry's paths are only candidates. An empty or outdated one fails the duration check
        // below and is replaced.
        if (const auto* entry = firstEntryWith (localResults, "jobId", resultJobId))
        {
            sourcePath = textOf (*entry, "sourcePath");
            resultPath = textOf (*entry, "resultPath");
        }
        // Both files must exist and last as long as the render. If either fails, both paths are
        // replaced, so source and result stay a pair.
        const bool present = wavFileMatchesDuration (sourcePath, render.seconds())
                             && wavFileMatchesDuration (resultPath, (double) render.processed.getNumSamples() / render.rate);
        // With no retained render, the selected render is the clip's own audio, which was placed
        // above.
        if (! present && clip.retained == nullptr)
        {
            sourcePath = unprocessedPath;
            resultPath = processedPath;
        }
        else if (! present)
        {
            // The retained render can differ from the clip's current audio, so it gets files of
            // its own under the same id.
            const auto historySource = folder.getChildFile (id + "-history-original.wav");
            const auto historyResult = folder.getChildFile (id + "-history-processed.wav");
            if (! placeClipAudioFile (historySource, retainedUnprocessed, &madeHere)
                || ! placeClipAudioFile (historyResult, retainedProcessed, &madeHere))
                return finish (false);
            used.add (historySource.getFileName());
            used.add (historyResult.getFileName());
            sourcePath = historySource.getFullPathName();
            resultPath = historyResult.getFullPathName();
        }
    }

    // An entry refers to the same object the workspace holds, so setting properties here edits the
    // workspace. Start and duration are set along with the paths because they describe the render
    // in those files. The old source hash is removed so that it can't be taken for a hash of the
    // new source.
    const auto pointAtRender = [&] (const juce::var& entry)
    {
        auto* object = entry.getDynamicObject();
        if (! hasSelectedRender || object == nullptr || textOf (entry, "jobId") != resultJobId)
            return;
        object->setProperty ("sourcePath", sourcePath);
        object->setProperty ("resultPath", resultPath);
        object->setProperty ("araSourceStart", render.start);
        object->setProperty ("duration", render.seconds());
        if (auto* entryRecovery = memberValue (entry, "resultRecovery").getDynamicObject())
        {
            entryRecovery->setProperty ("sourcePath", sourcePath);
            entryRecovery->setProperty ("resultPath", resultPath);
            entryRecovery->setProperty ("araRenderStart", render.start);
            entryRecovery->setProperty ("araRenderDuration", render.seconds());
            entryRecovery->removeProperty ("sourceHash");
        }
    };
    // Matches by clip id rather than job id, and uses the clip's own start instead of the
    // render's.
    const auto pointAtClipFiles = [&] (const juce::var& entry)
    {
        auto* object = entry.getDynamicObject();
        if (object == nullptr || textOf (entry, "id") != clip.clipId)
            return;
        object->setProperty ("sourcePath", unprocessedPath);
        object->setProperty ("resultPath", processedPath);
        object->setProperty ("araSourceStart", clip.sourceStart);
    };
    for (const auto* key : { "localClips", "localResults" })
        if (const auto* entries = memberValue (workspace, key).getArray())
            for (const auto& entry : *entries)
            {
                // The order matters for a result that matches both ways: the second call replaces
                // its paths and start with the clip's, while the duration set by the first stays.
                if (juce::String (key) == "localResults")
                    pointAtRender (entry);
                pointAtClipFiles (entry);
            }
    // The attribute holds text, so edits to the parsed workspace count only once it is written
    // back.
    state->setAttribute ("workspace", jsonText (workspace));

    if (auto* restoredRecovery = recovery.getDynamicObject())
    {
        restoredRecovery->setProperty ("resultPath", processedPath);
        restoredRecovery->setProperty ("sourcePath", unprocessedPath);
        // This is the hash of the encoded bytes that the source file now holds, so path and hash
        // agree.
        restoredRecovery->setProperty ("sourceHash", unprocessed.hash);
        state->setAttribute ("processedFileRecovery", jsonText (recovery));
    }

    // The first change to the clip, made after every step that can return false.
    writeBinaryXml (*state, clip.savedParams);
    clip.resultPath = processedPath;
    clip.restoredFromArchive = true;
    // Leases and sweeps cover only the default folder, so files restored elsewhere are not noted.
    if (folder == defaultArchivedClipFolder())
        noteAraStateFilesInUse (used);
    return finish (true);
}

// Compares the length given by the WAV reader with the expected seconds. Relative, missing or
// unreadable files count as no match.
bool wavFileMatchesDuration (const juce::String& path, double seconds)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    // A pipe or device named in a project would block or never end.
    std::error_code error;
    if (! std::filesystem::is_regular_file (std::filesystem::path (path.toStdString()), error))
        return false;

    auto stream = juce::File (path).createInputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    // The reader takes over the stream and deletes it even if no reader can be made, hence the
    // release.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr || ! (reader->sampleRate > 0.0))
        return false;
    // Allows two samples of difference for rounding. At 44100 Hz, 441001 samples match 10 seconds,
    // while 441003 do not.
    return std::abs ((double) reader->lengthInSamples / reader->sampleRate - seconds) <= 2.0 / reader->sampleRate;
}
} // namespace qorm
