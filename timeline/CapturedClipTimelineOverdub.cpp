// Overdub: a take recorded over clips replaces each covered clip by the pieces it
// leaves, each piece with audio files of its own; pieces of a clip whose job still runs
// wait for it and take their slice of its result.
#include "timeline/CapturedClipTimeline.h"

#include "ara/ArchivedClipFiles.h"
#include "ara/ClipStateSnapshot.h"
#include "core/BinaryXml.h"
#include "core/ClipJobs.h"
#include "core/JsonValues.h"
#include "timeline/TimelineSamples.h"

namespace qorm
{
using detail::hasSamples;
using detail::samplesAt;

namespace
{
constexpr const char* capturedClipsFolderName = "Captured clips";

// The part of a result under a piece. `offset` is where the piece begins in the result
// (negative when the result begins inside the piece) and `length` the piece's length,
// in samples; only what the result holds is copied.
struct ResultSlice
{
    // Starts as an empty buffer rather than null, so a piece with nothing under it still gets a
    // buffer it can point to.
    TimelineClip::SharedAudio audio = std::make_shared<juce::AudioBuffer<float>>();
    int64_t startInPiece = 0;   // samples into the piece where the copy begins
};

// Clamps the piece's range to what the result holds. With 1000 result samples, offset -100 and
// length 500, it copies 400 samples from 0 and sets startInPiece to 100. With 600 samples and
// offset 300 it copies the remaining 300 and startInPiece stays 0.
ResultSlice sliceResult (const TimelineClip::SharedAudio& processed, int64_t offset, int64_t length)
{
    ResultSlice slice;
    if (! hasSamples (processed))
        return slice;
    const auto from = std::max<int64_t> (offset, 0);
    const auto into = std::max<int64_t> (-offset, 0);
    const auto n = std::min (length - into, (int64_t) processed->getNumSamples() - from);
    // The result ends before the piece or begins after it; the caller gets the empty slice.
    if (n <= 0)
        return slice;
    slice.audio = detail::copyRange (*processed, (int) from, (int) n);
    slice.startInPiece = into;
    return slice;
}

// Returns an invalid tree when the bytes do not read as XML, so callers must test isValid before
// editing.
juce::ValueTree readStateTree (const juce::MemoryBlock& state)
{
    const auto xml = readBinaryXml (state);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

void writeStateTree (const juce::ValueTree& tree, juce::MemoryBlock& state)
{
    // When no XML can be made, `state` keeps its earlier bytes.
    if (const auto xml = tree.createXml())
        writeBinaryXml (*xml, state);
}

// The object returned is parsed from text and is not tied to the tree. A caller that edits it has
// to write it back into the "workspace" property as JSON.
juce::var workspaceOf (const juce::ValueTree& tree)
{
    auto workspace = parseJsonDocument (tree.getProperty ("workspace", "{}").toString());
    return isJsonObject (workspace) ? workspace : juce::var (new juce::DynamicObject());
}

// Writes the position in seconds and in samples together so the two agree. The child is added when
// absent, and a tempo that is already there is kept.
void setPosition (juce::ValueTree& tree, const char* type, double seconds, double rate)
{
    auto child = tree.getChildWithName (type);
    if (! child.isValid())
    {
        child = juce::ValueTree (type);
        tree.appendChild (child, nullptr);
    }
    if (! child.hasProperty ("bpm"))
        child.setProperty ("bpm", 120.0, nullptr);
    child.setProperty ("timeInSeconds", seconds, nullptr);
    child.setProperty ("timeInSamples", (juce::int64) samplesAt (seconds, rate), nullptr);
}
} // namespace

// Works in two steps: all pieces are built and archived first, then the covered clips are hidden
// and the pieces added under one lock. A failure in the first step therefore leaves the clip list
// intact, with the take hidden and false returned.
bool CapturedClipTimeline::splitCoveredClips (TimelineClip& take)
{
    if (! take.placed)
        return true;

    const auto r = take.sampleRate;
    // A quarter of a sample, so clips that merely touch the take are not counted as covered
    // because of rounding in the seconds.
    const auto q = 0.25 / r;
    const auto e = take.start + take.duration;
    std::vector<TimelineClip*> covered;
    for (const auto& clip : clips)
        if (clip.get() != &take && ! clip->hidden && clip->placed && clip->start < e - q
            && clip->start + clip->duration > take.start + q)
            covered.push_back (clip.get());

    ClipList pieces;
    juce::Array<juce::File> created;
    for (auto* m : covered)
    {
        // makeSplitClip copies the clip's saved state, so what its own processor holds has to be
        // captured before that.
        if (m->ownProcessor != nullptr)
            captureProcessorState (*m->ownProcessor, *m);

        const auto end = m->start + m->duration;
        // What the take leaves of the clip. A clip from 0 to 10 under a take from 4 to 6 leaves 0
        // to 4 and 6 to 10; a take from 4 to 12 leaves just 0 to 4; a take over the whole clip
        // leaves nothing, and the clip is merely hidden.
        std::vector<std::pair<double, double>> ranges;
        // A take without length cuts nothing away, so the clip is rebuilt as a single piece.
        if (e <= take.start)
        {
            ranges.emplace_back (m->start, end);
        }
        else
        {
            // Compared in samples, not seconds, so a remainder that rounds to no samples does not
            // become a piece, which makeSplitClip would refuse.
            if (samplesAt (m->start, r) < samplesAt (take.start, r))
                ranges.emplace_back (m->start, take.start);
            if (samplesAt (e, r) < samplesAt (end, r))
                ranges.emplace_back (e, end);
        }

        for (const auto& [from, to] : ranges)
        {
            auto piece = makeSplitClip (*m, from, to, created);
            if (piece == nullptr)
            {
                // The covered clips stay as they were, so nothing made for their pieces may stay.
                for (const auto& file : created)
                    file.deleteFile();
                const juce::ScopedLock lock (processor.getTimelineLock());
                take.hidden = true;
                return false;
            }
            pieces.push_back (std::move (piece));
        }
    }

    const juce::ScopedLock lock (processor.getTimelineLock());
    for (auto* m : covered)
    {
        m->hidden = true;
        // The clip stays in the list for undo. The mark lets saveState leave it out once it has no
        // processor of its own and waits for no parent.
        m->transient = true;
        if (previousClip == m)
            previousClip = nullptr;
    }
    for (auto& piece : pieces)
        clips.push_back (std::move (piece));
    return true;
}

// Builds the part of `m` between the timeline times x and y, in seconds, as a clip of its own. It
// returns null when the state cannot be copied, the original audio does not reach across the whole
// range, or the files cannot be archived. Files made so far are listed in `created` for the caller
// to delete.
std::unique_ptr<TimelineClip> CapturedClipTimeline::makeSplitClip (const TimelineClip& m, double x, double y,
                                                                   juce::Array<juce::File>& created)
{
    AraArchivedClip source;
    source.clipId = m.id;
    source.savedParams = m.savedState;
    const auto snapshot = makeClipStateSnapshot (source);
    if (snapshot == nullptr)
        return nullptr;

    auto piece = std::make_unique<TimelineClip>();
    piece->id = snapshot->clipId;
    piece->savedState = snapshot->savedParams;
    // The number is taken before the audio is checked, so a piece that fails still uses one up.
    piece->serial = ++nextTake;
    piece->name = m.name;
    piece->voiceLabel = m.voiceLabel;
    piece->placed = m.placed;
    piece->tuningAmount = m.tuningAmount;
    piece->tuningKey = m.tuningKey;
    piece->tuningScale = m.tuningScale;
    piece->blend = m.blend;
    piece->start = x;
    piece->duration = y - x;

    {
        const juce::ScopedLock lock (processor.getTimelineLock());
        const auto r = m.sampleRate;
        piece->sampleRate = r;
        const auto h = samplesAt (m.start, r), l = samplesAt (m.sourceStart, r);
        const auto o = samplesAt (x, r), t = samplesAt (y, r);
        const auto u = t - o;
        // Moves the piece's start from the timeline to the source. At 48000 Hz, a clip at 2 s with
        // sourceStart 1 s, cut from 5 s, gives 48000 + 240000 - 96000 = 192000.
        const auto w = l + o - h;
        // The original must hold the full range; a shorter copy would leave the piece's duration
        // claiming audio it lacks. Passing this test also means the int casts below keep their
        // values.
        if (u <= 0 || w < 0 || m.original == nullptr || (int64_t) m.original->getNumSamples() < w + u)
            return nullptr;

        piece->original = detail::copyRange (*m.original, (int) w, (int) u);
        // The offset is counted from the result's first sample: with the piece at source sample
        // 192000 and a result starting at 72000, copying begins at 120000.
        const auto slice = sliceResult (m.processed, w - samplesAt (m.resultSourceStart, r), u);
        piece->processed = slice.audio;
        // The piece's audio is a fresh copy beginning at its own first sample, so the result's
        // start is stored relative to the piece and not to the old source.
        piece->resultSourceStart = (double) slice.startInPiece / r;
    }

    if (m.ownProcessor != nullptr)
    {
        // The job keeps running in the covered clip's processor; inheritParentResult finds the
        // piece again through this id.
        piece->pendingParent = m.id;
        piece->parentOffset = x - m.start;
    }
    else if (m.pendingParent.isNotEmpty())
    {
        // A piece cut from a piece that is still waiting refers to the clip that runs the job, not
        // to the one in between. Offsets add up: a parentOffset of 3 s and a cut 1 s into the clip
        // give 4 s.
        piece->pendingParent = m.pendingParent;
        piece->parentOffset = m.parentOffset + x - m.start;
    }

    if (! archiveClipAudio (*piece, &created))
        return nullptr;
    return piece;
}

// Writes the clip's audio files and brings its saved state into line with its fields. The lock
// covers gathering the inputs and storing the outcome, but not the file work between. False means
// the clip's saved state and source path were not touched.
bool CapturedClipTimeline::archiveClipAudio (TimelineClip& c, juce::Array<juce::File>* created)
{
    AraArchivedClip record;
    TimelineClip::SharedAudio original, processed;
    {
        const juce::ScopedLock lock (processor.getTimelineLock());
        record.clipId = c.id;
        record.savedParams = c.savedState;
        record.rate = c.sampleRate;
        record.blend.store (c.blend);
        original = c.original;
        processed = c.processed;
    }
    // The writer only reads the audio, so it reads the clip's buffers in place; they are
    // never changed once shared, and these references keep them alive.
    if (original != nullptr)
        record.unprocessed = detail::viewOf (*original, original->getNumSamples());
    if (hasSamples (processed))
        record.processed = detail::viewOf (*processed, processed->getNumSamples());

    const auto documents = processor.getDocumentsFolder();
    if (documents == juce::File()
        || ! restoreArchivedClipFiles (record, documents.getChildFile (capturedClipsFolderName).getFullPathName(), created))
        return false;

    // Read from the record once its files are in place, because the clip's sourcePath is taken
    // from this tree further down.
    auto tree = readStateTree (record.savedParams);
    if (! tree.isValid())
        return false;
    tree.setProperty ("clipPositionSampleRate", c.sampleRate, nullptr);
    tree.setProperty ("standaloneClipSourceStart", c.sourceStart, nullptr);
    // A duration of -1 marks a clip that is not trimmed.
    tree.setProperty ("standaloneClipViewDuration", c.trimmed ? c.duration : -1.0, nullptr);
    tree.setProperty ("standaloneResultSourceStart", c.resultSourceStart, nullptr);
    tree.setProperty ("processedFileRecovery", "null", nullptr);

    if (processor.isPrimaryStandalone() && hasSamples (c.processed))
    {
        const auto workspace = workspaceOf (tree);
        // The settings object is shared with `workspace`, so setting the range here changes what
        // is turned back into JSON below. A workspace without result settings is left alone.
        if (auto* settings = memberValue (workspace, "resultSettings").getDynamicObject())
        {
            auto* range = new juce::DynamicObject();
            range->setProperty ("start", c.resultSourceStart);
            // Taken from the result's real length, not the clip's: 96000 samples at 48000 Hz give
            // 2 s, even when the clip is longer.
            range->setProperty ("duration", c.processed->getNumSamples() / c.sampleRate);
            settings->setProperty ("sourceRange", juce::var (range));
            tree.setProperty ("workspace", juce::JSON::toString (workspace, false, 15), nullptr);
        }
    }

    setPosition (tree, "startPos", c.start, c.sampleRate);
    setPosition (tree, "endPos", c.start + c.duration, c.sampleRate);

    const juce::ScopedLock lock (processor.getTimelineLock());
    c.sourcePath = tree.getProperty ("userRecordingFilePath").toString();
    writeStateTree (tree, c.savedState);
    return true;
}

// Hands the outcome of a covered clip's job to the pieces waiting for it. It applies to a hidden
// clip that still has its own processor, and anything else returns at once.
void CapturedClipTimeline::inheritParentResult (TimelineClip& p)
{
    if (! p.hidden || p.ownProcessor == nullptr)
        return;
    if (currentClip != nullptr)
        syncFromProcessor();

    const auto summary = p.ownProcessor->getResultSummary();
    for (size_t i = 0; i < clips.size(); ++i)
    {
        auto& c = *clips[i];
        if (&c == &p || c.pendingParent.isEmpty() || c.pendingParent != p.id)
            continue;

        bool inherited = false;
        if (hasSamples (p.processed))
        {
            const juce::ScopedLock lock (processor.getTimelineLock());
            const auto r = p.sampleRate;
            // Taken on the source axis, as a split takes it, so a result that starts later
            // or ends early still lines up with the piece.
            const auto o = samplesAt (c.start, r);
            // The same conversion as in makeSplitClip, with the parent as the clip being cut: a
            // piece at 5 s under a parent at 2 s with sourceStart 0 begins at source sample 144000
            // at 48000 Hz.
            const auto w = samplesAt (p.sourceStart, r) + o - samplesAt (p.start, r);
            const auto slice = sliceResult (p.processed, w - samplesAt (p.resultSourceStart, r),
                                            samplesAt (c.start + c.duration, r) - o);
            if (hasSamples (slice.audio))
            {
                // Noted before the new audio replaces the old, because the blend rule below
                // depends on it.
                const bool hadResult = hasSamples (c.processed);
                c.processed = slice.audio;
                c.resultSourceStart = (double) slice.startInPiece / r;
                c.voiceLabel = p.voiceLabel;

                auto tree = readStateTree (c.savedState);
                if (tree.isValid())
                {
                    // A piece receiving its first result takes the parent's blend; one that
                    // already had a result keeps its own. The state holds the value twice, as a
                    // parameter and as a clip property, and both must match the field.
                    if (! hadResult)
                    {
                        c.blend = p.blend;
                        // Each `child` is a handle to the tree's own data, so setting a property
                        // through the copy changes the tree.
                        for (auto child : tree)
                            if (child.getProperty ("id").toString() == "blend")
                                child.setProperty ("value", (double) c.blend, nullptr);
                        tree.setProperty ("standaloneClipBlend", (double) c.blend, nullptr);
                    }

                    const auto workspace = workspaceOf (tree);
                    auto* object = workspace.getDynamicObject();
                    // The parent's summary replaces entries of the same name in the piece's
                    // workspace and leaves the others as they are.
                    if (const auto* properties = summary.getDynamicObject())
                        for (const auto& property : properties->getProperties())
                            object->setProperty (property.name, property.value);
                    auto inheritedJobs = normaliseJobIdList (memberValue (workspace, "inheritedHistoryJobs"));
                    const auto resultJobId = readAsText (memberValue (summary, "resultJobId"));
                    // Added once, so a piece that inherits from the same job again does not list
                    // it twice.
                    if (resultJobId.isNotEmpty() && ! textElements (inheritedJobs).contains (resultJobId))
                        inheritedJobs.append (resultJobId);
                    object->setProperty ("inheritedHistoryJobs", normaliseJobIdList (inheritedJobs));
                    tree.setProperty ("workspace", juce::JSON::toString (workspace, false, 15), nullptr);
                    writeStateTree (tree, c.savedState);
                }
                inherited = true;
            }
        }
        // Comes after the new audio and state are stored, since archiveClipAudio reads both from
        // the clip.
        if (inherited)
            archiveClipAudio (c);

        // Cleared even when nothing was inherited: a parent that ended without a result, or whose
        // result misses the piece, must not keep it waiting.
        c.pendingParent.clear();
        // The processor was synced before these edits, so the current clip is loaded again to show
        // its new result.
        if (&c == currentClip)
            switchToClip (c);
    }
}
} // namespace qorm
