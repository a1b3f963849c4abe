/*
 * Signs the user in from the workspace page in two ways: a user name and password go through
 * doLogin, while the account forms go out as a JSON body from a background task. Both mark the
 * account record through beginRequest, capture the requesting editor and bring their answer back
 * with postProcessorResult. The answer is applied to the processor first and only then shown, on
 * whichever editor is open at that moment. A request can therefore finish after its own window was
 * closed and another one opened.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "account/AccountApi.h"
#include "account/SignInForms.h"
#include "account/WorkspaceSignIn.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "core/ProductVersion.h"
#include "editor/EditorResultMessage.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "processor/ClientContextToken.h"

namespace qorm
{
// What a password sign-in was started under; its answers use nothing else.
struct AudioPluginAudioProcessorEditor::WorkspaceLoginRequest
{
    RequestCapture capture;   // the sign-in generation of this request
    juce::String userName;    // as typed
    LoginSuccess onSuccess;
};

namespace
{
// The request's outcome shows on the sign-in page of whichever editor is open now.
void publishOnOpenSignInPage (AudioPluginAudioProcessor& processor)
{
    // With no editor open, or one without a sign-in page, nothing is published and the outcome
    // simply stays in the account record.
    if (auto* editor = EditorHandle::forEditor (processor.getOpenEditor()).editor())
        if (auto* page = editor->getLoginComponent())
            page->publishAuthState();
}
} // namespace

//==============================================================================
LoginComponent::SignInTransport AudioPluginAudioProcessorEditor::workspaceLoginTransport()
{
    // The page gets a function bound to an editor handle, so it can start a sign-in without
    // holding the editor itself.
    return editorCallback<void (const juce::String&, const juce::String&, LoginSuccess, LoginFailure)> (
        EditorHandle::forEditor (this),
        [] (AudioPluginAudioProcessorEditor& editor, const juce::String& userName, const juce::String& password,
            LoginSuccess onSuccess, LoginFailure onFailure)
        {
            editor.requestWorkspaceLogin (userName, password, std::move (onSuccess), std::move (onFailure));
        });
}

void AudioPluginAudioProcessorEditor::requestWorkspaceLogin (const juce::String& userName, const juce::String& password,
                                                             LoginSuccess onSuccess, LoginFailure onFailure)
{
    if (! workspaceSignIn::beginRequest (audioProcessor.getAccountRecord(), "signin"))
        return;   // one request at a time; both callbacks go uncalled

    // The success callback travels in the request and the failure callback in the handler below,
    // so each answer carries the one it needs.
    const WorkspaceLoginRequest request { RequestCapture::of (*this), userName, std::move (onSuccess) };

    // doLogin answers on a pool thread; both answers only post.
    auto failed = [capture = request.capture, onFailure = std::move (onFailure)] (const juce::String& failure)
    {
        postProcessorResult (capture, resultRows::signInPage, [onFailure, failure] (AudioPluginAudioProcessor& p)
        {
            // The record is updated first, and the callback gets the message failSignIn returns,
            // not the raw failure text. Publishing comes last, so the page shows the record as it
            // stands after both.
            const auto message = workspaceSignIn::failSignIn (p.getAccountRecord(), failure);
            if (onFailure != nullptr)
                onFailure (message);
            publishOnOpenSignInPage (p);
        });
    };

    doLogin (userName, password,
             [request, failed] (const juce::String& accessToken, const juce::String& accountId, const juce::StringArray& models)
             {
                 // An answer without a token is treated as a failure although doLogin reported
                 // success, which keeps an empty token out of storeSignIn.
                 if (accessToken.isEmpty())
                     return failed (signInForms::couldNotSignIn);
                 postProcessorResult (request.capture, resultRows::signInPage, [request, accessToken, accountId, models] (AudioPluginAudioProcessor& p)
                 {
                     completeWorkspaceLogin (p, request, accessToken, accountId, models);
                 });
             },
             failed);
}

// Works from the processor because the editor that asked may be gone. The sign-in is stored before
// the callback runs and before another window is switched, so both find it in place.
void AudioPluginAudioProcessorEditor::completeWorkspaceLogin (AudioPluginAudioProcessor& processor, const WorkspaceLoginRequest& request,
                                                              const juce::String& accessToken, const juce::String& accountId,
                                                              const juce::StringArray& models)
{
    workspaceSignIn::storeSignIn (processor.getSignInProcessor(), request.userName, accessToken, accountId);
    if (request.onSuccess != nullptr)
        request.onSuccess (accessToken, accountId, models);

    // The window was closed and opened again while the request ran: the requesting one,
    // still open, is signed in by its page's result instead.
    auto* open = EditorHandle::forEditor (processor.getOpenEditor()).editor();
    // If the requesting editor is still the open one, the two pointers match and onSuccess has
    // done the work. If it has closed, its handle gives null, which differs from the open editor,
    // and that one is switched here.
    if (open != nullptr && open != request.capture.editor.editor())
        open->enterSignedInState (request.userName, accessToken, accountId);
}

//==============================================================================
void AudioPluginAudioProcessorEditor::submitWorkspaceAccountForm (const juce::var& form)
{
    auto& record = audioProcessor.getAccountRecord();
    // A form that is not an object, a request already running or an existing sign-in drops the
    // form without a message.
    if (! isJsonObject (form) || record.requestBusy || isSignedIn())
        return;

    const auto read = signInForms::readAccountForm (form);
    if (read.refusal.isNotEmpty())
    {
        // A refused form starts no request: the reason goes into the record and the record stays
        // free, so the form can be corrected and sent again.
        record.message = read.refusal;
        publishAuthState();
        return;
    }

    const auto affiliateCode = makeClientContextToken (juce::AudioProcessor::getWrapperTypeDescription (audioProcessor.wrapperType),
                                                       audioProcessor.describeHostAndFormat(), productVersion);
    const auto body = signInForms::accountFormBody (read, affiliateCode);
    // requestBusy was found clear above, so the result is not tested. Publishing straight
    // afterwards lets the page show the request as running before the task starts.
    workspaceSignIn::beginRequest (record, read.action);
    publishAuthState();

    // One handler serves both ends: the task calls it with the outcome of sending, and a failed
    // launch calls it directly.
    const auto finish = [capture = RequestCapture::of (*this), action = read.action] (const workspaceSignIn::FormOutcome& outcome)
    {
        postProcessorResult (capture, resultRows::signInPage, [action, outcome] (AudioPluginAudioProcessor& p)
        {
            workspaceSignIn::finishForm (p.getAccountRecord(), action, outcome);
            publishOnOpenSignInPage (p);
        });
    };

    const auto launched = launchBackgroundTask ([finish, action = read.action, body]
    {
        finish (workspaceSignIn::sendAccountForm (action, body));
    });
    // Without this the record would stay marked busy when no task could start, and each later form
    // would be dropped by the check at the top.
    if (! launched)
        finish ({ false, signInForms::couldNotConnect });
}

juce::var AudioPluginAudioProcessorEditor::workspaceAuthState() const
{
    return workspaceSignIn::authState (audioProcessor.getAccountRecord(), prefersReducedMotion());
}

void AudioPluginAudioProcessorEditor::storeWorkspacePresentation (const juce::var& presentation)
{
    workspaceSignIn::storePresentation (audioProcessor.getAccountRecord(), presentation);
}
} // namespace qorm
