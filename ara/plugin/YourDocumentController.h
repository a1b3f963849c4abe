#pragma once

#include "ara/AraDocumentShares.h"

#include <juce_audio_processors/juce_audio_processors.h>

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

protected:
    bool doRestoreObjectsFromStream (juce::ARAInputStream& input, const juce::ARARestoreObjectsFilter* filter) override;
    bool doStoreObjectsToStream (juce::ARAOutputStream& output, const juce::ARAStoreObjectsFilter* filter) override;

private:
    AraDocumentShares shares;
};
} // namespace qorm
