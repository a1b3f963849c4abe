#include "tests/support/plugin/AraHostProgram.h"

namespace qorm::test
{
AraSessionReport runAraSessionInHostProgram (const juce::File& program, const juce::File& bundle, const juce::String& session)
{
    AraSessionReport report;
    report.session = session;

    // Sanitizer builds run the program under the same rules as the tests.
    constexpr int programTimeoutMs = 300000;
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { program.getFullPathName(), "--bundle", bundle.getFullPathName(), "--session", session },
                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        report.failure = "could not start " + program.getFullPathName();
        return report;
    }

    const auto output = child.readAllProcessOutput();
    const bool finished = child.waitForProcessToFinish (programTimeoutMs);
    const auto exitCode = finished ? (int) child.getExitCode() : -1;

    const auto begin = output.indexOf (araReportBegin);
    const auto end = output.indexOf (araReportEnd);
    if (begin >= 0 && end > begin)
    {
        const auto json = output.substring (begin + (int) std::strlen (araReportBegin), end);
        juce::var parsed;
        if (juce::JSON::parse (json, parsed).wasOk())
            report = AraSessionReport::fromJson (parsed);
    }
    if (! finished || exitCode != 0 || ! report.completed)
    {
        report.completed = false;
        report.failure = report.failure + "\nexit code " + juce::String (exitCode) + ", output:\n" + output;
    }
    return report;
}
} // namespace qorm::test
