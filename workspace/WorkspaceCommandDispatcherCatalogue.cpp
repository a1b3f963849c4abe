#include "workspace/WorkspaceCommandDispatcher.h"

#include "catalog/CatalogQuery.h"
#include "core/JsonValues.h"
#include "catalog/SupportRequests.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspaceCommandEditor.h"

#include <cstdint>
#include <limits>

namespace qorm
{
namespace
{
constexpr int maxQueryIdLength = 100;

// The request and document ids of a catalogue query, when the page may be answered.
bool isAnswerableQuery (const WorkspaceCommand& command, PluginWorkspaceComponent* view)
{
    const auto& requestId = command.value ("requestId");
    const auto& documentId = command.value ("documentId");
    return command.isVersionOne() && view != nullptr && requestId.isString() && documentId.isString()
           && requestId.toString().isNotEmpty() && requestId.toString().length() <= maxQueryIdLength
           && documentId.toString().length() <= maxQueryIdLength && view->isCurrentDocument (documentId.toString());
}
} // namespace

CommandEnd WorkspaceCommandDispatcher::cachePublicResource (const WorkspaceCommand& command)
{
    const auto key = command.text ("key");
    // The public pages are built from the library document, so a new one outdates them.
    if (processor.getPublicResourceStore().store (key, command.value ("value")) && key == "library")
        processor.getModelDisplay().invalidate();
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::displayModels (const WorkspaceCommand& command)
{
    auto* view = page();
    if (! isAnswerableQuery (command, view))
        return CommandEnd::none;

    const auto requestId = command.text ("requestId");
    const auto documentId = command.text ("documentId");
    const auto scope = command.has ("scope") ? command.text ("scope") : juce::String ("public");
    const bool personal = scope == "personal";
    const auto query = parseCatalogQuery (command.value ("query"));
    const bool signedInWithToken = editor.isSignedIn() && editor.getAccessToken().isNotEmpty();

    if (query.isVoid() || (scope != "public" && ! personal)
        || (personal && (! signedInWithToken || ! processor.isServiceReachable())))
    {
        view->sendModelDisplay (requestId, documentId, {});
        return CommandEnd::none;
    }
    editor.requestModelDisplay (personal, requestId, documentId, query, command.flag ("refresh", false));
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::setModelFavorite (const WorkspaceCommand& command)
{
    auto* view = page();
    if (! isAnswerableQuery (command, view))
        return CommandEnd::none;

    const auto requestId = command.text ("requestId");
    const auto documentId = command.text ("documentId");
    const auto& modelId = command.value ("modelId");
    const auto& favorite = command.value ("favorite");
    if (! editor.isSignedIn() || editor.getAccessToken().isEmpty() || ! processor.isServiceReachable()
        || ! isIntegerInRange (modelId, 0, std::numeric_limits<std::int32_t>::max()) || ! favorite.isBool())
    {
        view->sendModelDisplay (requestId, documentId, {});
        return CommandEnd::none;
    }
    editor.requestModelFavorite (requestId, documentId, (juce::int64) modelId, (bool) favorite);
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::support (const WorkspaceCommand& command)
{
    // Unknown pages and ids of another shape get no answer at all.
    const auto& requestId = command.value ("requestId");
    const auto documentId = command.text ("documentId");
    auto* view = page();
    if (view == nullptr || ! view->isPresentedDocument (documentId) || ! requestId.isString()
        || ! isSupportRequestId (requestId.toString()))
        return CommandEnd::none;
    editor.requestSupport (command.action == "supportSession", requestId.toString(), documentId, command.value ("payload"));
    return CommandEnd::none;
}
} // namespace qorm
