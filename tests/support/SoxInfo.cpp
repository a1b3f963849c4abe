/*
 * Runs sox as a child process and picks single values out of its text. A failed start or exit code
 * becomes an empty text, from which the callers make their own failure results.
 */
#include "tests/support/SoxInfo.h"

namespace qorm::test
{
namespace
{
juce::String run (const juce::StringArray& command)
{
    // Standard output only: sox warns on standard error about headers it finds odd.
    juce::ChildProcess sox;
    if (! sox.start (command, juce::ChildProcess::wantStdOut))
        return {};
    // Read to the end first, so sox cannot block on a full pipe and has finished writing before
    // its exit code is asked for.
    const auto out = sox.readAllProcessOutput();
    return sox.getExitCode() == 0 ? out : juce::String();
}
} // namespace

bool soxAvailable() { return run ({ "sox", "--version" }).isNotEmpty(); }

juce::String soxInfo (const juce::File& file) { return run ({ "sox", "--i", file.getFullPathName() }); }

juce::String soxField (const juce::String& info, const juce::String& name)
{
    juce::StringArray lines;
    lines.addLines (info);
    for (auto& line : lines)
        if (line.startsWith (name))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

juce::int64 soxSampleCount (const juce::File& file)
{
    const auto out = run ({ "sox", "--i", "-s", file.getFullPathName() }).trim();
    // Other text would convert to a misleading number, so only digits pass.
    return out.containsOnly ("0123456789") && out.isNotEmpty() ? out.getLargeIntValue() : -1;
}
} // namespace qorm::test
