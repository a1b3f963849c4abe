#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// Milliseconds since 1970-01-01 UTC of an ISO 8601 date and time, 0 when the text
// does not parse. Accepted: YYYY-MM-DD (hyphens optional), optionally "T" and
// hh:mm:ss (colons optional) with an optional fraction after "." or "," (at least one
// digit; the first three give the milliseconds, further digits are skipped), then
// nothing, "Z", or a sign with hh:mm (colon optional). Anything else after that makes
// the text unparseable. No offset means UTC; a date alone is midnight UTC.
juce::int64 parseIso8601Millis (const juce::String& text) noexcept;
} // namespace qorm
