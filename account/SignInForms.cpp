/*
 * Turns the untyped objects of the sign-in page into checked structs, and a checked form into the
 * request body. Each reader fills in what it read and puts a sentence into refusal when a rule
 * fails, so a caller must look at refusal before it uses the other fields. The functions keep no
 * state and send nothing. The limits differ by purpose: an existing account's name may be an
 * e-mail address, a newly chosen one may not.
 */
#include "account/SignInForms.h"

#include "core/JsonValues.h"

namespace qorm::signInForms
{
namespace
{
constexpr int maxPasswordLength = 4096;
constexpr int maxAccountStepPasswordLength = 512;
constexpr int maxNewAccountUserNameLength = 40;
constexpr int maxSignUpUserNameLength = 256;
constexpr int minSignUpPasswordLength = 8;

// A missing key gives the empty text, and a value of another type gives its text form: the number
// 12 reads as "12".
juce::String textOf (const juce::var& payload, const char* key)
{
    return payload.getProperty (key, {}).toString();
}

bool hasLineBreak (const juce::String& text)
{
    return text.containsChar ('\r') || text.containsChar ('\n');
}
} // namespace

// JUCE would also convert 1 or the text "true" to true; consent must not rest on such a
// conversion.
bool isTrue (const juce::var& value)
{
    return value.isBool() && (bool) value;
}

PasswordSignIn readPasswordSignIn (const juce::var& payload)
{
    const auto userName = payload.getProperty ("username", {});
    const auto password = payload.getProperty ("password", {});
    // Stricter than textOf: a number sent as a password is refused and not turned into text.
    if (! userName.isString() || ! password.isString())
        return { {}, {}, enterCredentials };

    PasswordSignIn read { userName.toString().trim(), password.toString(), {} };
    // A password of spaces counts as given, since it is not trimmed. The name's length is measured
    // before trimming, so surrounding spaces count towards the 320.
    if (read.userName.isEmpty() || read.password.isEmpty())
        read.refusal = enterCredentials;
    else if (userName.toString().length() > maxUserNameLength || read.password.length() > maxPasswordLength)
        read.refusal = checkCredentials;
    return read;
}

juce::String chosenUserNameRefusal (const juce::String& trimmedUserName)
{
    // Tested first so that "a@" is told about the e-mail address and not about its length.
    if (trimmedUserName.containsChar ('@'))
        return usernameNotEmail;
    if (trimmedUserName.length() < 3)
        return usernameTooShort;
    return {};
}

AccountStep readAccountStep (const juce::var& payload, bool automaticUsername)
{
    AccountStep step;
    step.userName = textOf (payload, "username").trim();
    step.password = textOf (payload, "password");
    step.create = textOf (payload, "action") == "create";
    step.acceptedTerms = isTrue (payload.getProperty ("accepted_terms", {}));

    // False only when the service will name the new account; an empty user name is then accepted
    // and the rules for chosen names do not apply.
    const auto named = ! (step.create && automaticUsername);
    if (step.create && named)
        if ((step.refusal = chosenUserNameRefusal (step.userName)).isNotEmpty())
            return step;

    // The action decides the limits: a name of 41 characters passes for an existing account but
    // not for a new one. An empty password passes only when creating.
    const auto valid = (step.userName.isNotEmpty() || ! named)
                    && step.userName.length() <= (step.create ? maxNewAccountUserNameLength : maxUserNameLength)
                    && (step.password.isNotEmpty() || step.create)
                    && step.password.length() <= maxAccountStepPasswordLength;
    if (! valid)
        step.refusal = checkAccountDetails;
    return step;
}

AccountForm readAccountForm (const juce::var& form)
{
    AccountForm read;
    read.action = textOf (form, "action");
    read.email = textOf (form, "email").trim();
    read.userName = textOf (form, "username").trim();
    read.password = textOf (form, "password");

    // Runs before the general checks, so a bad user name gets its own sentence even if the e-mail
    // address is wrong too.
    if (read.signUp())
        if ((read.refusal = chosenUserNameRefusal (read.userName)).isNotEmpty())
            return read;

    // A reset needs just a known action and a plausible address; the user name, password and
    // consent count for a sign-up alone.
    const auto badAction = read.action != "signup" && read.action != "reset";
    const auto badEmail = read.email.length() > maxUserNameLength || ! read.email.containsChar ('@') || hasLineBreak (read.email);
    const auto badSignUp = read.signUp()
                        && (read.userName.isEmpty() || read.userName.length() > maxSignUpUserNameLength
                            || read.userName.containsChar ('@') || hasLineBreak (read.userName)
                            || read.password.length() < minSignUpPasswordLength || read.password.length() > maxPasswordLength
                            || ! isTrue (form.getProperty ("agreed", {})));
    if (badAction || badEmail || badSignUp)
        read.refusal = checkAccountDetails;
    return read;
}

juce::String accountFormBody (const AccountForm& form, const juce::String& affiliateCode)
{
    // The var on the next line takes shared ownership of the object, so it must not be deleted
    // here.
    auto* body = new juce::DynamicObject();
    const juce::var document (body);
    body->setProperty ("email", form.email);
    if (form.signUp())
    {
        body->setProperty ("username", form.userName);
        body->setProperty ("password", form.password);
        body->setProperty ("affiliate_code", affiliateCode);
    }
    return juce::JSON::toString (document, true);
}

juce::var pageDraft (const juce::var& presentation)
{
    if (! isJsonObject (presentation))
        return {};

    const auto view = textOf (presentation, "view");
    if (view != "signin" && view != "signup" && view != "reset")
        return {};

    // The password is left out, so a draft kept for the next page does not hold one.
    auto* draft = new juce::DynamicObject();
    const juce::var document (draft);
    draft->setProperty ("view", view);
    // Overlong text is cut and not refused, as a draft is only shown again: of 400 characters the
    // first 320 remain.
    draft->setProperty ("username", textOf (presentation, "username").substring (0, maxUserNameLength));
    draft->setProperty ("email", textOf (presentation, "email").substring (0, maxUserNameLength));
    draft->setProperty ("agreed", isTrue (presentation.getProperty ("agreed", {})));
    return document;
}
} // namespace qorm::signInForms
