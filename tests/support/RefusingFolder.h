#pragma once

#include <juce_core/juce_core.h>

namespace qorm::test
{
// A folder that takes no new file, as a full disk would: as root, a small memory file
// system mounted on it and filled to the last byte (so even root is refused); for
// anyone else, the folder without write permission. Programs started meanwhile see it
// too. Undone when the object ends; the folder is made when it is missing.
class RefusingFolder
{
public:
    explicit RefusingFolder (juce::File folder);
    ~RefusingFolder();

    bool isRefusing() const;
    juce::String describe() const;   // how it refuses, or why it could not
    // The disk has room again (the files already in it stay unreachable).
    void release();

private:
    juce::File folder;
    bool mounted = false, permissionsChanged = false;
    juce::String how;

    JUCE_DECLARE_NON_COPYABLE (RefusingFolder)
};
} // namespace qorm::test
