# Two switches for a build that starts with nothing cached, as CI's does (tools/run-tests
# turns both on). Both are off by default: a precompiled header is built per tree, so
# it defeats ccache between trees, which makes warm rebuilds quicker than either.
#   QORM_PRECOMPILED_HEADERS  the JUCE module headers are parsed once per target, not
#                             once per file (about a quarter of a cold build)
#   QORM_LINE_TABLES_ONLY     -g1: stacks, sanitizer reports and gdb still name files
#                             and lines, without the type information (about a sixth)
option(QORM_PRECOMPILED_HEADERS "Precompile the JUCE headers of each target" OFF)
option(QORM_LINE_TABLES_ONLY "Debug information of line tables only (-g1)" OFF)

if(QORM_LINE_TABLES_ONLY)
    foreach(lang C CXX)
        string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
        string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_DEBUG "${CMAKE_${lang}_FLAGS_DEBUG}")
    endforeach()
endif()

set(QORM_PCH_BASE
    <juce_core/juce_core.h> <juce_events/juce_events.h> <juce_data_structures/juce_data_structures.h>
    <juce_audio_basics/juce_audio_basics.h> <juce_audio_formats/juce_audio_formats.h>
    <juce_cryptography/juce_cryptography.h>)
set(QORM_PCH_GUI ${QORM_PCH_BASE}
    <juce_graphics/juce_graphics.h> <juce_gui_basics/juce_gui_basics.h> <juce_gui_extra/juce_gui_extra.h>
    <juce_audio_devices/juce_audio_devices.h> <juce_audio_processors/juce_audio_processors.h>)
set(QORM_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# JUCE's own module files set their switches before including the headers.
file(GLOB QORM_JUCE_MODULE_SOURCES "${JUCE_MODULES_DIR}/*/*.cpp")
set_source_files_properties(${QORM_JUCE_MODULE_SOURCES} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)

# qorm_precompile(target GUI|BASE [TEST] [REUSE other])
# REUSE takes the header another target built with the same flags: each one is some
# hundreds of megabytes, and a cold build's disk is not unlimited.
function(qorm_precompile target kind)
    if(NOT QORM_PRECOMPILED_HEADERS)
        return()
    endif()
    cmake_parse_arguments(ARG "TEST" "REUSE" "" ${ARGN})
    if(ARG_REUSE)
        target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE})
        return()
    endif()
    set(headers ${QORM_PCH_${kind}})
    if(ARG_TEST)
        list(APPEND headers ${QORM_PCH_TEST})
    endif()
    # C++ only: a target may hold a C file of JUCE's.
    set(items)
    foreach(header IN LISTS headers)
        string(REPLACE ">" "$<ANGLE-R>" header "${header}")
        list(APPEND items "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
    target_precompile_headers(${target} PRIVATE ${items})
endfunction()
