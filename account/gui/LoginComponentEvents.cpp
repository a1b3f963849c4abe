/*
 * Handles what the sign-in page sends and answers with events the page can draw from. A password
 * form, a provider choice and an account link each pass checks on the payload, on showing and on
 * being busy before anything starts, and signInBusy is the shared flag that keeps them from
 * overlapping. Results from the transports and the online check are posted to the message thread
 * and dropped if the component has gone. Providers have to be fetched first, because a browser
 * sign-in starts only with one that the last answer offered. The last browser state and providers
 * are kept so that publishAuthState can send them again.
 */
#include "account/gui/LoginComponent.h"

#include "account/SignInForms.h"
#include "core/JobErrorTexts.h"
#include "core/ProductVersion.h"
#include "core/ServiceAddresses.h"

namespace qorm
{
namespace
{
// Sent with the options request and demanded back in its answer; an answer naming another flow
// offers no providers.
constexpr const char* browserFlow = "pkce-loopback-v1";

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The var takes hold of the new object before any property is set, so its reference count owns
    // the object from the start.
    auto* o = new juce::DynamicObject();
    const juce::var value (o);
    for (const auto& [name, property] : properties)
        o->setProperty (name, property);
    return value;
}

bool isText (const juce::var& value, const char* text)
{
    // Demands a real string, because toString alone would let the number 1 pass for the text "1".
    return value.isString() && value.toString() == text;
}

using SafeLogin = juce::Component::SafePointer<LoginComponent>;
} // namespace

bool LoginComponent::authStateSays (const char* flag) const
{
    // The provider is asked afresh on each call, so this reads the owner's present state and not
    // the last published one. Without a provider every flag reads as false.
    return authStateProvider != nullptr && signInForms::isTrue (authStateProvider().getProperty (flag, {}));
}

void LoginComponent::setAuthCallbacks (AuthStateProvider provider, PageHandler store, PageHandler submit)
{
    authStateProvider = std::move (provider);
    draftStore = std::move (store);
    accountFormSubmit = std::move (submit);
    // Publishing calls the provider, so it comes after the members are set.
    publishAuthState();
}

void LoginComponent::publishAuthState()
{
    if (authStateProvider != nullptr)
        emit ("qormAuthState", authStateProvider());
    // Void means that no browser sign-in has reported yet; the page is then sent nothing.
    if (! lastBrowserSignInState.isVoid())
        emit ("qormBrowserSignInState", lastBrowserSignInState);
    if (! lastProviders.isVoid())
        emit ("qormBrowserSignInProviders", lastProviders);
    refreshBrowserProviders();
}

void LoginComponent::sendSignInResult (const juce::String& status, const juce::String& message)
{
    lastSignInResult = object ({ { "status", status }, { "message", message } });
    emit ("qormSignInResult", lastSignInResult);
}

//==============================================================================
void LoginComponent::signIn (const juce::var& payload)
{
    if (signInBusy || ! isShowing() || authStateSays ("busy"))
        return;

    // An account step arrives through the same page event as a password sign-in, so it has to be
    // caught first or its form would go to the password transport.
    if (browserSignIn != nullptr && browserSignIn->isActive() && browserSignIn->hasPendingAccountStep())
    {
        // The service asked for an account step; its outcome comes back as browser states.
        const auto step = signInForms::readAccountStep (payload, browserSignIn->getAutomaticUsername());
        if (step.refusal.isNotEmpty())
            return sendSignInResult ("error", step.refusal);
        browserSignIn->finishAccount (step.userName, step.password, step.create, step.acceptedTerms);
        return;
    }

    const auto request = signInForms::readPasswordSignIn (payload);
    if (request.refusal.isNotEmpty())
        return sendSignInResult ("error", request.refusal);
    if (signInTransport == nullptr)
        return sendSignInResult ("error", signInForms::couldNotSignIn);

    // Turns away a second form, a provider choice or an account link while the transport works.
    // The failure callback clears it so that the user can try again.
    signInBusy = true;
    lastSignInResult = juce::var();

    const SafeLogin self (this);
    // Busy stays set on success: the owner replaces this page by its signed-in face.
    signInTransport (request.userName, request.password,
                     [self, userName = request.userName] (juce::String accessToken, juce::String accountId, juce::StringArray models)
                     {
                         juce::MessageManager::callAsync ([self, userName, accessToken, accountId, models]
                         {
                             // Tested inside the posted call and not in the transport's callback:
                             // on the message thread the component can't be deleted between this
                             // test and its use, on another thread it could.
                             if (self == nullptr)
                                 return;
                             // The page hears of the success first, because the owner's callback
                             // replaces it.
                             self->sendSignInResult ("success", {});
                             if (self->onSignedIn != nullptr)
                                 self->onSignedIn (userName, accessToken, accountId, models);
                         });
                     },
                     [self] (juce::String message)
                     {
                         juce::MessageManager::callAsync ([self, message]
                         {
                             if (self == nullptr)
                                 return;
                             self->signInBusy = false;
                             self->sendSignInResult ("error", userMessageForServerError (message, signInForms::couldNotSignIn));
                         });
                     });
}

void LoginComponent::startBrowserSignIn (const juce::var& payload)
{
    if (browserSignIn == nullptr || ! isShowing() || ! payload.isString())
        return;

    const auto choice = payload.toString();
    // Comes before the checks below, which would refuse a cancel just when it is needed, with a
    // sign-in active.
    if (choice == "cancel")
        return browserSignIn->cancel (true);

    // availableProviders is empty until the first answer and again after a time-out, so a choice
    // sent then starts nothing.
    if (browserSignIn->isActive() || ! availableProviders.contains (choice) || signInBusy
        || authStateSays ("busy") || authStateSays ("offline"))
        return;

    browserSignIn->start (productVersion, juce::SystemStats::getOperatingSystemName(), choice);
}

void LoginComponent::onBrowserSignInState (const juce::String& status, const juce::String& message)
{
    // Worked out anew from each status: "waiting" sets it, while "account" clears it, which lets
    // the form through signIn to finish the account.
    signInBusy = status == "starting" || status == "waiting" || status == "exchanging";

    const auto* flow = browserSignIn.get();
    const auto accountStep = flow != nullptr && flow->isActive() && flow->hasPendingAccountStep();
    lastBrowserSignInState = object ({ { "status", status },
                                       { "message", message },
                                       { "can_create", flow != nullptr && flow->getCanCreate() },
                                       { "automatic_username", flow != nullptr && flow->getAutomaticUsername() },
                                       { "existing_email", flow != nullptr && flow->getExistingEmail() },
                                       { "provider", accountStep ? flow->getProvider() : juce::String() } });
    emit ("qormBrowserSignInState", lastBrowserSignInState);

    // The user comes back from the browser to finish the account here.
    if (status == "account" && isShowing())
        if (auto* top = getTopLevelComponent())
            top->toFront (true);
}

void LoginComponent::onBrowserSignedIn (const juce::String& userName, const juce::String& accessToken,
                                        const juce::String& accountId, const juce::StringArray& models)
{
    signInBusy = false;
    sendSignInResult ("success", {});
    if (onSignedIn != nullptr)
        onSignedIn (userName, accessToken, accountId, models);
}

//==============================================================================
void LoginComponent::openAccountPage (const juce::var& payload)
{
    if (signInBusy || ! isShowing() || ! payload.isString() || authStateSays ("busy"))
        return;

    const auto action = payload.toString();
    if (action == "website" || action == "terms" || action == "privacy" || action == "support")
    {
        // These pages need neither the online check nor the busy flag. "terms" gives the site
        // address plus "/terms", "website" the site alone; no other text from the page can get
        // into the address.
        const auto site = serviceAddresses().site;
        if (openUrl != nullptr)
            openUrl (juce::URL (action == "website" ? site : site + "/" + action));
        return;
    }

    // Comes before busy is set, since nothing would clear the flag again for an unknown action.
    if (action != "signup" && action != "reset")
        return;

    signInBusy = true;
    lastSignInResult = juce::var();

    const SafeLogin self (this);
    // Called directly when there is no online check, and posted when the check fails. Both ways
    // must free the busy flag, or the page's forms would stay locked.
    const auto offline = [self]
    {
        if (self == nullptr)
            return;
        self->signInBusy = false;
        self->sendSignInResult ("error", signInForms::offline);
    };
    if (checkOnline == nullptr)
        return offline();

    checkOnline ([self, action]
                 {
                     juce::MessageManager::callAsync ([self, action]
                     {
                         if (self == nullptr)
                             return;
                         self->signInBusy = false;
                         self->sendSignInResult ("idle", {});
                         const auto& show = action == "signup" ? self->showSignUpPage : self->showPasswordResetPage;
                         if (show != nullptr)
                             show();
                     });
                 },
                 [offline] (const juce::String&) { juce::MessageManager::callAsync (offline); });
}

//==============================================================================
void LoginComponent::refreshBrowserProviders()
{
    // With a request sent at 5000 ms, a publish at 30000 asks nothing and one at 65000 asks again.
    if (browserSignIn == nullptr || providersRequestInFlight || now() - providersRequestedAt < providersIntervalMs)
        return;

    providersRequestInFlight = true;
    // The send time doubles as the request's identity. Requests are at least the interval apart,
    // so no two share one.
    const auto identity = providersRequestedAt = now();

    const SafeLogin self (this);
    // Ends the request with a void answer. Without it a transport that never answers would leave
    // providersRequestInFlight set and block later refreshes.
    auto timeOut = [self, identity]
    {
        if (self != nullptr)
            self->onBrowserProviders (identity, {});
    };
    if (timing.after != nullptr)
        timing.after (providersTimeoutMs, std::move (timeOut));
    else
        juce::Timer::callAfterDelay (providersTimeoutMs, std::move (timeOut));

    browserRequest ("options", object ({ { "flow", browserFlow } }), [self, identity] (juce::var answer)
    {
        juce::MessageManager::callAsync ([self, identity, answer]
        {
            if (self != nullptr)
                self->onBrowserProviders (identity, answer);
        });
    });
}

void LoginComponent::onBrowserProviders (double requestIdentity, const juce::var& answer)
{
    // The first of the answer and the time-out wins.
    if (! providersRequestInFlight || providersRequestedAt != requestIdentity)
        return;

    // Sent at 10000 ms and unanswered, a request ends here at 12000 with no providers. An answer
    // at 13000 is dropped by the test above, and the next refresh can go out from 70000.
    providersRequestInFlight = false;
    availableProviders.clear();

    const auto& providers = answer.getProperty ("providers", {});
    // Other provider names are skipped, so availableProviders, and with it the choice
    // startBrowserSignIn accepts, holds nothing but these two.
    if (isText (answer.getProperty ("status", {}), "success") && isText (answer.getProperty ("flow", {}), browserFlow)
        && providers.isArray())
        for (const auto& provider : *providers.getArray())
            if (isText (provider, "google") || isText (provider, "apple"))
                availableProviders.add (provider.toString());

    // Left alone during a sign-in, so that a refresh can't change the mode of one under way.
    if (browserSignIn != nullptr && ! browserSignIn->isActive())
        browserSignIn->nativeAccountRequested = signInForms::isTrue (answer.getProperty ("native_account", {}));

    lastProviders = object ({ { "google", availableProviders.contains ("google") },
                              { "apple", availableProviders.contains ("apple") } });
    emit ("qormBrowserSignInProviders", lastProviders);
}

//==============================================================================
void LoginComponent::onAuthPresented (const juce::var& payload, const juce::String& presentationId)
{
    if (presented || ! isShowing())
        return;

    const auto& version = payload.getProperty ("version", {});
    // A version that isn't an integer counts as 0, which never equals presentationVersion; the
    // text "1" is therefore ignored.
    const auto versionNumber = version.isInt() || version.isInt64() ? (juce::int64) version : 0;
    if (versionNumber != presentationVersion || payload.getProperty ("presentationId", {}).toString() != presentationId)
        return;

    // Set before the callback, so that an owner asking isPresented from there gets the new value.
    presented = true;
    if (onPresentationChanged != nullptr)
        onPresentationChanged();
}
} // namespace qorm
