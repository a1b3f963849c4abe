#pragma once

#include "account/BrowserSignIn.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qorm
{
// Placeholders of the sign-in page host and the account and voice-library web
// views until the sign-in page host and sign-in page content issues build them:
// the editor shell makes them, passes them the web view loader location (unused on
// this platform) and shows, hides and lays them out.

class LoginComponent : public juce::Component
{
public:
    using SignedIn = BrowserSignIn::SignedInCallback;
    using OnlineCheck = std::function<void (std::function<void()> onOnline, std::function<void (const juce::String&)> onOffline)>;
    using SignInTransport = std::function<void (const juce::String& userName, const juce::String& password,
                                                std::function<void (juce::String, juce::String, juce::StringArray)> onSuccess,
                                                std::function<void (juce::String)> onFailure)>;

    LoginComponent (SignedIn onSignedIn, std::function<void()> showSignUpPage, std::function<void()> showPasswordResetPage,
                    OnlineCheck checkOnline, const juce::String& webView2LoaderPath, SignInTransport signInTransport,
                    BrowserSignIn::Transport browserRequest, BrowserSignIn::BrowserOpener openUrl);

    void publishAuthState() {}
    bool isPresented() const noexcept { return false; }
    juce::var browserProfile() const { return {}; }

    std::function<void()> onPresentationChanged;
    SignedIn onSignedIn;   // the slot that reaches back into the editor
    std::function<void()> showSignUpPage, showPasswordResetPage;
    OnlineCheck checkOnline;
    SignInTransport signInTransport;
    BrowserSignIn::Transport browserRequest;
    BrowserSignIn::BrowserOpener openUrl;
};

class LoginWebComponent : public juce::Component
{
public:
    LoginWebComponent (const juce::String& address, const juce::File& loaderLocation);
    const juce::String& getAddress() const noexcept { return address; }
    void refresh() {}
    std::function<void()> onClose;

private:
    juce::String address;
    juce::File loaderLocation;
};

class NimbrelWebComponent : public juce::Component
{
public:
    NimbrelWebComponent (const juce::String& address, const juce::File& loaderLocation);
    std::function<void()> onPageLoaded, onBack, onSelectVoice, onLoadFailed;

private:
    juce::String address;
    juce::File loaderLocation;
};
} // namespace qorm
