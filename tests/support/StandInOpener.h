#pragma once

#include "tests/support/TempHome.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>

#include <sys/stat.h>

namespace qorm::test
{
// A stand-in for the desktop's opener: a program named xdg-open, alone on PATH, that
// records the argument vector it was started with, one argument a line, then "end".
struct StandInOpener
{
    StandInOpener()
    {
        folder.createDirectory();
        record = home.folder().getChildFile ("opened.txt");
        const auto script = folder.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.getFullPathName()
                                + "'; done\nprintf 'end\\n' >> '" + record.getFullPathName() + "'\n", false, false, "\n");
        ::chmod (script.getFullPathName().toRawUTF8(), 0700);
        const auto* path = std::getenv ("PATH");
        previousPath = path != nullptr ? path : "";
        ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~StandInOpener() { ::setenv ("PATH", previousPath.toRawUTF8(), 1); }

    // The arguments of the next start of the opener, or nothing when it did not start
    // within the time.
    std::optional<juce::StringArray> nextStart (int waitMs = 5000)
    {
        for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) waitMs;;)
        {
            auto lines = juce::StringArray::fromLines (record.loadFileAsString());
            if (lines.contains ("end"))
            {
                record.deleteFile();
                lines.removeRange (lines.indexOf ("end"), lines.size());
                return lines;
            }
            if (juce::Time::getMillisecondCounter() > until)
                return std::nullopt;
            juce::Thread::sleep (10);
        }
    }

    test::TempHome home;
    juce::File folder { home.folder().getChildFile ("bin") };
    juce::File record;
    juce::String previousPath;
};
} // namespace qorm::test
