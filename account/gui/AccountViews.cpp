#include "account/gui/AccountViews.h"

namespace qorm
{
LoginWebComponent::LoginWebComponent (const juce::String& a, const juce::File& loader)
    : address (a), loaderLocation (loader)
{
}

NimbrelWebComponent::NimbrelWebComponent (const juce::String& a, const juce::File& loader)
    : address (a), loaderLocation (loader)
{
}
} // namespace qorm
