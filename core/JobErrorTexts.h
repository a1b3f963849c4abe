#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The service support's e-mail address, as the error texts carry it.
inline constexpr const char* supportEmailAddress = "support@qorm.app";

// The sentence the user sees for a service error text: the translation of a known
// service text (whole text, ignoring case), a known user sentence unchanged (exact),
// or else the fallback.
juce::String userMessageForServerError (const juce::String& text, const juce::String& fallback);

// "File is too long. Choose audio of <n> seconds or less."
bool isFileTooLongMessage (const juce::String& text);
} // namespace qorm
