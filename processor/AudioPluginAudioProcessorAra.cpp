// The processor's side of ARA: binding to a host document, the timeline view it shares
// with the document, what the clip synchroniser asks of it, and the hooks through which
// the clip timeline views reach the clips of any kind of instance.
#include "processor/AudioPluginAudioProcessor.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "ara/plugin/YourDocumentController.h"
#include "core/JsonValues.h"
#include "core/TimelineViewState.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/ProcessorWeakReference.h"
#include "timeline/TimelineWaveformCache.h"

namespace qorm
{
void AudioPluginAudioProcessor::didBindToARA() noexcept
{
    juce::AudioProcessorARAExtension::didBindToARA();
    timelineForAudio.store (nullptr);
    waitForAudioThread();
    capturedClipTimeline.reset();
    const auto* specialisation = juce::ARADocumentControllerSpecialisation::getSpecialisedDocumentController (getDocumentController());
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
    clipSynchronizer.reset();
    clipSynchronizer = std::make_unique<AraClipSynchronizer> (*this);
    const juce::ScopedLock lock (processorLock);
    if (openEditor != nullptr)
        openEditor->resized();
}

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
    return cloneJsonValue (timelineView);
}

void AudioPluginAudioProcessor::publishVisualizerBuffer()
{
    hasProcessedAudio.store (false);
    {
        const juce::ScopedLock text (takeTextLock);
        processedRecordingFilePath.clear();
    }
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
    positionsChanging.store (1);
    waitForAudioThread();
    startPos = std::move (start);
    endPos = std::move (end);
    positionsChanging.store (0);
}

//==============================================================================
// Timeline hooks.

HostTimelineSnapshot AudioPluginAudioProcessor::getTimelineTransport() const
{
    if (isPrimaryStandaloneProcessor (*this))
    {
        HostTimelineSnapshot s;
        s.hasPosition = true;
        s.transportKnown = true;
        const bool capturing = takeFlags.recordData.load() != 0;
        s.isPlaying = capturing || transportPlaying.load() != 0;
        // The take's start is read from its atomic copy: the position record itself may
        // only be read where the message thread cannot be replacing it.
        s.timeInSamples = capturing ? captureStartSample.load() + recordBufferLen.load()
                                    : std::max<int64_t> (0, timelinePosition.load());
        s.sampleRate = clipPositionRate.load();
        s.publishedAtSeconds = steadyClockSeconds();
        return s;
    }
    if (usesClipTimeline())
        return timelineState.read().value_or (HostTimelineSnapshot {});
    return clipSynchronizer != nullptr ? clipSynchronizer->currentHostPosition() : HostTimelineSnapshot {};
}

std::shared_ptr<TimelineWaveformCache> AudioPluginAudioProcessor::getAraClipWaveformState()
{
    if (clipSynchronizer != nullptr)
        if (auto* controller = clipSynchronizer->getController())
        {
            if (controller->waveformCache == nullptr)
                controller->waveformCache = std::make_shared<TimelineWaveformCache>();
            return controller->waveformCache;
        }
    if (ownWaveformCache == nullptr)
        ownWaveformCache = std::make_shared<TimelineWaveformCache>();
    return ownWaveformCache;
}

std::unique_ptr<juce::AudioFormatReader> AudioPluginAudioProcessor::createAraSourceReader (int64_t clipNumber)
{
    if (capturedClipTimeline != nullptr)
    {
        for (const auto& clip : capturedClipTimeline->getClips())
            if (clip->serial == clipNumber)
                return juce::File::isAbsolutePath (clip->sourcePath)
                           ? std::unique_ptr<juce::AudioFormatReader> (formatManager.createReaderFor (juce::File (clip->sourcePath)))
                           : nullptr;
        return nullptr;
    }

    if (clipSynchronizer == nullptr || clipSynchronizer->getController() == nullptr)
        return nullptr;
    auto& controller = *clipSynchronizer->getController();
    for (auto* region : clipSynchronizer->selectedPlaybackRegions())
    {
        auto* source = region->getAudioModification()->getAudioSource();
        if (controller.regionNumber (region) == clipNumber && source->isSampleAccessEnabled())
            return std::make_unique<juce::ARAAudioSourceReader> (source);
    }
    return nullptr;
}

bool AudioPluginAudioProcessor::applyClipTimelineEdit (int64_t clipNumber, juce::String& error)
{
    if (capturedClipTimeline != nullptr)
        return capturedClipTimeline->selectTake (clipNumber, error);
    if (clipSynchronizer != nullptr)
        return clipSynchronizer->selectClip (clipNumber, error);
    error = "ARA is unavailable.";
    return false;
}
} // namespace qorm
