/*
 * Asks the service for the policy and repairs the stored device token along the way. A reply that
 * rejects the device drops the token and repeats the request without it; a policy that asks for
 * registration while no token is stored leads to a registration and one more request. Each change
 * to the token file is made under the inter-process lock, after the token has been read again
 * there.
 */
#include "processor/VocalPreviewPolicy.h"

#include "core/BackgroundRequestPool.h"
#include "core/DeviceIdentifiers.h"
#include "core/JsonValues.h"
#include "core/PreviewReply.h"
#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"
#include "platform/NamedLock.h"

namespace qorm
{
namespace
{
// When the lock is not had within this time, the token is left as it is and the request that
// follows still goes out.
constexpr int deviceLockTimeoutMs = 15000;

juce::String bearerLine (const juce::String& accessToken) { return "Authorization: Bearer " + accessToken + "\r\n"; }

JobHttpReply getPolicy (const juce::String& headers, HttpCancelToken& cancel)
{
    return fetchPreviewReply (apiUrl ("/v1/vocal-previews"), "GET", headers, &cancel);
}

juce::var policyOf (const JobHttpReply& reply)
{
    return reply.status == 200 ? juce::JSON::parse (reply.bodyText()) : juce::var();
}

bool isInvalidDevice (const JobHttpReply& reply)
{
    return reply.status == 401 && readAsText (memberValue (juce::JSON::parse (reply.bodyText()), "code")) == "invalid_device";
}
} // namespace

juce::var fetchVocalPreviewPolicy (const juce::String& accessToken, HttpCancelToken& cancel)
{
    const auto bearer = bearerLine (accessToken);
    // Read before the request, so that a rejection can be matched with the file afterwards.
    const auto sentToken = readProcessingDeviceToken();
    auto reply = getPolicy (bearer + processingDeviceHeader(), cancel);

    if (isInvalidDevice (reply))
    {
        {
            platform::NamedLock lock (processingDeviceLockName);
            if (enterInterProcessLockOrExit (lock, deviceLockTimeoutMs))
            {
                // Another process may have registered anew meanwhile: only the rejected token goes.
                if (sentToken.isNotEmpty() && readProcessingDeviceToken() == sentToken)
                    processingDeviceTokenFile().deleteFile();
                lock.exit();
            }
        }
        reply = getPolicy (bearer, cancel);
    }

    auto policy = policyOf (reply);
    const auto& registration = memberValue (policy, "device_registration");
    if (registration.isBool() && (bool) registration && readProcessingDeviceToken().isEmpty())
    {
        {
            platform::NamedLock lock (processingDeviceLockName);
            if (enterInterProcessLockOrExit (lock, deviceLockTimeoutMs))
            {
                // Asked again under the lock: another process may have registered during the wait,
                // and a second registration would overwrite its token.
                if (readProcessingDeviceToken().isEmpty())
                {
                    const auto registered = fetchPreviewReply (apiUrl ("/v1/processing-device"), "POST", bearer, &cancel);
                    if (registered.status == 200)
                        writeProcessingDeviceToken (readAsText (memberValue (juce::JSON::parse (registered.bodyText()), "device_token")));
                }
                lock.exit();
            }
        }
        policy = policyOf (getPolicy (bearer + processingDeviceHeader(), cancel));
    }
    return policy;
}
} // namespace qorm
