/*
 * Records what a document controller does while a host drives it, so that tests can read it back
 * afterwards. A new model object is remembered by its address and logged once its first properties
 * bring a name; a destruction is logged at once. Those events, the clones and the region updates
 * go into one process-wide record, while the renderer counts belong to one controller and are
 * shared with the renderers it makes. The model hooks call the base class first, so the production
 * behaviour runs underneath the recording.
 */
#include "tests/ara/InstrumentedController.h"

#include "ara/plugin/YourEditorRenderer.h"
#include "ara/plugin/YourPlaybackRenderer.h"
#include "tests/support/plugin/AraHostLog.h"

namespace qorm::test
{
namespace
{
// Across every instrumented controller of the process.
struct Records
{
    AraHostLog model, clones;
    // Guards updates only; the two logs are written without it.
    std::mutex updatesMutex;
    std::vector<InstrumentedController::RegionUpdate> updates;
};

Records& records()
{
    // Built on first use, which C++ makes safe when several threads arrive together, and shared by
    // all callers from then on.
    static Records shared;
    return shared;
}

// Common to both renderer kinds. The fields are separate atomics: another thread may read each one
// at any time, but the three together are not one snapshot.
void recordPrepare (InstrumentedController::RendererCalls& calls, int channels)
{
    ++calls.prepared;
    calls.lastChannels = channels;
    calls.prepareThread = juce::Thread::getCurrentThreadId();
}

// Passes every call on to the production renderer and counts it on the way, so a test can see what
// the host asked for without changing what is rendered.
class CountingPlaybackRenderer : public YourPlaybackRenderer
{
public:
    CountingPlaybackRenderer (ARA::PlugIn::DocumentController* controller, std::shared_ptr<SharedTimeSliceThread> thread,
                              const juce::ReadWriteLock& lock, juce::ChangeBroadcaster& documentChanged, const std::atomic<bool>& editing,
                              std::shared_ptr<AraDocumentPlayback> shared, juce::ChangeBroadcaster& playbackChanged,
                              std::shared_ptr<InstrumentedController::RendererCalls> c)
        : YourPlaybackRenderer (controller, std::move (thread), lock, documentChanged, editing, std::move (shared), playbackChanged),
          calls (std::move (c))
    {
    }

    void prepareToPlay (double rate, int block, int channels, juce::AudioProcessor::ProcessingPrecision precision,
                        AlwaysNonRealtime alwaysNonRealtime) override
    {
        YourPlaybackRenderer::prepareToPlay (rate, block, channels, precision, alwaysNonRealtime);
        // Counted after the base class has returned, so a test that sees the count rise knows the
        // preparation is finished.
        recordPrepare (*calls, channels);
    }

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& position) noexcept override
    {
        // Counted before rendering, so a block for which the base class returns false is counted
        // too. The recording adds no mutex and no allocation of its own to the audio callback.
        ++calls->processed;
        calls->processThread = juce::Thread::getCurrentThreadId();
        return YourPlaybackRenderer::processBlock (buffer, realtime, position);
    }

    void releaseResources() override
    {
        YourPlaybackRenderer::releaseResources();
        // As with prepare, the count rises only when the release is done.
        ++calls->released;
    }

private:
    // Shared with the controller, so the counts remain readable after the renderer is gone, and
    // the renderer can still write them if it outlives the controller.
    std::shared_ptr<InstrumentedController::RendererCalls> calls;
};

// The same recording for the editor renderer. It is given a separate set of counters, so its
// blocks don't mix with those of playback.
class CountingEditorRenderer : public YourEditorRenderer
{
public:
    CountingEditorRenderer (ARA::PlugIn::DocumentController* controller, std::shared_ptr<WorkspaceAuditionBus> bus,
                            std::shared_ptr<InstrumentedController::RendererCalls> c)
        : YourEditorRenderer (controller, std::move (bus)), calls (std::move (c))
    {
    }

    void prepareToPlay (double rate, int block, int channels, juce::AudioProcessor::ProcessingPrecision precision,
                        AlwaysNonRealtime alwaysNonRealtime) override
    {
        YourEditorRenderer::prepareToPlay (rate, block, channels, precision, alwaysNonRealtime);
        recordPrepare (*calls, channels);
    }

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& position) noexcept override
    {
        // Counted on entry, whatever the base class then returns.
        ++calls->processed;
        calls->processThread = juce::Thread::getCurrentThreadId();
        return YourEditorRenderer::processBlock (buffer, realtime, position);
    }

    void releaseResources() override
    {
        YourEditorRenderer::releaseResources();
        ++calls->released;
    }

private:
    std::shared_ptr<InstrumentedController::RendererCalls> calls;
};
} // namespace

juce::StringArray InstrumentedController::modelLog()
{
    return records().model.events();
}

std::vector<InstrumentedController::RegionUpdate> InstrumentedController::regionUpdates()
{
    // The copy to return is made before the lock is let go, so the caller's vector is unaffected
    // by later updates.
    const std::lock_guard<std::mutex> lock (records().updatesMutex);
    return records().updates;
}

juce::StringArray InstrumentedController::clones()
{
    return records().clones.events();
}

// The three stores are emptied one after another, not in one step: an event from another thread in
// between may be kept in one and lost from another. Call it while no controller is at work.
void InstrumentedController::clearModelLog()
{
    records().model.clear();
    records().clones.clear();
    const std::lock_guard<std::mutex> lock (records().updatesMutex);
    records().updates.clear();
}

void InstrumentedController::write (const juce::String& event)
{
    records().model.note (event);
}

// Objects get their names with their first properties, right after they are made.
void InstrumentedController::named (const void* object, const juce::String& event)
{
    // The erase succeeds only the first time, so later property changes write nothing. A source
    // first named "Take" and then renamed "Take 2" gives just "create AudioSource Take".
    if (unnamed.erase (object) > 0)
        write ("create " + event);
}

juce::ARADocument* InstrumentedController::doCreateDocument()
{
    // The object has no name to log yet, so pending() only notes its address and hands the pointer
    // back.
    return pending (YourDocumentController::doCreateDocument());
}

juce::ARAMusicalContext* InstrumentedController::doCreateMusicalContext (juce::ARADocument* d, ARA::ARAMusicalContextHostRef ref)
{
    return pending (YourDocumentController::doCreateMusicalContext (d, ref));
}

juce::ARARegionSequence* InstrumentedController::doCreateRegionSequence (juce::ARADocument* d, ARA::ARARegionSequenceHostRef ref)
{
    return pending (YourDocumentController::doCreateRegionSequence (d, ref));
}

juce::ARAAudioSource* InstrumentedController::doCreateAudioSource (juce::ARADocument* d, ARA::ARAAudioSourceHostRef ref)
{
    return pending (YourDocumentController::doCreateAudioSource (d, ref));
}

juce::ARAAudioModification* InstrumentedController::doCreateAudioModification (juce::ARAAudioSource* s, ARA::ARAAudioModificationHostRef ref,
                                                                               const juce::ARAAudioModification* clone)
{
    auto* made = pending (YourDocumentController::doCreateAudioModification (s, ref, clone));
    // The source's name is copied now, so the clone record stays right even if the source is
    // renamed or destroyed before the clone gets its own name. A null clone means a modification
    // made from nothing, which has no entry.
    if (clone != nullptr)
        cloneSources[made] = juce::String (clone->getName());
    return made;
}

juce::ARAPlaybackRegion* InstrumentedController::doCreatePlaybackRegion (juce::ARAAudioModification* m, ARA::ARAPlaybackRegionHostRef ref)
{
    return pending (YourDocumentController::doCreatePlaybackRegion (m, ref));
}

juce::ARAPlaybackRenderer* InstrumentedController::doCreatePlaybackRenderer()
{
    // The renderer gets this controller's own counters, so several playback renderers of one
    // controller add up in the same place.
    return makePlaybackRenderer<CountingPlaybackRenderer> (playback);
}

juce::ARAEditorRenderer* InstrumentedController::doCreateEditorRenderer()
{
    return makeEditorRenderer<CountingEditorRenderer> (editor);
}

void InstrumentedController::didUpdateDocumentProperties (juce::ARADocument* d)
{
    YourDocumentController::didUpdateDocumentProperties (d);
    // In the did-form the new properties are already in place, so the name read here is the one
    // the host has just given.
    named (d, "Document " + juce::String (d->getName()));
}

void InstrumentedController::didUpdateMusicalContextProperties (juce::ARAMusicalContext* c)
{
    YourDocumentController::didUpdateMusicalContextProperties (c);
    named (c, "MusicalContext " + juce::String (c->getName()));
}

void InstrumentedController::didUpdateRegionSequenceProperties (juce::ARARegionSequence* s)
{
    YourDocumentController::didUpdateRegionSequenceProperties (s);
    named (s, "RegionSequence " + juce::String (s->getName()));
}

void InstrumentedController::didUpdateAudioSourceProperties (juce::ARAAudioSource* s)
{
    YourDocumentController::didUpdateAudioSourceProperties (s);
    named (s, "AudioSource " + juce::String (s->getName()));
}

void InstrumentedController::didUpdateAudioModificationProperties (juce::ARAAudioModification* m)
{
    YourDocumentController::didUpdateAudioModificationProperties (m);
    named (m, "AudioModification " + juce::String (m->getName()));
    // The clone's first properties complete the record, for example "Take 2 of Take". The entry is
    // then erased, so a later rename doesn't record the clone a second time.
    if (const auto it = cloneSources.find (m); it != cloneSources.end())
    {
        records().clones.note (juce::String (m->getName()) + " of " + it->second);
        cloneSources.erase (it);
    }
}

void InstrumentedController::willUpdatePlaybackRegionProperties (juce::ARAPlaybackRegion* r, juce::ARAPlaybackRegion::PropertiesPtr next)
{
    YourDocumentController::willUpdatePlaybackRegionProperties (r, next);
    // A region still in the set is receiving its first properties, which is its creation and not
    // an update. named() takes it out of the set in the did-form that follows, so the next change
    // is recorded.
    if (unnamed.count (r) != 0)
        return;
    const std::lock_guard<std::mutex> lock (records().updatesMutex);
    // The region still holds the old values here and next holds the coming ones. A move from 2.0
    // to 3.0 with an unchanged length of 4.0 is recorded as 2.0, 3.0, 4.0, 4.0, under the name the
    // region had before the update.
    records().updates.push_back ({ juce::String (r->getName()), r->getStartInPlaybackTime(), next->startInPlaybackTime,
                           r->getDurationInPlaybackTime(), next->durationInPlaybackTime });
}

void InstrumentedController::didUpdatePlaybackRegionProperties (juce::ARAPlaybackRegion* r)
{
    YourDocumentController::didUpdatePlaybackRegionProperties (r);
    named (r, "PlaybackRegion " + juce::String (r->getName()));
}

void InstrumentedController::willDestroyDocument (juce::ARADocument* d)
{
    YourDocumentController::willDestroyDocument (d);
    // The will-form runs while the object still exists, so its name can be read for the log.
    write ("destroy Document " + juce::String (d->getName()));
}

void InstrumentedController::willDestroyMusicalContext (juce::ARAMusicalContext* c)
{
    YourDocumentController::willDestroyMusicalContext (c);
    write ("destroy MusicalContext " + juce::String (c->getName()));
}

void InstrumentedController::willDestroyRegionSequence (juce::ARARegionSequence* s)
{
    YourDocumentController::willDestroyRegionSequence (s);
    write ("destroy RegionSequence " + juce::String (s->getName()));
}

void InstrumentedController::willDestroyAudioSource (juce::ARAAudioSource* s)
{
    YourDocumentController::willDestroyAudioSource (s);
    write ("destroy AudioSource " + juce::String (s->getName()));
}

void InstrumentedController::willDestroyAudioModification (juce::ARAAudioModification* m)
{
    YourDocumentController::willDestroyAudioModification (m);
    write ("destroy AudioModification " + juce::String (m->getName()));
}

void InstrumentedController::willDestroyPlaybackRegion (juce::ARAPlaybackRegion* r)
{
    YourDocumentController::willDestroyPlaybackRegion (r);
    write ("destroy PlaybackRegion " + juce::String (r->getName()));
}
} // namespace qorm::test
