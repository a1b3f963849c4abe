/*
 * Turns an error document into one sentence for the user. The document's machine code is looked up
 * in a fixed table first, and a match decides the wording whatever message came with it. Without a
 * match, the document's own message goes through userMessageForServerError together with the
 * caller's fallback. Code and message are each read under two key names, because a refused request
 * and a failed job spell them differently.
 */
#include "cloud/JobErrorMessages.h"

#include "core/JobErrorTexts.h"

namespace qorm
{
namespace
{
struct CodeMessage
{
    const char* code;
    // UTF-8 bytes, not plain ASCII: one entry spells its apostrophe as e2 80 99, so the text has
    // to be read with fromUTF8.
    const char* message;
};

// Matched exactly: the service's codes are lower-case identifiers.
constexpr CodeMessage codeMessages[] = {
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
    { "device_queue_full", "This device\xe2\x80\x99s processing queue is full. Wait for a job to finish or cancel a queued job." },
};

// The first of two keys that the document has, as text; empty when it has neither.
juce::String firstText (const juce::var& document, const char* preferred, const char* other)
{
    const auto* object = document.getDynamicObject();

    if (object == nullptr)
        return {};

    // Presence decides, not content: a preferred key holding an empty string gives empty text, and
    // the other key is not read.
    if (object->hasProperty (preferred))
        return object->getProperty (preferred).toString();

    if (object->hasProperty (other))
        return object->getProperty (other).toString();

    return {};
}
} // namespace

juce::String jobErrorMessage (const juce::var& document, const juce::String& fallback)
{
    const auto code = firstText (document, "code", "error_code");

    for (const auto& entry : codeMessages)
        if (code == entry.code)
            return juce::String::fromUTF8 (entry.message);

    // Reached with an unknown code and also with none, since empty text equals no entry in the
    // table.
    return userMessageForServerError (firstText (document, "message", "error_message"), fallback);
}
} // namespace qorm
