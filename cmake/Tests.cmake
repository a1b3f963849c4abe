include(GoogleTest)
find_package(GTest REQUIRED)
pkg_check_modules(QORM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Shared fixtures: temporary home, message-loop pump, the loopback stand-in of the
# service, allocation interceptor. The stand-in never reaches the programs.
file(GLOB QORM_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")
add_library(qorm_test_support STATIC ${QORM_TEST_SUPPORT_SOURCES})
target_include_directories(qorm_test_support PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_definitions(qorm_test_support PRIVATE QORM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(qorm_test_support
    PUBLIC qorm_juce_base GTest::gtest GTest::gmock PkgConfig::QORM_HTTPLIB
    PRIVATE qorm_warnings)
qorm_precompile(qorm_test_support BASE TEST)

# One executable per test folder; ctest names read <folder>.<Suite>.<Test>.
# GUI-free folders link the model library; the others link the plug-in's shared code.
function(qorm_add_test_suite folder)
    cmake_parse_arguments(ARG "GUI" "SERIAL" "PROPERTIES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp")
    if(NOT sources)
        return()
    endif()
    set(target "qorm_tests_${folder}")
    add_executable(${target} ${sources})
    if(ARG_GUI)
        set(kind GUI)
        target_link_libraries(${target} PRIVATE qorm_plugin_code qorm_test_support_gui qorm_warnings)
    else()
        set(kind BASE)
        target_link_libraries(${target} PRIVATE qorm_model qorm_test_support qorm_warnings)
    endif()
    # The first suite of a kind builds the header, the rest take it (the support
    # libraries build their own: -fPIC against the executables' -fPIE).
    get_property(first GLOBAL PROPERTY QORM_FIRST_${kind}_SUITE)
    if(first)
        qorm_precompile(${target} ${kind} TEST REUSE ${first})
    else()
        set_property(GLOBAL PROPERTY QORM_FIRST_${kind}_SUITE ${target})
        qorm_precompile(${target} ${kind} TEST)
    endif()
    target_compile_definitions(${target} PRIVATE QORM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set(properties ENVIRONMENT "QORM_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 900 ${ARG_PROPERTIES})
    if(ARG_SERIAL)
        # These run with no other test beside them: nothing else's window on the display.
        gtest_discover_tests(${target} TEST_PREFIX "${folder}." DISCOVERY_TIMEOUT 60
            TEST_FILTER "-${ARG_SERIAL}" PROPERTIES ${properties})
        gtest_discover_tests(${target} TEST_PREFIX "${folder}." DISCOVERY_TIMEOUT 60
            TEST_FILTER "${ARG_SERIAL}" PROPERTIES ${properties} RUN_SERIAL TRUE)
    else()
        gtest_discover_tests(${target} TEST_PREFIX "${folder}." DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    endif()
endfunction()

if(TARGET QORM)
    # The same fixtures, built against the plug-in's JUCE compile for GUI-side tests,
    # with the few that need the GUI modules.
    file(GLOB QORM_TEST_SUPPORT_GUI_SOURCES CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/tests/support/gui/*.cpp" "${CMAKE_SOURCE_DIR}/tests/support/plugin/*.cpp")
    add_library(qorm_test_support_gui STATIC ${QORM_TEST_SUPPORT_SOURCES} ${QORM_TEST_SUPPORT_GUI_SOURCES})
    target_include_directories(qorm_test_support_gui PUBLIC "${CMAKE_SOURCE_DIR}")
    target_compile_definitions(qorm_test_support_gui PRIVATE QORM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    find_package(X11 REQUIRED)
    target_link_libraries(qorm_test_support_gui
        PUBLIC qorm_plugin_code GTest::gtest GTest::gmock PkgConfig::QORM_HTTPLIB
        PRIVATE qorm_warnings X11::X11)
    qorm_precompile(qorm_test_support_gui GUI TEST)
endif()

foreach(folder core cloud platform timeline catalog updates harness)
    qorm_add_test_suite(${folder})
endforeach()
# ARA tests run a host against the plug-in's shared code, so they link it.
if(TARGET QORM)
    foreach(folder processor ara editor views workspace account)
        qorm_add_test_suite(${folder} GUI)
    endforeach()
    # Their JACK test servers take turns: JACK fails servers and clients started
    # side by side. The user roads click the built program's windows on the shared
    # display, so they run alone.
    qorm_add_test_suite(standalone GUI SERIAL "UserRoad*" PROPERTIES RESOURCE_LOCK jack)
    # The ARA test host as a program of its own, the way a DAW loads the built VST3:
    # JUCE's hosting from the plug-in's compile, none of the plug-in's code (only what
    # the host's sources reference is linked). The ARA tests run their bundle sessions in it.
    add_executable(qorm_ara_host "${CMAKE_SOURCE_DIR}/tests/support/plugin/host/main.cpp")
    target_link_libraries(qorm_ara_host PRIVATE qorm_test_support_gui qorm_warnings)
    target_compile_definitions(qorm_ara_host PRIVATE QORM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # The standalone tests run the built getQORM and install both programs.
    if(TARGET qorm_tests_standalone)
        add_dependencies(qorm_tests_standalone QORM_Standalone QORM_VST3)
        target_compile_definitions(qorm_tests_standalone PRIVATE
            QORM_STANDALONE_BINARY="$<TARGET_FILE:QORM_Standalone>"
            QORM_CMAKE_COMMAND="${CMAKE_COMMAND}")
        # The user road presses the login page's button and hears the program on JACK.
        pkg_check_modules(QORM_JACK REQUIRED IMPORTED_TARGET jack)
        target_link_libraries(qorm_tests_standalone PRIVATE X11::Xtst PkgConfig::QORM_JACK)
    endif()
    # Renders a region with a result through the playback renderer (tools/qorm-ara-render).
    add_executable(qorm-ara-render "${CMAKE_SOURCE_DIR}/tools/qorm-ara-render/main.cpp")
    target_link_libraries(qorm-ara-render PRIVATE qorm_test_support_gui qorm_warnings)
    target_compile_definitions(qorm-ara-render PRIVATE QORM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(TARGET qorm_tests_ara)
        add_dependencies(qorm_tests_ara QORM_VST3 qorm_ara_host qorm-ara-render)
        target_compile_definitions(qorm_tests_ara PRIVATE QORM_VST3_BINARY="$<TARGET_FILE:QORM_VST3>")
    endif()
endif()
