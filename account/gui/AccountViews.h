#pragma once

#include "account/gui/LoginComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qorm
{
// Placeholders of the account and voice-library web views until the sign-in page
// content issue builds them: the editor shell makes them, passes them the web view
// loader location (unused on this platform) and shows, hides and lays them out.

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
