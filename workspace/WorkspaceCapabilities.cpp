#include "workspace/WorkspaceCapabilities.h"

namespace qorm
{
juce::var workspaceCapabilities (bool hasCatalogProvider)
{
    const std::pair<const char*, int> levels[] = {
        { "modelReference", 1 },
        { "modelDisplay", hasCatalogProvider ? 2 : 0 },
        { "workspaceViewport", 1 },
        { "nativeRecovery", 1 },
        { "doubles_stereo_width", 1 },
        { "doubles_takes", 8 },
        { "choir_pan_layout", 2 },
        { "choir_outside_in", 1 },
        { "choir_doubling_price", 2 },
        { "choir_arc", 1 },
        { "choir_octaves", 2 },
        { "stack_arc", 1 },
        { "group_take_price", 2 },
        { "source_cleanup", 1 },
        { "clean_only", 1 },
        { "vocal_enhance", 1 },
        { "clone", 4 },
        { "processingSettings", 1 },
        { "choir", 1 },
        { "choir_maker", 1 },
        { "choir_parts", 1 },
        { "group", 1 },
        { "vocal_stack", 1 },
    };

    auto document = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, level] : levels)
        document->setProperty (name, level);
    return juce::var (document.release());
}
} // namespace qorm
