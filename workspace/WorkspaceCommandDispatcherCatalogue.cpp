/*
 * Answers the page's catalogue queries and keeps the model displays in step with the data behind
 * them. Model, favourite and preview queries first pass answerableQuery, which yields the two ids
 * that travel with the request; without them the handler stops silently. After that, a refused
 * model or favourite query is answered with an empty display, and an accepted one goes to the
 * editor under the same ids. Storing a new library document or refreshing the catalogue discards
 * displays so that they are built again.
 */
#include "workspace/WorkspaceCommandDispatcher.h"

#include "catalog/CatalogQuery.h"
#include "core/JsonValues.h"
#include "catalog/SupportRequests.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspaceCommandEditor.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace qorm
{
namespace
{
// Counted in characters and applied to both ids: 100 pass, 101 do not.
constexpr int maxQueryIdLength = 100;

// Who a catalogue query's answer goes to; none when the page may not be answered.
struct QueryIds
{
    juce::String requestId, documentId;
};

// The type checks come before toString, which would turn a number into text and let it through as
// an id. The request id must not be empty, while an empty document id is left to
// isCurrentDocument. A returned value also proves that view is not null, which the callers rely
// on.
std::optional<QueryIds> answerableQuery (const WorkspaceCommand& command, PluginWorkspaceComponent* view)
{
    const auto& requestId = command.value ("requestId");
    const auto& documentId = command.value ("documentId");
    if (! command.isVersionOne() || view == nullptr || ! requestId.isString() || ! documentId.isString())
        return std::nullopt;
    QueryIds ids { requestId.toString(), documentId.toString() };
    if (ids.requestId.isEmpty() || ids.requestId.length() > maxQueryIdLength || ids.documentId.length() > maxQueryIdLength
        || ! view->isCurrentDocument (ids.documentId))
        return std::nullopt;
    return ids;
}
} // namespace

CommandEnd WorkspaceCommandDispatcher::cachePublicResource (const WorkspaceCommand& command)
{
    // Invalidation needs both a successful store and the library key; a failed store leaves the
    // display as it was.
    const auto key = command.text ("key");
    // The public pages are built from the library document, so a new one outdates them.
    if (processor.getPublicResourceStore().store (key, command.value ("value")) && key == "library")
        processor.getModelDisplay().invalidate();
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::displayModels (const WorkspaceCommand& command)
{
    auto* view = page();
    const auto ids = answerableQuery (command, view);
    if (! ids)
        return CommandEnd::none;
    const auto& [requestId, documentId] = *ids;
    // An absent scope means public, and any name other than public or personal is refused below.
    const auto scope = command.has ("scope") ? command.text ("scope") : juce::String ("public");
    const bool personal = scope == "personal";
    const auto query = parseCatalogQuery (command.value ("query"));
    // Used for the personal scope only; public models can be queried while signed out.
    const bool signedInWithToken = editor.isSignedIn() && editor.getAccessToken().isNotEmpty();

    if (query.isVoid() || (scope != "public" && ! personal)
        || (personal && (! signedInWithToken || ! processor.isServiceReachable())))
    {
        // The empty value still carries the ids, so the page can close the request it is waiting
        // on.
        view->sendModelDisplay (requestId, documentId, {});
        return CommandEnd::none;
    }
    editor.requestModelDisplay (personal, requestId, documentId, query, command.flag ("refresh", false));
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::setModelFavorite (const WorkspaceCommand& command)
{
    auto* view = page();
    const auto ids = answerableQuery (command, view);
    if (! ids)
        return CommandEnd::none;
    const auto& [requestId, documentId] = *ids;
    const auto& modelId = command.value ("modelId");
    const auto& favorite = command.value ("favorite");
    // The id must be an integer from 0 up within 32 signed bits, and the favourite a real boolean.
    // Both are tested before the casts, since juce::var would convert other types without
    // complaint.
    if (! editor.isSignedIn() || editor.getAccessToken().isEmpty() || ! processor.isServiceReachable()
        || ! isIntegerInRange (modelId, 0, std::numeric_limits<std::int32_t>::max()) || ! favorite.isBool())
    {
        view->sendModelDisplay (requestId, documentId, {});
        return CommandEnd::none;
    }
    editor.requestModelFavorite (requestId, documentId, (juce::int64) modelId, (bool) favorite);
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::releasePreviews (const WorkspaceCommand& command)
{
    // Refusals get no answer here, not even an empty one. An absent show_previews is allowed and
    // passed on as void, so the editor can tell it from an explicit false.
    const auto ids = answerableQuery (command, page());
    const auto& showPreviews = command.value ("show_previews");
    if (! ids || ! editor.isSignedIn() || editor.getAccessToken().isEmpty() || ! (showPreviews.isVoid() || showPreviews.isBool()))
        return CommandEnd::none;
    editor.requestReleasePreviews (ids->requestId, ids->documentId, showPreviews);
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::refreshCatalog (const WorkspaceCommand&)
{
    auto* view = page();
    // A ready page has both its public and its library display discarded, before the editor
    // refresh that follows in either case.
    if (view != nullptr && view->isPageReady())
    {
        processor.getModelDisplay().invalidate();
        processor.getLibraryModelDisplay().invalidate();
    }
    else
    {
        // A page that is not up yet shows the public catalogue, so that is loaded again.
        WorkspacePublicCatalog (processor.getPublicCatalog()).load (true, withDefaultFetch ({}), juce::Time::currentTimeMillis());
    }
    editor.refreshWorkspaceCatalog();
    return CommandEnd::publish;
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
    // This reads a member named payload from the command, which is not the same as passing
    // command.payload itself.
    editor.requestSupport (command.action == "supportSession", requestId.toString(), documentId, command.value ("payload"));
    return CommandEnd::none;
}
} // namespace qorm
