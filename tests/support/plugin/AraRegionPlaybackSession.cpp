/*
 * Plays two regions through two renderer inserts and checks what comes out at known timeline
 * positions. One source has the render rate and is compared sample by sample; the other is a WAV
 * file at another rate and is compared by level. Each check becomes a named fact, so a wrong
 * result does not stop the session, while a missing document or WAV ends it early. After an edit
 * the check is repeated through showsWithin until the plug-in has caught up.
 */
#include "tests/support/MessageLoop.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <cmath>
#include <functional>

namespace qorm::test
{
namespace
{
constexpr double renderRate = 48000.0;
constexpr int maximumBlock = 512;

// Every sample of a stereo source's region where the DAW placed it, silence around it.
// Placements fall on whole samples, so nothing but a copy is right.
bool playsInPlace (const juce::AudioBuffer<float>& out, int64_t from, const AraHostDocument::AudioSource& source,
                   const AraPlacement& placement)
{
    // For a region that plays source seconds 0.5 to 2.5 at timeline second 1.0, start is 48000,
    // end 144000 and offset 24000 - 48000 = -24000, so timeline sample 48000 must equal source
    // sample 24000.
    const auto start = (int64_t) std::llround (placement.startInPlayback * renderRate);
    const auto end = (int64_t) std::llround (placement.endInPlayback() * renderRate);
    const auto offset = (int64_t) std::llround (placement.startInModification * renderRate) - start;
    const auto& audio = *source.audio;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const auto p = from + i;
            // The range test comes first, so the source is not read for positions outside the
            // region. The end is exclusive.
            const auto expected = p >= start && p < end ? audio.getSample (c, (int) (p + offset)) : 0.0f;
            if (out.getSample (c, i) != expected)
                return false;
        }
    return true;
}

// Mean square over all channels of the samples from `from` up to but not including `to`, in
// decibels. The range must not be empty, as its length is a divisor. The tiny addend keeps the
// logarithm finite: pure silence gives -300 dB.
double levelDb (const juce::AudioBuffer<float>& audio, int64_t from, int64_t to)
{
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (auto i = from; i < to; ++i)
            sum += (double) audio.getSample (c, (int) i) * audio.getSample (c, (int) i);
    return 10.0 * std::log10 (sum / (double) ((to - from) * audio.getNumChannels()) + 1.0e-30);
}

// The DAW plays on while the plug-in catches up with an edit: messages run between
// the blocks (in the loaded bundle the plug-in has a message thread of its own).
bool showsWithin (const std::function<bool()>& check)
{
    // The number of attempts is bounded, so an edit that never shows gives a false fact instead of
    // a hang. Messages run before the first check too.
    for (int attempt = 0; attempt < 400; ++attempt)
    {
        pumpMessagesFor (5);
        if (check())
            return true;
    }
    return false;
}
} // namespace

void regionPlaybackSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report)
{
    auto song = openSessionDocument (host, "Region playback", onDocument, report);
    if (song == nullptr)
        return;
    auto& doc = *song;

    auto& timeline = doc.addMusicalContext ("Playback timeline");
    auto& lead = doc.addRegionSequence ("Lead", timeline);
    auto& imports = doc.addRegionSequence ("Imports", timeline);
    auto& take = doc.addAudioSource ("Lead take", makeAraTestTone (2, (int) (4.0 * renderRate), renderRate), renderRate);
    const juce::TemporaryFile wavFile (".wav");
    // Three seconds at 44.1 kHz, so rendering at 48 kHz involves a rate conversion and the output
    // cannot be expected to match sample for sample.
    const auto written = writeSessionWav (wavFile.getFile(), makeAraTestTone (2, 3 * 44100, 44100.0, 440.0), 44100.0);
    auto* imported = written ? doc.addAudioSource ("Imported", wavFile.getFile()) : nullptr;
    if (imported == nullptr)
    {
        report.failure = "the WAV source could not be made";
        return;
    }
    auto& takeEdit = doc.addAudioModification (take, "Lead take edit");
    auto& importedEdit = doc.addAudioModification (*imported, "Imported edit");
    auto& verse = doc.addPlaybackRegion (takeEdit, lead, AraPlacement::of (0.5, 2.0, 1.0), "Verse");
    const auto importedPlacement = AraPlacement::of (0.25, 2.0, 0.5);
    doc.addPlaybackRegion (importedEdit, imports, importedPlacement, "Imported clip");

    auto& leadInsert = doc.addInstance (&lead, ARA::kARAPlaybackRendererRole, "Lead insert");
    auto& importsInsert = doc.addInstance (&imports, ARA::kARAPlaybackRendererRole, "Imports insert");
    leadInsert.prepare (renderRate, maximumBlock);
    importsInsert.prepare (renderRate, maximumBlock);
    report.setFact ("openAudioReadersWhilePrepared", doc.getAudioAccess().openReaders());

    // In real time, at blocks short, odd and one past the prepared maximum where the
    // plug-in may be given one.
    const auto largest = host.getPlugIn().takesBlocksPastTheMaximum() ? maximumBlock + 1 : maximumBlock;
    // The window runs from 47000 to 145000 and the verse from 48000 to 144000, so 1000 samples of
    // silence are checked on either side of it.
    constexpr int64_t from = 47000;
    constexpr int length = 98000;
    // Leaves out 10 ms at each end, 480 samples here and 441 in the source, to keep the region's
    // edges out of the measurement. The output is measured from 24480 to 119520, the source from
    // 11466 to 98784.
    const auto importedStart = (int64_t) (importedPlacement.startInPlayback * renderRate) + 480;
    const auto importedEnd = (int64_t) (importedPlacement.endInPlayback() * renderRate) - 480;
    const auto sourceLevel = levelDb (*imported->audio, 11025 + 441, 99225 - 441);
    for (const int block : { 64, 480, largest })
    {
        const auto suffix = block == largest ? juce::String (" at the largest blocks") : " at blocks of " + juce::String (block);
        report.setFact ("verse in place" + suffix, playsInPlace (leadInsert.render ({ from }, length, block), from, take, verse.placement));
        const auto out = importsInsert.render ({ 0 }, (int) importedEnd + 1000, block);
        report.setFact ("imported level within 0.1 dB" + suffix, std::abs (levelDb (out, importedStart, importedEnd) - sourceLevel) < 0.1);
    }

    // Position 60000 lies inside the verse, so silence here comes from the stopped transport and
    // not from a gap on the timeline.
    const auto stopped = leadInsert.render ({ 60000, false }, 2048, maximumBlock);
    report.setFact ("silent while stopped", stopped.getMagnitude (0, stopped.getNumSamples()) == 0.0f);
    // The same stopped position prepared for offline rendering must deliver the verse.
    leadInsert.prepare (renderRate, maximumBlock, false);
    report.setFact ("offline while stopped", playsInPlace (leadInsert.render ({ 60000, false }, maximumBlock, maximumBlock), 60000, take,
                                                           verse.placement));
    leadInsert.prepare (renderRate, maximumBlock);

    // Captures by reference and reads the placement at each call, so after a move it compares
    // against the verse's current place.
    const auto verseInPlace = [&] { return playsInPlace (leadInsert.render ({ from }, length, 480), from, take, verse.placement); };
    doc.move (verse, 1.5);
    report.setFact ("verse in place after a move", showsWithin (verseInPlace));

    doc.setSampleAccess (take, false);
    report.setFact ("silent without sample access", showsWithin ([&]
    {
        const auto out = leadInsert.render ({ from }, length, 480);
        return out.getMagnitude (0, out.getNumSamples()) == 0.0f;
    }));
    doc.setSampleAccess (take, true);
    report.setFact ("verse in place with sample access back", showsWithin (verseInPlace));

    // The renderers go first, so the reader count that follows covers what is still open without
    // them.
    for (auto* instance : doc.getInstances())
        doc.removeInstance (*instance);
    report.setFact ("openAudioReaders", doc.getAudioAccess().openReaders());
    doc.close();
    report.setFact ("modelObjectsLeft", doc.countModelObjects());
    // doc refers to the object owned by song, so the facts are read before this.
    song.reset();
}
} // namespace qorm::test
