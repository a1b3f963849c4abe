#pragma once

#include <string>

namespace qorm::test
{
// For test pages: window.callNative (name, ...params) returns a promise of the native
// function's answer, through JUCE's call events as its page library does.
extern const char* const callNativeScript;

// A test page: callNativeScript in its head, then the body's HTML.
std::string pageWithCallNative (const std::string& body);
} // namespace qorm::test
