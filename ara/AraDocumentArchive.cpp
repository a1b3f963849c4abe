/*
 * Packs clip records into one binary stream and rebuilds them from it, and holds both directions
 * to the same limits. The writer first puts each record through a dry run that repeats the
 * reader's checks, and the first refusal ends the call before a byte is written. After that the
 * records go out as length-prefixed blocks behind a magic and a count. The reader takes the same
 * blocks in the same order, validates fields, state and audio, and hands over a record once it is
 * complete. Scratch memory passes from block to block, so its contents last until the next use.
 */
#include "ara/AraDocumentArchive.h"

#include "core/AudioFormats.h"
#include "core/AudioWriters.h"
#include "core/BinaryXml.h"
#include "core/FiniteSamples.h"
#include "core/JsonValues.h"
#include "core/Utf8Text.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace qorm
{
namespace
{
constexpr int maxRecords = 4096;
// The reader's largest block lengths, and the audio bytes a decoded buffer may hold.
constexpr int64_t fieldsBlockLimit = 0x4000;
constexpr int64_t stateBlockLimit = 0x800000;
// The two audio block limits are 0x10000 bytes above the matching audio limits, which leaves a
// buffer at its full audio limit room for the WAV header. Both also fit an int, which
// readArchiveBlock relies on when it casts a length for the read.
constexpr int64_t unprocessedBlockLimit = 0x8010000;
constexpr int64_t processedBlockLimit = 0x10010000;
constexpr int64_t unprocessedAudioLimit = 0x8000000;
constexpr int64_t processedAudioLimit = 0x10000000;
constexpr double maxSampleRate = 384000.0;
constexpr int maxChannels = 64;

constexpr char magicVersion1[] = "QORMARA1";
constexpr char magicVersion2[] = "QORMARA2";
constexpr int magicLength = 8;
// The magic and the 32-bit count make 12 bytes, which is also the whole size of an archive without
// records.
constexpr int64_t headerLength = magicLength + 4;
constexpr int64_t maxModificationLength = 1024;
constexpr int64_t maxClipIdLength = 128;

// What block 1 says of a record, read the way the reader reads it.
struct ClipFields
{
    juce::String modification, clipId;
    // The defaults are chosen to fail: a rate of 0 or a start of -1 breaks the rules in
    // fieldsRefusal, so an absent key is refused rather than taken as a real zero. The exceptions
    // are playbackStart, sequenceOrder and blend, whose defaults are usable values.
    double rate = 0.0, sourceStart = -1.0, regionStart = -1.0, regionDuration = 0.0, sourceRate = 0.0, playbackStart = 0.0;
    int64_t sourceSamples = 0;
    int32_t sourceChannels = 0, sequenceOrder = -1;
    float blend = 1.0f;
    bool hasRetained = false;
    double retainedRate = 0.0, retainedStart = -1.0;
};

// Integers and booleans are converted directly, because a trip through double would lose precision
// above 2^53. Other values are read as a number, cut toward zero (12.7 gives 12) and clamped; one
// that is not finite gives 0, which the sample count rule then refuses.
int64_t readAsInt64 (const juce::var& value, int64_t whenMissing) noexcept
{
    if (value.isVoid())
        return whenMissing;
    if (isInteger (value) || value.isBool())
        return (juce::int64) value;
    const auto number = readAsNumber (value);
    if (! std::isfinite (number))
        return 0;
    constexpr auto limit = 9.2e18;   // inside int64's range, so the cast is defined
    return (int64_t) juce::jlimit (-limit, limit, number);
}

ClipFields readClipFields (const juce::var& json)
{
    ClipFields f;
    const auto number = [&json] (const char* key, double whenMissing) { return readAsDouble (memberValue (json, key), whenMissing); };
    f.modification = readAsText (memberValue (json, "modification"));
    f.rate = number ("rate", 0.0);
    f.sourceStart = number ("sourceStart", -1.0);
    f.regionStart = number ("regionStart", -1.0);
    f.regionDuration = number ("regionDuration", 0.0);
    f.sourceRate = number ("sourceRate", 0.0);
    f.sourceSamples = readAsInt64 (memberValue (json, "sourceSamples"), 0);
    f.sourceChannels = readAsInt32 (memberValue (json, "sourceChannels"), 0);
    f.blend = (float) number ("blend", 1.0);
    f.playbackStart = number ("playbackStart", 0.0);
    f.sequenceOrder = readAsInt32 (memberValue (json, "sequenceOrder"), -1);
    f.clipId = readAsText (memberValue (json, "clipId"));
    // The presence of the key marks a retained render, whatever its value, so a bad rate is
    // refused later instead of passing for "no retained render".
    f.hasRetained = hasMember (json, "retainedRate");
    f.retainedRate = number ("retainedRate", 0.0);
    f.retainedStart = number ("retainedStart", -1.0);
    return f;
}

bool isArchiveRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 && rate <= maxSampleRate;
}

bool isFiniteAtLeastZero (double value) noexcept
{
    return std::isfinite (value) && value >= 0.0;
}

// The reader's rules on block 1, in its order; null when they hold.
const char* fieldsRefusal (const ClipFields& f)
{
    if (f.modification.isEmpty() || f.modification.length() > maxModificationLength)
        return "its modification's persistent ID is empty or longer than 1024 characters";
    if (f.clipId.isEmpty() || f.clipId.length() > maxClipIdLength)
        return "its clip id is empty or longer than 128 characters";
    if (! isArchiveRate (f.rate) || ! isArchiveRate (f.sourceRate))
        return "its rate or its source's rate is not above 0 and at most 384000";
    if (f.sourceSamples <= 0 || f.sourceChannels < 1 || f.sourceChannels > maxChannels)
        return "its source has no samples or not 1 to 64 channels";
    if (! isFiniteAtLeastZero (f.sourceStart) || ! isFiniteAtLeastZero (f.regionStart))
        return "its source or region start is negative or not finite";
    if (! std::isfinite (f.regionDuration) || f.regionDuration <= 0.0 || ! std::isfinite (f.playbackStart))
        return "its region duration is not above 0, or its placement is not finite";
    if (! std::isfinite (f.blend) || f.blend < 0.0f || f.blend > 1.0f)
        return "its blend is not finite from 0 to 1";
    return nullptr;
}

// Kept apart from fieldsRefusal because these fields are at their failing defaults in a record
// without a retained render. Call it only when there is one.
const char* retainedFieldsRefusal (const ClipFields& f)
{
    if (! isArchiveRate (f.retainedRate) || ! isFiniteAtLeastZero (f.retainedStart))
        return "its retained render's rate or start is out of range";
    return nullptr;
}

// Compares end times in seconds, since the clip and its source may have different rates, and
// allows two source samples of slack for rounding. For a 10 s source at 48000 the slack is about
// 0.0000417 s: a clip at 44100 that starts at 4.0 passes with 264601 samples and fails with
// 264602. Both rates must already be known to be above 0.
bool endsWithinSource (int samples, double rate, double start, const ClipFields& f) noexcept
{
    return (double) samples / rate + start <= (double) f.sourceSamples / f.sourceRate + 2.0 / f.sourceRate;
}

bool hasAudio (const juce::AudioBuffer<float>& audio) noexcept
{
    return audio.getNumChannels() > 0 && audio.getNumSamples() > 0;
}

// What decodeClipAudio would refuse of this buffer once written at `rate` and read back
// at `readRate`; null when it comes back.
const char* audioRefusal (const juce::AudioBuffer<float>& audio, double rate, double readRate, int64_t byteLimit)
{
    // An empty buffer is acceptable here because it is stored as a block of length 0. Callers that
    // need audio, as for the unprocessed buffers, test for it themselves.
    if (! hasAudio (audio))
        return nullptr;
    const auto channels = audio.getNumChannels();
    if (channels > maxChannels)
        return "its audio has more than 64 channels";
    // The limit counts decoded bytes at four per sample and channel: 0x8000000 bytes hold 16777216
    // stereo samples, about 349 s at 48000. Dividing the limit rather than multiplying the sample
    // count keeps the arithmetic clear of overflow.
    if ((int64_t) audio.getNumSamples() > byteLimit / (channels * 4))
        return "its audio is longer than the archive holds";
    // The WAV header keeps the rate as a whole number.
    if ((double) (int) rate != readRate)
        return "its rate is not a whole number of samples per second";
    if (! allSamplesFinite (audio))
        return "its audio holds a sample that is not finite";
    return nullptr;
}

// The blend is a parameter because the archive carries the one found in the saved state, not the
// record's own atomic value. The keys must match those in readClipFields.
juce::var clipFieldsJson (const AraArchivedClip& record, float blend)
{
    auto* fields = new juce::DynamicObject();
    fields->setProperty ("modification", record.modification);
    fields->setProperty ("rate", record.rate);
    fields->setProperty ("sourceStart", record.sourceStart);
    fields->setProperty ("regionStart", record.regionStart);
    fields->setProperty ("regionDuration", record.regionDuration);
    fields->setProperty ("sourceRate", record.sourceRate);
    fields->setProperty ("sourceSamples", (juce::int64) record.sourceSamples);
    fields->setProperty ("sourceChannels", (int) record.sourceChannels);
    fields->setProperty ("blend", (double) blend);
    fields->setProperty ("playbackStart", record.playbackStart);
    fields->setProperty ("sequenceOrder", (int) record.sequenceOrder);
    fields->setProperty ("clipId", record.clipId);
    // These two keys tell the reader that a retained render follows, so they are left out entirely
    // when there is none.
    if (record.retained != nullptr)
    {
        fields->setProperty ("retainedRate", record.retained->rate);
        fields->setProperty ("retainedStart", record.retained->start);
    }
    return juce::var (fields);
}

// The dry run and the real write both build the block here, so the text that was checked is the
// text that is stored. The size excludes the terminating null.
juce::MemoryBlock clipFieldsBlock (const AraArchivedClip& record, float blend)
{
    const auto text = juce::JSON::toString (clipFieldsJson (record, blend), false, 15);
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The saved state the writer accepts: binary XML rooted at "savedParams", within block 2's limit.
std::unique_ptr<juce::XmlElement> storableState (const AraArchivedClip& record)
{
    // The size is tested before parsing, so an oversized state costs no parse.
    if ((int64_t) record.savedParams.getSize() > stateBlockLimit)
        return nullptr;
    auto state = readBinaryXml (record.savedParams);
    // The root's name is a condition for writing; readClipRecord asks only that the state parses
    // as binary XML.
    if (state == nullptr || ! state->hasTagName ("savedParams"))
        return nullptr;
    return state;
}

juce::var parseFields (const void* data, size_t size)
{
    // Void stands for empty input and for bytes that are not UTF-8. Read as fields, void leaves
    // the failing defaults in place, so both callers end in a refusal.
    if (size == 0 || ! isWellFormedUtf8 (static_cast<const uint8_t*> (data), size))
        return {};
    return parseJsonDocument (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size));
}

bool readExactly (juce::InputStream& input, void* into, int length)
{
    return input.read (into, length) == length;
}

// An empty block may have a null data pointer, so a size of 0 succeeds without calling the stream.
bool writeMemory (juce::OutputStream& output, const void* data, size_t size)
{
    return size == 0 || output.write (data, size);
}

// Memory kept from one block to the next, so that an archive of many clips takes fresh
// pages for its largest block only.
struct Scratch
{
    juce::MemoryBlock storage;
    // The number of meaningful bytes. The storage is often larger and holds leftovers or
    // uninitialised memory past this point, so readers of a block must go by length and not by the
    // storage's size.
    size_t length = 0;

    // Grows to at least twice the old size and keeps what is there: storage of 1000 bytes asked
    // for 1200 becomes 2000, asked for 5000 becomes 5000. It leaves length alone, which the caller
    // sets.
    void reserve (size_t bytes)
    {
        if (bytes > storage.getSize())
            storage.ensureSize (std::max (bytes, storage.getSize() * 2), false);
    }
};

// A seekable memory stream over a Scratch, needed because the WAV writer goes back to fill in its
// header after the samples. Creating one discards the previous contents by setting length to 0 but
// keeps the memory.
class ScratchStream : public juce::OutputStream
{
public:
    explicit ScratchStream (Scratch& target) : scratch (target) { scratch.length = 0; }

    juce::int64 getPosition() override { return (juce::int64) position; }
    bool setPosition (juce::int64 newPosition) override
    {
        // Seeking past the written end is refused, as a later write would leave a gap of
        // uninitialised bytes inside the block.
        if (newPosition < 0 || (size_t) newPosition > scratch.length)
            return false;
        position = (size_t) newPosition;
        return true;
    }
    void flush() override {}
    bool write (const void* data, size_t size) override
    {
        scratch.reserve (position + size);
        std::memcpy (static_cast<char*> (scratch.storage.getData()) + position, data, size);
        position += size;
        // Overwriting earlier bytes must not shorten the block: after 5000 bytes, rewriting the
        // first 100 moves position to 100 while length stays 5000.
        scratch.length = std::max (scratch.length, position);
        return true;
    }

private:
    Scratch& scratch;
    size_t position = 0;
};

// Lets a writer that insists on owning its stream write into one the caller keeps.
class ForwardingStream : public juce::OutputStream
{
public:
    explicit ForwardingStream (juce::OutputStream& destination) : target (destination) {}

    juce::int64 getPosition() override { return target.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return target.setPosition (newPosition); }
    void flush() override { target.flush(); }
    bool write (const void* data, size_t size) override { return target.write (data, size); }

private:
    // Not owned: destroying this wrapper leaves the destination open, and the destination must
    // outlive it.
    juce::OutputStream& target;
};

bool writeArchiveBlock (juce::OutputStream& output, const void* data, size_t size)
{
    return output.writeInt64 ((juce::int64) size) && writeMemory (output, data, size);
}

// The length is checked against the limit and the bytes that remain before any memory
// is taken for the block.
bool readArchiveBlock (juce::InputStream& input, Scratch& block, int64_t largestLength)
{
    block.length = 0;
    const auto remaining = [&input] { return input.getTotalLength() - input.getPosition(); };
    if (remaining() < 8)
        return false;

    uint64_t length = 0;
    if (! readExactly (input, &length, 8))
        return false;
    // The length is little-endian on disk. It is tested as a signed value, so one with the top bit
    // set turns negative and is refused before the conversion to size_t.
    const auto n = (int64_t) juce::ByteOrder::swapIfBigEndian (length);
    if (n < 0 || n > largestLength || n > remaining())
        return false;

    block.reserve ((size_t) n);
    block.length = (size_t) n;
    return n == 0 || readExactly (input, block.storage.getData(), (int) n);
}

// Nothing for a buffer without samples.
bool encodeClipAudio (const juce::AudioBuffer<float>& audio, double sampleRate, Scratch& block)
{
    block.length = 0;
    if (! hasAudio (audio))
        return true;
    // Room for the WAV header on top of the samples, so that the usual encode needs one
    // reservation. It is not a limit, as ScratchStream grows the storage if more is written.
    constexpr size_t headerRoom = 256;
    block.reserve ((size_t) audio.getNumSamples() * (size_t) audio.getNumChannels() * sizeof (float) + headerRoom);
    ScratchStream stream (block);
    return writeClipAudio (audio, sampleRate, stream);
}

// An empty block leaves the buffer alone.
bool decodeClipAudio (const Scratch& block, double expectedRate, int64_t byteLimit, juce::AudioBuffer<float>& audio)
{
    if (block.length == 0)
        return true;

    juce::WavAudioFormat wav;
    // The reader works directly on the block's memory without a copy, so the block must not be
    // refilled while the reader exists. The reader owns the stream, which is also deleted if
    // opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (block.storage.getData(), block.length, false), true));
    // A WAV may wrap another codec; ours never does, so nothing else gets decoded here.
    if (reader == nullptr || reader->getFormatName() != wav.getFormatName())
        return false;

    // The rate must match the JSON field exactly. The header holds whole numbers, so a clip at
    // 44100.5 would come back as 44100 and fail here, which is why audioRefusal turns such a rate
    // away before writing.
    const auto channels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    if (channels < 1 || channels > maxChannels || reader->sampleRate != expectedRate)
        return false;
    // AudioBuffer counts samples in int, so the 64-bit length is checked against that range as
    // well as the byte limit before the cast below.
    if (length < 1 || length > std::numeric_limits<int>::max() || length > byteLimit / (channels * 4))
        return false;
    // A header may claim more audio than the block holds; take no memory for it.
    if (! claimedLengthFits (*reader, (juce::int64) block.length))
        return false;

    // From here on a failure can leave the buffer partly filled, so the caller has to discard it
    // when this returns false.
    audio.setSize (channels, (int) length);
    if (! reader->read (&audio, 0, (int) length, 0, true, true))
        return false;
    return allSamplesFinite (audio);
}

// Writes nothing when the saved state is unusable. The audio goes one buffer at a time,
// encoded and then written, through memory kept for the next.
bool writeClipRecord (juce::OutputStream& output, const AraArchivedClip& record, bool version2, Scratch& scratch)
{
    const auto state = storableState (record);
    if (state == nullptr)
        return false;

    // Each buffer is written out before the next is encoded, because both use the same scratch. An
    // empty buffer becomes a bare length of 0.
    const auto writeAudio = [&] (const juce::AudioBuffer<float>& audio, double rate)
    { return encodeClipAudio (audio, rate, scratch) && writeArchiveBlock (output, scratch.storage.getData(), scratch.length); };

    // The && and || chains below fix the block order the reader depends on. A stream that fails
    // midway leaves a partial record behind, and the false result is the caller's sign to drop the
    // output.
    const auto fields = clipFieldsBlock (record, archivedBlendOf (*state));
    if (! writeArchiveBlock (output, fields.getData(), fields.getSize())
        || ! writeArchiveBlock (output, record.savedParams.getData(), record.savedParams.getSize())
        || ! writeAudio (record.unprocessed, record.rate) || ! writeAudio (record.processed, record.rate))
        return false;
    if (! version2)
        return true;
    // In version 2 every record has six blocks, so one without a retained render writes two empty
    // ones. The rate of 0 passed for them is not used, since encodeClipAudio returns before it
    // reaches the WAV writer.
    static const juce::AudioBuffer<float> none;
    const auto& retained = record.retained;
    return writeAudio (retained != nullptr ? retained->unprocessed : none, retained != nullptr ? retained->rate : 0.0)
           && writeAudio (retained != nullptr ? retained->processed : none, retained != nullptr ? retained->rate : 0.0);
}

// The blocks of the record being read, their memory kept from one record to the next.
struct RecordBlocks
{
    Scratch fields, state, unprocessed, processed, retainedUnprocessed, retainedProcessed;
};

// A new record, or null when any block or field breaks the reader's rules.
std::shared_ptr<AraArchivedClip> readClipRecord (juce::InputStream& input, bool version2, RecordBlocks& blocks)
{
    // The blocks have no tags and are recognised by position alone, so these reads must stay in
    // the order of writeClipRecord.
    if (! readArchiveBlock (input, blocks.fields, fieldsBlockLimit) || ! readArchiveBlock (input, blocks.state, stateBlockLimit)
        || ! readArchiveBlock (input, blocks.unprocessed, unprocessedBlockLimit)
        || ! readArchiveBlock (input, blocks.processed, processedBlockLimit))
        return nullptr;

    const auto json = parseFields (blocks.fields.storage.getData(), blocks.fields.length);
    if (! isJsonObject (json))
        return nullptr;
    const auto fields = readClipFields (json);
    // The field rules run before any audio is decoded: they establish the positive rates that
    // endsWithinSource divides by. An empty processed block is allowed and means no result, but an
    // empty unprocessed block is refused.
    if (fieldsRefusal (fields) != nullptr || readBinaryXml (blocks.state.storage.getData(), blocks.state.length) == nullptr
        || blocks.unprocessed.length == 0)
        return nullptr;

    // The record stays local until everything has passed, so a failure further down hands out
    // nothing half filled.
    auto record = std::make_shared<AraArchivedClip>();
    if (! decodeClipAudio (blocks.unprocessed, fields.rate, unprocessedAudioLimit, record->unprocessed)
        || ! decodeClipAudio (blocks.processed, fields.rate, processedAudioLimit, record->processed)
        || ! endsWithinSource (record->unprocessed.getNumSamples(), fields.rate, fields.sourceStart, fields))
        return nullptr;

    record->modification = fields.modification;
    record->clipId = fields.clipId;
    record->rate = fields.rate;
    record->sourceStart = fields.sourceStart;
    record->regionStart = fields.regionStart;
    record->regionDuration = fields.regionDuration;
    record->sourceRate = fields.sourceRate;
    record->playbackStart = fields.playbackStart;
    record->sequenceOrder = fields.sequenceOrder;
    record->sourceSamples = fields.sourceSamples;
    record->sourceChannels = fields.sourceChannels;
    // The state is kept as its original bytes, copied out because the scratch block is overwritten
    // by the next record.
    record->savedParams = juce::MemoryBlock (blocks.state.storage.getData(), blocks.state.length);
    record->blend.store (fields.blend);

    if (! version2)
        return record;

    // Both blocks are consumed even when the fields announce no retained render; otherwise the
    // next record would start at the wrong byte. Audio without the announcing key counts as
    // damage.
    if (! readArchiveBlock (input, blocks.retainedUnprocessed, unprocessedBlockLimit)
        || ! readArchiveBlock (input, blocks.retainedProcessed, processedBlockLimit))
        return nullptr;
    if (! fields.hasRetained)
        return blocks.retainedUnprocessed.length == 0 && blocks.retainedProcessed.length == 0 ? record : nullptr;

    auto retained = std::make_shared<AraRetainedRender>();
    retained->rate = fields.retainedRate;
    retained->start = fields.retainedStart;
    // The retained render's rate and start are checked first, since the decoding and the end test
    // below use them. Its end is measured against the same source as the clip's own audio.
    if (retainedFieldsRefusal (fields) != nullptr || blocks.retainedUnprocessed.length == 0
        || ! decodeClipAudio (blocks.retainedUnprocessed, retained->rate, unprocessedAudioLimit, retained->unprocessed)
        || ! decodeClipAudio (blocks.retainedProcessed, retained->rate, processedAudioLimit, retained->processed)
        || ! endsWithinSource (retained->unprocessed.getNumSamples(), retained->rate, retained->start, fields))
        return nullptr;
    record->retained = std::move (retained);
    return record;
}
} // namespace

//==============================================================================
float archivedBlendOf (const juce::XmlElement& savedState)
{
    double value = 1.0;
    const auto* parameter = savedState.getChildByAttribute ("id", "blend");
    if (parameter != nullptr && parameter->hasAttribute ("value"))
        value = parameter->getDoubleAttribute ("value");
    else if (savedState.hasAttribute ("standaloneClipBlend"))
        value = savedState.getDoubleAttribute ("standaloneClipBlend");

    const auto blend = (float) value;
    // The finite test has to come first: a NaN fails both comparisons in jlimit and would pass
    // through unclamped. As examples, 1.7 gives 1 and -0.2 gives 0.
    return std::isfinite (blend) ? juce::jlimit (0.0f, 1.0f, blend) : 1.0f;
}

juce::String archiveRefusalOf (const AraArchivedClip& record)
{
    // A rehearsal of storing and reading the record, without encoding the audio. A rule added to
    // readClipRecord needs its counterpart here, or the writer could produce an archive that its
    // own reader rejects as a whole.
    const auto state = storableState (record);
    if (state == nullptr)
        return "its saved state is not a \"savedParams\" state of at most 8 MiB";

    // Checked as the reader will see the fields: after they went through the JSON text.
    const auto block = clipFieldsBlock (record, archivedBlendOf (*state));
    if ((int64_t) block.getSize() > fieldsBlockLimit)
        return "its fields take more than 16 KiB";
    const auto fields = readClipFields (parseFields (block.getData(), block.getSize()));
    if (const auto* refusal = fieldsRefusal (fields))
        return refusal;

    if (! hasAudio (record.unprocessed))
        return "it has no unprocessed audio";
    // Both buffers are examined before the loop starts, and the first refusal is the one reported.
    // The record's rate goes in beside the rate read back from JSON, so a value altered by the
    // text form is caught too.
    for (const auto* refusal : { audioRefusal (record.unprocessed, record.rate, fields.rate, unprocessedAudioLimit),
                                 audioRefusal (record.processed, record.rate, fields.rate, processedAudioLimit) })
        if (refusal != nullptr)
            return refusal;
    if (! endsWithinSource (record.unprocessed.getNumSamples(), fields.rate, fields.sourceStart, fields))
        return "its unprocessed audio runs past the end of its source";

    // Here the retained render is judged by the pointer, while the reader judges it by the key;
    // clipFieldsJson writes the key exactly when the pointer is set, so the two agree.
    if (const auto& retained = record.retained)
    {
        if (const auto* refusal = retainedFieldsRefusal (fields))
            return refusal;
        if (! hasAudio (retained->unprocessed))
            return "its retained render has no unprocessed audio";
        for (const auto* refusal : { audioRefusal (retained->unprocessed, retained->rate, fields.retainedRate, unprocessedAudioLimit),
                                     audioRefusal (retained->processed, retained->rate, fields.retainedRate, processedAudioLimit) })
            if (refusal != nullptr)
                return juce::String ("its retained render: ") + refusal;
        if (! endsWithinSource (retained->unprocessed.getNumSamples(), fields.retainedRate, fields.retainedStart, fields))
            return "its retained render runs past the end of its source";
    }
    return {};
}

bool writeDocumentArchive (juce::OutputStream& output, const std::vector<std::shared_ptr<AraArchivedClip>>& records,
                           const std::function<void (float)>& progress)
{
    if (records.size() > (size_t) maxRecords)
    {
        juce::Logger::writeToLog ("QORM: the ARA archive was not stored: " + juce::String ((juce::int64) records.size())
                                  + " clip records, more than " + juce::String (maxRecords));
        return false;
    }

    // The version belongs to the whole archive. If one of three records has a retained render, all
    // three are written with six blocks, and the other two spend 16 bytes on two zero lengths.
    bool version2 = false;
    // This pass must finish before the magic goes out, as it settles the version and can still
    // refuse without touching the stream. The pointers must not be null, and the records must stay
    // unchanged until the call returns, because the second pass does not repeat these checks.
    for (const auto& record : records)
    {
        if (const auto refusal = archiveRefusalOf (*record); refusal.isNotEmpty())
        {
            juce::Logger::writeToLog ("QORM: the ARA archive was not stored: the clip record \"" + record->clipId.substring (0, 200)
                                      + "\" of modification \"" + record->modification.substring (0, 200) + "\" cannot be read back: "
                                      + refusal);
            return false;
        }
        version2 = version2 || record->retained != nullptr;
    }

    if (! output.write (version2 ? magicVersion2 : magicVersion1, magicLength) || ! output.writeInt ((int) records.size()))
        return false;
    Scratch scratch;
    for (size_t i = 0; i < records.size(); ++i)
    {
        if (! writeClipRecord (output, *records[i], version2, scratch))
            return false;
        if (progress)
            progress ((float) (i + 1) / (float) records.size());
    }
    return true;
}

bool readDocumentArchive (juce::InputStream& input, const std::function<void (std::shared_ptr<AraArchivedClip>)>& take,
                          const std::function<void (float)>& progress)
{
    // Lengths and positions are absolute, so the stream should stand at its start with the archive
    // as its sole content. A stream that reports an unknown length as -1 fails the header test
    // below.
    const auto total = input.getTotalLength();
    if (total == 0)
        return true;
    if (total < headerLength)
        return false;

    char magic[magicLength];
    if (! readExactly (input, magic, magicLength))
        return false;
    // An archive with the first magic is read with four blocks per record, so projects stored
    // without retained renders still open.
    const bool version2 = std::memcmp (magic, magicVersion2, magicLength) == 0;
    if (! version2 && std::memcmp (magic, magicVersion1, magicLength) != 0)
        return false;

    uint32_t count = 0;
    if (! readExactly (input, &count, 4))
        return false;
    // Kept unsigned so that a negative count, seen as a very large number, fails the same
    // comparison as one that is too high.
    count = juce::ByteOrder::swapIfBigEndian (count);
    if (count > (uint32_t) maxRecords)
        return false;

    RecordBlocks blocks;
    for (uint32_t i = 0; i < count; ++i)
    {
        auto record = readClipRecord (input, version2, blocks);
        if (record == nullptr)
            return false;
        // Records handed over here may belong to an archive that still turns out damaged in a
        // later record, so the result is not settled until the function returns.
        take (std::move (record));
        if (progress)
            progress ((float) ((double) input.getPosition() / (double) total));
    }
    // Bytes left after the last record mean the count and the contents disagree, so the archive is
    // refused even though all its records were readable.
    return input.getPosition() == total;
}

//==============================================================================
bool writeClipAudio (const juce::AudioBuffer<float>& audio, double sampleRate, juce::OutputStream& output)
{
    juce::WavAudioFormat wav;
    // The wrapper is what the writer gets to own, so the caller's stream stays usable after the
    // writer is gone. That stream must support seeking backwards, since the header is completed
    // last.
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<ForwardingStream> (output);
    auto writer = makeAudioWriter (wav, stream, sampleRate, audio.getNumChannels(), 32, 0);
    if (writer == nullptr)
        return false;
    // In slices: the writer interleaves each call's samples in a buffer of its own.
    constexpr int slice = 32768;
    // The last slice takes what remains: 70000 samples go out as 32768, 32768 and 4464.
    for (int start = 0; start < audio.getNumSamples(); start += slice)
        if (! writer->writeFromAudioSampleBuffer (audio, start, std::min (slice, audio.getNumSamples() - start)))
            return false;
    // Flushing the writer puts the final sizes into the header.
    return writer->flush();
}
} // namespace qorm
