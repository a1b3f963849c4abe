/*
 * Shows the sign-in page from files compiled into the program and connects it with the native
 * sign-in code. The constructor fixes the browser options, with the start values and event
 * listeners, before the browser exists, then creates the browser sign-in and loads the page last.
 * Page events are first noted on the current channel and then handled; replies go back through the
 * same channel, which can be swapped. Events are sent for a showing view only, so the state is
 * published again when the page reports itself ready and when the view becomes visible.
 */
#include "account/gui/LoginComponent.h"

#include "account/SignInWordmark.h"
#include "core/ProductVersion.h"
#include "core/gui/WebViewBridge.h"
#include "core/gui/WebViewProcesses.h"
#include "platform/AppFolders.h"

#include <BinaryData.h>

#include <cstring>

namespace qorm
{
namespace
{
// One address the page may request and the compiled file that answers it. Addresses missing from
// the table get no resource, so a new page file needs a row here as well as being compiled in.
struct Asset
{
    const char* path;
    const char* fileName;   // as compiled in; null: the wordmark
    const char* mimeType;
    bool text = false;      // UTF-8, served as such
};

// The page's files.
const Asset assets[] = {
    { "/", "index.html", "text/html; charset=utf-8", true },
    { "/index.html", "index.html", "text/html; charset=utf-8", true },
    { "/login.css", "login.css", "text/css; charset=utf-8", true },
    { "/login.js", "login.js", "text/javascript; charset=utf-8", true },
    { "/password-strength.js", "password-strength.js", "text/javascript; charset=utf-8", true },
    { "/logo.png", nullptr, "image/png" },
    { "/inter.ttf", "Inter-roman.var.ttf", "font/ttf" },   // the theme's faces come from it
    { "/provider-sign-in.css", "provider-sign-in.css", "text/css; charset=utf-8", true },
    { "/google-logo.png", "google-logo.png", "image/png" },
    { "/google-sans-medium.woff2", "google-sans-medium.woff2", "font/woff2" },
    { "/apple-logo.svg", "apple-logo.svg", "image/svg+xml; charset=utf-8", true },
};

// JUCE's WebKitGTK back end hands the engine no content type (it arrives as
// application/octet-stream), and the engine then reads text as windows-1252 whatever
// the page's own meta says. A byte order mark outranks every other declaration, so
// text begins with one on every engine.
constexpr unsigned char utf8ByteOrderMark[] = { 0xef, 0xbb, 0xbf };

// The size is compared first, so memcmp does not read past the end of a shorter or empty file.
bool beginsWithByteOrderMark (const juce::MemoryBlock& bytes)
{
    return bytes.getSize() >= sizeof (utf8ByteOrderMark)
           && std::memcmp (bytes.getData(), utf8ByteOrderMark, sizeof (utf8ByteOrderMark)) == 0;
}

// Gives a copy of the file's bytes, or nothing when no compiled file has that name.
std::optional<juce::MemoryBlock> compiledFile (const char* fileName)
{
    if (fileName == nullptr)
        return signInWordmarkPng();

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // BinaryData keeps original file names and resource names in two lists of the same order,
        // so the index found in one selects the entry in the other. getNamedResource needs the
        // resource name, not the file name.
        if (std::strcmp (BinaryData::originalFilenames[i], fileName) != 0)
            continue;
        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        return juce::MemoryBlock (data, (size_t) size);
    }
    return std::nullopt;
}

using Handler = void (LoginComponent::*) (const juce::var&);

// Ties a page event to the member function that handles it; makeOptions registers each row. Events
// that need more than a plain call with the payload are registered there one by one.
struct Listener
{
    const char* name;
    Handler handler;
};

const Listener listeners[] = {
    { "qormSignIn", &LoginComponent::signIn },
    { "qormBrowserSignIn", &LoginComponent::startBrowserSignIn },
    { "qormAccountAction", &LoginComponent::openAccountPage },
};
} // namespace

// The base class takes its options at construction, so they are built in a lambda first and handed
// to the second constructor. At that point "this" is only an address: makeOptions may store it in
// the listeners but must not use the component yet.
LoginComponent::LoginComponent (SignedIn signedIn, std::function<void()> signUp, std::function<void()> passwordReset,
                                OnlineCheck online, const juce::String& webView2LoaderPath, SignInTransport transport,
                                BrowserSignIn::Transport browserTransport, BrowserSignIn::BrowserOpener opener, Timing timingIn)
    : LoginComponent ([&]
      {
          Construction c;
          // Made before the options, because both the page's start values and the
          // "qormAuthPresented" listener take a copy of it.
          c.presentationId = juce::Uuid().toString();   // 32 lower-case hexadecimal digits
          c.options = makeOptions (this, webView2LoaderPath, c.presentationId);
          return c;
      }(),
      std::move (signedIn), std::move (signUp), std::move (passwordReset), std::move (online), std::move (transport),
      std::move (browserTransport), std::move (opener), std::move (timingIn))
{
}

// The base class is initialised before the members whatever the order written here, so it has read
// c.options by the time they are moved into the member.
LoginComponent::LoginComponent (Construction&& c, SignedIn signedIn, std::function<void()> signUp,
                                std::function<void()> passwordReset, OnlineCheck online, SignInTransport transport,
                                BrowserSignIn::Transport browserTransport, BrowserSignIn::BrowserOpener opener, Timing timingIn)
    : juce::WebBrowserComponent (c.options),
      options (std::move (c.options)),
      timing (std::move (timingIn)),
      onSignedIn (std::move (signedIn)),
      showSignUpPage (std::move (signUp)),
      showPasswordResetPage (std::move (passwordReset)),
      checkOnline (std::move (online)),
      signInTransport (std::move (transport)),
      openUrl (std::move (opener)),
      browserRequest (browserTransport != nullptr
                          ? std::move (browserTransport)
                          : BrowserSignIn::Transport ([] (const juce::String& operation, const juce::var& body, BrowserSignIn::ReplyCallback onReply)
                                                      {
                                                          // No access token is passed, since nobody is signed
                                                          // in yet.
                                                          BrowserSignIn::requestWithSession (operation, body, std::move (onReply), {});
                                                      }))
{
    // From here on the members have to be used: the constructor's function parameters were moved
    // from in the list above and may be empty.
    webBridge::keepWebEngineLoaded();
    setName ("QORM sign in");
    setWantsKeyboardFocus (true);

    // Without support browserSignIn stays null, which is why code such as browserProfile tests it.
    if (browserSignInSupported)
        browserSignIn = std::make_unique<BrowserSignIn> (
            [this] (const juce::String& status, const juce::String& message) { onBrowserSignInState (status, message); },
            [this] (const juce::String& userName, const juce::String& accessToken, const juce::String& accountId,
                    const juce::StringArray& models) { onBrowserSignedIn (userName, accessToken, accountId, models); },
            browserRequest, openUrl, timing.now);

    refreshBrowserProviders();
    // Loading comes last, because once the page runs its events reach handlers that use the
    // members set up above.
    channel->navigate (getResourceProviderRoot());
}

LoginComponent::~LoginComponent() = default;

//==============================================================================
juce::WebBrowserComponent::Options LoginComponent::makeOptions (LoginComponent* owner, const juce::String& webView2LoaderPath,
                                                                const juce::String& presentationId)
{
    // Each "with" call returns a changed copy, so its result has to be assigned or chained; a call
    // whose result is dropped has no effect.
    auto built = Options{}
                     .withBackend (Options::Backend::webview2)
                     .withKeepPageLoadedWhenBrowserIsHidden()
                     .withNativeIntegrationEnabled()
                     .withUserAgent (juce::String ("QORM ") + productVersion)
                     .withUserScript (webBridge::noContextMenuScript)
                     .withResourceProvider (&LoginComponent::provideResource);

    // Values handed over with the options instead of by an event, so the page does not have to
    // wait for a message to get them.
    const std::pair<const char*, juce::var> initialisationData[] = {
        { "pluginVersion", productVersion },
        { "qormAuthPlatform", platformWord() },
        { "browserSignInSupported", true },
        { "browserSignInTest", false },
        { "qormAuthPresentationId", presentationId },
        { "qormAuthPresentationVersion", presentationVersion },
    };
    for (const auto& [name, value] : initialisationData)
        built = webBridge::withInitialisationData (built, name, value);

    // The lambda holds its own copy of the row and the owner's address. The message is noted
    // before the handler runs, so the channel learns of it ahead of anything the handler sends
    // back.
    for (const auto& listener : listeners)
        built = built.withEventListener (listener.name, [owner, listener] (const juce::var& payload)
                                         {
                                             owner->notePageMessage (listener.name, payload);
                                             (owner->*listener.handler) (payload);
                                         });

    // The page asks for the state once it can listen; a state sent before that could go unheard.
    built = built.withEventListener ("qormAuthReady", [owner] (const juce::var& payload)
                                     {
                                         owner->notePageMessage ("qormAuthReady", payload);
                                         owner->publishAuthState();
                                     })
                 .withEventListener ("qormAuthPresented", [owner, presentationId] (const juce::var& payload)
                                     {
                                         // Passes the id this page was given along with its
                                         // report, so the two can be compared.
                                         owner->notePageMessage ("qormAuthPresented", payload);
                                         owner->onAuthPresented (payload, presentationId);
                                     })
                 .withEventListener ("qormAuthPresentation", [owner] (const juce::var& payload)
                                     {
                                         owner->notePageMessage ("qormAuthPresentation", payload);
                                         // Looked up when the event arrives, so the store can be
                                         // set after construction. Until then drafts are dropped.
                                         if (owner->draftStore != nullptr)
                                             owner->draftStore (payload);
                                     })
                 .withEventListener ("qormAuthSubmit", [owner] (const juce::var& payload)
                                     {
                                         owner->notePageMessage ("qormAuthSubmit", payload);
                                         // A submit from a hidden view is dropped without an
                                         // answer, as is one that comes while no receiver is set.
                                         if (owner->accountFormSubmit != nullptr && owner->isShowing())
                                             owner->accountFormSubmit (payload);
                                     });

    // WebView2's own settings; JUCE's other back ends ignore them.
    built = built.withWinWebView2Options (Options::WinWebView2{}
                                              .withDLLLocation (juce::File::createFileWithoutCheckingPath (webView2LoaderPath))
                                              .withUserDataFolder (platform::userDataFolder())
                                              .withStatusBarDisabled()
                                              .withBuiltInErrorPageDisabled()
                                              .withBackgroundColour (juce::Colour (backgroundColour)));

    // Adds a further script; the context menu script set above stays in place.
    return built.withUserScript (webBridge::pipeSafetyUserScript());
}

// Matches the path exactly against the table and returns a copy of the file, with the byte order
// mark in front of text that lacks one. A text file of 100 bytes is served as 103, or as 100 when
// it already begins with the mark; images and fonts go out unchanged.
std::optional<juce::WebBrowserComponent::Resource> LoginComponent::provideResource (const juce::String& path)
{
    for (const auto& asset : assets)
    {
        if (path != asset.path)
            continue;
        const auto bytes = compiledFile (asset.fileName);
        if (! bytes.has_value())
            return std::nullopt;
        std::vector<std::byte> served;
        // Room for the mark is reserved even when it is not added, so the bytes are placed without
        // a second allocation.
        served.reserve (bytes->getSize() + sizeof (utf8ByteOrderMark));
        if (asset.text && ! beginsWithByteOrderMark (*bytes))
            for (const auto b : utf8ByteOrderMark)
                served.push_back (static_cast<std::byte> (b));
        const auto* first = static_cast<const std::byte*> (bytes->getData());
        served.insert (served.end(), first, first + bytes->getSize());
        return Resource { std::move (served), asset.mimeType };
    }
    return std::nullopt;
}

juce::String LoginComponent::platformWord()
{
   #if JUCE_WINDOWS
    return "windows";
   #elif JUCE_MAC
    return "macos";
   #else
    return "linux";
   #endif
}

//==============================================================================
void LoginComponent::setPageChannel (WorkspacePageChannel* newChannel) noexcept
{
    // Null puts the component's own browser back, so the other methods can use channel without a
    // test. The channel is not owned and must live until it is replaced. Nothing is loaded or sent
    // again here, so the new channel does not receive the page's earlier navigation.
    channel = newChannel != nullptr ? newChannel : &browser;
}

double LoginComponent::now() const
{
    // Milliseconds, from the injected clock when there is one. Only differences mean anything, as
    // JUCE's counter does not tell the time of day.
    return timing.now != nullptr ? timing.now() : juce::Time::getMillisecondCounterHiRes();
}

void LoginComponent::emit (const juce::Identifier& name, const juce::var& payload)
{
    // The last argument limits the event to a showing view. An event sent while hidden is not kept
    // for later here, so visibilityChanged has to bring the page up to date.
    channel->emitEvent (name, payload, true);
}

void LoginComponent::notePageMessage (const char* name, const juce::var& payload)
{
    channel->pageMessage (name, { payload });
}

juce::var LoginComponent::browserProfile() const
{
    if (browserSignIn == nullptr)
        return {};
    // A deep copy: a juce::var shares its object when copied, so without clone a caller's change
    // would reach the profile inside browserSignIn.
    return browserSignIn->getProfile().clone();
}

//==============================================================================
void LoginComponent::visibilityChanged()
{
    juce::WebBrowserComponent::visibilityChanged();
    // isShowing also asks whether the parents are visible, so a view made visible inside a hidden
    // parent sends nothing.
    if (! isShowing())
        return;

    publishAuthState();

    // Without an owner's state the page only learns an outcome from its result.
    if (authStateProvider == nullptr && ! lastSignInResult.isVoid())
        juce::MessageManager::callAsync ([self = juce::Component::SafePointer<LoginComponent> (this)]
        {
            // Runs later from the message queue, when the component may be deleted or hidden
            // again; the safe pointer and the second test cover both. The result is read at that
            // moment, so a newer one replaces the one that caused the call.
            if (self != nullptr && self->isShowing())
                self->emit ("qormSignInResult", self->lastSignInResult);
        });
}

void LoginComponent::parentHierarchyChanged()
{
    juce::WebBrowserComponent::parentHierarchyChanged();
}

void LoginComponent::resized()
{
    juce::WebBrowserComponent::resized();
}

void LoginComponent::paint (juce::Graphics& g)
{
    // The same colour is set as WebView2's background, so the area does not change colour when the
    // browser's window appears over it.
    g.fillAll (juce::Colour (backgroundColour));
   #if ! JUCE_LINUX
    // Linux's fallback is a white fill, which would flash over the dark background
    // until the page's window is up.
    juce::WebBrowserComponent::paint (g);
   #endif
}

bool LoginComponent::pageAboutToLoad (const juce::String& url)
{
    // Links to the web site go through "qormAccountAction"; the page itself never
    // leaves its two addresses (JUCE's Linux back end asks here for frames too).
    const auto& root = getResourceProviderRoot();
    // The two addresses match the "/" and "/index.html" rows of the file table. The comparison is
    // exact, so even the same page with a query is refused. A refused address returns before the
    // presentation state is touched.
    if (url != root && url != root + "index.html")
        return false;

    // A reloaded page announces itself again.
    if (presented)
    {
        // Cleared before the callback, so code that asks from inside it sees the page as not
        // presented. A load that follows another without a presentation between them does not call
        // it again.
        presented = false;
        if (onPresentationChanged != nullptr)
            onPresentationChanged();
    }
    return true;
}

bool LoginComponent::pageLoadHadNetworkError (const juce::String&)
{
    return false;   // the page comes from memory; no error page of the back end's
}

//==============================================================================
void LoginComponent::BrowserChannel::navigate (const juce::String& url)
{
    // Goes through the component's normal navigation, so the address still has to pass
    // pageAboutToLoad.
    owner.goToURL (url);
}

void LoginComponent::BrowserChannel::runScript (const juce::String& script)
{
    webBridge::evaluate (owner, script);
}

void LoginComponent::BrowserChannel::emitEvent (const juce::Identifier& name, const juce::var& payload, bool onlyWhenShowing)
{
    // Hands the showing rule on unchanged, so the caller of the channel decides whether a hidden
    // view may receive the event.
    webBridge::emitEvent (owner, name, payload, onlyWhenShowing);
}
} // namespace qorm
