/*
 * Moves the request state in the account record through one request: beginRequest claims it, and
 * failSignIn, storeSignIn or finishForm releases it by clearing the busy flag. sendAccountForm
 * does the network part without touching the record, so it can run off the message thread and
 * leave its outcome to finishForm. authState turns the record into the page's document, and
 * storePresentation takes the page's draft back in.
 */
#include "account/WorkspaceSignIn.h"

#include "account/AccountFiles.h"
#include "account/SignInForms.h"
#include "cloud/JobErrorMessages.h"
#include "core/JobErrorTexts.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "platform/HttpTransport.h"

namespace qorm::workspaceSignIn
{
namespace
{
constexpr int connectionTimeoutMs = 10000;
} // namespace

bool beginRequest (AccountRecord& record, const juce::String& action)
{
    if (record.requestBusy)
        return false;

    record.requestBusy = true;
    record.requestSucceeded = false;
    record.action = action;
    record.message = {};
    // Raised only once the request is accepted, so a refused second click leaves the running
    // request's number valid.
    ++record.generations.signIn;
    return true;
}

juce::String failSignIn (AccountRecord& record, const juce::String& failure)
{
    // requestSucceeded needs no reset here, as beginRequest has already cleared it.
    record.requestBusy = false;
    record.message = userMessageForServerError (failure, signInForms::couldNotSignIn);
    return record.message;
}

void storeSignIn (SignInProcessor& processor, const juce::String& userName, const juce::String& accessToken,
                  const juce::String& accountId)
{
    auto record = processor.accountRecord();
    record->requestBusy = false;
    record->message = {};

    // Limits belong to the account they were read for.
    if (record->exchangeStateToken (accessToken) != accessToken)
        processor.clearProcessingLimits();

    processor.setSession (accessToken, userName);
    record->accountId = accountId;
    processor.setServiceReachable (true);
    writeSessionFile (userName, accessToken);
    writeSessionAccount (accessToken, accountId);
}

void finishForm (AccountRecord& record, const juce::String& action, const FormOutcome& outcome)
{
    record.requestBusy = false;
    record.requestSucceeded = outcome.succeeded;
    if (outcome.succeeded)
        record.message = action == "signup" ? signInForms::accountReady : signInForms::resetLinkSent;
    else
        record.message = userMessageForServerError (outcome.failure, signInForms::couldNotComplete);
}

FormOutcome sendAccountForm (const juce::String& action, const juce::String& bodyText)
{
    HttpRequest request;
    // Any action but "signup" goes to the reset address, so a new kind of form needs its own case
    // here.
    request.url = apiUrl (action == "signup" ? "/register" : "/forgot-password");

    // A sign-up carries the password.
    if (! mayCarryCredentials (request.url))
        return { false, signInForms::couldNotConnect };

    request.body = juce::MemoryBlock (bodyText.toRawUTF8(), bodyText.getNumBytesAsUTF8());
    request.extraHeaders = "Content-Type: application/json\r\n";
    request.timeoutMs = connectionTimeoutMs;
    request.maxBodyBytes = maxFormReplyBytes;

    const auto result = performHttpRequest (request);
    if (result.status == 0)
        return { false, signInForms::couldNotConnect };

    // An oversized or cut-off reply becomes a void document, which fails both success tests below.
    // The document decides, not the HTTP status: a 200 without either marker is still a failure.
    const auto document = result.overCap || result.truncated ? juce::var() : parseJsonDocument (result.bodyText());
    const auto& status = memberValue (document, "status");
    if ((status.isString() && status.toString() == "success") || signInForms::isTrue (memberValue (document, "success")))
        return { true, {} };
    return { false, jobErrorMessage (document, signInForms::unableToComplete) };
}

juce::var authState (const AccountRecord& record, bool reduceMotion)
{
    auto* state = new juce::DynamicObject();
    // The var takes ownership at once, so the object is released with the last var that refers to
    // it.
    const juce::var document (state);
    state->setProperty ("inline", true);
    // Cloned, so changes to the page's document cannot reach the draft in the record.
    state->setProperty ("draft", record.pageDraft.clone());
    state->setProperty ("busy", record.requestBusy);
    state->setProperty ("action", record.action);
    state->setProperty ("message", record.message);
    state->setProperty ("success", record.requestSucceeded);
    state->setProperty ("offline", false);
    state->setProperty ("reduceMotion", reduceMotion);
    return document;
}

void storePresentation (AccountRecord& record, const juce::var& presentation)
{
    // While a request runs, the draft stays as it was, and so do the notice and the success flag.
    if (record.requestBusy)
        return;

    auto draft = signInForms::pageDraft (presentation);
    if (draft.isVoid())
        return;

    const auto storedView = readAsText (memberValue (record.pageDraft, "view"));
    // With no stored view yet, the first draft keeps the notice; so does a new draft of the same
    // view.
    if (storedView.isNotEmpty() && storedView != draft["view"].toString())
    {
        record.requestSucceeded = false;
        record.message = {};
    }
    record.pageDraft = std::move (draft);
}
} // namespace qorm::workspaceSignIn
