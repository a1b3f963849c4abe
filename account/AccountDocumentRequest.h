#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// One exchange for an account document on the service's API host: profile, cloud
// audio recovery, linked accounts, private voices. The connection time-out is
// 10000 ms, redirects are never followed, and the request goes only where it may
// carry the account's credentials (https, or plain http to a loopback host).
struct AccountDocumentRequest
{
    static constexpr int connectionTimeoutMs = 10000;

    juce::String method;         // "GET", "POST", "PATCH"
    juce::String path;           // on the API host: "/user/profile"
    juce::String extraHeaders;   // "Name: value\r\n" lines
    juce::String body;           // sent when not empty
    juce::int64 maxReplyBytes = 0;   // a longer reply counts as none
};

struct AccountDocumentReply
{
    int status = 0;   // 0: no connection, cancelled, or an address refused for credentials
    juce::var reply;  // the parsed reply; void when none came, it was cut short or over the cap
};

// Blocking: called from the request's pool job.
AccountDocumentReply fetchAccountDocument (const AccountDocumentRequest& request);
} // namespace qorm
