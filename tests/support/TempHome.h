#pragma once

#include <juce_core/juce_core.h>

namespace qorm::test
{
// Points HOME at a fresh folder for the lifetime of the object, so per-user files
// (the "Qorm" folder, documents, locks) never touch the real user's. The test
// main already gives the whole process a temporary HOME; this gives one test its own.
class TempHome
{
public:
    TempHome();
    ~TempHome();

    const juce::File& folder() const noexcept { return home; }

private:
    juce::File home;
    juce::String previous;
    JUCE_DECLARE_NON_COPYABLE (TempHome)
};

// Called once by the test main before JUCE starts.
void usePrivateProcessHome();
} // namespace qorm::test
