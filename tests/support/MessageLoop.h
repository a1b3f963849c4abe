#pragma once

#include <functional>

namespace qorm::test
{
// Runs the message thread's queue (the test's main thread) until done() holds or
// timeoutMs passes. True when done() held.
bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 5000);

// Delivers whatever is queued now and whatever arrives within the next ms.
void pumpMessagesFor (int ms);
} // namespace qorm::test
