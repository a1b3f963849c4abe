#pragma once

#include "ara/AraDocumentShares.h"
#include "ara/SharedTimeSliceThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qorm
{
// The ARA document controller of QORM: one per ARA document the host makes through
// the plug-in's ARA factory. It owns what the processors bound to the document share.
class YourDocumentController : public juce::ARADocumentControllerSpecialisation,
                               public AraDocumentSharesSource
{
public:
    YourDocumentController (const ARA::PlugIn::PlugInEntry* entry,
                            const ARA::ARADocumentControllerHostInstance* instance);

    AraDocumentShares getDocumentShares() const override { return shares; }
    const std::shared_ptr<SharedTimeSliceThread>& getSampleThread() const noexcept { return sampleThread; }

protected:
    bool doRestoreObjectsFromStream (juce::ARAInputStream& input, const juce::ARARestoreObjectsFilter* filter) override;
    bool doStoreObjectsToStream (juce::ARAOutputStream& output, const juce::ARAStoreObjectsFilter* filter) override;
    juce::ARAPlaybackRenderer* doCreatePlaybackRenderer() override;

private:
    AraDocumentShares shares;
    // Last, so that it is released before everything else the controller owns.
    std::shared_ptr<SharedTimeSliceThread> sampleThread;
};
} // namespace qorm
