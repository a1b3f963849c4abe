#pragma once

#include "account/gui/LoginComponent.h"
#include "core/gui/WebViewBridge.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/WorkspacePageDouble.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

namespace qorm::test
{
// A sign-in page on the test's clock with a page double in place of the browser. What
// the component asks of its owner (sign-in transport, browser requests, online check,
// pages to open, time-outs) is recorded until the test answers it.
struct LoginPageFixture
{
    using Success = std::function<void (juce::String, juce::String, juce::StringArray)>;
    using Failure = std::function<void (juce::String)>;

    struct TransportCall
    {
        juce::String userName, password;
        Success onSuccess;
        Failure onFailure;
    };
    struct BrowserCall
    {
        juce::String operation;
        juce::var body;
        BrowserSignIn::ReplyCallback onReply;
    };
    struct OnlineCheck
    {
        std::function<void()> online;
        std::function<void (const juce::String&)> offline;
    };
    struct Delay
    {
        int ms = 0;
        std::function<void()> callback;
    };

    // What the tests against the stand-in service or in a real browser change.
    struct Setup
    {
        bool standardBrowserRequest = false;   // the component's own transport, not the recorder
        BrowserSignIn::BrowserOpener openUrl;  // empty: recorded
        bool realTiming = false;
        bool tapBrowser = false;               // the double passes everything on to a real page
    };

    LoginPageFixture() : LoginPageFixture (Setup()) {}
    explicit LoginPageFixture (Setup setup)
    {
        BrowserSignIn::Transport browser;
        if (! setup.standardBrowserRequest)
            browser = [this] (const juce::String& operation, const juce::var& body, BrowserSignIn::ReplyCallback onReply)
            {
                browserCalls.push_back ({ operation, body, std::move (onReply) });
            };
        BrowserSignIn::BrowserOpener opener = setup.openUrl != nullptr
            ? std::move (setup.openUrl)
            : [this] (const juce::URL& url)
              {
                  opened.add (url.toString (true));
                  return true;
              };
        LoginComponent::Timing timing;
        if (! setup.realTiming)
            timing = { [this] { return nowMs; },
                       [this] (int ms, std::function<void()> callback) { delays.push_back ({ ms, std::move (callback) }); } };

        view = std::make_unique<LoginComponent> (
            [this] (const juce::String& user, const juce::String& token, const juce::String& account, const juce::StringArray& models)
            {
                signedIn.add (user + " " + token + " " + account + " " + models.joinIntoString (","));
            },
            [this] { shown.add ("signup"); },
            [this] { shown.add ("reset"); },
            [this] (std::function<void()> online, std::function<void (const juce::String&)> offline)
            {
                onlineChecks.push_back ({ std::move (online), std::move (offline) });
            },
            juce::String(),
            [this] (const juce::String& user, const juce::String& password, Success onSuccess, Failure onFailure)
            {
                transports.push_back ({ user, password, std::move (onSuccess), std::move (onFailure) });
            },
            std::move (browser), std::move (opener), std::move (timing));
        page = std::make_unique<WorkspacePageDouble> (*view, setup.tapBrowser ? WorkspacePageDouble::Mode::tapBrowser
                                                                              : WorkspacePageDouble::Mode::replaceBrowser);
        view->onPresentationChanged = [this] { ++presentationChanges; };
    }

    ~LoginPageFixture()
    {
        page.reset();
        view.reset();
    }

    // The owner's state provider, answering authState; the draft and form handlers record.
    void installAuthCallbacks()
    {
        view->setAuthCallbacks ([this] { return authState; },
                                [this] (const juce::var& draft) { drafts.push_back (draft); },
                                [this] (const juce::var& form) { forms.push_back (form); });
    }

    void show()
    {
        window.setBounds (0, 0, 320, 240);
        view->setBounds (window.getLocalBounds());
        window.addAndMakeVisible (*view);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    void hide() { window.setVisible (false); }

    // Shown, with the first providers request answered with both and what went so far forgotten.
    void showWithProviders (const juce::var& providersAnswer = bothProviders())
    {
        show();
        answerProviders (0, providersAnswer);
        page->clear();
    }

    void emit (const juce::String& event, const juce::var& payload) { page->emit (event, payload); }

    void signIn (const juce::String& user, const juce::String& password)
    {
        emit ("qormSignIn", objectOf ({ { "username", user }, { "password", password } }));
    }

    // The answer arrives on a worker thread, as the real transport's does.
    void answerProviders (size_t index, const juce::var& answer)
    {
        std::thread ([&call = browserCalls.at (index), answer] { call.onReply (answer); }).join();
        pumpMessagesFor (20);
    }

    void timeOut (size_t index)
    {
        delays.at (index).callback();
    }

    static juce::var bothProviders()
    {
        return json (R"({"status": "success", "flow": "pkce-loopback-v1", "providers": ["google", "apple"], "native_account": true})");
    }

    // The events the page received (visible-only events sent while hidden never arrive).
    std::vector<WorkspacePageDouble::Event> received (const juce::String& name) const
    {
        std::vector<WorkspacePageDouble::Event> arrived;
        for (const auto& event : page->eventsNamed (name))
            if (event.delivered)
                arrived.push_back (event);
        return arrived;
    }

    juce::var lastReceived (const juce::String& name) const
    {
        const auto arrived = received (name);
        return arrived.empty() ? juce::var() : arrived.back().payload;
    }

    size_t browserCallsTo (const juce::String& operation) const
    {
        return (size_t) std::count_if (browserCalls.begin(), browserCalls.end(),
                                       [&] (const BrowserCall& c) { return c.operation == operation; });
    }

    juce::String presentationId() const { return page->initialisationValue ("qormAuthPresentationId").toString(); }

    double nowMs = 100000.0;
    std::vector<TransportCall> transports;
    std::vector<BrowserCall> browserCalls;
    std::vector<OnlineCheck> onlineChecks;
    std::vector<Delay> delays;
    std::vector<juce::var> drafts, forms;
    juce::StringArray opened, shown, signedIn;
    int presentationChanges = 0;
    juce::var authState;

    juce::Component window;
    std::unique_ptr<LoginComponent> view;
    std::unique_ptr<WorkspacePageDouble> page;
};

// Scripts in a real page: one expression each, since our page's security policy
// allows no eval. Nothing when the expression threw or no answer came.
inline std::optional<juce::var> evaluateIn (juce::WebBrowserComponent& browser, const juce::String& expression)
{
    auto answered = std::make_shared<bool> (false);
    auto value = std::make_shared<std::optional<juce::var>>();
    webBridge::evaluateExpression (browser, expression, [answered, value] (const juce::var& result, const juce::String& error)
    {
        *answered = true;
        if (error.isEmpty())
            *value = result;
    });
    pumpMessagesUntil ([&] { return *answered; }, 5000);
    return *value;
}

inline bool waitForIn (juce::WebBrowserComponent& browser, const juce::String& expression, int timeoutMs = 20000)
{
    return pumpMessagesUntil ([&]
    {
        const auto value = evaluateIn (browser, "!!(" + expression + ")");
        return value.has_value() && (bool) *value;
    }, timeoutMs);
}

// The sign-in page in a real browser, the fixture's double passing everything on.
struct LoginInBrowser
{
    LoginInBrowser()
    {
        ScopedStandaloneBrowserChild standaloneChild;
        LoginPageFixture::Setup setup;
        setup.tapBrowser = true;
        fixture = std::make_unique<LoginPageFixture> (std::move (setup));
        fixture->show();
    }

    std::optional<juce::var> evaluate (const juce::String& expression) { return evaluateIn (*fixture->view, expression); }
    bool waitFor (const juce::String& expression, int timeoutMs = 20000) { return waitForIn (*fixture->view, expression, timeoutMs); }

    std::unique_ptr<LoginPageFixture> fixture;
};
} // namespace qorm::test
