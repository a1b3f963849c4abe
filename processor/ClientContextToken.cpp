/*
 * Builds a JSON description of the client and packs it into one prefixed text token.
 */
#include "processor/ClientContextToken.h"

namespace qorm
{
juce::String makeClientContextToken (const juce::String& wrapper, const juce::String& host,
                                     const juce::String& clientVersion)
{
    auto* context = new juce::DynamicObject();
    // The var holds a counted reference, so it keeps the object alive for the calls below and
    // frees it at the end.
    const juce::var keep (context);
    context->setProperty ("v", 1);
    context->setProperty ("source", wrapper == "Standalone" ? "standalone" : "plugin");
    if (wrapper.isNotEmpty())
        context->setProperty ("wrapper", wrapper);
    if (host.isNotEmpty())
        context->setProperty ("host", host);
    context->setProperty ("runtime", "native");
    if (clientVersion.isNotEmpty())
        context->setProperty ("client_version", clientVersion);
    context->setProperty ("platform", "windows");

    const auto json = juce::JSON::toString (keep, true, 15).toStdString();
    auto text = juce::Base64::toBase64 (json.data(), json.size());
    // Swaps the two Base64 characters that have a meaning of their own in URLs.
    text = text.replaceCharacter ('+', '-').replaceCharacter ('/', '_');
    // Padding can go because the text length tells how much there was.
    while (text.endsWithChar ('='))
        text = text.dropLastCharacters (1);
    return "qorm1." + text;
}
} // namespace qorm
