#pragma once

#include "account/AccountRecord.h"
#include "account/SignInState.h"

#include <juce_core/juce_core.h>

namespace qorm::workspaceSignIn
{
// The sign-in page's requests as the processor keeps them: password sign-in, sign-up
// and password reset share one request state in the account record (busy, action,
// notice, success, the page's draft), and the record's sign-in generation tells the
// current request from stale ones. The editor drives these; what the page sees is the
// auth state document. Message thread, except sendAccountForm.

// Starts a request of the action ("signin", "signup", "reset"): busy, not succeeded,
// no notice, the next sign-in generation. False, changing nothing, while one is busy.
bool beginRequest (AccountRecord& record, const juce::String& action);

// A password sign-in that failed with the text: idle, with the sentence to show, which
// it returns.
juce::String failSignIn (AccountRecord& record, const juce::String& failure);

// What a password sign-in that succeeded changes of the processor: idle, the limits
// dropped when the token is another account's, the session kept and saved, the
// service reachable.
void storeSignIn (SignInProcessor& processor, const juce::String& userName, const juce::String& accessToken,
                  const juce::String& accountId);

// The outcome of a sign-up or reset, from its pool job.
struct FormOutcome
{
    bool succeeded = false;
    juce::String failure;   // the service's sentence, or ours
};
void finishForm (AccountRecord& record, const juce::String& action, const FormOutcome& outcome);

// Blocking, on a pool thread: POSTs the body to "register" (a sign-up) or
// "forgot-password" (anything else), over https or to a loopback host only.
FormOutcome sendAccountForm (const juce::String& action, const juce::String& bodyText);
inline constexpr juce::int64 maxFormReplyBytes = 65536;   // a longer answer counts as none

// The "qormAuthState" document: {inline, draft, busy, action, message, success,
// offline, reduceMotion}.
juce::var authState (const AccountRecord& record, bool reduceMotion);

// The page's "qormAuthPresentation": its form draft, kept unless a request is busy.
// Switching to another form drops the notice of the last one.
void storePresentation (AccountRecord& record, const juce::var& presentation);
} // namespace qorm::workspaceSignIn
