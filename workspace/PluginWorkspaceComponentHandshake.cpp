/*
 * Carries the page through its session, from ready to presented to commands and viewport changes.
 * A ready message is checked for version, capabilities and portrait roots, then answered with
 * catalog and state; presentation is accepted only after a state was delivered, and most commands
 * are forwarded only after that. A viewport request is kept until the page confirms it with the
 * same number, view and clip. Messages tied to a session must repeat the current document and
 * presentation ids, which shuts out those of an earlier page.
 */
#include "workspace/PluginWorkspaceComponent.h"

#include "core/JsonValues.h"
#include "core/PortraitSources.h"
#include "workspace/WorkspaceCapabilities.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr int bridgeVersion = 1;

// Page payloads are outside input. Each field reads with its default when absent or of
// a type that has no plain reading (objects, arrays); numbers, text and booleans
// convert as juce::var does, so a version sent as "1" reads 1.
int intField (const juce::var& payload, const juce::Identifier& key)
{
    return readAsInt32 (memberValue (payload, key));
}

juce::String textField (const juce::var& payload, const juce::Identifier& key)
{
    return readAsText (memberValue (payload, key));
}

bool boolField (const juce::var& payload, const juce::Identifier& key)
{
    const auto& value = memberValue (payload, key);
    return ! value.isObject() && ! value.isVoid() && (bool) value;
}

// The pages' "publicMediaBaseUrl" and "websiteMediaBaseUrl", in that order: valid bases only.
juce::StringArray readMediaBaseUrls (const juce::var& mediaConfig)
{
    juce::StringArray bases;
    for (const auto* key : { "publicMediaBaseUrl", "websiteMediaBaseUrl" })
    {
        const auto& value = memberValue (mediaConfig, key);
        if (! value.isString())
            continue;
        const auto text = value.toString();
        // A base without a trailing slash is left out, and one named under both keys is listed
        // once.
        if (text.isNotEmpty() && text.endsWithChar ('/') && isValidPortraitUrl (text))
            bases.addIfNotAlreadyThere (text);
    }
    return bases;
}

// Logical pixels that cover whole physical pixels: nearest physical size, back up.
int coveringLogicalPixels (int logical, double scale)
{
    // The negated test also catches NaN. With no usable scale the logical size stands, raised to 0
    // if negative.
    if (! (scale > 0.0) || ! std::isfinite (scale))
        return std::max (0, logical);
    // At scale 1.5, 101 logical pixels are 151.5 physical, rounded to 152; 152 / 1.5 is 101.33,
    // which goes up to 102.
    const auto physical = std::round (logical * scale);
    // Tolerates the rounding error of the division, so 69 / 1.15 stays 60.
    return std::max (0, (int) std::ceil (physical / scale - 1.0e-9));
}

// Commands that change nothing the page shows, so the state need not follow them.
bool changesNothingShown (const juce::String& action)
{
    return action == "workspacePresentation" || action == "importAudioChunk" || action == "displayModels"
        || action == "setModelFavorite";
}
} // namespace

bool PluginWorkspaceComponent::isCurrentSession (const juce::var& payload) const
{
    return intField (payload, "version") == bridgeVersion && isCurrentPage (payload);
}

// Both ids must match, so a message from the same document under an earlier presentation is
// refused too.
bool PluginWorkspaceComponent::isCurrentPage (const juce::var& payload) const
{
    return textField (payload, "documentId") == page.documentId && textField (payload, "presentationId") == page.presentationId;
}

void PluginWorkspaceComponent::onWorkspaceReady (const juce::var& payload)
{
    if (! page.active)
        return;

    // An incompatible page is marked and left as it is, whereas a page without roots or a document
    // id is reloaded below.
    if (intField (payload, "version") != bridgeVersion
        || ! requiredCapabilitiesMet (memberValue (payload, "requiredCapabilities"), catalogProvider != nullptr))
    {
        page.becameIncompatible();
        notifyPageStateChanged();
        return;
    }

    const auto newDocumentId = textField (payload, "documentId");
    const auto& mediaConfig = memberValue (payload, "mediaConfig");
    auto roots = readPortraitRoots (mediaConfig);
    if (roots.isEmpty() || newDocumentId.isEmpty())
    {
        // Cleared so that the roots of an earlier page do not stay in force during the reload.
        pagePortraitRoots.clear();
        scheduleReload();
        return;
    }

    pagePortraitRoots = std::move (roots);
    pageMediaBaseUrls = readMediaBaseUrls (mediaConfig);
    page.editorReuse = intField (payload, "editorReuse") == 1;
    // Decides how the page gets its models: publishCatalog sends nothing when this is set, and the
    // model display messages are sent only when it is.
    page.pageModelDisplay = boolField (payload, "modelDisplay");

    // The same ready document keeps its session, so a confirmation in flight still counts.
    if (! (page.pageReady && newDocumentId == page.documentId))
    {
        resetPageSession();
        page.documentId = newDocumentId;
    }

    // Must come before publishing, since both calls below return early for a page that is not
    // ready.
    page.readyAccepted();
    notifyPageStateChanged();

    // Forced, because a newly loaded page has nothing yet even when the text equals what was last
    // sent.
    publishCatalog (true);
    publishWorkspaceState (true);
}

void PluginWorkspaceComponent::onWorkspacePresented (const juce::var& payload)
{
    if (! page.active || ! page.pageReady || ! page.stateDelivered || ! isCurrentSession (payload))
        return;

    page.presentationAccepted();
    notifyPageStateChanged();
    // Besides sending the state, this releases a clip selection or utility request that waited for
    // presentation.
    publishWorkspaceState (true);
}

void PluginWorkspaceComponent::onWorkspaceCommand (const juce::var& payload)
{
    if (! page.active)
        return;

    const auto action = textField (payload, "action");
    // Before presentation only these two actions pass, and only from a ready page. Other commands
    // are not forwarded, though the state may still be published below.
    const auto forwarded = page.pagePresented
                        || (page.pageReady && (action == "clipSetupVisibility" || action == "displayModels"));

    if (forwarded && commandHandler != nullptr)
    {
        // The dispatcher may close the editor, and this view with it.
        const juce::Component::SafePointer<PluginWorkspaceComponent> alive (this);
        // A copy, so that the function being run survives if it deletes this component and its
        // commandHandler member.
        const auto handler = commandHandler;
        handler (payload);
        if (alive == nullptr)
            return;
    }

    // Request numbers start at 1; 0 stands for no request in pendingViewportRequest.
    const auto viewportRequest = intField (payload, "viewportRequest");
    if (page.pagePresented && commandHandler != nullptr && action == "workspacePresentation" && viewportRequest >= 1
        && isCurrentSession (payload))
        answerViewportRequest (viewportRequest, memberValue (payload, "value"));

    if (! changesNothingShown (action))
        publishWorkspaceState (true);
}

void PluginWorkspaceComponent::answerViewportRequest (int request, const juce::var& value)
{
    // Stored before the event goes out, so the confirmation has something to match. A newer
    // request replaces a waiting one, whose late confirmation is then ignored.
    pendingViewportRequest = request;
    // Cloned so that later changes to the command's object cannot alter what the confirmation is
    // compared with.
    pendingViewportValue = value.clone();

    const auto rect = viewportBounds != nullptr ? viewportBounds() : getLocalBounds();
    auto width = std::max (0, rect.getWidth()), height = std::max (0, rect.getHeight());
    // With a native peer, its physical area decides the size in place of the bounds above, so that
    // fractional scales leave no uncovered edge.
    if (const auto peer = readPeerArea())
    {
        width = coveringLogicalPixels (peer->area.getWidth(), peer->scale);
        height = coveringLogicalPixels (peer->area.getHeight(), peer->scale);
    }

    // "animated" is true only for growth: from 400 to 600 pixels high it is set, while shrinking
    // or keeping the height leaves it false.
    channel->emitEvent ("qormWorkspaceViewport",
                        eventObject ({ { "version", bridgeVersion },
                                       { "documentId", page.documentId },
                                       { "presentationId", page.presentationId },
                                       { "request", request },
                                       { "view", memberValue (pendingViewportValue, "view") },
                                       { "clipId", memberValue (pendingViewportValue, "clipId") },
                                       { "width", width },
                                       { "height", height },
                                       { "animated", getHeight() < rect.getHeight() },
                                       { "fadeProfile", "quick" } }),
                        true);
}

void PluginWorkspaceComponent::onViewportReady (const juce::var& payload)
{
    if (! page.pagePresented || pendingViewportRequest <= 0)
        return;

    if (! isCurrentSession (payload) || intField (payload, "request") != pendingViewportRequest
        || memberValue (payload, "view") != memberValue (pendingViewportValue, "view")
        || memberValue (payload, "clipId") != memberValue (pendingViewportValue, "clipId"))
        return;

    // Cleared before the callback, so a repeated confirmation does nothing and a request started
    // by the callback is not wiped.
    pendingViewportRequest = 0;
    pendingViewportValue = juce::var();
    if (viewportSettled != nullptr)
        viewportSettled (textField (payload, "fadeProfile") == "quick");
}

//==============================================================================
void PluginWorkspaceComponent::setPeerAreaReader (PeerAreaReader reader)
{
    peerAreaReader = std::move (reader);
}

std::optional<PluginWorkspaceComponent::PeerArea> PluginWorkspaceComponent::readPeerArea() const
{
    // A reader that is set has the last word: if it returns nothing, the native peer is not tried.
    if (peerAreaReader != nullptr)
        return peerAreaReader();

    // The view's own peer, or its parent's.
    if (auto* peer = getPeer())
        return PeerArea { peer->getPlatformScaleFactor(), peer->getAreaCoveredBy (*this) };
    // answerViewportRequest then keeps the plain logical size.
    return std::nullopt;
}
} // namespace qorm
