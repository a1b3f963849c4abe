#pragma once

#include "platform/HttpTransport.h"
#include "core/JobHttpReply.h"

#include <functional>

namespace qorm
{
// The job worker's HTTP layer under the job protocol engine. Every way a request can
// come to nothing (no connection, time-out, cancel, a body over the cap or shorter
// or longer than announced, a FLAC result that does not convert, an implausible job
// document) comes back as status 0, and the engine alone decides whether to retry.

// Largest reply body a job request reads: the result audio fits, one byte more does not.
inline constexpr juce::int64 maxJobReplyBytes = 134217728;
// Largest result the worker decodes, counted as float samples.
inline constexpr juce::int64 maxResultFloatBytes = 268435456;

// One request on a stream that `cancel` can end from another thread at any time
// (a blocked connect or read then returns within about a second). "POST" sends the
// URL's uploads or parameters as the body; the verb sent is the method as given. No
// redirects are followed. A 200 reply of type "audio/flac" arrives as a 16-bit WAV
// body of type "application/octet-stream".
JobHttpReply performJobRequest (const juce::URL& url, const juce::String& method, const juce::String& extraHeaders,
                                int timeoutMs, HttpCancelToken* cancel);

// What performJobRequest makes of the HTTP layer's result: status 0 for an interim,
// cancelled, over-cap or short reply and for a body whose length differs from its
// Content-Length; a 200 FLAC result converted to its WAV body.
JobHttpReply jobReplyFromHttp (HttpResult result);

// What the engine's transport does for one job request: adds the result "Accept" line
// (for jobs whose upload travelled as FLAC) and the processing-device line, refuses an
// address that may not carry credentials (every job request carries one), performs
// the request, turns an implausible job reply into status 0 and reports whether the
// service answered as a reachable service should.
struct JobRequestContext
{
    bool transportFlac = false;
    HttpCancelToken* cancel = nullptr;
    std::function<void (bool reachable)> reportReachability;   // may be empty
};

JobHttpReply sendJobRequest (const juce::URL& url, const juce::String& method, const juce::String& extraHeaders,
                             int timeoutMs, const JobRequestContext& context);

// The path of a job address below the API base address, without parameters
// ("v1/jobs/<id>/wait").
juce::String jobRequestPath (const juce::URL& url);

// Whether a 200 or 202 reply of a job request carries the document its request
// promises: a "jobs" array for the job list, a "job" with a non-empty "state" for
// the other job requests. Replies of results, cancels and other paths always count.
bool isPlausibleJobReply (const juce::URL& url, const juce::String& method, const JobHttpReply& reply);

// Reachable unless the reply is missing, 408, 5xx, or a 429 other than a queue limit.
bool isReachableReply (const JobHttpReply& reply);

// A result body the worker can decode: a RIFF/WAVE file no shorter than its RIFF size
// whose header opens with 1 to 8 channels, a rate and a length, within 256 MiB of
// float samples. Read in place, without copying the body.
bool isUsableResultWav (const JobHttpReply& reply);
} // namespace qorm
