// The ARA test host as a program: loads the built VST3 bundle the way a DAW does and
// runs one scripted session against it, in a process that holds none of the
// plug-in's code. Prints the session's report as JSON between two marker lines.
//
//   qorm_ara_host --bundle <path to QORM.vst3> --session <name>

// JUCE 8.0.12's MessageManagerLock, taken on the message thread, is destroyed with
// its entry mutex still locked (its exit() returns early when no message carried the
// lock). JUCE's VST3 wrapper takes one there while the host makes a component, so
// every JUCE plug-in this host loads would stop the run. Only that report is off, and
// only in this program; the test programs keep it.
#define QORM_TSAN_EXTRA_OPTIONS "report_destroy_locked=0"
#include "tests/support/SanitizerDefaults.h"
#include "tests/support/plugin/AraHostProgram.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <csignal>
#include <iostream>

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::String bundle, session;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);
        if (option == "--bundle")
            bundle = value;
        else if (option == "--session")
            session = value;
    }

    qorm::test::AraSessionReport report;
    report.session = session;
    juce::String error;
    if (bundle.isEmpty() || ! juce::File::isAbsolutePath (bundle))
        report.failure = "usage: qorm_ara_host --bundle <absolute path> --session <name>";
    else if (auto plugIn = qorm::test::loadAraBundle (juce::File (bundle), error))
    {
        qorm::test::AraTestHost host (std::move (plugIn));
        report = qorm::test::runAraSession (session, host);
    }
    else
        report.failure = error;

    std::cout << qorm::test::araReportBegin << "\n"
              << juce::JSON::toString (report.toJson(), true) << "\n"
              << qorm::test::araReportEnd << std::endl;
    return report.completed ? 0 : 1;
}
