#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The page's support form and its session, sent to the service for the signed-in account.
namespace supportEndpoints
{
static constexpr const char* request = "/v1/support/requests";
static constexpr const char* session = "/v1/support/session";
} // namespace supportEndpoints

inline constexpr int maxSupportBodyBytes = 1450000;
inline constexpr int maxSupportReplyBytes = 32768;
inline constexpr int maxSupportRequestIdLength = 96;

// Local answers that never reach the service.
namespace supportStatus
{
inline constexpr int noRequest = 400;
inline constexpr int notSignedIn = 401;
inline constexpr int tooLarge = 413;
inline constexpr int unreachable = 503;
} // namespace supportStatus

// 1 to 96 characters, each a hexadecimal digit or a hyphen.
bool isSupportRequestId (const juce::String& id);

// Where the request comes from, as the service files it.
struct SupportContext
{
    juce::String source;   // "standalone" or "plugin"
    juce::String format;   // the wrapper, e.g. "VST3"
    juce::String os;
    juce::String daw;      // the host, "Standalone", or empty
};

// The context of this program: the operating system's name, "Mac OSX" given as "macOS".
SupportContext makeSupportContext (bool standalone, const juce::String& format, const juce::String& hostDescription);

// The request body's JSON text: the form's fields in the service's order (absent ones
// as null), the token and the context.
juce::String makeSupportRequestBody (const juce::var& form, const juce::String& token, const SupportContext& context);

struct SupportReply
{
    int status = 0;      // the HTTP status, 0 without a connection, or a local code
    juce::var payload;   // the reply's JSON; void when empty, not JSON or over the cap
};

// Blocking (run it on the background pool): POSTs the body to the endpoint under the
// API base address. A body over maxSupportBodyBytes is not sent and answers 413.
SupportReply sendSupportRequest (const char* endpoint, const juce::String& body);
} // namespace qorm
