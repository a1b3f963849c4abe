/*
 * Builds one JSON POST from a token and an optional flag and passes a 200 reply through
 * parseAccountAccess to the callback; a reply with another status reaches the callback as void.
 * The body is complete before the fetch starts, and nothing is kept between calls.
 */
#include "catalog/ReleasePreviews.h"

#include "account/AccountAccess.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"

namespace qorm
{
void requestReleasePreviews (const juce::String& accessToken, const juce::var& showPreviews,
                             std::function<void (const juce::var&)> onDone, CatalogFetch fetch)
{
    if (accessToken.isEmpty() || ! (showPreviews.isVoid() || showPreviews.isBool()))
    {
        if (onDone)
            onDone ({});
        return;
    }

    auto body = makeJsonObject ({ { "access_token", accessToken } });
    // A void showPreviews leaves the member out, so that request differs from one that sends
    // false.
    if (showPreviews.isBool())
        body.getDynamicObject()->setProperty ("show_previews", showPreviews);

    withDefaultFetch (std::move (fetch)) (apiUrl ("/user/previews").toString (true), juce::JSON::toString (body, true),
                                          [onDone = std::move (onDone)] (int status, const juce::var& reply)
                                          {
                                              if (onDone)
                                                  onDone (status == 200 ? parseAccountAccess (reply) : juce::var());
                                          });
}
} // namespace qorm
