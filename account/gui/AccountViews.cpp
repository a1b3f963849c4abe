#include "account/gui/AccountViews.h"

#include "core/ProductVersion.h"
#include "core/ServiceAddresses.h"
#include "core/gui/WebViewBridge.h"
#include "core/gui/WebViewProcesses.h"
#include "editor/WorkspaceSiteUrl.h"
#include "platform/AppFolders.h"
#include "platform/SystemBrowser.h"

#include <algorithm>
#include <limits>

namespace qorm
{
namespace
{
const juce::String scheme ("qorm://");

bool openInSystemBrowser (const juce::URL& url)
{
    return platform::openInSystemBrowser (url);
}

// "qorm://host/sub/path?query": the host after any further slashes, up to "/" or ":";
// the sub-path after the "/" that follows it, without the query.
struct SchemeLink
{
    juce::String host, subPath, query;

    explicit SchemeLink (const juce::String& address)
    {
        auto rest = address.substring (scheme.length());
        while (rest.startsWithChar ('/'))
            rest = rest.substring (1);
        const auto hostEnd = rest.indexOfAnyOf ("/:");
        // With no "/" or ":" the host runs to the query, so "closebrowser?x=1" still gives
        // "closebrowser".
        host = hostEnd < 0 ? rest.upToFirstOccurrenceOf ("?", false, false) : rest.substring (0, hostEnd);
        if (hostEnd >= 0 && rest[hostEnd] == '/')
            subPath = rest.substring (hostEnd + 1).upToFirstOccurrenceOf ("?", false, false);
        query = rest.fromFirstOccurrenceOf ("?", false, false);
    }

    // The first parameter named exactly "cps", read as a decimal integer from its start.
    int cps() const
    {
        for (const auto& pair : juce::StringArray::fromTokens (query, "&", {}))
        {
            if (pair.upToFirstOccurrenceOf ("=", false, false) != "cps")
                continue;
            const auto value = juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false));
            // Points into value's own storage, so value has to outlive the loop. Reading stops at
            // the first character that is not a digit: "-12.5" gives -12, and a text without
            // leading digits gives 0.
            auto* p = value.toRawUTF8();
            const bool negative = *p == '-';
            if (*p == '-' || *p == '+')
                ++p;
            long long number = 0;
            // The running number is capped one above the largest int, 2147483648, so a long row of
            // digits cannot overflow and the smallest int stays reachable. "99999999999" stops at
            // the cap and is limited to 2147483647 below; with a minus sign it becomes
            // -2147483648.
            for (; *p >= '0' && *p <= '9'; ++p)
                number = std::min (number * 10 + (*p - '0'), (long long) std::numeric_limits<int>::max() + 1);
            number = negative ? -number : number;
            return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(), (long long) std::numeric_limits<int>::max(), number);
        }
        return 0;
    }
};
} // namespace

//==============================================================================
PlainPagePolicy::Decision PlainPagePolicy::decide (const juce::String& address)
{
    if (address.startsWith (scheme))
        return onSite ? Decision::schemeLink : Decision::refuse;
    if (address == "about:blank")
        return Decision::load;
    if (isWorkspaceSiteUrl (address))
    {
        // Set when the load begins, so links followed before the page has finished count too.
        // pageFinished then corrects it by the address that really arrived.
        onSite = true;
        return Decision::load;
    }
    // Only web addresses go to the system browser: a page cannot start other programs.
    if (address.startsWithIgnoreCase ("https://") || address.startsWithIgnoreCase ("http://"))
        openInBrowser (juce::URL (address));
    // The view stays on its page whether or not the address went to the system browser.
    return Decision::refuse;
}

void PlainPagePolicy::pageFinished (const juce::String& address)
{
    onSite = isWorkspaceSiteUrl (address);
}

juce::WebBrowserComponent::Options plainWebViewOptions (const juce::String& webView2LoaderPath)
{
    using Options = juce::WebBrowserComponent::Options;
    return Options{}
        .withUserScript (webBridge::noContextMenuScript)
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withUserAgent (juce::String ("QORM ") + productVersion)
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2{}
                                     .withDLLLocation (juce::File::createFileWithoutCheckingPath (webView2LoaderPath))
                                     .withUserDataFolder (platform::userDataFolder())
                                     .withBuiltInErrorPageDisabled()
                                     .withBackgroundColour (juce::Colour (0xff000000))
                                     .withStatusBarDisabled());
}

//==============================================================================
LoginWebComponent::LoginWebComponent (const juce::String& startAddress, std::function<void()> close, const juce::String& webView2LoaderPath)
    : juce::WebBrowserComponent (plainWebViewOptions (webView2LoaderPath)),
      openInBrowser (openInSystemBrowser),
      onClose (std::move (close))
{
    webBridge::keepWebEngineLoaded();
    // Comes last, because the start address can itself come back through pageAboutToLoad, which
    // needs the policy and the callbacks in place.
    goToURL (startAddress);
}

LoginWebComponent::~LoginWebComponent()
{
    onClose = nullptr;
    openInBrowser = nullptr;
}

bool LoginWebComponent::pageAboutToLoad (const juce::String& address)
{
    const auto decision = policy.decide (address);
    if (decision == PlainPagePolicy::Decision::schemeLink && address.startsWith (scheme + "closebrowser"))
        onClose();
    return decision == PlainPagePolicy::Decision::load;
}

void LoginWebComponent::windowCloseRequest()
{
    onClose();
}

void LoginWebComponent::pageFinishedLoading (const juce::String& address)
{
    policy.pageFinished (address);
}

//==============================================================================
NimbrelWebComponent::NimbrelWebComponent (VoiceSelected selected, std::function<void()> chosen, std::function<void()> close,
                                          std::function<void (const juce::String)> loaded, const juce::String& webView2LoaderPath)
    : juce::WebBrowserComponent (plainWebViewOptions (webView2LoaderPath)),
      openInBrowser (openInSystemBrowser),
      stepBack ([this] { goBack(); }),
      onVoiceSelected (std::move (selected)),
      onVoiceChosen (std::move (chosen)),
      onClose (std::move (close)),
      onPageLoaded (std::move (loaded))
{
    webBridge::keepWebEngineLoaded();
    goToURL (startAddress);
}

NimbrelWebComponent::~NimbrelWebComponent()
{
    // Releases whatever the callers' functions captured before the base class takes the browser
    // down.
    onVoiceSelected = nullptr;
    onVoiceChosen = nullptr;
    onClose = nullptr;
    onPageLoaded = nullptr;
    openInBrowser = nullptr;
    stepBack = nullptr;
}

bool NimbrelWebComponent::pageAboutToLoad (const juce::String& address)
{
    const auto decision = policy.decide (address);
    if (decision == PlainPagePolicy::Decision::schemeLink)
        followSchemeLink (address);
    return decision == PlainPagePolicy::Decision::load;
}

void NimbrelWebComponent::followSchemeLink (const juce::String& address)
{
    const SchemeLink link (address);
    if (link.host == "selectvoice")
    {
        // The voice goes out before onVoiceChosen, so the second callback can count on the choice
        // being known. A link without "cps" passes 0.
        if (onVoiceSelected != nullptr)
            onVoiceSelected (link.subPath, link.cps());
        if (onVoiceChosen != nullptr)
            onVoiceChosen();
    }
    else if (link.host == "closebrowser")
    {
        if (onClose != nullptr)
            onClose();
    }
    else if (link.host == "update")
    {
        // The sub-path comes from the page, so the joined address is checked again before it
        // leaves the program. Any query of the link is dropped.
        const auto page = serviceAddresses().site + "/" + link.subPath;
        if (isWorkspaceSiteUrl (page))
            openInBrowser (juce::URL (page));
    }
}

void NimbrelWebComponent::pageFinishedLoading (const juce::String& address)
{
    // The policy is updated first, so it already knows the new page when onPageLoaded runs.
    policy.pageFinished (address);
    if (onPageLoaded != nullptr)
        onPageLoaded (address);
}

bool NimbrelWebComponent::pageLoadHadNetworkError (const juce::String&)
{
    return true;
}

void NimbrelWebComponent::windowCloseRequest() {}
} // namespace qorm
