/*
 * Signs in and refreshes the account over HTTP. Each entry point builds a JSON body and hands it
 * to a background task, which makes one exchange and turns the lack of a usable reply into one
 * fixed failure text. A usable reply goes to its parser in detail, which checks the members and
 * then calls success or failure. State travels only in the captured values, so the callbacks must
 * own or outlive whatever they touch.
 */
#include "account/AccountApi.h"

#include "cloud/JobErrorMessages.h"
#include "core/BackgroundRequestPool.h"
#include "core/JobErrorTexts.h"
#include "core/JsonValues.h"
#include "core/ProductVersion.h"
#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"

#include <limits>
#include <optional>

namespace qorm
{
namespace
{
constexpr int connectionTimeoutMs = 10000;
constexpr juce::int64 maxReplyBytes = 1048576;     // 1 MiB; a longer reply counts as none

constexpr const char* unableToComplete = "Unable to complete this request. Please try again.";
constexpr const char* couldNotSignIn = "Could not sign in. Please try again.";

// Status 0 stands for no connection. Answers such as 401 or 404 are not in the set, so their JSON
// body is still read and can carry the service's message.
bool isRetryableStatus (int status) noexcept
{
    return status == 0 || status == 408 || status == 429 || status >= 500;
}

// The request body: a JSON object, members in the order given, as UTF-8 text.
juce::MemoryBlock requestBody (std::initializer_list<std::pair<const char*, juce::String>> members)
{
    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the new object, so the raw pointer stays valid for the
    // loop and nothing needs deleting.
    const juce::var document (object);
    for (const auto& [key, value] : members)
        object->setProperty (key, value);

    const auto text = juce::JSON::toString (document);
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The reply when the service gave a usable answer: a status not worth retrying,
// a whole body within the cap, and a JSON object in it.
std::optional<juce::var> exchange (const juce::String& address, const juce::MemoryBlock& body)
{
    HttpRequest request;
    request.url = juce::URL (address);

    // The body carries a password or a token.
    if (! mayCarryCredentials (request.url))
        return std::nullopt;

    request.body = body;
    request.sendBody = true;
    request.extraHeaders = "Content-Type: application/json\r\n";
    request.timeoutMs = connectionTimeoutMs;
    request.maxBodyBytes = maxReplyBytes;
    request.wantsBody = [] (int status) { return ! isRetryableStatus (status); };

    const auto result = performHttpRequest (request);

    // A cut or cancelled transfer counts as no answer even under status 200, so a partial body is
    // not parsed.
    if (isRetryableStatus (result.status) || result.cancelled || result.overCap || result.truncated)
        return std::nullopt;

    auto reply = parseJsonDocument (result.bodyText());
    if (! isJsonObject (reply))
        return std::nullopt;

    return reply;
}

void requestAccountJson (const juce::String& address, juce::MemoryBlock body,
                         std::function<void (const juce::var&)> onSuccess, AccountFailure onFailure)
{
    // Everything is captured by value because the task may run after the caller's arguments are
    // gone.
    launchBackgroundTask ([address, body = std::move (body), onSuccess = std::move (onSuccess), onFailure = std::move (onFailure)]
    {
        if (const auto reply = exchange (address, body))
            onSuccess (*reply);
        else
            onFailure (accountRequestFailed);
    });
}

// The comparison is by exact text, case included, except for the token message, where a prefix is
// enough: "invalid access token: expired" matches. Wording not listed here counts as a passing
// problem, which the refresh reports as accountRequestFailed.
bool isAccountRefusal (const juce::String& message)
{
    return message == "invalid username or password"
        || message == "invalid username or access token"
        || message.startsWith ("invalid access token")
        || message == juce::String ("Account disabled, contact ") + supportEmailAddress;
}
} // namespace

namespace detail
{
void handleLoginReply (const juce::var& document, const LoginSuccess& onSuccess, const AccountFailure& onFailure)
{
    const auto status = document.getProperty ("status", juce::String());

    // A missing status has become an empty string, so it passes this test and ends in the refusal
    // branch below; only a status of another type, such as a number, stops here.
    if (! status.isString())
        return onFailure (unableToComplete);

    if (status.toString() != "success")
        return onFailure (jobErrorMessage (document, couldNotSignIn));

    const auto models = document.getProperty ("available_models", juce::String());
    const auto token = document.getProperty ("access_token", juce::String());

    // The defaults are strings, so a missing model list fails the array test and a missing token
    // fails the empty test. Sign-in also needs at least one model, which the refresh does not.
    if (! models.isArray() || ! token.isString() || models.size() == 0 || token.toString().isEmpty())
        return onFailure (unableToComplete);

    // A uid that is absent, empty or not a string (say the number 42) leaves the sign-in valid
    // under unknownAccountId.
    juce::String accountId (unknownAccountId);
    if (const auto uid = memberValue (document, "uid"); uid.isString() && uid.toString().isNotEmpty())
        accountId = uid.toString();

    onSuccess (token.toString(), accountId, textElements (models));
}

void handleAccountInfoReply (const juce::var& document, const AccountInfoSuccess& onSuccess,
                             const AccountFailure& onFailure, const AccountLimits& onLimits)
{
    const auto status = document.getProperty ("status", juce::String());

    if (! status.isString())
        return onFailure (accountRequestFailed);

    if (status.toString() != "success")
    {
        // Only a refusal of the account itself ends the session; anything else is
        // a request that went wrong and may be tried again.
        if (isAccountRefusal (document.getProperty ("message", {}).toString()))
            return onFailure (jobErrorMessage (document, unableToComplete));
        return onFailure (accountRequestFailed);
    }

    const auto models = document.getProperty ("available_models", juce::String());
    const auto balance = document.getProperty ("balance", juce::String());

    // The balance must fit 32 signed bits: 3000000000 fails the whole reply. An empty model list
    // passes.
    if (! models.isArray()
        || ! isIntegerInRange (balance, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
        return onFailure (accountRequestFailed);

    // Runs only after the checks above, so a rejected reply delivers no limits, and before
    // onSuccess. The policy wins when both members are present; with neither, the callback still
    // gets a void value.
    if (onLimits)
    {
        if (hasMember (document, "processing_policy"))
            onLimits (document.getProperty ("processing_policy", {}));
        else if (hasMember (document, "processing_limits"))
            onLimits (document.getProperty ("processing_limits", {}));
        else
            onLimits ({});
    }

    // Credits are never negative: widened as it stands, -1 would read as 2^64 - 1
    // and pass every price check.
    const auto credits = (juce::int64) balance;
    onSuccess (credits < 0 ? 0u : (std::uint64_t) credits, textElements (models));
}
} // namespace detail

void doLogin (const juce::String& userName, const juce::String& password,
              LoginSuccess onSuccess, AccountFailure onFailure)
{
    auto body = requestBody ({ { "username", userName },
                               { "password", password },
                               { "plugin_version", productVersion },
                               { "os", juce::SystemStats::getOperatingSystemName() } });

    // The parser gets copies of the callbacks because onFailure itself is moved into the request
    // in the next statement, where it serves the case of no usable reply.
    auto parse = [onSuccess, onFailure] (const juce::var& reply) { detail::handleLoginReply (reply, onSuccess, onFailure); };
    requestAccountJson (serviceAddresses().api + "/login", std::move (body), std::move (parse), std::move (onFailure));
}

void getInfo (const juce::String& userName, const juce::String& accessToken,
              AccountInfoSuccess onSuccess, AccountFailure onFailure, AccountLimits onLimits)
{
    auto body = requestBody ({ { "username", userName },
                               { "access_token", accessToken },
                               { "plugin_version", productVersion },
                               { "os", juce::SystemStats::getOperatingSystemName() } });

    auto parse = [onSuccess, onFailure, onLimits] (const juce::var& reply)
    {
        detail::handleAccountInfoReply (reply, onSuccess, onFailure, onLimits);
    };
    requestAccountJson (serviceAddresses().api + "/info", std::move (body), std::move (parse), std::move (onFailure));
}
} // namespace qorm
