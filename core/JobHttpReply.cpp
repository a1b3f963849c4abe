/*
 * Holds a reply's status, headers and body bytes, and builds local error replies in the same form.
 * The message passes through the user text mapping and an unknown code becomes the general one, so
 * neither reaches the body unchecked.
 */
#include "core/JobHttpReply.h"

#include "core/JobErrorTexts.h"

namespace qorm
{
void JobHttpReply::setHeader (const juce::String& name, const juce::String& value)
{
    headers.set (name, value);
}

juce::String JobHttpReply::header (const juce::String& name) const
{
    // A missing header and an empty one both read as empty text.
    return headers.getValue (name, {});
}

juce::String JobHttpReply::bodyText() const
{
    return juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) body.getSize());
}

JobHttpReply makeJobErrorReply (const juce::String& message, const juce::String& code)
{
    JobHttpReply reply;
    reply.status = 500;
    reply.setHeader ("Content-Type", "application/json");

    auto* object = new juce::DynamicObject();
    object->setProperty ("status", "error");
    object->setProperty ("message", userMessageForServerError (message, "Unable to process this audio. Please try again."));
    if (code.isNotEmpty())
        object->setProperty ("code", normaliseJobFailureCode (code));

    const auto text = juce::JSON::toString (juce::var (object), true);
    // The byte count leaves out the terminator, so the body holds the JSON text alone.
    reply.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return reply;
}

juce::String normaliseJobFailureCode (const juce::String& code)
{
    static const char* const known[] = {
        "harmony_failed", "harmony_timeout", "voice_conversion_failed", "voice_conversion_timeout",
        "processing_failed", "processing_timeout", "cancelled"
    };
    // The match is exact, so a known code in other letter case becomes the general one.
    for (auto* k : known)
        if (code == k)
            return code;
    return "processing_failed";
}
} // namespace qorm
