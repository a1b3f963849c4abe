/*
 * Renders the timeline block by block on its own thread into a 24-bit stereo WAV. For each block,
 * run's call to exportTimeline mixes the clips, applies the vocal lane effects, adds the backing,
 * limits the sum and writes it to a temporary file, which replaces the target only after
 * everything was written. finish then publishes the outcome, and getStatus can be polled meanwhile
 * for progress and the closing message.
 */
#include "timeline/TimelineExportJob.h"

#include "core/AudioWriters.h"
#include "timeline/PeakLimiter.h"
#include "timeline/VocalLaneEffects.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
constexpr int blockSamples = 4096;
} // namespace

TimelineExportJob::TimelineExportJob (const juce::File& targetFile, TimelineExportPlan exportPlan)
    : juce::Thread ("Export QORM timeline"), target (targetFile), plan (std::move (exportPlan))
{
}

TimelineExportJob::~TimelineExportJob()
{
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

void TimelineExportJob::run()
{
    try
    {
        // Both paths end in finish, so a failure by exception also clears the busy state.
        finish (exportTimeline());
    }
    catch (...)
    {
        finish (juce::Result::fail ("Could not export the timeline. Your clips are unchanged."));
    }
}

void TimelineExportJob::finish (const juce::Result& result)
{
    {
        const juce::ScopedLock held (lock);
        message = result.getErrorMessage();
    }
    // Set after the message is stored, so a getStatus call that sees true also finds the final
    // text.
    finished.store (true);
}

juce::var TimelineExportJob::getStatus() const
{
    const bool done = finished.load();
    juce::String text;
    if (done)
    {
        const juce::ScopedLock held (lock);
        // An empty message stands for success, as a failed Result carries its own text.
        text = message.isNotEmpty() ? message : juce::String (plan.clipExport ? "Clip exported." : "Timeline exported.");
    }
    auto* status = new juce::DynamicObject();
    status->setProperty ("busy", ! done);
    status->setProperty ("progress", (double) progress.load());
    status->setProperty ("message", text);
    return juce::var (status);
}

juce::Result TimelineExportJob::exportTimeline()
{
    const auto rate = plan.sampleRate;
    if (! std::isfinite (rate) || rate <= 0.0 || plan.lengthSamples < 1 || ! plan.renderClips)
        return juce::Result::fail (exportMessages::nothingToExport);

    // A negative contentEndSamples means that the content lasts for the whole length. With length
    // 480000, content 470000 and a tail of 96000, total is 566000.
    const auto content = plan.contentEndSamples < 0 ? plan.lengthSamples : plan.contentEndSamples;
    int64_t tail = 0;
    if (content > 0 && (plan.vocalLane.reverb > 0.0f || plan.vocalLane.delay > 0.0f))
        tail = (int64_t) std::ceil (VocalLaneEffects::tailSeconds (plan.vocalLane) * rate);
    const auto total = std::max (plan.lengthSamples, content + tail);
    if (total > maxExportFrames)
        return juce::Result::fail (exportMessages::tooLong);

    // Whatever fails from here on, the temporary file goes with this object.
    juce::TemporaryFile temporary (target);
    std::unique_ptr<juce::OutputStream> stream = temporary.getFile().createOutputStream();
    if (stream == nullptr)
        return juce::Result::fail (exportMessages::unwritable);
    juce::WavAudioFormat wav;
    auto writer = makeAudioWriter (wav, stream, rate, 2, 24);
    if (writer == nullptr)
        return juce::Result::fail ("Could not prepare the timeline WAV. Please try again.");

    PeakLimiter limiter;
    limiter.prepare (rate);
    VocalLaneEffects effects;
    effects.prepare (rate, plan.vocalLane);

    juce::AudioBuffer<float> block (2, blockSamples);
    int64_t pos = 0;
    while (pos < total)
    {
        if (threadShouldExit())
            return juce::Result::fail (exportMessages::cancelled);

        const auto n = (int) std::min<int64_t> (total - pos, blockSamples);
        // Keeps the allocation when the last block is shorter; old samples may remain in it, hence
        // the clear.
        block.setSize (2, n, false, false, true);
        block.clear();

        if (const auto rendered = plan.renderClips (block, pos, *this); rendered.failed())
            return rendered;

        // Number of samples in this block that still belong to the content: with content 470000 at
        // position 466944 it is 3056, and 0 in later blocks.
        const auto live = (int) std::min<int64_t> (std::max<int64_t> (content - pos, 0), n);
        const auto produced = effects.process (block, plan.vocalLane, live);
        // The backing comes after the effects, so they do not colour it, and before the limiter,
        // which then acts on the full mix.
        if (plan.renderBacking)
            plan.renderBacking (block, pos);

        const auto count = std::max (produced, (int) std::min<int64_t> (std::max<int64_t> (plan.lengthSamples - pos, 0), n));
        // Without this exit a block that yields nothing would leave pos unchanged and the loop
        // would not end.
        if (count == 0)
            break;

        limiter.process (block);
        if (! writer->writeFromAudioSampleBuffer (block, 0, count))
            return juce::Result::fail (exportMessages::unwritable);

        pos += count;
        progress.store ((float) ((double) pos / (double) total));
        // total is an upper bound, so the export may end early once the length is covered and the
        // effects have no tail left.
        if (pos >= plan.lengthSamples && effects.getTailRemaining() <= 0)
            break;
    }

    const bool flushed = writer->flush();
    // The writer goes before the replacement below, since some platforms refuse to replace a file
    // that is still open.
    writer.reset();
    if (! flushed)
        return juce::Result::fail ("Could not finish saving the timeline. Please try again.");

    // Last chance to cancel; up to here the target file has not been touched.
    if (threadShouldExit())
        return juce::Result::fail (exportMessages::cancelled);
    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail (exportMessages::unwritable);
    progress.store (1.0f);
    return juce::Result::ok();
}
} // namespace qorm
