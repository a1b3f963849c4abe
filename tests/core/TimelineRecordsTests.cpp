/*
 * Checks how two small timeline records travel to JSON and back, and how differently they treat
 * bad input. The view state accepts a stored view as a whole or leaves itself untouched, and it
 * stores only some of its fields. The clip trim reads whatever it can and fills the rest with
 * defaults. Both are compared through their JSON form where only the stored fields matter.
 */
#include "core/ClipTrimState.h"
#include "core/JsonValues.h"
#include "core/TimelineViewState.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qorm;

namespace
{
// A view whose working fields all differ from the defaults, to show reading leaves them.
TimelineViewState workingView()
{
    TimelineViewState v;
    v.start = 3.0;
    v.span = 7.0;
    v.contentStart = -1.0;
    v.contentEnd = 99.0;
    v.follow = false;
    v.suspended = true;
    v.overview = true;
    v.extendsContent = true;
    v.fittedStart = 1.0;
    v.fittedEnd = 2.0;
    return v;
}
} // namespace

TEST (TimelineViewState, ReadingTakesOnlyPlausibleViews)
{
    struct Case { const char* json; bool accepted; double start, span; bool follow, suspended, overview; };
    // Start may reach 8640000 either way and span may run from 0.125 to 8640000; 0.1 and 9000000
    // are refused. Both must be real numbers, so the text "5" and true are refused too. The flags
    // are judged differently: one that is missing or not a boolean takes a fixed value (follow
    // true, the others false) and does not spoil the view. Refused rows leave their other members
    // out, as those are not compared.
    const Case cases[] = {
        { R"({"start": 12.5, "span": 30})", true, 12.5, 30, true, false, false },
        { R"({"start": -8640000, "span": 8640000, "follow": false, "suspended": true, "overview": true})",
          true, -8640000, 8640000, false, true, true },
        { R"({"start": 0, "span": 0.125, "follow": 0, "suspended": 1, "overview": "yes"})", true, 0, 0.125, true, false, false },
        { R"({"start": 0, "span": 0.1})", false },
        { R"({"start": 9000000, "span": 10})", false },
        { R"({"start": 0, "span": 9000000})", false },
        { R"({"start": "5", "span": 10})", false },
        { R"({"start": true, "span": 10})", false },
        { R"({"span": 10})", false },
        { R"([1, 2])", false },
    };

    for (const auto& c : cases)
    {
        auto view = workingView();
        // Starts false so that true afterwards can only come from an accepted read.
        view.initialised = false;
        view.fromJson (juce::JSON::parse (c.json));

        const auto reference = workingView();
        // A refused view must keep its old values, so those are expected instead. The conditional
        // yields a temporary Case, which the const reference keeps alive for this pass of the
        // loop.
        const auto& expect = c.accepted ? c : Case { "", true, reference.start, reference.span,
                                                     reference.follow, reference.suspended, reference.overview };
        EXPECT_EQ (view.initialised, c.accepted) << c.json;
        EXPECT_EQ (view.start, expect.start) << c.json;
        EXPECT_EQ (view.span, expect.span) << c.json;
        EXPECT_EQ (view.follow, expect.follow) << c.json;
        EXPECT_EQ (view.suspended, expect.suspended) << c.json;
        EXPECT_EQ (view.overview, expect.overview) << c.json;

        // These fields are not part of the stored form, so even an accepted read must leave them.
        EXPECT_EQ (view.contentStart, reference.contentStart) << c.json;
        EXPECT_EQ (view.contentEnd, reference.contentEnd) << c.json;
        EXPECT_EQ (view.extendsContent, reference.extendsContent) << c.json;
        EXPECT_EQ (view.fittedStart, reference.fittedStart) << c.json;
        EXPECT_EQ (view.fittedEnd, reference.fittedEnd) << c.json;
    }

    // Non-finite numbers cannot come from JSON text but can from a var built in code.
    auto nanStart = test::objectWith ("start", std::nan (""));
    nanStart.getDynamicObject()->setProperty ("span", 10.0);
    auto view = workingView();
    view.fromJson (nanStart);
    // One bad number refuses the whole view, although the span of 10 is valid by itself.
    EXPECT_EQ (view.start, 3.0);
}

TEST (TimelineViewState, RoundTripsItsSerialisedFields)
{
    // A fresh view has overview set, whereas reading JSON without that member gives false. The two
    // defaults differ.
    EXPECT_EQ (juce::JSON::toString (TimelineViewState().toJson(), true),
               R"({"start": 0.0, "span": 16.0, "follow": true, "suspended": false, "overview": true})");

    const auto original = workingView();
    TimelineViewState restored;
    restored.fromJson (juce::JSON::parse (juce::JSON::toString (original.toJson())));
    EXPECT_TRUE (restored.initialised);
    // Comparing the JSON forms leaves out the working fields, which restored does not get from the
    // text.
    EXPECT_TRUE (jsonEquals (restored.toJson(), original.toJson()));
}

TEST (ClipTrimState, RoundTripsAndReadsLeniently)
{
    const ClipTrimState trim { 1.25, 0.5, 3.75, true };
    EXPECT_EQ (juce::JSON::toString (trim.toJson(), true),
               R"({"start": 1.25, "sourceStart": 0.5, "duration": 3.75, "trimmed": true})");
    const auto back = ClipTrimState::fromJson (juce::JSON::parse (juce::JSON::toString (trim.toJson())));
    EXPECT_TRUE (jsonEquals (back.toJson(), trim.toJson()));

    const auto empty = ClipTrimState::fromJson (juce::JSON::parse ("{}"));
    EXPECT_TRUE (jsonEquals (empty.toJson(), ClipTrimState {}.toJson()));
    EXPECT_TRUE (jsonEquals (ClipTrimState::fromJson (juce::var ("not an object")).toJson(), ClipTrimState {}.toJson()));

    // Numeric text is accepted here, unlike the start of a view.
    EXPECT_EQ (ClipTrimState::fromJson (juce::JSON::parse (R"({"start": "2.5"})")).start, 2.5);
}

TEST (ClipTrimState, ApproximateEquality)
{
    // About 1.06e-5, so the nudge of 1e-6 is within it and the move of 1 / 48000, about 2.08e-5,
    // is not.
    const auto tolerance = 0.51 / 48000.0;
    const ClipTrimState a { 10.0, 1.0, 4.0, false };

    auto nudged = a;
    nudged.start += 1e-6;
    EXPECT_TRUE (a.approximatelyEquals (nudged, tolerance));

    auto moved = a;
    moved.sourceStart += 1.0 / 48000.0;
    EXPECT_FALSE (a.approximatelyEquals (moved, tolerance));

    auto flagged = a;
    flagged.trimmed = true;
    // The flag is compared exactly, however wide the tolerance.
    EXPECT_FALSE (a.approximatelyEquals (flagged, 1000.0));

    auto broken = a;
    broken.duration = std::nan ("");
    // Comparisons with NaN are false, so a test for "difference above tolerance" would let this
    // through; the check has to ask for "within tolerance".
    EXPECT_FALSE (a.approximatelyEquals (broken, 1000.0));
}
