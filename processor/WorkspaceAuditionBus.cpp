/*
 * Two sides share one item. The control methods change the plain fields under the spin lock, and
 * publishState copies them into a slot under a revision number. render takes the newest slot,
 * moves its cursor to the start position when the revision is new, and reports back through
 * audioPosition, renderedRevision and endedRevision. Those reports count only while their revision
 * is the current one, so leftovers of an earlier state are ignored.
 */
#include "processor/WorkspaceAuditionBus.h"

#include <cmath>
#include <thread>

namespace qorm
{
// The lock is held only for field copies, so a few quick retries nearly always
// succeed; after that the waiter gives up its time slice until the holder is done.
class WorkspaceAuditionBus::ScopedSpin
{
public:
    explicit ScopedSpin (std::atomic<int>& word) : lock (word)
    {
        for (int attempt = 0;; ++attempt)
        {
            // Set anew in each round, because a failed exchange overwrites it with the value
            // found.
            int expected = 0;
            if (lock.compare_exchange_weak (expected, 1, std::memory_order_acquire))
                return;
            if (attempt >= 19)
                std::this_thread::yield();
        }
    }
    ~ScopedSpin() { lock.store (0, std::memory_order_release); }

private:
    std::atomic<int>& lock;
};

// A bumped revision sends the audio thread to startPosition and makes an earlier end mark void.
// Without the bump the cursor runs on and only the copied values change.
void WorkspaceAuditionBus::publishState (bool bumpRevision)
{
    if (bumpRevision)
        ++revisionCounter;

    auto& slot = slots.writeSlot();
    slot.buffer = buffer;
    slot.sampleRate = sampleRate;
    slot.startPosition = position;
    slot.gain = gain;
    slot.playing = playing;
    slot.revision = revisionCounter;
    slot.key = key;
    slots.publish();
}

// Until the audio thread has rendered the current revision, its position belongs to an older state
// and the one set here stands. After a seek to sample 48000 the answer is 48000, then 48512 once a
// block of 512 has been played.
int WorkspaceAuditionBus::knownPosition() const noexcept
{
    return renderedRevision.load() == (int64_t) revisionCounter ? audioPosition.load() : position;
}

void WorkspaceAuditionBus::prepare (double rate)
{
    ScopedSpin guard (spin);
    // Compared with the old revision, so it must come before publishState: an item that has played
    // out, or that no longer fits the device's rate, is not revived.
    playing = playing && endedRevision.load() != (int64_t) revisionCounter && rate == sampleRate;
    position = knownPosition();
    sampleRate = rate;
    publishState (true);
}

bool WorkspaceAuditionBus::start (uint64_t newKey, const juce::String& newName, SharedBuffer newBuffer,
                                  double bufferSampleRate, float newGain, double startSeconds, bool play)
{
    // Outlives the guard below, so a buffer whose last reference ends here is freed after
    // unlocking.
    SharedBuffer previous;
    {
        ScopedSpin guard (spin);
        if (bufferSampleRate != sampleRate || ! std::isfinite (startSeconds))
        {
            previous = std::move (newBuffer);
        }
        else
        {
            previous = std::move (buffer);
            key = newKey;
            name = newName;
            buffer = std::move (newBuffer);
            // Lifts any suppression, so the new item is heard until suppressKey names its key.
            suppressedKey.exchange (-1);

            // Limited before rounding: a start far beyond the item must not wrap round to 0.
            const auto length = buffer != nullptr ? buffer->getNumSamples() : 0;
            position = (int) std::llround (juce::jlimit (0.0, (double) length, bufferSampleRate * startSeconds));
            gain = newGain;
            // A start at the end has nothing to play: 1.5 s at 48000 Hz is sample 72000, which a
            // 60000-sample item limits to 60000, and playing stays false.
            playing = play && position < length;
            publishState (true);
            return true;
        }
    }
    return false;   // the refused buffer is released here, outside the lock
}

void WorkspaceAuditionBus::stop (uint64_t stopKey, const juce::String& stopName)
{
    ScopedSpin guard (spin);
    if (stopKey != key || (stopName.isNotEmpty() && stopName != name))
        return;
    // Taken before the revision moves on, after which the audio thread's report no longer counts.
    position = knownPosition();
    playing = false;
    publishState (true);
}

void WorkspaceAuditionBus::seek (uint64_t seekKey, const juce::String& seekName, double seconds)
{
    if (! std::isfinite (seconds))
        return;
    ScopedSpin guard (spin);
    if (seekKey != key || seekName != name)
        return;
    // Keeps an item that has played out stopped; the new revision would otherwise void its end
    // mark and start it again.
    playing = playing && endedRevision.load() != (int64_t) revisionCounter;
    const auto length = buffer != nullptr ? buffer->getNumSamples() : 0;
    const auto limited = std::min (std::max (seconds, 0.0), (double) length / sampleRate);
    position = (int) juce::jlimit<long long> (0, length, std::llround (limited * sampleRate));
    publishState (true);
}

void WorkspaceAuditionBus::setGain (uint64_t gainKey, float newGain)
{
    if (! std::isfinite (newGain))
        return;
    ScopedSpin guard (spin);
    if (gainKey != key || buffer == nullptr)
        return;
    gain = newGain;
    publishState (false);   // the same revision: the audio thread plays on from where it is
}

// A key that is not the current one gets an empty id, not playing and zero times. The JSON object
// is built after the lock is released, which keeps allocations for it out of the locked part.
juce::var WorkspaceAuditionBus::getStatus (uint64_t askedKey) const
{
    juce::String id;
    bool isPlaying = false;
    double positionSeconds = 0.0, durationSeconds = 0.0;
    {
        ScopedSpin guard (spin);
        if (askedKey == key)
        {
            id = name;
            isPlaying = playing && endedRevision.load() != (int64_t) revisionCounter
                        && suppressedKey.load() != (int64_t) key;
            positionSeconds = knownPosition() / sampleRate;
            durationSeconds = buffer != nullptr ? buffer->getNumSamples() / sampleRate : 0.0;
        }
    }
    auto* status = new juce::DynamicObject();
    status->setProperty ("id", id);
    status->setProperty ("playing", isPlaying);
    status->setProperty ("positionSeconds", positionSeconds);
    status->setProperty ("durationSeconds", durationSeconds);
    return juce::var (status);
}

double WorkspaceAuditionBus::getSampleRate() const
{
    ScopedSpin guard (spin);
    return sampleRate;
}

bool WorkspaceAuditionBus::render (juce::AudioBuffer<float>& output, double outputSampleRate, bool enabled,
                                   bool keepExisting) noexcept
{
    // One renderer at a time: a second caller finds the guard taken and leaves at once instead of
    // waiting.
    if (! enabled || renderGuard.exchange (1, std::memory_order_acquire) != 0)
        return false;

    const auto& slot = slots.acquireLatest();
    if ((int64_t) slot.revision != slotRevisionSeen)
    {
        slotRevisionSeen = (int64_t) slot.revision;
        renderPosition = slot.startPosition;
    }

    const auto* source = slot.buffer.get();
    if (! slot.playing || (int64_t) slot.revision == endedRevision.load()
        || (int64_t) slot.key == suppressedKey.load() || outputSampleRate != slot.sampleRate
        || source == nullptr || source->getNumChannels() < 1)
    {
        renderGuard.store (0, std::memory_order_release);
        return false;
    }

    if (! keepExisting)
        output.clear();

    const auto length = source->getNumSamples();
    // The last block is cut short: with 1000 samples and the cursor at 800, a block of 512 plays
    // 200.
    const auto n = std::max (0, std::min (output.getNumSamples(), length - renderPosition));
    if (n > 0 && ! source->hasBeenCleared())
    {
        const auto sourceChannels = source->getNumChannels();
        const bool monoFromStereo = output.getNumChannels() == 1 && sourceChannels >= 2;
        // Asked before getWritePointer, which resets the cleared flag.
        const bool copy = output.hasBeenCleared();
        for (int c = 0; c < output.getNumChannels(); ++c)
        {
            auto* out = output.getWritePointer (c);
            if (monoFromStereo)
            {
                const auto* left = source->getReadPointer (0, renderPosition);
                const auto* right = source->getReadPointer (1, renderPosition);
                // Half of each side keeps the level: 0.8 on both sides at gain 0.25 gives 0.1 +
                // 0.1 = 0.2, as one stereo channel would.
                const auto half = slot.gain * 0.5f;
                for (int i = 0; i < n; ++i)
                    out[i] = (copy ? 0.0f : out[i]) + left[i] * half + right[i] * half;
            }
            else
            {
                // Output channels beyond the source's repeat its last one, so a mono item is heard
                // on both sides.
                const auto* in = source->getReadPointer (std::min (c, sourceChannels - 1), renderPosition);
                if (copy)
                    juce::FloatVectorOperations::copyWithMultiply (out, in, slot.gain, n);
                else
                    juce::FloatVectorOperations::addWithMultiply (out, in, slot.gain, n);
            }
        }
    }

    renderPosition += n;
    // Position before revision: knownPosition trusts the position as soon as it sees the revision.
    audioPosition.store (renderPosition);
    renderedRevision.store ((int64_t) slot.revision);
    if (renderPosition >= length)
        endedRevision.store ((int64_t) slot.revision);
    renderGuard.store (0, std::memory_order_release);
    return true;
}
} // namespace qorm
