/*
 * Builds the name and value pairs that tell the page what the native side offers. The capabilities
 * and four of the flags follow catalogProviderSet together, the resources and the busy state are
 * passed through, and the rest are constants.
 */
#include "workspace/WorkspaceInitialisationData.h"

#include "workspace/WorkspaceCapabilities.h"

namespace qorm
{
namespace
{
constexpr int bridgeVersion = 1;
} // namespace

std::vector<std::pair<juce::String, juce::var>> workspaceInitialisationData (bool catalogProviderSet,
                                                                              const juce::var& publicResources,
                                                                              bool captureBusy)
{
    // The names are looked up by the page's scripts, so renaming one here hides its value from
    // them. A false entry is still listed, not left out.
    return {
        { "qormWorkspaceBridgeVersion", bridgeVersion },
        { "qormWorkspaceCapabilities", workspaceCapabilities (catalogProviderSet) },
        { "qormPublicCatalogPreload", catalogProviderSet },
        { "qormModelDisplay", catalogProviderSet },
        { "qormModelFavorites", catalogProviderSet },
        { "qormMicsSort", catalogProviderSet },
        { "qormWorkspacePublicResources", publicResources },
        { "qormWorkspaceCaptureBusy", captureBusy },
        { "qormWorkspaceViewport", true },
        { "qormWorkspaceTimelineFade", true },
        { "qormNativeFileDrop", false },
        { "qormNativeReferencePreparation", true },
        { "qormNativeReferencePreview", true },
    };
}
} // namespace qorm
