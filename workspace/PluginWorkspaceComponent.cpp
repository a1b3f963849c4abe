/*
 * Runs the life of one web page inside the plugin: building the browser view, loading, reloading
 * after failures, switching between active and inactive, and teardown. Each load first passes
 * through resetPageSession, so requests and transfers of one document do not reach the next. A 100
 * ms timer then drives the session: it publishes preview and workspace state and asks the page
 * object which load step is due. Messages to the page leave through the channel pointer, which is
 * the built-in browser unless another is set.
 */
#include "workspace/PluginWorkspaceComponent.h"

#include "core/ServiceAddresses.h"
#include "core/gui/WebViewBridge.h"
#include "core/gui/WebViewProcesses.h"

namespace qorm
{
namespace
{
// The optional chaining skips the whole call where the page has no JUCE bridge object yet, instead
// of throwing.
constexpr const char* activeScript = "window.__JUCE__?.backend.emitByBackend('qormWorkspaceActive', 'true');";
// The media is paused directly in the document first, so sound stops even where the bridge object
// is absent or the page ignores the event.
constexpr const char* inactiveScript =
    "document.querySelectorAll('audio,video').forEach(media => media.pause());"
    "window.__JUCE__?.backend.emitByBackend('qormWorkspaceActive', 'false');";

juce::ThreadPoolOptions onePoolThread (const char* name)
{
    // With a single thread, the jobs of one pool run one after another and never overlap.
    return juce::ThreadPoolOptions{}.withThreadName (name).withNumberOfThreads (1);
}
} // namespace

// The lambda runs before the browser base and the members exist, so "this" may only be stored in
// closures here. Using a member at this point would be undefined behaviour.
PluginWorkspaceComponent::PluginWorkspaceComponent (StateProvider stateProviderIn,
                                                    CommandHandler commandHandlerIn,
                                                    const juce::String& webView2LoaderPath,
                                                    ResourceProvider resourceProviderIn,
                                                    CatalogProvider catalogProviderIn,
                                                    const juce::var& publicResources,
                                                    bool captureBusy)
    : PluginWorkspaceComponent ([&]
      {
          // The options first: they depend on whether a catalogue provider came.
          auto built = makeOptions (this, webView2LoaderPath, catalogProviderIn != nullptr, publicResources, captureBusy);
          // Last before the view: its browser child, started with it, takes this route.
          auto route = std::make_unique<webBridge::PageResourceRoute> ([this] (const juce::String& path) { return prepareAudioResource (path); },
                                                                       built.getAllowedOrigin().value_or (""));
          // The options are moved away here, so the route above has to read the allowed origin
          // before this.
          return Construction { std::move (built), std::move (stateProviderIn), std::move (commandHandlerIn),
                                std::move (resourceProviderIn), std::move (catalogProviderIn), std::move (route) };
      }())
{
}

// The base is initialised before any member, so it copies c.options while they are still whole;
// only afterwards does the options member move them out.
PluginWorkspaceComponent::PluginWorkspaceComponent (Construction&& c)
    : juce::WebBrowserComponent (c.options),
      stateProvider (std::move (c.stateProvider)),
      commandHandler (std::move (c.commandHandler)),
      resourceProvider (std::move (c.resourceProvider)),
      catalogProvider (std::move (c.catalogProvider)),
      options (std::move (c.options)),
      resourceRoute (std::move (c.resourceRoute)),
      page (workspacePageUrl (serviceAddresses().site)),
      clock (&juce::Time::getMillisecondCounterHiRes),
      previewPool (onePoolThread ("QORM library preview")),
      referencePool (onePoolThread ("QORM reference decoding"))
{
    if (resourceRoute != nullptr)
        resourceRoute->viewMade();
    webBridge::keepWebEngineLoaded();
    setWantsKeyboardFocus (true);
    // The editor cannot have assigned pageStateChanged yet, so a notification from this first load
    // reaches nobody. An editor attaching later has to read the page state itself.
    loadPage();
    startTimer (timerIntervalMs);
    attachFileDrop();
}

// The browser base outlives this body and the members, and its registered handlers hold a raw
// pointer to this object. Work is therefore cut off here rather than left to the member
// destructors.
PluginWorkspaceComponent::~PluginWorkspaceComponent()
{
    resourceRoute.reset();   // no request reaches a view going away
    referenceRecording.cancel (false);
    stopTimer();
    cancelLibraryPreview();
    resetReferencePreparation();
    // Every job of these pools watches its stop flag, so waiting without a limit ends.
    previewPool.removeAllJobs (true, -1);
    referencePool.removeAllJobs (true, -1);
}

//==============================================================================
void PluginWorkspaceComponent::loadPage()
{
    // A refusal leaves the running session untouched: no reset and no notification.
    if (! page.prepareLoad())
        return;

    // The reset comes before startLoad, so that it cannot wipe what startLoad records about the
    // new load.
    resetPageSession();
    page.startLoad (now());
    notifyPageStateChanged();
    channel->navigate (page.expectedUrl);
}

// Returning false makes JUCE drop the navigation. This happens before any reset, so a refused
// address does not disturb the current session.
bool PluginWorkspaceComponent::pageAboutToLoad (const juce::String& url)
{
    // JUCE's Linux back end asks here for the page's frames too, so no other document,
    // of another origin or not, ever loads beside the page and reaches the bridge.
    if (! page.allowsNavigation (url))
        return false;

    // A load begun by loadPage can come through here too, so these steps have to bear running
    // twice. A navigation the page starts itself arrives here without loadPage.
    resetPageSession();
    page.startLoad (now());
    notifyPageStateChanged();
    return true;
}

bool PluginWorkspaceComponent::pageLoadHadNetworkError (const juce::String&)
{
    if (page.isLoadFailure())
        scheduleReload();
    return false;   // no error page of the back end's; the back-off reloads
}

void PluginWorkspaceComponent::scheduleReload()
{
    // This only records the plan; the load comes from a later timer tick. While deactivate has the
    // timer stopped, a planned reload waits until activate.
    page.scheduleReload (now());
    notifyPageStateChanged();
}

void PluginWorkspaceComponent::resetPageSession()
{
    referenceRecording.cancel (false);
    cancelLibraryPreview();
    disableFileDropPolicy();
    resetFileDropTransfer();
    resetReferencePreparation();
    page.resetSession();
    // A new document has received no state yet. Forgetting the sent text lets the next unforced
    // publish go out even if the state is the same as before the reload.
    lastStateJson = {};
    pendingViewportRequest = 0;
    pendingViewportValue = juce::var();
}

void PluginWorkspaceComponent::invalidatePage()
{
    // The reset goes first so that it cannot clear the mark set by invalidated(). Nothing
    // navigates here.
    resetPageSession();
    page.invalidated();
}

void PluginWorkspaceComponent::activate (StateProvider stateProviderIn, CommandHandler commandHandlerIn,
                                         ResourceProvider resourceProviderIn, CatalogProvider catalogProviderIn)
{
    // The callbacks are in place before the script and the timer start, because both can lead to
    // their use. Only these four are restored; the others that deactivate emptied have to be
    // assigned again.
    stateProvider = std::move (stateProviderIn);
    commandHandler = std::move (commandHandlerIn);
    resourceProvider = std::move (resourceProviderIn);
    catalogProvider = std::move (catalogProviderIn);
    page.active = true;
    channel->runScript (activeScript);
    startTimer (timerIntervalMs);
}

void PluginWorkspaceComponent::deactivate()
{
    // Running work is cancelled while the callbacks are still set, so that stopping can still
    // reach them. Unlike a page reset, lastStateJson and the loaded document are kept for a later
    // activate.
    referenceRecording.cancel (true);
    stopTimer();
    cancelLibraryPreview();
    resetReferencePreparation();
    resetFileDropTransfer();
    disableFileDropPolicy();
    pendingViewportRequest = 0;
    pendingViewportValue = juce::var();
    page.active = false;
    channel->runScript (inactiveScript);
    emptyCallbacks();

    setVisible (false);
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
}

void PluginWorkspaceComponent::timerCallback()
{
    // An empty error text makes these two calls plain state updates.
    emitReferencePreviewState ({});
    publishLibraryPreviewState ({});

    switch (page.due (now(), isShowing()))
    {
        case WorkspacePageLifecycle::Due::scheduleReload: scheduleReload(); break;
        case WorkspacePageLifecycle::Due::loadPage:       loadPage(); break;
        case WorkspacePageLifecycle::Due::nothing:        break;
    }

    publishWorkspaceState (false);
}

//==============================================================================
void PluginWorkspaceComponent::setPageChannel (WorkspacePageChannel* newChannel) noexcept
{
    // The channel is never null, so callers use it unchecked. It is not owned: a replacement must
    // outlive its use here.
    channel = newChannel != nullptr ? newChannel : &browser;
}

void PluginWorkspaceComponent::setClock (Clock newClock)
{
    // Calling an empty std::function would throw, hence the default. Times recorded earlier, such
    // as the start of the first load, came from the previous clock.
    clock = newClock != nullptr ? std::move (newClock) : Clock (&juce::Time::getMillisecondCounterHiRes);
}

// attachFileDrop runs here, on resizing and in the constructor, so it must bear repeated calls and
// a view without a parent.
void PluginWorkspaceComponent::parentHierarchyChanged()
{
    juce::WebBrowserComponent::parentHierarchyChanged();
    attachFileDrop();
}

void PluginWorkspaceComponent::resized()
{
    juce::WebBrowserComponent::resized();
    attachFileDrop();
}

void PluginWorkspaceComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
   #if ! JUCE_LINUX
    // Linux's fallback is a white fill, which would flash over the dark background
    // until the page's window is up.
    juce::WebBrowserComponent::paint (g);
   #endif
}

void PluginWorkspaceComponent::notifyPageStateChanged()
{
    if (pageStateChanged != nullptr)
        pageStateChanged();
}

void PluginWorkspaceComponent::notePageMessage (const char* name, const juce::Array<juce::var>& arguments)
{
    channel->pageMessage (name, arguments);
}

void PluginWorkspaceComponent::emptyCallbacks()
{
    // Each assignment also releases what the callback captured. A callback added to the class
    // needs its line here, or it stays set while the page is inactive.
    stateProvider = nullptr;
    commandHandler = nullptr;
    resourceProvider = nullptr;
    resourceReader = nullptr;
    catalogProvider = nullptr;
    pageStateChanged = nullptr;
    viewportBounds = nullptr;
    viewportSettled = nullptr;
    playReference = nullptr;
    stopReference = nullptr;
    readAuditionStatus = nullptr;
    findSavedReference = nullptr;
    markSavedReferenceUnavailable = nullptr;
    requestReferenceInput = nullptr;
    setReferenceRecording = nullptr;
    playLibraryPreview = nullptr;
    stopLibraryPreview = nullptr;
    seekLibraryPreview = nullptr;
}

//==============================================================================
void PluginWorkspaceComponent::BrowserChannel::navigate (const juce::String& url)
{
    owner.goToURL (url);
}

void PluginWorkspaceComponent::BrowserChannel::runScript (const juce::String& script)
{
    webBridge::evaluate (owner, script);
}

void PluginWorkspaceComponent::BrowserChannel::emitEvent (const juce::Identifier& name, const juce::var& payload,
                                                          bool onlyWhenShowing)
{
    webBridge::emitEvent (owner, name, payload, onlyWhenShowing);
}
} // namespace qorm
