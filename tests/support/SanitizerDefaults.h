#pragma once

// Sanitizer builds fail on any report, whether ctest or a person runs the program;
// the suppressions cover only libraries we don't build and one race inside JUCE.
// Included by exactly one file of each test program (the definitions are the
// program's own), which may define QORM_TSAN_EXTRA_OPTIONS first.
#ifndef QORM_TSAN_EXTRA_OPTIONS
 #define QORM_TSAN_EXTRA_OPTIONS ""
#endif

extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1 second_deadlock_stack=1 " QORM_TSAN_EXTRA_OPTIONS " suppressions=" QORM_SOURCE_DIR "/tools/sanitizers/tsan.supp";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1 halt_on_error=1 suppressions=" QORM_SOURCE_DIR "/tools/sanitizers/ubsan.supp";
}

// Libraries we don't build that keep allocations until the process exits: GLib and
// the WebKitGTK libraries JUCE's web view loads into the program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libgtk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libsoup-3.0.so\n";
}
