/*
 * Checks how jobErrorMessage turns a service's JSON reply into a sentence for the user. It looks
 * for a known code first, then a known message text, and otherwise returns the caller's fallback.
 * The first test goes through the codes one by one under both keys, the second through the order
 * of precedence and malformed replies.
 */
#include "cloud/JobErrorMessages.h"

#include <gtest/gtest.h>

using qorm::jobErrorMessage;

namespace
{
// This text belongs to no code or message, so getting it back proves that nothing was recognised.
const juce::String fallback = "Fallback sentence.";

juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}
} // namespace

// The sentences are what users read: each is checked letter for letter, under both
// keys that may carry the code.
TEST (JobErrorMessages, EveryKnownCodeHasItsSentence)
{
    const std::pair<const char*, const char*> table[] = {
        { "harmony_failed", "Harmony creation failed. Please try again." },
        { "harmony_timeout", "Harmony creation timed out. Please try again." },
        { "voice_conversion_failed", "Voice transformation failed. Please try again." },
        { "voice_conversion_timeout", "Voice transformation timed out. Please try again." },
        { "processing_timeout", "Processing timed out. Please try again." },
        { "processing_failed", "Unable to process this audio. Please try again." },
        { "cancelled", "Job cancelled" },
        { "invalid_access_token", "Your session expired. Please sign in again." },
        { "insufficient_balance", "You need more credits to process this audio." },
        { "processing_price_changed", "The processing price changed. Review the new price before trying again." },
        { "processing_quality_unavailable", "High Quality is currently unavailable for these settings." },
        { "clone_required", "Your account does not have access to Clone." },
        { "clone_unavailable", "Clone is currently unavailable." },
        { "reference_expired", "This reference is no longer available. Upload it again before processing." },
        { "clone_consent_required", "Confirm your recording rights and the voice owner's consent before uploading a reference." },
        { "invalid_reference", "Choose a clean singing clip between 7 and 20 seconds." },
        { "too_many_jobs", "Wait for your current job to finish before trying again." },
        { "device_queue_full", "This device\u2019s processing queue is full. Wait for a job to finish or cancel a queued job." },
    };

    for (const auto& [code, message] : table)
    {
        SCOPED_TRACE (code);
        // The queue sentence holds a curly apostrophe, which is outside ASCII, so the literals
        // have to be read as UTF-8 for the comparison to hold.
        const auto expected = juce::String::fromUTF8 (message);

        for (const char* key : { "code", "error_code" })
        {
            // The var takes a counted reference to the object and deletes it with the last one, so
            // each pass creates its own and frees nothing by hand.
            auto* object = new juce::DynamicObject();
            object->setProperty (key, code);
            // This message has a sentence of its own, so a code that was overlooked would give the
            // session text instead of the expected one.
            object->setProperty ("message", "Session expired");
            EXPECT_EQ (jobErrorMessage (juce::var (object), fallback), expected) << key;
        }
    }
}

TEST (JobErrorMessages, CodesWinThenMessagesThenTheFallback)
{
    // Codes are matched whole, without trimming or change of case: the trailing space in
    // "harmony_failed " is enough to miss. "message" is read before "error_message". Unknown
    // service text, such as the line about node 7, is replaced by the fallback and does not reach
    // the user. A number as code, an array or a bare string counts as nothing known.
    const std::pair<const char*, const char*> cases[] = {
        { R"({"code": "too_many_jobs", "error_code": "harmony_failed"})", "Wait for your current job to finish before trying again." },
        { R"({"error_code": "insufficient_balance", "message": "Job cancelled"})", "You need more credits to process this audio." },
        // Case matters; an unknown code falls through to the message.
        { R"({"code": "HARMONY_FAILED", "message": "Session expired"})", "Your session expired. Please sign in again." },
        { R"({"code": "harmony_failed "})", "Fallback sentence." },
        // "code" is read even when it names nothing known: "error_code" is not consulted.
        { R"({"code": "mystery", "error_code": "cancelled"})", "Fallback sentence." },
        { R"({"code": 5})", "Fallback sentence." },
        { R"({"message": "Session expired"})", "Your session expired. Please sign in again." },
        { R"({"message": "Job cancelled", "error_message": "invalid user"})", "Job cancelled" },
        { R"({"error_message": "invalid user"})", "Please sign in again." },
        { R"({"message": "Something broke on node 7"})", "Fallback sentence." },
        { R"({"status": "error"})", "Fallback sentence." },
        { R"([{"code": "cancelled"}])", "Fallback sentence." },
        { R"("cancelled")", "Fallback sentence." },
    };

    for (const auto& [json, expected] : cases)
        EXPECT_EQ (jobErrorMessage (parse (json), fallback), juce::String::fromUTF8 (expected)) << json;

    // An empty var is what a caller holds when the reply was not JSON at all.
    EXPECT_EQ (jobErrorMessage (juce::var(), fallback), fallback);
}
