#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Tells the service what kind of client is talking: "qorm1." + base64url (no
// padding) of a one-line JSON object {v, source, wrapper?, host?, runtime,
// client_version?, platform}. wrapper is the plug-in format name ("VST3",
// "Standalone", ...); empty texts are left out.
juce::String makeClientContextToken (const juce::String& wrapper, const juce::String& host,
                                     const juce::String& clientVersion);
} // namespace qorm
