#pragma once

#include <juce_core/juce_core.h>

namespace qorm::signInForms
{
// What the sign-in page sends, read and checked: the password sign-in, the account
// step of a browser sign-in, and the sign-up and reset forms. Lengths count code
// points. A refusal is the sentence the page shows; empty when the input passes.

inline constexpr const char* enterCredentials = "Enter your username or email and password.";
inline constexpr const char* checkCredentials = "Check your username and password and try again.";
inline constexpr const char* usernameNotEmail = "Choose a username, not an email address.";
inline constexpr const char* usernameTooShort = "Use at least 3 characters for your username.";
inline constexpr const char* checkAccountDetails = "Check your account details and try again.";
inline constexpr const char* couldNotSignIn = "Could not sign in. Please try again.";
inline constexpr const char* offline = "You are offline. Connect to the internet and try again.";
inline constexpr const char* couldNotComplete = "Could not complete this request. Please try again.";
inline constexpr const char* couldNotConnect = "Could not connect to QORM. Check your connection and try again.";
inline constexpr const char* unableToComplete = "Unable to complete this request. Please try again.";
inline constexpr const char* accountReady = "Your account is ready. Check your email to verify it, then sign in.";
inline constexpr const char* resetLinkSent =
    "If that email belongs to a QORM account, a password reset link is on its way. Check your spam folder too.";

inline constexpr int maxUserNameLength = 320;   // also the longest e-mail address

// "qormSignIn" outside an account step: the user name trimmed, the password as typed.
struct PasswordSignIn
{
    juce::String userName, password, refusal;
};
PasswordSignIn readPasswordSignIn (const juce::var& payload);

// "qormSignIn" during the account step; automaticUsername: the service names the
// account itself when one is created.
struct AccountStep
{
    juce::String userName, password, refusal;
    bool create = false, acceptedTerms = false;
};
AccountStep readAccountStep (const juce::var& payload, bool automaticUsername);

// A user name the user chooses for a new account: no e-mail address, at least 3
// characters (the "@" test first).
juce::String chosenUserNameRefusal (const juce::String& trimmedUserName);

// "qormAuthSubmit": action "signup" or "reset".
struct AccountForm
{
    juce::String action, email, userName, password, refusal;
    bool signUp() const { return action == "signup"; }
};
AccountForm readAccountForm (const juce::var& form);

// The request body, one line of JSON: "email", and for a sign-up "username",
// "password" and "affiliate_code". The form's "agreed" is checked, never sent.
juce::String accountFormBody (const AccountForm& form, const juce::String& affiliateCode);

// The form draft of a "qormAuthPresentation" payload, {view, username, email, agreed};
// void when the payload is no object or names no form view.
juce::var pageDraft (const juce::var& presentation);

// True only for the JSON value true.
bool isTrue (const juce::var& value);
} // namespace qorm::signInForms
