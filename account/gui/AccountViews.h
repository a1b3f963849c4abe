#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace qorm
{
// Which addresses a plain web view loads in itself and when it honours the program's
// "qorm://" links. Only the service's web site (https, its www form) and "about:blank"
// load in the view, where no address bar shows whose page asks for a password; any
// other web address opens in the system browser; "qorm://" links count only while
// the current page is on the site, so no other page can choose a voice or close a view.
class PlainPagePolicy
{
public:
    enum class Decision { load, schemeLink, refuse };

    explicit PlainPagePolicy (std::function<bool (const juce::URL&)>& openInBrowser) : openInBrowser (openInBrowser) {}

    Decision decide (const juce::String& address);
    void pageFinished (const juce::String& address);   // the main frame's address

private:
    std::function<bool (const juce::URL&)>& openInBrowser;
    bool onSite = false;
};

// JUCE's web view without the page bridge, as both plain views build it.
juce::WebBrowserComponent::Options plainWebViewOptions (const juce::String& webView2LoaderPath);

// The sign-up and password-reset pages of the web site. A page closes the view with
// qorm://closebrowser or by closing its window.
class LoginWebComponent : public juce::WebBrowserComponent
{
public:
    LoginWebComponent (const juce::String& startAddress, std::function<void()> onClose, const juce::String& webView2LoaderPath);
    ~LoginWebComponent() override;

    bool pageAboutToLoad (const juce::String& address) override;
    void windowCloseRequest() override;
    void pageFinishedLoading (const juce::String& address) override;

    // Where foreign addresses open; the system browser unless a test replaces it.
    std::function<bool (const juce::URL&)> openInBrowser;

private:
    std::function<void()> onClose;
    PlainPagePolicy policy { openInBrowser };
};

// The web site's voice library. Its "qorm://" links choose a voice, close the library
// or open one of the site's pages in the system browser; they never load.
class NimbrelWebComponent : public juce::WebBrowserComponent
{
public:
    using VoiceSelected = std::function<void (const juce::String voice, int cps)>;

    NimbrelWebComponent (VoiceSelected onVoiceSelected, std::function<void()> onVoiceChosen, std::function<void()> onClose,
                         std::function<void (const juce::String address)> onPageLoaded, const juce::String& webView2LoaderPath);
    ~NimbrelWebComponent() override;

    bool pageAboutToLoad (const juce::String& address) override;
    void pageFinishedLoading (const juce::String& address) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;
    void windowCloseRequest() override;

    std::function<bool (const juce::URL&)> openInBrowser;
    // One page back in the view's history: JUCE's goBack unless a test replaces it.
    std::function<void()> stepBack;

private:
    void followSchemeLink (const juce::String& address);

    const juce::String startAddress;
    VoiceSelected onVoiceSelected;
    std::function<void()> onVoiceChosen;
    std::function<void()> onClose;
    std::function<void (const juce::String address)> onPageLoaded;
    PlainPagePolicy policy { openInBrowser };
};
} // namespace qorm
