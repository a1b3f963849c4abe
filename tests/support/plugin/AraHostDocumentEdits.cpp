/*
 * Applies edits to an ARA document that is already set up: regions are moved, cut, copied and
 * removed, audio is swapped, and content or selection changes are announced. An edit first changes
 * the host's own record, then sends it to the plug-in's document controller while an ARAEditGuard
 * holds the edit cycle open. Where regions are added or removed, the renderers concerned are
 * paused before the guard opens and resumed after its scope has closed, so that order must stay.
 */
#include "tests/support/plugin/AraHostDocument.h"

#include "tests/support/plugin/AraTestHost.h"

namespace qorm::test
{
namespace
{
juce::String seconds (double value)
{
    return juce::String (value, 3);
}
} // namespace

// Needs an edit cycle opened by the caller, and a placement that already holds the new values,
// because the properties sent are built from the region as it stands.
void AraHostDocument::updateRegion (PlaybackRegion& region)
{
    // Every property, also those that did not change: the plug-in compares.
    const auto properties = propertiesOf (region);
    getController().updatePlaybackRegionProperties (region.ref, &properties);
    host.getLog().note ("update PlaybackRegion " + region.name);
}

void AraHostDocument::move (PlaybackRegion& region, double startInPlayback)
{
    const juce::ARAEditGuard guard (getController());
    region.placement.startInPlayback = startInPlayback;
    updateRegion (region);
}

// Moves the edges without changing the stretch. A region at 2 s lasting 4 s that plays 8 s of the
// modification from 10 s, trimmed to start at 3 s and last 2 s, then plays 4 s of it from 12 s.
void AraHostDocument::trim (PlaybackRegion& region, double startInPlayback, double durationInPlayback)
{
    const juce::ARAEditGuard guard (getController());
    auto& p = region.placement;
    // Seconds of modification per second of playback; a region of no length counts as unstretched,
    // which avoids dividing by zero.
    const auto stretch = p.durationInPlayback > 0.0 ? p.durationInModification / p.durationInPlayback : 1.0;
    // Has to come before the next line, since the shift is measured from the old playback start.
    p.startInModification += (startInPlayback - p.startInPlayback) * stretch;
    p.startInPlayback = startInPlayback;
    p.durationInPlayback = durationInPlayback;
    p.durationInModification = durationInPlayback * stretch;
    updateRegion (region);
}

// The region keeps the left part and a new region on the same modification and sequence takes the
// right. The caller gives a time inside the region, since one part would otherwise get a negative
// length.
AraHostDocument::PlaybackRegion& AraHostDocument::split (PlaybackRegion& region, double at, const juce::String& rightName)
{
    const auto paused = pauseRenderersOf (region.sequence);
    PlaybackRegion* right = nullptr;
    {
        const juce::ARAEditGuard guard (getController());
        auto& p = region.placement;
        const auto stretch = p.durationInPlayback > 0.0 ? p.durationInModification / p.durationInPlayback : 1.0;
        const auto leftLength = at - p.startInPlayback;

        // Worked out before the left part is shortened, because it needs the old end. Playback
        // from 2 s to 6 s over 8 s of modification from 10 s, split at 3 s, leaves 2 s of
        // modification on the left and gives the right 6 s from 12 s.
        AraPlacement rightPart { p.startInModification + leftLength * stretch, (p.endInPlayback() - at) * stretch,
                                 at, p.endInPlayback() - at };
        p.durationInPlayback = leftLength;
        p.durationInModification = leftLength * stretch;
        updateRegion (region);
        right = &createRegion (*region.modification, *region.sequence, rightPart, rightName);
        host.getLog().note ("split " + region.name + " at " + seconds (at));
    }
    resume (paused);
    return *right;
}

// The copy plays a clone of the modification, so it has a modification of its own, whereas
// copyToSequence() lets both regions share one.
AraHostDocument::PlaybackRegion& AraHostDocument::duplicate (PlaybackRegion& region, double at, const juce::String& copyName)
{
    const auto paused = pauseRenderersOf (region.sequence);
    PlaybackRegion* copy = nullptr;
    {
        const juce::ARAEditGuard guard (getController());
        auto& clone = createModification (*region.modification->source, region.modification, region.modification->name + " clone");
        auto placement = region.placement;
        placement.startInPlayback = at;
        copy = &createRegion (clone, *region.sequence, placement, copyName);
        host.getLog().note ("duplicate " + region.name + " as " + copyName);
    }
    resume (paused);
    return *copy;
}

AraHostDocument::PlaybackRegion& AraHostDocument::copyToSequence (PlaybackRegion& region, RegionSequence& sequence, double at,
                                                                  const juce::String& copyName)
{
    // The renderers of the target sequence are paused, not those of the region's own, because the
    // target is the one that gains a region.
    const auto paused = pauseRenderersOf (&sequence);
    PlaybackRegion* copy = nullptr;
    {
        const juce::ARAEditGuard guard (getController());
        auto placement = region.placement;
        placement.startInPlayback = at;
        copy = &createRegion (*region.modification, sequence, placement, copyName);
    }
    resume (paused);
    return *copy;
}

// Leaves the modification range alone, so the ratio changes, unlike in trim(): 8 s of modification
// played in 4 s and then in 2 s goes from twice to four times the speed.
void AraHostDocument::timeStretch (PlaybackRegion& region, double durationInPlayback)
{
    const juce::ARAEditGuard guard (getController());
    region.placement.durationInPlayback = durationInPlayback;
    updateRegion (region);
}

// Sample access is off while the samples are exchanged and comes back only if it was on before.
// All of it happens in one edit cycle.
void AraHostDocument::replaceAudio (AudioSource& source, juce::AudioBuffer<float> audio, double sampleRate)
{
    const auto hostRef = hostRefOf<AudioSource, ARA::ARAAudioSourceHostRef> (&source);
    const juce::ARAEditGuard guard (getController());

    // Kept in a local because setSampleAccess() overwrites the field.
    const bool wasEnabled = source.sampleAccess;
    if (wasEnabled)
        setSampleAccess (source, false);

    // Compared before the source takes the new audio, as afterwards there would be no old shape
    // left to compare with.
    const bool shapeChanges = audio.getNumSamples() != source.audio->getNumSamples()
                              || audio.getNumChannels() != source.audio->getNumChannels() || sampleRate != source.sampleRate;
    source.audio = std::make_shared<const juce::AudioBuffer<float>> (std::move (audio));
    source.sampleRate = sampleRate;
    audioAccess->replaceAudio (hostRef, source.audio);
    if (shapeChanges)
        source.model->update (propertiesOf (source));
    // No time range is given, which in ARA means the whole source is affected.
    getController().updateAudioSourceContent (source.model->getPluginRef(), nullptr, ARA::ContentUpdateScopes::samplesAreAffected());
    host.getLog().note ("replace audio of AudioSource " + source.name);

    if (wasEnabled)
        setSampleAccess (source, true);
}

void AraHostDocument::updateContent (AudioSource& source, bool signalUnchanged)
{
    const juce::ARAEditGuard guard (getController());
    // With the signal unchanged only the notes are reported as affected, so the plug-in is not
    // told that the samples differ.
    const auto scopes = signalUnchanged ? ARA::ContentUpdateScopes::notesAreAffected() : ARA::ContentUpdateScopes::samplesAreAffected();
    getController().updateAudioSourceContent (source.model->getPluginRef(), nullptr, scopes);
    host.getLog().note ("update content of AudioSource " + source.name + (signalUnchanged ? " (signal unchanged)" : ""));
}

void AraHostDocument::updateMusicalContent (MusicalContext& context, AraMusicalContent content)
{
    const juce::ARAEditGuard guard (getController());
    // The new content is in place before the plug-in hears of it, so whatever it reads in response
    // is already current.
    contentAccess->setContent (hostRefOf<MusicalContext, ARA::ARAMusicalContextHostRef> (&context), std::move (content));
    getController().updateMusicalContextContent (context.model->getPluginRef(), nullptr, ARA::ContentUpdateScopes::timelineIsAffected());
    host.getLog().note ("update content of MusicalContext " + context.name);
}

void AraHostDocument::setSampleAccess (AudioSource& source, bool enabled)
{
    const auto hostRef = hostRefOf<AudioSource, ARA::ARAAudioSourceHostRef> (&source);
    // Readers see the new state once the plug-in has been told: off after, on before.
    if (enabled)
        audioAccess->setSampleAccess (hostRef, true);
    source.model->enableAudioSourceSamplesAccess (enabled);
    if (! enabled)
        audioAccess->setSampleAccess (hostRef, false);
    source.sampleAccess = enabled;
    host.getLog().note (juce::String (enabled ? "enable" : "disable") + " sample access of AudioSource " + source.name);
}

void AraHostDocument::setReadsFail (AudioSource& source, bool fail)
{
    audioAccess->setReadsFail (hostRefOf<AudioSource, ARA::ARAAudioSourceHostRef> (&source), fail);
}

void AraHostDocument::destroy (PlaybackRegion& region)
{
    // Read from the region while it still exists; the same pause is then handed to resume() after
    // the region has gone.
    const auto paused = pauseRenderersOf (region.sequence);
    {
        const juce::ARAEditGuard guard (getController());
        destroyRegionNow (region);
    }
    resume (paused);
}

void AraHostDocument::destroy (AudioModification& modification)
{
    // No single sequence is named, since copyToSequence() can spread the regions of one
    // modification over several.
    const auto paused = pauseRenderersOf (nullptr);
    {
        const juce::ARAEditGuard guard (getController());
        destroyModificationNow (modification);
    }
    resume (paused);
}

void AraHostDocument::destroy (AudioSource& source)
{
    const auto paused = pauseRenderersOf (nullptr);
    {
        const juce::ARAEditGuard guard (getController());
        destroySourceNow (source);
    }
    resume (paused);
}

// Tells the editor views what is selected; the document itself does not change, so no edit cycle
// is opened.
void AraHostDocument::select (const std::vector<PlaybackRegion*>& selectedRegions, const std::vector<RegionSequence*>& selectedSequences,
                              std::optional<juce::Range<double>> timeRange)
{
    std::vector<ARA::ARAPlaybackRegionRef> regionRefs;
    std::vector<ARA::ARARegionSequenceRef> sequenceRefs;
    for (auto* r : selectedRegions)
        regionRefs.push_back (r->ref);
    for (auto* s : selectedSequences)
        sequenceRefs.push_back (s->model->getPluginRef());
    // Declared out here because the selection only points to it, and to the two vectors, so all
    // three must live until the last view is notified.
    ARA::ARAContentTimeRange range {};
    if (timeRange.has_value())
        range = { timeRange->getStart(), timeRange->getLength() };

    const auto selection = juce::makeARASizedStruct (&ARA::ARAViewSelection::timeRange,
                                                     regionRefs.size(), regionRefs.empty() ? nullptr : regionRefs.data(),
                                                     sequenceRefs.size(), sequenceRefs.empty() ? nullptr : sequenceRefs.data(),
                                                     timeRange.has_value() ? &range : nullptr);
    for (const auto& b : bindings)
        if (b.instance->isEditorView())
            ARA::Host::EditorView (b.instance->getExtension()).notifySelection (&selection);
    host.getLog().note ("select " + juce::String ((int) regionRefs.size()) + " region(s), " + juce::String ((int) sequenceRefs.size())
                        + " sequence(s)" + (timeRange.has_value() ? ", a time range" : ""));
}
} // namespace qorm::test
