/*
 * Holds a backing track's place on the timeline and mixes its audio into output blocks. New
 * placements, including those read from JSON, go through setPlacement, which either refuses them
 * and changes nothing or snaps them to whole samples. Rendering turns the stored seconds back into
 * sample positions and adds the part of the clip that overlaps the block.
 */
#include "timeline/BackingTrackData.h"

#include "core/JsonValues.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr double secondsPerDay = 86400.0;

int64_t toSamples (double seconds, double rate) noexcept
{
    return std::llround (seconds * rate);
}
} // namespace

bool isValidTimelineStart (double seconds) noexcept
{
    return std::isfinite (seconds) && seconds >= 0.0 && seconds <= secondsPerDay;
}

// A negative duration means that none was set, and the length of the whole audio is used.
double BackingTrackData::resolvedDuration() const noexcept
{
    if (duration >= 0.0)
        return duration;
    return audio != nullptr ? (double) audio->getNumSamples() / sampleRate : 0.0;
}

double BackingTrackData::endSeconds() const noexcept
{
    // Start and length are rounded separately and then added, as render() does, so this end
    // matches the last rendered sample.
    return (double) (toSamples (start, sampleRate) + toSamples (resolvedDuration(), sampleRate)) / sampleRate;
}

ClipPlacement BackingTrackData::placement() const noexcept
{
    ClipPlacement p;
    p.start = start;
    p.sourceStart = sourceStart;
    p.duration = resolvedDuration();
    p.trimmed = trimmed;
    return p;
}

bool BackingTrackData::setPlacement (const ClipPlacement& p) noexcept
{
    if (audio == nullptr || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return false;
    if (! isValidTimelineStart (p.start))
        return false;

    const auto frames = (int64_t) audio->getNumSamples();
    // One sample of slack at the end: a range the view rounded up still fits.
    if (! std::isfinite (p.sourceStart) || ! std::isfinite (p.duration) || p.sourceStart < 0.0 || p.duration <= 0.0
        || p.sourceStart + p.duration > 1.0 / sampleRate + (double) frames / sampleRate)
        return false;

    const auto first = toSamples (p.sourceStart, sampleRate);
    // Cuts off the slack allowed above: with 48000 frames, an end that rounds to 48001 becomes
    // 48000.
    const auto last = std::min (toSamples (p.sourceStart + p.duration, sampleRate), frames);
    // A range much shorter than a sample can round to the same position at both ends and is
    // refused.
    if (first >= last)
        return false;

    // The fields are written only from here on, after the last check, so a refused placement
    // leaves the old one whole.
    start = std::round (sampleRate * p.start) / sampleRate;
    sourceStart = (double) first / sampleRate;
    duration = (double) (last - first) / sampleRate;
    trimmed = p.trimmed;
    return true;
}

// The audio and sampleRate must be set before this call: without audio, setPlacement refuses and
// the result is false.
bool BackingTrackData::readJson (const juce::var& json)
{
    const auto wholeAudio = audio != nullptr ? (double) audio->getNumSamples() / sampleRate : 0.0;

    ClipPlacement p;
    p.start = readAsDouble (memberValue (json, "start"), 0.0);
    p.sourceStart = readAsDouble (memberValue (json, "sourceStart"), 0.0);
    p.duration = readAsDouble (memberValue (json, "duration"), wholeAudio);
    p.trimmed = (bool) memberValue (json, "trimmed");
    return setPlacement (p);
}

juce::var BackingTrackData::toJson() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", id);
    object->setProperty ("path", path);
    object->setProperty ("name", name);
    object->setProperty ("start", start);
    object->setProperty ("sourceStart", sourceStart);
    object->setProperty ("duration", resolvedDuration());
    object->setProperty ("trimmed", trimmed);
    if (hasAnalysis)
        object->setProperty ("analysis", analysis.toJson());
    return juce::var (object);
}

void BackingTrackData::render (juce::AudioBuffer<float>& output, int64_t timelineSample,
                               juce::LinearSmoothedValue<float>* gainRamp, float gain) const noexcept
{
    const auto n = (int64_t) output.getNumSamples();
    // Each path moves the ramp by the full block in total, so a fade keeps its timing through
    // silence and outside the clip.
    const auto advance = [gainRamp] (int64_t steps) {
        if (gainRamp != nullptr && steps > 0)
            gainRamp->skip ((int) steps);
    };

    // Negative while the clip still lies ahead. With a clip at sample 1000 and a block at 900, rel
    // is -100: lead is 100 and into is 0. For a block at 1200, lead is 0 and into is 200.
    const auto rel = timelineSample - toSamples (start, sampleRate);
    const auto lead = rel <= 0 ? std::min (n, -rel) : (int64_t) 0;
    const auto into = std::max (rel, (int64_t) 0);
    const auto readPos = into + toSamples (sourceStart, sampleRate);
    const auto remaining = toSamples (resolvedDuration(), sampleRate) - into;
    const auto frames = audio != nullptr ? (int64_t) audio->getNumSamples() : 0;
    const auto trackChannels = audio != nullptr ? audio->getNumChannels() : 0;

    // readPos >= 0 keeps a hand-made track with a negative offset from reading before
    // the buffer.
    if (trackChannels == 0 || lead >= n || readPos < 0 || readPos >= frames || remaining <= 0)
    {
        advance (n);
        return;
    }

    // Ends at whichever comes first: the clip's end, the audio's end or the block's end. The
    // checks above make all three positive.
    const auto count = (int) std::min ({ remaining, frames - readPos, n - lead });
    advance (lead);

    const auto outChannels = output.getNumChannels();
    const bool downmix = outChannels == 1 && trackChannels == 2;
    const auto* const* source = audio->getArrayOfReadPointers();
    auto* const* out = output.getArrayOfWritePointers();
    const auto from = (size_t) readPos;
    const auto to = (size_t) lead;

    for (int k = 0; k < count; ++k)
    {
        // Taken once per frame, outside the channel loop, so all channels get the same gain and
        // the ramp moves one step per frame. With a ramp, the gain argument is not used.
        const auto g = gainRamp != nullptr ? gainRamp->getNextValue() : gain;
        if (downmix)
        {
            // Averages the two channels, and like the loop below adds to what the output already
            // holds.
            out[0][to + (size_t) k] += (source[0][from + (size_t) k] + source[1][from + (size_t) k]) * 0.5f * g;
            continue;
        }
        // Output channels beyond the track's repeat its last channel, so a mono track plays on all
        // of them.
        for (int ch = 0; ch < outChannels; ++ch)
            out[ch][to + (size_t) k] += source[std::min (ch, trackChannels - 1)][from + (size_t) k] * g;
    }

    // The frames after the clip's end; lead, count and this rest add up to n.
    advance (n - count - lead);
}
} // namespace qorm
