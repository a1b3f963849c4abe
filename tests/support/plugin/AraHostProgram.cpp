/*
 * Runs one ARA session in a separate program and reads its report from the JSON printed between
 * two markers, so a crash there becomes a failed report here.
 */
#include "tests/support/plugin/AraHostProgram.h"

#include "tests/support/BuiltProgram.h"

namespace qorm::test
{
AraSessionReport runAraSessionInHostProgram (const juce::File& program, const juce::File& bundle, const juce::String& session,
                                             const std::vector<std::pair<std::string, std::string>>& environment)
{
    AraSessionReport report;
    report.session = session;

    // Sanitizer builds make the program a good deal slower.
    constexpr int programTimeoutMs = 300000;
    const auto run = runProgramWithEnvironment ({ program.getFullPathName().toStdString(), "--bundle",
                                                  bundle.getFullPathName().toStdString(), "--session", session.toStdString() },
                                                environment, programTimeoutMs);
    // Exit code -1 counts as a failed start only without output; with output, the text is still
    // searched for a report.
    if (run.exitCode == -1 && run.output.isEmpty())
    {
        report.failure = "could not start " + program.getFullPathName();
        return report;
    }

    const auto begin = run.output.indexOf (araReportBegin);
    const auto end = run.output.indexOf (araReportEnd);
    if (begin >= 0 && end > begin)
    {
        juce::var parsed;
        // The start marker is skipped, so only the JSON between the markers is parsed.
        if (juce::JSON::parse (run.output.substring (begin + (int) std::strlen (araReportBegin), end), parsed).wasOk())
            report = AraSessionReport::fromJson (parsed);
    }
    // A bad exit code overrules a report that claims completion, and the program's own failure
    // text stays in front of the added output.
    if (run.exitCode != 0 || ! report.completed)
    {
        report.completed = false;
        report.failure = report.failure + "\nexit code " + juce::String (run.exitCode) + ", output:\n" + run.output;
    }
    return report;
}
} // namespace qorm::test
