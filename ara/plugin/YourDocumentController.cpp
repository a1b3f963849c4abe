#include "ara/plugin/YourDocumentController.h"

#include "ara/plugin/FactoryConfig.h"
#include "ara/plugin/YourPlaybackRenderer.h"
#include "core/WorkspaceUndoHistory.h"
#include "processor/WorkspaceAuditionBus.h"

namespace qorm
{
YourDocumentController::YourDocumentController (const ARA::PlugIn::PlugInEntry* entry,
                                                const ARA::ARADocumentControllerHostInstance* instance)
    : juce::ARADocumentControllerSpecialisation (entry, instance)
{
    shares.auditionBus = std::make_shared<WorkspaceAuditionBus>();
    shares.undoHistory = std::make_shared<WorkspaceUndoHistory>();
    sampleThread = acquireSharedSampleThread();
}

bool YourDocumentController::doRestoreObjectsFromStream (juce::ARAInputStream&, const juce::ARARestoreObjectsFilter*)
{
    return true;
}

bool YourDocumentController::doStoreObjectsToStream (juce::ARAOutputStream&, const juce::ARAStoreObjectsFilter*)
{
    return true;
}

juce::ARAPlaybackRenderer* YourDocumentController::doCreatePlaybackRenderer()
{
    return new YourPlaybackRenderer (getDocumentController(), sampleThread);
}
} // namespace qorm

const ARA::ARAFactory* JUCE_CALLTYPE createARAFactory()
{
    return ARA::PlugIn::PlugInEntry::getPlugInEntry<qorm::FactoryConfig<qorm::YourDocumentController>>()->getFactory();
}
