/*
 * Decides which address the workspace page may load from and tracks each load until the page is
 * presented or given up. Addresses are normalised first so that navigations can be compared as
 * plain strings. A load runs through prepareLoad, startLoad, readyAccepted and
 * presentationAccepted; a timer asks due() whether to start one or abandon a stalled one, and
 * scheduleReload sets the growing wait. The flags are shared by all these steps, so each
 * transition sets every flag it affects.
 */
#include "workspace/WorkspacePageLifecycle.h"

#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"

#include <algorithm>

namespace qorm
{
namespace
{
constexpr const char* pagePath = "/plugin-workspace/workspace.html";

juce::String normalisedPort (const juce::String& port, const juce::String& scheme)
{
    // A port that isn't one to five digits is kept as written, which also keeps the conversion
    // below within int range. An empty one, as in "host:", loses its colon.
    if (port.isEmpty() || ! port.containsOnly ("0123456789") || port.length() > 5)
        return port.isEmpty() ? juce::String() : ":" + port;
    // Going through a number drops leading zeros: "08080" gives ":8080", and "0443" under https
    // counts as the default.
    const auto number = port.getIntValue();
    const auto isDefault = (scheme == "https" && number == 443) || (scheme == "http" && number == 80);
    return isDefault ? juce::String() : ":" + juce::String (number);
}
} // namespace

juce::String normalisedPageAddress (const juce::String& url)
{
    const auto schemeEnd = url.indexOf ("://");
    // Without a scheme there is nothing to normalise, so the text is returned unchanged.
    if (schemeEnd <= 0)
        return url;

    const auto scheme = url.substring (0, schemeEnd).toLowerCase();
    const auto rest = url.substring (schemeEnd + 3);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
    const auto tail = authorityEnd < 0 ? juce::String() : rest.substring (authorityEnd);

    // Without an "@" this is -1, which makes userInfo empty and hostAndPort the whole authority.
    const auto at = authority.lastIndexOfChar ('@');
    const auto userInfo = authority.substring (0, at + 1);
    const auto hostAndPort = authority.substring (at + 1);
    const auto colon = hostAndPort.lastIndexOfChar (':');
    // In "[::1]" the last colon (3) lies before the bracket (4), so there is no port; in
    // "[::1]:8080" it lies after (5).
    const auto hasPort = colon > hostAndPort.lastIndexOfChar (']');   // not a colon of an IPv6 literal
    const auto host = (hasPort ? hostAndPort.substring (0, colon) : hostAndPort).toLowerCase();
    const auto port = hasPort ? normalisedPort (hostAndPort.substring (colon + 1), scheme) : juce::String();

    return scheme + "://" + userInfo + host + port + tail;
}

juce::String workspacePageUrl (const juce::String& siteBase)
{
    // The page reaches native code, so it never travels over plain http to another host.
    const auto site = mayCarryCredentials (juce::URL (siteBase)) ? siteBase : defaultServiceAddresses().site;
    return normalisedPageAddress (site + pagePath);
}

juce::String pageOrigin (const juce::String& pageUrl)
{
    const auto address = normalisedPageAddress (pageUrl);
    const auto schemeEnd = address.indexOf ("://");
    if (schemeEnd <= 0)
        return {};

    const auto rest = address.substring (schemeEnd + 3);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
    return address.substring (0, schemeEnd + 3) + authority.fromLastOccurrenceOf ("@", false, false);
}

juce::String newPresentationId()
{
    return juce::Uuid().toString();
}

WorkspacePageLifecycle::WorkspacePageLifecycle (const juce::String& pageUrl)
    : hostedPageUrl (pageUrl), expectedUrl (pageUrl), presentationId (newPresentationId())
{
}

bool WorkspacePageLifecycle::prepareLoad()
{
    // Only an accepted navigation or a handshake step clears this flag, so the timer can't keep
    // reloading an incompatible page.
    if (pageIncompatible)
        return false;

    expectedUrl = hostedPageUrl;
    pageReady = false;
    documentId = {};
    return true;
}

void WorkspacePageLifecycle::startLoad (double nowMs)
{
    pageLoading = true;
    loadStartMs = nowMs;
}

bool WorkspacePageLifecycle::allowsNavigation (const juce::String& url)
{
    // Written on every call, so an accepted navigation also clears an earlier refusal.
    navigationRefused = url != expectedUrl;
    if (navigationRefused)
        return false;

    pageReady = false;
    documentId = {};
    pageIncompatible = false;
    return true;
}

void WorkspacePageLifecycle::scheduleReload (double nowMs)
{
    // The waits run 3000, 6000, 9000, 12000 and 15000 ms, then stay at 15000.
    reloadAttempts = std::min (reloadAttempts + 1, maxReloadAttempts);
    pagePresented = pageLoading = pageReady = stateDelivered = false;
    nextReloadMs = nowMs + reloadDelayMs (reloadAttempts);
}

double WorkspacePageLifecycle::reloadDelayMs (int attempts) noexcept
{
    return std::clamp (attempts, 0, maxReloadAttempts) * reloadStepMs;
}

bool WorkspacePageLifecycle::isLoadFailure()
{
    // Reading the flag also clears it, so one refusal excuses one error and the next counts as a
    // failure.
    return ! std::exchange (navigationRefused, false);
}

void WorkspacePageLifecycle::resetSession()
{
    pagePresented = false;
    stateDelivered = false;
    presentationId = newPresentationId();
}

WorkspacePageLifecycle::Due WorkspacePageLifecycle::due (double nowMs, bool showing) const
{
    if (pagePresented || pageIncompatible)
        return Due::nothing;

    if (pageLoading)
    {
        // A ready page is judged from its first state, and only while it can be seen.
        const auto watched = ! pageReady || (showing && stateDelivered);
        // A page that isn't ready is timed even while hidden. With a load start of 1000, the
        // watchdog gives up at 13000.
        return watched && nowMs - loadStartMs >= watchdogMs ? Due::scheduleReload : Due::nothing;
    }

    // nextReloadMs starts at 0, so the first load needs no wait.
    return nowMs >= nextReloadMs ? Due::loadPage : Due::nothing;
}

void WorkspacePageLifecycle::readyAccepted()
{
    pageReady = true;
    // A page that is already presented and reports ready again must not go back under the
    // watchdog.
    pageLoading = ! pagePresented;
    pageIncompatible = false;
}

void WorkspacePageLifecycle::becameIncompatible()
{
    pagePresented = pageLoading = pageReady = false;
    pageIncompatible = true;
}

void WorkspacePageLifecycle::presentationAccepted()
{
    pagePresented = true;
    pageLoading = false;
    pageIncompatible = false;
    // Success ends the run of failures, so the next one waits 3000 ms again.
    reloadAttempts = 0;
}

void WorkspacePageLifecycle::stateDeliveredAt (double nowMs)
{
    // Later states leave the start time alone; otherwise steady updates would postpone the
    // watchdog forever.
    if (! stateDelivered)
    {
        stateDelivered = true;
        loadStartMs = nowMs;
    }
}

void WorkspacePageLifecycle::invalidated()
{
    // With pagePresented cleared by the reset, a ready page not marked as loading would make due()
    // ask for a new load instead of waiting for its confirmation.
    if (pageReady)
        pageLoading = true;
}
} // namespace qorm
