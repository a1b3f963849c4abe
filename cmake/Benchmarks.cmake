# Benchmarks build with everything but run only on request: cmake --build build --target bench
find_package(benchmark REQUIRED)
file(GLOB QORM_BENCH_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*.cpp")
set(QORM_BENCH_TARGETS)
foreach(source IN LISTS QORM_BENCH_SOURCES)
    get_filename_component(name "${source}" NAME_WE)
    if(name MATCHES "^(processor|views|workspace|editor|araPlayback|araClip)" AND NOT TARGET QORM)
        continue()
    endif()
    # The workspace view's benchmarks run a real browser against the loopback stand-in,
    # as process-to-result runs a job against it;
    # the playback renderer's and the clip synchroniser's run on the ARA test host; the
    # clip timeline view's, and its painting's, over the fake processor of the view tests;
    # the editor's with its page's browser child.
    if(name MATCHES "^(workspace|editor|araPlayback|araClip|viewsClipTimeline|viewsTimelinePainting|viewsTimelineInteraction|viewsClipVisualizer|processorProcessToResult)" AND NOT TARGET qorm_test_support_gui)
        continue()
    endif()
    # The transport's benchmark runs against the loopback stand-in of the tests.
    if(name MATCHES "^platformHttp" AND NOT TARGET qorm_test_support)
        continue()
    endif()
    # The built program's benchmarks start it as the user road of its tests does.
    if(name MATCHES "^standalone")
        if(NOT TARGET qorm_tests_standalone)
            continue()
        endif()
        set(road "${CMAKE_SOURCE_DIR}/tests/standalone")
        add_executable(qorm_bench_${name} "${source}" "${road}/UserRoad.cpp" "${road}/UserRoadEar.cpp"
            "${road}/UserRoadScreen.cpp" "${road}/StandaloneRig.cpp")
        target_link_libraries(qorm_bench_${name} PRIVATE qorm_test_support_gui benchmark::benchmark qorm_warnings
            X11::X11 X11::Xtst PkgConfig::QORM_JACK)
        target_compile_definitions(qorm_bench_${name} PRIVATE QORM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
            QORM_STANDALONE_BINARY="$<TARGET_FILE:QORM_Standalone>")
        add_dependencies(qorm_bench_${name} QORM_Standalone)
        continue()   # not in the "bench" run: it needs the JACK lock

    endif()
    add_executable(qorm_bench_${name} "${source}")
    if(name MATCHES "^(workspace|editor|araPlayback|araClip|viewsClipTimeline|viewsTimelinePainting|viewsTimelineInteraction|viewsClipVisualizer|processorProcessToResult)")
        target_link_libraries(qorm_bench_${name} PRIVATE qorm_test_support_gui benchmark::benchmark qorm_warnings)
    elseif(name MATCHES "^platformHttp")
        target_link_libraries(qorm_bench_${name} PRIVATE qorm_model qorm_test_support benchmark::benchmark qorm_warnings)
    elseif(name MATCHES "^(processor|views)")
        target_link_libraries(qorm_bench_${name} PRIVATE qorm_plugin_code benchmark::benchmark qorm_warnings)
    else()
        target_link_libraries(qorm_bench_${name} PRIVATE qorm_model benchmark::benchmark qorm_warnings)
    endif()
    list(APPEND QORM_BENCH_TARGETS qorm_bench_${name})
endforeach()
if(QORM_BENCH_TARGETS)
    set(run_commands)
    foreach(t IN LISTS QORM_BENCH_TARGETS)
        list(APPEND run_commands COMMAND $<TARGET_FILE:${t}>)
    endforeach()
    add_custom_target(bench ${run_commands} DEPENDS ${QORM_BENCH_TARGETS} USES_TERMINAL
        WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
endif()
