/*
 * Assembles the browser's options and connects the page's calls to the component's methods.
 * makeOptions walks two tables, one of functions that return an answer and one of events that do
 * not; each registered closure notes the message on the channel, then calls its handler through a
 * member pointer. Audio is reached in two ways, JUCE's resource provider through
 * provideAudioResource and the separate route through prepareAudioResource, under the same path
 * prefix. The library preview methods hand this object to LibraryPreviewBridge, which does the
 * work.
 */
#include "workspace/PluginWorkspaceComponent.h"

#include "core/ProductVersion.h"
#include "core/ServiceAddresses.h"
#include "core/gui/WebViewBridge.h"
#include "platform/AppFolders.h"
#include "workspace/LibraryPreviewBridge.h"
#include "workspace/WorkspaceInitialisationData.h"

namespace qorm
{
namespace
{
// The listener is registered for the capture phase, so it runs before handlers on the elements
// below. It suppresses the browser's menu but lets the event travel on to the page's own handlers.
constexpr const char* noContextMenuScript = "document.addEventListener('contextmenu', event => event.preventDefault(), true);";
// The closing slash is part of the test: "/audio/a.wav" matches, "/audiobook" does not.
constexpr const char* audioRoute = "/audio/";

using NativeHandler = void (PluginWorkspaceComponent::*) (const juce::Array<juce::var>&,
                                                          juce::WebBrowserComponent::NativeFunctionCompletion);
using EventHandler = void (PluginWorkspaceComponent::*) (const juce::var&);

struct NativeFunction
{
    const char* name;
    NativeHandler handler;
};

struct EventListener
{
    const char* name;
    EventHandler handler;
};

// The names are the contract with the page's script. Each handler has to see that its completion
// is called, because the page's promise stays pending until then.
const NativeFunction nativeFunctions[] = {
    { "qormWorkspacePublicResource", &PluginWorkspaceComponent::cachePublicResource },
    { "qormWorkspaceReferenceRecord", &PluginWorkspaceComponent::receiveReferenceRecording },
    { "qormWorkspaceReferencePrepare", &PluginWorkspaceComponent::receiveReferencePreparation },
    { "qormWorkspaceReferencePreview", &PluginWorkspaceComponent::previewReference },
    { "qormWorkspaceLibraryPreview", &PluginWorkspaceComponent::receiveLibraryPreview },
    { "qormWorkspaceFileDropPolicy", &PluginWorkspaceComponent::setFileDropPolicy },
    { "qormWorkspaceFileDropRead", &PluginWorkspaceComponent::readDroppedFile },
};

const EventListener eventListeners[] = {
    { "qormWorkspaceReady", &PluginWorkspaceComponent::onWorkspaceReady },
    { "qormWorkspacePresented", &PluginWorkspaceComponent::onWorkspacePresented },
    { "qormWorkspaceCommand", &PluginWorkspaceComponent::onWorkspaceCommand },
    { "qormWorkspaceViewportReady", &PluginWorkspaceComponent::onViewportReady },
};

// Pages that send the library preview as an event rather than a call reach the same handler.
constexpr const char* libraryPreviewEvent = "qormWorkspaceLibraryPreview";
} // namespace

// The constructor calls this before the owner is built, so the owner pointer is only captured here
// and first followed when the page sends something.
juce::WebBrowserComponent::Options PluginWorkspaceComponent::makeOptions (PluginWorkspaceComponent* owner,
                                                                          const juce::String& webView2LoaderPath,
                                                                          bool catalogProviderSet,
                                                                          const juce::var& publicResources,
                                                                          bool captureBusy)
{
    using Options = juce::WebBrowserComponent::Options;

    // Keeping the page loaded is what lets deactivate hide the view without losing the document;
    // by default JUCE replaces a hidden browser's page with a blank one.
    auto options = Options{}
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withUserScript (noContextMenuScript)
                       .withUserAgent (juce::String ("QORM ") + productVersion)
                       .withNativeIntegrationEnabled()
                       // Only the page's own origin may read what the route serves.
                       .withResourceProvider ([owner] (const juce::String& path) { return owner->provideAudioResource (path); },
                                              pageOrigin (workspacePageUrl (serviceAddresses().site)));

    // The options are values: each step returns a changed copy, so a result that is not assigned
    // back loses its registration.
    for (const auto& [name, value] : workspaceInitialisationData (catalogProviderSet, publicResources, captureBusy))
        options = webBridge::withInitialisationData (options, name, value);

    for (const auto& function : nativeFunctions)
        options = webBridge::withNativeFunction (options, function.name,
                                                 [owner, function] (const juce::Array<juce::var>& args, Completion completion)
                                                 {
                                                     // Noted before the handler runs, so the channel sees
                                                     // the incoming message ahead of anything the handler
                                                     // sends in reply.
                                                     owner->notePageMessage (function.name, args);
                                                     (owner->*function.handler) (args, std::move (completion));
                                                 });

    for (const auto& listener : eventListeners)
        options = options.withEventListener (listener.name, [owner, listener] (const juce::var& payload)
                                             {
                                                 owner->notePageMessage (listener.name, { payload });
                                                 (owner->*listener.handler) (payload);
                                             });

    options = options.withEventListener (libraryPreviewEvent, [owner] (const juce::var& payload)
                                         {
                                             owner->notePageMessage (libraryPreviewEvent, { payload });
                                             // The payload is wrapped as a single argument,
                                             // because the handler reads args[0]. An event has no
                                             // answer, hence the null completion.
                                             owner->receiveLibraryPreview ({ payload }, nullptr);
                                         });

    // WebView2's own settings; JUCE's other back ends ignore them.
    const auto loader = juce::File::createFileWithoutCheckingPath (webView2LoaderPath);
    // The browser data gets its own folder beside the application's user data folder. WebView2
    // would otherwise default to a place next to the host's executable, which may not be writable.
    // The background colour is the one paint uses, so the two match while the page comes up.
    options = options.withBackend (Options::Backend::webview2)
                     .withWinWebView2Options (Options::WinWebView2{}
                                                  .withDLLLocation (loader)
                                                  .withUserDataFolder (platform::userDataFolder().getSiblingFile ("Qorm Workspace"))
                                                  .withBuiltInErrorPageDisabled()
                                                  .withStatusBarDisabled()
                                                  .withBackgroundColour (juce::Colour (backgroundColour)));

    return options.withUserScript (webBridge::pipeSafetyUserScript());
}

std::optional<juce::WebBrowserComponent::Resource> PluginWorkspaceComponent::provideAudioResource (const juce::String& path) const
{
    // deactivate empties the provider, so an inactive page that still asks for audio gets nothing.
    if (! path.startsWith (audioRoute) || resourceProvider == nullptr)
        return std::nullopt;
    // The path is passed on whole, with its "/audio/" prefix, so the provider has to expect it.
    return resourceProvider (path);
}

webBridge::ResourceRead PluginWorkspaceComponent::prepareAudioResource (const juce::String& path) const
{
    // The deferred form needs both callbacks, although only the reader is called; with either one
    // empty, the request takes the immediate way below.
    if (path.startsWith (audioRoute) && resourceReader != nullptr && resourceProvider != nullptr)
        return resourceReader (path);
    // Here the resource is fetched at once, on the calling thread, and the closure merely hands it
    // over. It moves the result out, so it is good for one call. A path outside the prefix still
    // yields a closure, one that returns no resource.
    return [resource = provideAudioResource (path)]() mutable { return std::move (resource); };
}

void PluginWorkspaceComponent::receiveLibraryPreview (const juce::Array<juce::var>& args, Completion completion)
{
    // JUCE's array returns a default value for an index out of range, so a call without arguments
    // passes a void var instead of failing.
    LibraryPreviewBridge<PluginWorkspaceComponent>::receiveLibraryPreview (*this, args[0]);
    // The completion is null when the request came as an event. Otherwise the page gets an empty
    // answer at once, which carries no result of the preview.
    if (completion != nullptr)
        completion ({});
}

void PluginWorkspaceComponent::publishLibraryPreviewState (const juce::String& error)
{
    LibraryPreviewBridge<PluginWorkspaceComponent>::publishLibraryPreviewState (*this, error);
}

void PluginWorkspaceComponent::cancelLibraryPreview()
{
    // Page resets, deactivate and the destructor all come here, and the first load does so before
    // any preview has begun, so the reset must bear having nothing to cancel.
    LibraryPreviewBridge<PluginWorkspaceComponent>::resetLibraryPreview (*this);
}
} // namespace qorm
