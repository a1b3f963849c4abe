#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// One outcome of an exchange with the service, or an answer made up locally in the
// service's error form, so that callers handle both through one path.
struct JobHttpReply
{
    int status = 0;                           // 0: no usable answer arrived
    juce::StringPairArray headers { true };   // names compared ignoring case
    juce::MemoryBlock body;

    // Replaces the value of a name already present (in place), else appends.
    void setHeader (const juce::String& name, const juce::String& value);
    juce::String header (const juce::String& name) const;
    juce::String bodyText() const;
};

// Status 500, "Content-Type: application/json", body
// {"status": "error", "message": <user sentence>, "code": <known code>}; "code" only
// when the given code is not empty.
JobHttpReply makeJobErrorReply (const juce::String& message, const juce::String& code);

// The code when it is one the program knows, else "processing_failed".
juce::String normaliseJobFailureCode (const juce::String& code);
} // namespace qorm
