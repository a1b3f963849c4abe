#include "workspace/WorkspaceCommandDispatcher.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
CommandEnd WorkspaceCommandDispatcher::cachePublicResource (const WorkspaceCommand& command)
{
    const auto key = command.text ("key");
    // The public pages are built from the library document, so a new one outdates them.
    if (processor.getPublicResourceStore().store (key, command.value ("value")) && key == "library")
        processor.getModelDisplay().invalidate();
    return CommandEnd::none;
}
} // namespace qorm
