// The processor's side of ARA: binding to a host document, the timeline view it shares
// with the document, and what the clip synchroniser asks of it.
#include "processor/AudioPluginAudioProcessor.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "core/JsonValues.h"
#include "core/TimelineViewState.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/ProcessorWeakReference.h"

namespace qorm
{
// The base class binds first, because the document controller asked for below comes from that
// binding. Whatever was set up before the binding (captured timeline, clip synchroniser) is then
// dropped and rebuilt.
void AudioPluginAudioProcessor::didBindToARA() noexcept
{
    juce::AudioProcessorARAExtension::didBindToARA();
    // The audio thread's pointer is cleared and the thread waited for before the timeline is
    // released; in another order it could still be reading freed memory.
    timelineForAudio.store (nullptr);
    waitForAudioThread();
    capturedClipTimeline.reset();
    const auto* specialisation = juce::ARADocumentControllerSpecialisation::getSpecialisedDocumentController (getDocumentController());
    // The cast gives null for a controller that shares nothing, and the processor then keeps the
    // audition bus and undo history it already has.
    if (const auto* source = dynamic_cast<const AraDocumentSharesSource*> (specialisation))
    {
        const auto shares = source->getDocumentShares();
        if (shares.auditionBus != nullptr)
            sharedAuditionBus = shares.auditionBus;
        if (shares.undoHistory != nullptr)
            undoHistory = shares.undoHistory;
    }
    sourcePending.store (1);
    sourceReady.store (0);
    // The old synchroniser is destroyed before its successor is built. Assignment alone would
    // construct the new one while the old still existed.
    clipSynchronizer.reset();
    clipSynchronizer = std::make_unique<AraClipSynchronizer> (*this);
    const juce::ScopedLock lock (processorLock);
    if (openEditor != nullptr)
        openEditor->resized();
}

// -1.0 means that no clip is known, which a caller can tell apart from a clip starting at 0.
double AudioPluginAudioProcessor::clipAraSourceStart() const noexcept
{
    return clipSynchronizer != nullptr && clipSynchronizer->getClipKey().isNotEmpty() ? araSourceOffset.load() : -1.0;
}

bool AudioPluginAudioProcessor::attachSavedResultToAraClip (ProcessedResultRecoveryRequest& request, juce::String& message)
{
    return clipSynchronizer != nullptr && clipSynchronizer->attachSavedResult (request, message);
}

bool AudioPluginAudioProcessor::applyRecoveredResultToAraClip (const ProcessedResultRecoveryRequest& request,
                                                               const RecoveredProcessedFile& file)
{
    return clipSynchronizer != nullptr && clipSynchronizer->applyRecoveredResult (request, file);
}

// The JSON passes through TimelineViewState, and a view that doesn't count as initialised is
// stored as an empty value. The revision rises on every call, even when the view is unchanged.
int64_t AudioPluginAudioProcessor::setTimelineView (const juce::var& value)
{
    TimelineViewState view;
    view.fromJson (value);
    const juce::ScopedLock lock (timelineViewLock);
    timelineView = view.initialised ? view.toJson() : juce::var();
    if (clipSynchronizer != nullptr)
        clipSynchronizer->rememberTimelineView (timelineView);
    return ++timelineViewRevision;
}

juce::var AudioPluginAudioProcessor::getTimelineView() const
{
    const juce::ScopedLock lock (timelineViewLock);
    // A juce::var shares the object it holds, so handing out the member itself would let callers
    // alter the stored view outside the lock.
    return cloneJsonValue (timelineView);
}

void AudioPluginAudioProcessor::publishVisualizerBuffer()
{
    hasProcessedAudio.store (false);
    {
        const juce::ScopedLock text (takeTextLock);
        processedRecordingFilePath.clear();
    }
    // The refresh runs later on the message thread, when the processor or its editor may be gone,
    // hence the weak reference and the second check.
    juce::MessageManager::callAsync ([weak = makeProcessorWeakReference (*this)]
    {
        if (auto* p = weak.get())
            if (auto* editor = p->getOpenEditor())
                editor->getVisualizer().refresh (true);
    });
}

void AudioPluginAudioProcessor::replaceClipPositions (std::optional<HostPosition> start, std::optional<HostPosition> end)
{
    const juce::ScopedLock lock (processorLock);
    // The flag goes up before the wait and comes down after both positions are replaced, so the
    // audio thread has a sign to stay away from the optionals while they are moved.
    positionsChanging.store (1);
    waitForAudioThread();
    startPos = std::move (start);
    endPos = std::move (end);
    positionsChanging.store (0);
}
} // namespace qorm
