#include "workspace/PluginWorkspaceComponent.h"

#include "core/JsonValues.h"

namespace qorm
{
// The page's public documents go to the dispatcher as a command, which checks and keeps
// them in the processor; the page learns the outcome only from later state.
void PluginWorkspaceComponent::cachePublicResource (const juce::Array<juce::var>& args, Completion completion)
{
    // Answered first: the handler may take the view, and the completion with it.
    completion ({});

    const auto& request = args[0];
    if (page.pageReady && commandHandler != nullptr && isJsonObject (request)
        && readAsInt32 (memberValue (request, "version")) == 1
        && readAsText (memberValue (request, "documentId")) == page.documentId)
    {
        auto command = request.clone();
        command.getDynamicObject()->setProperty ("action", "cachePublicResource");
        const auto handler = commandHandler;
        handler (command);
    }
}
} // namespace qorm
