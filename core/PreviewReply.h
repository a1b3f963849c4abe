#pragma once

#include "core/JobHttpReply.h"

namespace qorm
{
class HttpCancelToken;

// One bounded exchange of the vocal preview client: the URL's parameters, post data
// and uploads travel in the body; 15 s time-out; redirects are not followed; a body
// over 2 MiB gives a local error reply. Status 0 when nothing usable answered, when
// the body arrived cut short, or when credentials in the headers or parameters would
// travel to an address that may not carry them. Blocks: never call it on the message
// or audio thread. A cancel token given ends the exchange early, as status 0.
JobHttpReply fetchPreviewReply (const juce::URL& url, const juce::String& method, const juce::String& extraHeaders,
                                HttpCancelToken* cancel = nullptr);
} // namespace qorm
