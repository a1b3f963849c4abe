#include "core/JsonValues.h"
#include "core/Wav16.h"
#include "tests/editor/CloneFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
using namespace cloneTest;

// Ten seconds sung on one pitch.
juce::MemoryBlock sungWav (double hz)
{
    juce::AudioBuffer<float> audio (1, 10 * rate);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * (float) hz * (float) i / (float) rate));
    return encodeWav16 (audio, rate);
}

// The page hands the editor a recording for its Clone voice: the reference that goes
// up carries the register of the voice in it, and so does the saved copy that a later
// re-upload sends again.
TEST (WiredPage, AnUploadedCloneReferenceCarriesTheRegisterOfItsRecording)
{
    const struct
    {
        double hz;
        const char* registerName;
    } cases[] = { { 110.0, "lower" }, { 330.0, "higher" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        CloneFixture f;
        f.sendReference (sungWav (c.hz));
        ASSERT_TRUE (f.settleReference());
        ASSERT_EQ (f.access().message, "");

        const auto reference = f.upload().reference;
        const auto& analysed = reference["sourceRegister"];
        ASSERT_TRUE (isJsonObject (analysed)) << juce::JSON::toString (reference, true);
        EXPECT_EQ (analysed["status"].toString(), "ready");
        EXPECT_EQ (analysed["register"].toString(), c.registerName);
        EXPECT_NEAR ((double) analysed["medianHz"], c.hz, c.hz * 0.02);

        const auto saved = f.processor().getCloneReferences().find (reference);
        EXPECT_EQ (juce::JSON::toString (saved["reference"]["sourceRegister"], true), juce::JSON::toString (analysed, true));
    }

    // Processing sends a lapsed reference's saved excerpt again: the answer keeps the
    // register found when it first went up.
    CloneFixture f;
    const auto entry = f.lapsedReference();
    ASSERT_TRUE (isJsonObject (entry["sourceRegister"]));
    EXPECT_FALSE (f.editor().ensureCloneReference (entry, {}));
    ASSERT_TRUE (f.settleReference());
    ASSERT_EQ (f.sentTo ("/v1/clone/reference").size(), 2u);
    ASSERT_TRUE (f.upload().uploaded) << f.access().message;
    EXPECT_EQ (juce::JSON::toString (f.upload().reference["sourceRegister"], true),
               juce::JSON::toString (entry["sourceRegister"], true));
}
} // namespace
} // namespace qorm
