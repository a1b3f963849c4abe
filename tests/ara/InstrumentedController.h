#pragma once

#include "ara/plugin/YourDocumentController.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <vector>

namespace qorm::test
{
// QORM's document controller with a recorder on its hooks, for in-process tests: it
// writes, in the words of the host's log, every model object it makes and destroys
// (in one process-wide log, so the order across documents shows), what the will-form
// of each region update saw, and how often and on which thread its renderers were
// prepared, rendered and released.
class InstrumentedController : public YourDocumentController
{
public:
    using YourDocumentController::YourDocumentController;

    struct RendererCalls
    {
        std::atomic<int> prepared { 0 }, processed { 0 }, released { 0 }, lastChannels { -1 };
        std::atomic<juce::Thread::ThreadID> prepareThread { nullptr }, processThread { nullptr };
    };

    struct RegionUpdate
    {
        juce::String region;
        double oldStart, newStart, oldDuration, newDuration;
    };

    // Since the last clearModelLog(), across every instrumented controller.
    static juce::StringArray modelLog();
    static std::vector<RegionUpdate> regionUpdates();
    // "<new modification> of <the one it was cloned from>", for every clone made.
    static juce::StringArray clones();
    static void clearModelLog();

    RendererCalls& playbackCalls() noexcept { return *playback; }
    RendererCalls& editorCalls() noexcept { return *editor; }

protected:
    juce::ARADocument* doCreateDocument() override;
    juce::ARAMusicalContext* doCreateMusicalContext (juce::ARADocument*, ARA::ARAMusicalContextHostRef) override;
    juce::ARARegionSequence* doCreateRegionSequence (juce::ARADocument*, ARA::ARARegionSequenceHostRef) override;
    juce::ARAAudioSource* doCreateAudioSource (juce::ARADocument*, ARA::ARAAudioSourceHostRef) override;
    juce::ARAAudioModification* doCreateAudioModification (juce::ARAAudioSource*, ARA::ARAAudioModificationHostRef,
                                                           const juce::ARAAudioModification* optionalModificationToClone) override;
    juce::ARAPlaybackRegion* doCreatePlaybackRegion (juce::ARAAudioModification*, ARA::ARAPlaybackRegionHostRef) override;
    juce::ARAPlaybackRenderer* doCreatePlaybackRenderer() override;
    juce::ARAEditorRenderer* doCreateEditorRenderer() override;

    void didUpdateDocumentProperties (juce::ARADocument*) override;
    void didUpdateMusicalContextProperties (juce::ARAMusicalContext*) override;
    void didUpdateRegionSequenceProperties (juce::ARARegionSequence*) override;
    void didUpdateAudioSourceProperties (juce::ARAAudioSource*) override;
    void didUpdateAudioModificationProperties (juce::ARAAudioModification*) override;
    void willUpdatePlaybackRegionProperties (juce::ARAPlaybackRegion*, juce::ARAPlaybackRegion::PropertiesPtr) override;
    void didUpdatePlaybackRegionProperties (juce::ARAPlaybackRegion*) override;

    void willDestroyDocument (juce::ARADocument*) override;
    void willDestroyMusicalContext (juce::ARAMusicalContext*) override;
    void willDestroyRegionSequence (juce::ARARegionSequence*) override;
    void willDestroyAudioSource (juce::ARAAudioSource*) override;
    void willDestroyAudioModification (juce::ARAAudioModification*) override;
    void willDestroyPlaybackRegion (juce::ARAPlaybackRegion*) override;

private:
    template <typename Made>
    Made* pending (Made* made)
    {
        unnamed.insert (made);
        return made;
    }
    void named (const void* object, const juce::String& event);
    static void write (const juce::String& event);

    std::set<const void*> unnamed;
    std::map<const void*, juce::String> cloneSources;
    std::shared_ptr<RendererCalls> playback = std::make_shared<RendererCalls>(), editor = std::make_shared<RendererCalls>();
};
} // namespace qorm::test
