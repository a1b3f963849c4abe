#include "ara/plugin/YourDocumentController.h"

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
}

bool YourDocumentController::doRestoreObjectsFromStream (juce::ARAInputStream&, const juce::ARARestoreObjectsFilter*)
{
    return true;
}

bool YourDocumentController::doStoreObjectsToStream (juce::ARAOutputStream&, const juce::ARAStoreObjectsFilter*)
{
    return true;
}
} // namespace qorm

const ARA::ARAFactory* JUCE_CALLTYPE createARAFactory()
{
    return juce::ARADocumentControllerSpecialisation::createARAFactory<qorm::YourDocumentController>();
}
