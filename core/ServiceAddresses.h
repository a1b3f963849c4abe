#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The service's base addresses are settings, not constants: the per-user file
// "service-addresses.json" ({"api": "...", "site": "..."}) or the environment
// variables QORM_API_BASE and QORM_SITE_BASE override the product's defaults.
struct ServiceAddresses
{
    juce::String api;   // API base address, no trailing slash
    juce::String site;  // web site base address, no trailing slash
};

// The product's web site; also the ARA factory's information address.
inline constexpr const char* defaultSiteAddress = "https://qorm.app";

ServiceAddresses defaultServiceAddresses();
ServiceAddresses serviceAddresses();

// Replaces the addresses for this process (tests, a settings page).
void setServiceAddresses (const ServiceAddresses&);   // test seam
void resetServiceAddresses();   // test seam

// The API base address followed by the path ("/v1/jobs"), as a URL.
juce::URL apiUrl (const juce::String& path);
} // namespace qorm
