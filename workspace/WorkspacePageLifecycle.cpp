#include "workspace/WorkspacePageLifecycle.h"

#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"

#include <algorithm>

namespace qorm
{
namespace
{
constexpr const char* pagePath = "/plugin-workspace/workspace.html";
} // namespace

juce::String workspacePageUrl (const juce::String& siteBase)
{
    // The page reaches native code, so it never travels over plain http to another host.
    const auto site = mayCarryCredentials (juce::URL (siteBase)) ? siteBase : defaultServiceAddresses().site;
    return site + pagePath;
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
        return watched && nowMs - loadStartMs >= watchdogMs ? Due::scheduleReload : Due::nothing;
    }

    return nowMs >= nextReloadMs ? Due::loadPage : Due::nothing;
}

void WorkspacePageLifecycle::readyAccepted()
{
    pageReady = true;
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
    reloadAttempts = 0;
}

void WorkspacePageLifecycle::stateDeliveredAt (double nowMs)
{
    if (! stateDelivered)
    {
        stateDelivered = true;
        loadStartMs = nowMs;
    }
}

void WorkspacePageLifecycle::invalidated()
{
    if (pageReady)
        pageLoading = true;
}
} // namespace qorm
