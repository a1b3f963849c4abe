#pragma once

namespace qorm::test
{
// For test pages: window.callNative (name, ...params) returns a promise of the native
// function's answer, through JUCE's call events as its page library does.
extern const char* const callNativeScript;
} // namespace qorm::test
