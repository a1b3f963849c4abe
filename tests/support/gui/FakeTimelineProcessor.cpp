/*
 * Plays the processor's part for the timeline view from plain fields that a test can set or read
 * back. Edits first look at a scripted error text, then compare the placement the caller last saw
 * with the stored one, and only then change the snapshot or the backing track and log the edit.
 * Changes to the lane mix, the backing volume and the backing track's removal run between
 * beginWorkspaceEdit and endWorkspaceEdit, which compare the mix before and after and record one
 * undo step. Clip audio is kept as WAV bytes in memory and decoded by a new reader on each
 * request.
 */
#include "tests/support/gui/FakeTimelineProcessor.h"

#include "core/AudioFormats.h"
#include "core/AudioWriters.h"

namespace qorm::test
{
namespace
{
// Passes reads on to another reader after a fixed sleep on the calling thread, so loading takes a
// predictable minimum time.
class SlowReader : public juce::AudioFormatReader
{
public:
    // The base is initialised before the members, so the format name is read while sourceToUse
    // still holds the reader. The base gets no stream, because the wrapped reader has its own.
    SlowReader (std::unique_ptr<juce::AudioFormatReader> sourceToUse, int delayMs)
        : juce::AudioFormatReader (nullptr, sourceToUse->getFormatName()), source (std::move (sourceToUse)), delay (delayMs)
    {
        // Callers read these public fields directly from the wrapper, so they must match the
        // source.
        sampleRate = source->sampleRate;
        bitsPerSample = source->bitsPerSample;
        lengthInSamples = source->lengthInSamples;
        numChannels = source->numChannels;
        usesFloatingPointData = source->usesFloatingPointData;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        juce::Thread::sleep (delay);
        return source->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    int delay;
};
} // namespace

FakeTimelineProcessor::FakeTimelineProcessor (Mode modeToUse) : mode (modeToUse)
{
    snapshot.available = true;
    registerAudioFormats (formatManager);
}

int64_t FakeTimelineProcessor::setTimelineView (const juce::var& value)
{
    // The value makes a round trip through TimelineViewState, so what is stored is its own JSON,
    // or void when the value leaves it uninitialised. The revision rises in both cases.
    TimelineViewState view;
    view.fromJson (value);
    storedView = view.initialised ? view.toJson() : juce::var();
    return ++viewRevision;
}

void FakeTimelineProcessor::storeViewFromOutside (const juce::var& value)
{
    // Stored as given, without the round trip of setTimelineView, so a test can plant any value.
    storedView = value;
    ++viewRevision;
}

void FakeTimelineProcessor::setClipAudio (int64_t clipNumber, double seconds, double sampleRate, int channels)
{
    // Half a second at 44100 Hz gives 22050 samples; a negative length gives none.
    const auto samples = juce::jmax (0, (int) std::lround (seconds * sampleRate));
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / sampleRate));

    juce::MemoryBlock bytes;
    {
        // The inner scope ends the writer and the stream before the bytes are moved: a WAV writer
        // completes its header when destroyed, and the memory stream trims the block to the
        // written size.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        auto writer = makeAudioWriter (wav, stream, sampleRate, channels, 16);
        if (writer != nullptr && samples > 0)
            writer->writeFromAudioSampleBuffer (buffer, 0, samples);
    }
    clipAudio[clipNumber] = std::move (bytes);
}

void FakeTimelineProcessor::setClipAudioBytes (int64_t clipNumber, juce::MemoryBlock wavBytes)
{
    clipAudio[clipNumber] = std::move (wavBytes);
}

std::unique_ptr<juce::AudioFormatReader> FakeTimelineProcessor::createAraSourceReader (int64_t clipNumber)
{
    const auto found = clipAudio.find (clipNumber);
    if (found == clipAudio.end())
        return nullptr;
    // Counted before decoding, so bytes that turn out not to be a WAV still raise the count, while
    // a clip without audio does not.
    ++readersCreated;
    juce::WavAudioFormat wav;
    // The stream reads the map's bytes without copying them, so a clip's audio must not be
    // replaced while one of its readers is alive.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
        new juce::MemoryInputStream (found->second, false), true));
    if (reader == nullptr || readDelayMs <= 0)
        return reader;
    return std::make_unique<SlowReader> (std::move (reader), readDelayMs);
}

std::vector<BeatGridTick> FakeTimelineProcessor::ClipSynchronizer::gridTicks (double startSeconds, double endSeconds,
                                                                             int maxTicks) const
{
    // Both ends of the range are included. Ticks are taken in stored order, so the limit keeps the
    // first matches.
    std::vector<BeatGridTick> inRange;
    for (const auto& tick : ticks)
        if (tick.seconds >= startSeconds && tick.seconds <= endSeconds && (int) inRange.size() < maxTicks)
            inRange.push_back (tick);
    return inRange;
}

bool FakeTimelineProcessor::applyClipTimelineEdit (int64_t clipNumber, juce::String& error)
{
    if (selectionError.isNotEmpty())
    {
        error = selectionError;
        return false;
    }
    // Clears the flag on all other entries too; a number that matches none leaves no clip current
    // and still succeeds.
    for (auto& entry : snapshot.entries)
        entry.isCurrent = entry.key == clipNumber;
    return true;
}

bool FakeTimelineProcessor::ClipTimeline::moveOrTrimClip (int64_t serial, const ClipPlacement& seen,
                                                          const ClipPlacement& requested, juce::String& error)
{
    if (editError.isNotEmpty())
    {
        error = editError;
        return false;
    }
    for (auto& entry : owner.snapshot.entries)
        if (entry.key == serial)
        {
            // The caller's view of the clip must match within 0.51 of a sample, about 10.6
            // microseconds at 48000 Hz, which absorbs rounding to whole samples. A stale view ends
            // in the same error as an unknown serial.
            const ClipPlacement now { entry.start, entry.sourceStart, entry.duration, entry.trimmed };
            if (! now.approximatelyEquals (seen, 0.51 / owner.sampleRate))
                break;
            entry.start = requested.start;
            entry.sourceStart = requested.sourceStart;
            entry.duration = requested.duration;
            entry.trimmed = requested.trimmed;
            edits.emplace_back (serial, requested);
            return true;
        }
    error = "The clip changed. Try the edit again.";
    return false;
}

bool FakeTimelineProcessor::ClipTimeline::removeTake (int64_t serial, juce::String& error)
{
    if (removeError.isNotEmpty())
    {
        error = removeError;
        return false;
    }
    auto& entries = owner.snapshot.entries;
    const auto found = std::find_if (entries.begin(), entries.end(), [serial] (const ClipTimelineEntry& e) { return e.key == serial; });
    // An unknown serial fails without touching the error text.
    if (found == entries.end())
        return false;
    entries.erase (found);
    removed.push_back (serial);
    return true;
}

bool FakeTimelineProcessor::moveOrTrimBackingTrack (const juce::String& id, const ClipPlacement& from,
                                                    const ClipPlacement& to, juce::String& error)
{
    if (backingError.isNotEmpty())
    {
        error = backingError;
        return false;
    }
    if (backingTrack == nullptr || backingTrack->id != id
        || ! from.approximatelyEquals (backingTrack->placement(), 0.51 / backingTrack->sampleRate))
    {
        error = "The backing track changed. Try dragging again.";
        return false;
    }
    // The track is shared as const, so a changed copy replaces it and holders of the earlier
    // pointer keep consistent data.
    auto moved = std::make_shared<BackingTrackData> (*backingTrack);
    moved->start = to.start;
    moved->sourceStart = to.sourceStart;
    moved->duration = to.duration;
    moved->trimmed = to.trimmed;
    backingTrack = moved;
    backingEdits.push_back (to);
    return true;
}

bool FakeTimelineProcessor::restoreBackingTrack (const juce::var& state)
{
    if (! state.isVoid())
        return false;
    beginWorkspaceEdit ("Remove backing track");
    backingTrack.reset();
    endWorkspaceEdit();
    return true;
}

juce::var FakeTimelineProcessor::mixJson() const
{
    auto json = vocalLane.toJson();
    // Placement is not part of this state, so moving the backing track makes no difference to it.
    if (auto* object = json.getDynamicObject())
    {
        object->setProperty ("backingVolume", backingVolume);
        object->setProperty ("backing", backingTrack != nullptr ? backingTrack->id : juce::String());
    }
    return json;
}

void FakeTimelineProcessor::beginWorkspaceEdit (const juce::String& actionName)
{
    // Only the outermost call stores the name and the state before; nested ones just raise the
    // depth.
    if (editDepth++ != 0)
        return;
    editName = actionName;
    editBefore = mixJson();
}

void FakeTimelineProcessor::endWorkspaceEdit()
{
    // An end without a begin is ignored and leaves the depth at zero.
    if (editDepth == 0 || --editDepth != 0)
        return;
    WorkspaceHistoryEntry entry;
    entry.kind = WorkspaceUndoHistory::vocalLane;
    entry.label = editName;
    entry.before = editBefore;
    entry.after = mixJson();
    // Compared as text, so an edit that changes nothing leaves no step: a volume of 1.5 set over
    // 1.0 is clamped back to 1.0.
    if (juce::JSON::toString (entry.before) != juce::JSON::toString (entry.after))
        undoHistory->record (std::move (entry));
}

void FakeTimelineProcessor::setClipSettingsEditOpen (bool open)
{
    // Repeating the same state must not begin or end again, or the depth would lose its balance.
    // Lane and volume changes made while open join this one step.
    if (open == clipSettingsEditOpen)
        return;
    clipSettingsEditOpen = open;
    if (open)
        beginWorkspaceEdit ("Change clip settings");
    else
        endWorkspaceEdit();
}

bool FakeTimelineProcessor::setVocalLaneSettings (const VocalLaneSettings& settings)
{
    if (mode != Mode::standalone)
        return false;
    beginWorkspaceEdit ("Change vocal lane");
    vocalLane = settings.clamped();
    ++laneChanges;
    endWorkspaceEdit();
    return true;
}

bool FakeTimelineProcessor::setBackingTrackVolume (float value)
{
    beginWorkspaceEdit ("Change backing volume");
    backingVolume = juce::jlimit (0.0f, 1.0f, value);
    endWorkspaceEdit();
    return true;
}

bool FakeTimelineProcessor::seekTimeline (double seconds)
{
    if (mode != Mode::standalone || recording)
        return false;
    seeks.push_back (seconds);
    // At 48000 Hz, 1.5 seconds becomes sample 72000. The cue is pending only when the seek comes
    // during playback.
    cuePosition = std::llround (seconds * sampleRate);
    cuePending = playing;
    return true;
}

bool FakeTimelineProcessor::setPlayPosition (double seconds)
{
    if (recording)
        return false;
    // Unlike seekTimeline this works in each mode, and it leaves no cue pending.
    playPositions.push_back (seconds);
    cuePosition = std::llround (seconds * sampleRate);
    cuePending = false;
    return true;
}

bool FakeTimelineProcessor::setTimelinePlaying (bool play, bool)
{
    playing = play;
    return true;
}

bool FakeTimelineProcessor::setCueFollowsPlayback (bool follows)
{
    if (mode != Mode::standalone)
        return false;
    cueFollows = follows;
    cuePending = false;
    return true;
}

bool FakeTimelineProcessor::handleTransportKey (const juce::KeyPress& key)
{
    // The comparison includes modifiers, so space with Shift or Ctrl is refused.
    if (key != juce::KeyPress (juce::KeyPress::spaceKey))
        return false;
    transportKeys.push_back (key);
    return true;
}

bool FakeTimelineProcessor::handleUndoKey (const juce::KeyPress& key)
{
    // Shift is not checked, so the redo shortcut with Shift is taken and logged as well.
    if (! key.getModifiers().isCommandDown() || key.getModifiers().isAltDown() || (key.getKeyCode() != 'Z' && key.getKeyCode() != 'z'))
        return false;
    undoKeys.push_back (key);
    return true;
}

bool isPrimaryStandaloneProcessor (const FakeTimelineProcessor& processor) noexcept
{
    return processor.mode == FakeTimelineProcessor::Mode::standalone;
}

ClipTimelineEntry makeTimelineEntry (int64_t key, double start, double duration, int32_t laneOrder)
{
    // Key 3 gives "clip-3", "Take 3" and the waveform key "clip-3:/takes/3.wav". Span and extent
    // equal the duration, so the source has no audio beyond the clip's length.
    ClipTimelineEntry entry;
    entry.key = key;
    entry.clipId = "clip-" + juce::String (key);
    entry.name = "Take " + juce::String (key);
    entry.waveformKey = entry.clipId + ":/takes/" + juce::String (key) + ".wav";
    entry.start = start;
    entry.duration = duration;
    entry.sourceSpan = duration;
    entry.sourceExtent = duration;
    entry.editable = true;
    entry.hasSource = true;
    entry.laneOrder = laneOrder;
    return entry;
}
} // namespace qorm::test
