/*
 * Checks which recovery notice, if any, follows from a storage status document and a byte count
 * for the render. A single table drives one function, and an empty notice means there is nothing
 * to tell.
 */
#include "core/RecoveryStorageNotice.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qorm;
using qorm::test::json;

TEST (RecoveryStorageNotice, ChoosesTheNotice)
{
    constexpr juce::int64 mib = 1024 * 1024;
    const juce::String full = "Recovery storage is full. New renders won't have seven-day recovery.";
    const juce::String low = "Recovery storage is low. This render may not have seven-day recovery.";

    // The low notice appears when the available bytes less the render's bytes fall below 256 MiB:
    // 356 - 100 is exactly 256 and stays silent, one byte less warns. Exactly 0 available is full
    // whatever the render needs, but -5 is only low. In the row with the largest int64 on both
    // sides the difference is 0, so it is low; adding 256 MiB to the render's size there would
    // overflow.
    struct Case { juce::String status; juce::int64 bytes; juce::String notice; };
    const Case cases[] = {
        { R"({"enabled": true, "available_bytes": 0})", 0, full },
        { R"({"enabled": true, "available_bytes": 0})", 500 * mib, full },
        { R"({"enabled": true, "available_bytes": )" + juce::String (300 * mib) + "}", 100 * mib, low },
        { R"({"enabled": true, "available_bytes": )" + juce::String (400 * mib) + "}", 100 * mib, {} },
        { R"({"enabled": true, "available_bytes": )" + juce::String (356 * mib) + "}", 100 * mib, {} },
        { R"({"enabled": true, "available_bytes": )" + juce::String (356 * mib - 1) + "}", 100 * mib, low },
        { R"({"enabled": true, "available_bytes": -5})", 0, low },
        { R"({"enabled": true, "available_bytes": 1.5})", 0, {} },
        { R"({"enabled": true, "available_bytes": "0"})", 0, {} },
        { R"({"enabled": true})", 0, {} },
        { R"({"enabled": false, "available_bytes": 0})", 0, {} },
        { R"({"available_bytes": 0})", 0, {} },
        { R"({"enabled": 1, "available_bytes": 0})", 0, full },     // the value's own truth
        { R"({"enabled": "yes", "available_bytes": 0})", 0, full },
        { R"({"enabled": true, "available_bytes": 9223372036854775807})", std::numeric_limits<juce::int64>::max(), low },
        { "[]", 0, {} },
        { "null", 0, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (recoveryStorageNotice (json (c.status), c.bytes), c.notice) << c.status << " with " << c.bytes;
}
