#include "account/gui/AccountViews.h"

namespace qorm
{
LoginComponent::LoginComponent (SignedIn signedIn, std::function<void()> signUp, std::function<void()> passwordReset,
                                OnlineCheck online, const juce::String&, SignInTransport transport,
                                BrowserSignIn::Transport browser, BrowserSignIn::BrowserOpener opener)
    : onSignedIn (std::move (signedIn)),
      showSignUpPage (std::move (signUp)),
      showPasswordResetPage (std::move (passwordReset)),
      checkOnline (std::move (online)),
      signInTransport (std::move (transport)),
      browserRequest (std::move (browser)),
      openUrl (std::move (opener))
{
    setWantsKeyboardFocus (true);
}

LoginWebComponent::LoginWebComponent (const juce::String& a, const juce::File& loader)
    : address (a), loaderLocation (loader)
{
}

NimbrelWebComponent::NimbrelWebComponent (const juce::String& a, const juce::File& loader)
    : address (a), loaderLocation (loader)
{
}
} // namespace qorm
