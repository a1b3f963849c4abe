#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace qorm
{
// The password sign-in ("/login") and the account refresh ("/info") on the
// service's API host. Both POST a small JSON document on the background request
// pool and call exactly one of their callbacks there, never on the message thread;
// when the pool has no owner the request is dropped and no callback runs.

using AccountFailure = std::function<void (const juce::String& message)>;
using LoginSuccess = std::function<void (const juce::String& accessToken, const juce::String& accountId,
                                         const juce::StringArray& models)>;
using AccountInfoSuccess = std::function<void (std::uint64_t balance, const juce::StringArray& models)>;
using AccountLimits = std::function<void (const juce::var& limits)>;

// The failure of every request in which the service gave no usable answer (no
// connection, a time-out, a status worth retrying, a reply that is not a JSON
// object, a request that may not carry credentials to that address). The account
// refresh keeps the session on exactly this text.
inline constexpr const char* accountRequestFailed = "failed to make request";

// The account id a sign-in leaves when its reply named none: no account is known.
inline constexpr const char* unknownAccountId = "unknown";

// The user name travels as given; the account id is unknownAccountId when the reply
// has none. Refusals come back as the sentence to show.
void doLogin (const juce::String& userName, const juce::String& password,
              LoginSuccess onSuccess, AccountFailure onFailure);

// The balance (a negative one reads as 0), the models the account may use and, when
// onLimits is set, the processing limits document first. A refusal of the account
// itself (bad token, disabled account) comes back as its sentence to show; any other
// problem as accountRequestFailed.
void getInfo (const juce::String& userName, const juce::String& accessToken,
              AccountInfoSuccess onSuccess, AccountFailure onFailure, AccountLimits onLimits = {});

namespace detail
{
// The reply parsers behind doLogin and getInfo, given the parsed reply.
void handleLoginReply (const juce::var& reply, const LoginSuccess& onSuccess, const AccountFailure& onFailure);
void handleAccountInfoReply (const juce::var& reply, const AccountInfoSuccess& onSuccess,
                             const AccountFailure& onFailure, const AccountLimits& onLimits);
} // namespace detail
} // namespace qorm
