#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The address of the workspace page on the service's web site. The site is a setting:
// only https, or plain http to a loopback host (tests, local development), may carry
// a page that reaches native code; any other setting falls back to the product's site.
// The address is in the form the browser reports for it, so that it can be compared
// exactly with the navigations the browser asks about.
juce::String workspacePageUrl (const juce::String& siteBase);

// Scheme and host in lower case, no default port ("HTTPS://Site.example:443/p" gives
// "https://site.example/p"); the path as it is.
juce::String normalisedPageAddress (const juce::String& url);

// The origin of a page address in that form: scheme, host and port ("https://site.example").
juce::String pageOrigin (const juce::String& pageUrl);

// 32 lower-case hexadecimal digits of a random UUID: the id of one page session.
juce::String newPresentationId();

// The page session of the workspace view: which address may load, how far the page
// has come (loading, ready, presented, incompatible), and when the next automatic
// load is due. Plain state and rules on the message thread; the view carries out what
// they decide (navigating, resetting what belongs to a page session, telling the editor).
struct WorkspacePageLifecycle
{
    static constexpr double watchdogMs = 12000.0;    // a load must become ready (or be presented) within this
    static constexpr double reloadStepMs = 3000.0;   // the wait grows by this per consecutive failure
    static constexpr int maxReloadAttempts = 5;

    enum class Due
    {
        nothing,
        scheduleReload,   // the watchdog gave up on the current load
        loadPage          // the back-off has passed
    };

    explicit WorkspacePageLifecycle (const juce::String& pageUrl);

    // Loading: false while the page is incompatible (nothing happens then). Otherwise
    // the expected address is the hosted page again and the ready state is gone; the
    // caller resets the page session and calls startLoad.
    bool prepareLoad();
    void startLoad (double nowMs);

    // A navigation the browser is about to make: only the expected address, compared
    // exactly, may load. An accepted one clears the ready state; the caller resets the
    // page session and calls startLoad.
    bool allowsNavigation (const juce::String& url);

    // A load failed: the back-off grows (3000 ms per failure, at most five steps).
    void scheduleReload (double nowMs);
    static double reloadDelayMs (int attempts) noexcept;

    // Whether a reported load error is a failure. WebKit reports the cancellation of a
    // navigation that was just refused (a redirect away from the page) as a failed load;
    // that is the refusal's echo, and the watchdog judges the load instead.
    bool isLoadFailure();

    // A fresh page session (the caller first resets what else belongs to it).
    void resetSession();

    // What the timer has to do now.
    Due due (double nowMs, bool showing) const;

    // Transitions that the page's handshake and the state publishing make.
    void readyAccepted();
    void becameIncompatible();
    void presentationAccepted();
    void stateDeliveredAt (double nowMs);   // the first state of a session restarts the watchdog
    void invalidated();                     // after resetSession: a ready page must confirm again

    juce::String hostedPageUrl, expectedUrl;
    bool active = true;
    bool pageLoading = false, pageReady = false, pagePresented = false, pageIncompatible = false;
    bool editorReuse = false, pageModelDisplay = false, stateDelivered = false;
    juce::String documentId, presentationId;
    double loadStartMs = 0.0, nextReloadMs = 0.0;
    int reloadAttempts = 0;

private:
    bool navigationRefused = false;
};
} // namespace qorm
