/*
 * Pins down how service error texts and failure codes turn into user sentences and an error reply,
 * how a reply keeps its headers and body, and which texts pass as job ids. The tests can run in
 * any order, since they share two constant strings and build their own replies. The sentences
 * expected from makeJobErrorReply also appear in the message table, so a change of wording has to
 * be made in both places.
 */
#include "core/JobErrorTexts.h"
#include "core/JobHttpReply.h"
#include "core/JobId.h"

#include <gtest/gtest.h>

using namespace qorm;

namespace
{
// Unlike any real sentence here, so a row expecting it shows that the text was not recognised.
const juce::String fallback = "FALLBACK";
// Built from supportEmailAddress, so the expected sentence follows a change of address.
const juce::String helpText = juce::String ("Please contact ") + supportEmailAddress + " for help signing in.";
}

// Case is ignored for service texts, but not blanks or punctuation: "INVALID VOICE" is recognised,
// while "Invalid voice." and " Invalid voice" fall back. The account-disabled texts match only
// with the support address, itself in either case.
TEST (JobErrorTexts, ServiceTextsBecomeUserSentences)
{
    const struct { juce::String given, expected; } cases[] = {
        // service texts match whole, in any case, untrimmed
        { "Corvane error", "Harmony creation failed. Please try again." },
        { "SERVERSIDE EXECUTION ERROR", "Unable to process this audio. Please try again." },
        { "Failed To Make Request", "Could not connect to QORM. Check your connection and try again." },
        { "invalid access token, please relogin", "Your session expired. Please sign in again." },
        { "Invalid Access Token", "Your session expired. Please sign in again." },
        { "session expired", "Your session expired. Please sign in again." },
        { "invalid username or access token", "Your session expired. Please sign in again." },
        { "invalid username or password", "Invalid username or password" },
        { "Username cannot contain the '@' symbol", "Choose a username, not an email address." },
        { "invalid user", "Please sign in again." },
        { "INVALID VOICE", "This voice is unavailable. Please choose another voice." },
        { "Invalid voice.", fallback },
        { " Invalid voice", fallback },
        { "insufficient balance, please deposit more credits.", "You need more credits to process this audio." },
        { "THIS ACCOUNT HAS BEEN DELETED AND IS NO LONGER ACCESSIBLE",
          "This account has been deleted and is no longer accessible" },
        { juce::String ("Login disabled for account, contact ") + supportEmailAddress, helpText },
        { juce::String ("account disabled, contact ") + juce::String (supportEmailAddress).toUpperCase(), helpText },
        { "Account disabled, contact someone@example.com", fallback },
        // known user sentences pass only when exact
        { "Job cancelled", "Job cancelled" },
        { "job cancelled", fallback },
        { "Use a recording up to 90 seconds long.", "Use a recording up to 90 seconds long." },
        { "A mixed choir needs both men's and women's voices.", "A mixed choir needs both men's and women's voices." },
        { "Unable to read the saved voice/harmony selection. Please select the voice again.",
          "Unable to read the saved voice/harmony selection. Please select the voice again." },
        { helpText, helpText },
        { "Invalid username or password", "Invalid username or password" },
        { "The vocal preview could not be read. Try again.", "The vocal preview could not be read. Try again." },
        // The saved-job lookup's own sentences are not shown as they are: its replies
        // read as the generic failure.
        { "This saved processing job is unavailable.", fallback },
        { "Unable to check the saved processing job.", fallback },
        { "The saved upload has no confirmed processing job. Your clip and settings are safe.", fallback },
        // anything else
        { "", fallback },
        { "Internal Server Error", fallback },
        { "Job cancelled ", fallback },
    };
    // Printing the given text identifies the failing row, which the loop alone would not show.
    for (auto& c : cases)
        EXPECT_EQ (userMessageForServerError (c.given, fallback), c.expected) << c.given;
}

TEST (JobErrorTexts, FileTooLongNotice)
{
    // The number of seconds may be whole or have a decimal part.
    EXPECT_TRUE (isFileTooLongMessage ("File is too long. Choose audio of 90 seconds or less."));
    EXPECT_TRUE (isFileTooLongMessage ("File is too long. Choose audio of 12.5 seconds or less."));
    // Unlike the service texts above, this notice is matched with its exact case.
    EXPECT_FALSE (isFileTooLongMessage ("file is too long. choose audio of 90 seconds or less."));
    // One trailing blank is enough to fail, so the match runs to the end of the text.
    EXPECT_FALSE (isFileTooLongMessage ("File is too long. Choose audio of 90 seconds or less. "));
    EXPECT_FALSE (isFileTooLongMessage ("File is too long."));
}

TEST (JobHttpReply, FailureCodesOutsideTheKnownSetBecomeProcessingFailed)
{
    for (auto* code : { "harmony_failed", "harmony_timeout", "voice_conversion_failed", "voice_conversion_timeout",
                        "processing_failed", "processing_timeout", "cancelled" })
        EXPECT_EQ (normaliseJobFailureCode (code), code);
    // The match is exact: a capital, a trailing blank or only the tail of a known code gives
    // "processing_failed", and so does an empty code.
    for (auto* code : { "Cancelled", "timeout", "", "cancelled " })
        EXPECT_EQ (normaliseJobFailureCode (code), "processing_failed") << code;
}

TEST (JobHttpReply, LocalErrorReplyHasTheServiceErrorForm)
{
    // The message goes through the same translation as the table above, so the raw service text
    // does not reach the body.
    const auto reply = makeJobErrorReply ("serverside execution error", "voice_conversion_timeout");
    EXPECT_EQ (reply.status, 500);
    ASSERT_EQ (reply.headers.size(), 1);
    EXPECT_EQ (reply.header ("content-type"), "application/json");
    // Parsing and printing again removes the body's own spacing from the comparison, but the order
    // of the members still counts.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (reply.bodyText()), true),
               R"({"status": "error", "message": "Unable to process this audio. Please try again.", "code": "voice_conversion_timeout"})");

    // An empty code leaves the "code" member out, although normaliseJobFailureCode would turn ""
    // into "processing_failed".
    const auto noCode = juce::JSON::parse (makeJobErrorReply ("Job cancelled", {}).bodyText());
    EXPECT_EQ (juce::JSON::toString (noCode, true), R"({"status": "error", "message": "Job cancelled"})");

    // Message and code are replaced separately, each by its own generic value.
    const auto unknown = juce::JSON::parse (makeJobErrorReply ("disk on fire", "weird").bodyText());
    EXPECT_EQ (unknown["message"].toString(), "Unable to process this audio. Please try again.");
    EXPECT_EQ (unknown["code"].toString(), "processing_failed");
}

TEST (JobHttpReply, HeadersReplaceInPlaceIgnoringCaseAndMovesKeepTheBody)
{
    JobHttpReply reply;
    reply.setHeader ("Content-Type", "text/plain");
    reply.setHeader ("X-A", "1");
    // Same name in another case: the value at index 0 is replaced, the first spelling stays, and
    // the count remains 2.
    reply.setHeader ("content-type", "application/json");
    ASSERT_EQ (reply.headers.size(), 2);
    EXPECT_EQ (reply.headers.getAllKeys()[0], "Content-Type");
    EXPECT_EQ (reply.headers.getAllValues()[0], "application/json");

    reply.body.append ("abc", 3);
    // Copied before the move, so the checks below also show that moving the original does not
    // empty the copy.
    auto copy = reply;
    auto moved = std::move (reply);
    EXPECT_EQ (moved.bodyText(), "abc");
    EXPECT_EQ (copy.bodyText(), "abc");
    EXPECT_EQ (moved.header ("X-A"), "1");
}

// The layout is 36 characters, hex digits in either case grouped 8-4-4-4-12 by dashes. The rows
// with a moved or a fifth dash still have 36 characters, so a length check alone would let them
// through.
TEST (JobId, AcceptsOnlyTheUuidLayout)
{
    const struct { const char* text; bool valid; } cases[] = {
        { "123e4567-e89b-12d3-a456-426614174000", true },
        { "123E4567-E89B-12D3-A456-426614174ABC", true },
        { "123e4567-e89b-12d3-a456-42661417400", false },      // 35
        { "123e4567-e89b-12d3-a456-4266141740000", false },    // 37
        { "123e4567e-89b-12d3-a456-426614174000", false },     // dash moved
        { "123e4567-e89b-12d3-a456-4266-4174000", false },     // fifth dash
        { "123e4567-e89b-12d3-a456-42661417400g", false },
        { "g23e4567-e89b-12d3-a456-426614174000", false },
        { "", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (isValidJobId (c.text), c.valid) << c.text;
}
