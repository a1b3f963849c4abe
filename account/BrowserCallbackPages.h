#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace qorm
{
// How the loopback listener answers the browser.
enum class BrowserCallbackAnswer
{
    signedIn,              // 303 to the completion page
    accountCreation,       // 303, "You're almost there" with the create text
    accountConfirmation,   // 303, "You're almost there" with the confirm text
    denied,                // 200 "Sign-in canceled"
    notCompleted,          // 200 "Sign-in wasn't completed"
    rejected               // 400 "Sign-in wasn't completed"
};

// The complete HTTP response (status line, headers, empty line, body) in UTF-8.
// The nonce goes into the Content-Security-Policy and, when it is a browser token,
// onto the one script, which takes the code and state out of the address bar.
std::string browserCallbackResponse (BrowserCallbackAnswer answer,
                                     const juce::String& completionAddress,
                                     const juce::String& nonce);
} // namespace qorm
