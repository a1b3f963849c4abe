/*
 * Turns texts from the service into sentences for the user by means of two fixed lists. The first
 * translates a service text and is searched first; the second holds sentences that may pass
 * unchanged. Text found in neither gives way to the caller's fallback, so unfamiliar wording does
 * not reach the user. Both lists are built on first use and only read afterwards.
 */
#include "core/JobErrorTexts.h"

#include <vector>

namespace qorm
{
namespace
{
// Used in both lists, so the sentence a disabled account is translated to is also recognised as a
// known one.
juce::String helpSigningIn()
{
    return juce::String ("Please contact ") + supportEmailAddress + " for help signing in.";
}

struct ServerText
{
    // The server text is compared without regard to case; the user text is returned exactly as
    // written here.
    juce::String server, user;
};

// Each translation is itself accepted, by knownUserTexts or, like the deleted account text, by its
// own row. A translated text can therefore pass through userMessageForServerError again unchanged;
// keep this when adding a row. Rows match whole texts, so near variants, such as the access token
// texts with and without "please relogin", need a row each.
const std::vector<ServerText>& serverTexts()
{
    // The language guarantees a single initialisation even when several threads arrive here at
    // once.
    static const std::vector<ServerText> table {
        { "Corvane error", "Harmony creation failed. Please try again." },
        { "serverside execution error", "Unable to process this audio. Please try again." },
        { "failed to make request", "Could not connect to QORM. Check your connection and try again." },
        { "invalid access token, please relogin", "Your session expired. Please sign in again." },
        { "invalid access token", "Your session expired. Please sign in again." },
        { "Session expired", "Your session expired. Please sign in again." },
        { "invalid username or access token", "Your session expired. Please sign in again." },
        { "invalid username or password", "Invalid username or password" },
        { "username cannot contain the '@' symbol", "Choose a username, not an email address." },
        { "invalid user", "Please sign in again." },
        { "Invalid voice", "This voice is unavailable. Please choose another voice." },
        { "Insufficient balance, please deposit more credits.", "You need more credits to process this audio." },
        { "This account has been deleted and is no longer accessible",
          "This account has been deleted and is no longer accessible" },
        { juce::String ("Login disabled for account, contact ") + supportEmailAddress, helpSigningIn() },
        { juce::String ("Account disabled, contact ") + supportEmailAddress, helpSigningIn() },
    };
    return table;
}

// Compared exactly, with case and punctuation. A sentence that differs from its entry by one
// character is replaced by the fallback, so wording must change here and at its source together.
const juce::StringArray& knownUserTexts()
{
    static const juce::StringArray texts {
        "Unable to complete this request. Please try again.",
        "Unable to process this audio. Please try again.",
        "Could not connect to QORM. Check your connection and try again.",
        "High Quality access, limits or pricing changed. Review the quality setting.",
        "High Quality access or pricing changed. Review the quality setting.",
        "This processing mode is unavailable on this server. Refresh access before trying again.",
        "Use at least 3 characters for your username.",
        "Choose a username, not an email address.",
        "Your session expired. Please sign in again.",
        "Please sign in again.",
        "Harmony creation failed. Please try again.",
        "Harmony creation timed out. Please try again.",
        "Voice transformation failed. Please try again.",
        "Voice transformation timed out. Please try again.",
        "Processing timed out. Please try again.",
        "Job cancelled",
        "This voice is currently unavailable. Please choose another voice.",
        "This voice is unavailable. Please choose another voice.",
        "This voice has no microphone options.",
        "This microphone is unavailable for the selected voice.",
        "You need more credits to process this audio.",
        "Too many active jobs. Wait for a job to finish.",
        "Invalid WAV audio",
        "Audio is too long",
        "Job not found",
        "Job result expired",
        "Job audio expired. Upload it again.",
        "Unable to start processing. Please try again.",
        "Unable to check processing. Please try again.",
        "Unable to read the saved voice/harmony selection. Please select the voice again.",
        "Choir is currently unavailable. Please try again later.",
        "A choir voice is unavailable. Choose the choir again.",
        "Choose compatible voices for this choir.",
        "Choose a microphone supported by every choir voice.",
        "A microphone is unavailable for this choir.",
        "Choose the choir microphone again.",
        "Use a recording up to 90 seconds long.",
        "A mixed choir needs both men's and women's voices.",
        helpSigningIn(),
        // The preview client's own answer to an oversized reply; without it here the
        // user would only ever see the generic sentence.
        "The vocal preview could not be read. Try again.",
        // The job worker's own refusals before a job is sent; the user must learn
        // which check failed.
        "Unable to prepare the recording. Please try again.",
        "The processing price changed. Review the new price.",
        "The selected vocal processing is unavailable. Review your settings.",
    };
    return texts;
}
} // namespace

juce::String userMessageForServerError (const juce::String& text, const juce::String& fallback)
{
    // "INVALID USER" matches the row "invalid user" and gives "Please sign in again."
    for (auto& row : serverTexts())
        if (text.equalsIgnoreCase (row.server))
            return row.user;

    for (auto& known : knownUserTexts())
        if (text == known)
            return text;

    // Empty text matches neither list and ends here too.
    return fallback;
}

bool isFileTooLongMessage (const juce::String& text)
{
    // The number varies, so the sentence is recognised by its fixed ends and what stands between
    // them is not examined. It is in neither list above, so a caller that wants to keep it must
    // test for it before asking userMessageForServerError.
    return text.startsWith ("File is too long. Choose audio of ") && text.endsWith (" seconds or less.");
}
} // namespace qorm
