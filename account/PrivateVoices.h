#pragma once

#include "account/AccountDocumentRequest.h"

#include <juce_core/juce_core.h>

namespace qorm
{
// The account's private voices as the processor keeps them for the page, bound to one
// account's access token at a time. Message thread only. Never holds the password a
// "share" carries.
struct PrivateVoicesState
{
    juce::String privateVoicesOwner;
    juce::var privateVoicesList;                 // the last untargeted read's document
    juce::var privateVoicesDetail;               // the last targeted read's or change's
    juce::String privateVoicesMessage;           // empty after success
    juce::String privateVoicesCompletedRequest;  // the request id of the last change that succeeded
    bool privateVoicesBusy = false;
    bool privateVoicesRequested = false;         // a request was attempted for this owner
    juce::uint64 privateVoicesGeneration = 0;

    // Another token drops everything of the old one; a reply still on its way carries
    // an older generation.
    void rebind (const juce::String& token);
    // Marks a request as sent and gives its generation.
    juce::uint64 beginRequest();

    struct Result
    {
        int status = 0;
        juce::var document;           // void unless a 200 brought an acceptable document
        juce::String serverMessage;   // a change's service text that is shown as it stands
        bool change = false, targeted = false;
        juce::String requestId;
    };
    // A current reply. True when a change succeeded, so the catalogue must reload.
    bool applyResult (const Result& result);
    // The page's "privateVoices".
    juce::var pageView() const;
};

// The service texts a failed change shows as they stand; empty for any other.
juce::String privateVoicesServerMessage (const juce::var& reply);
// What a failed request shows for its status.
juce::String privateVoicesStatusMessage (int status);

// Pool thread: POSTs the body to "/user/private-voices/read", or ".../change", with the
// token in the body; a reply over 256000 bytes counts as none. The body is wiped
// once sent.
AccountDocumentReply fetchPrivateVoices (juce::String& body, bool change);

// Overwrites the text's bytes before letting it go: copies that share its storage are
// wiped too.
void wipeText (juce::String& text);
} // namespace qorm
