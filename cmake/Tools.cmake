# Command-line drivers under tools/<name>/main.cpp, built against the model library.
file(GLOB QORM_TOOL_MAINS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/*/main.cpp")
foreach(main IN LISTS QORM_TOOL_MAINS)
    get_filename_component(dir "${main}" DIRECTORY)
    get_filename_component(name "${dir}" NAME)
    # Drives the ARA test host on the plug-in's code, so it is built with the tests.
    if(name STREQUAL "qorm-ara-render")
        continue()
    endif()
    file(GLOB extra CONFIGURE_DEPENDS "${dir}/*.cpp")
    add_executable(${name} ${extra})
    target_link_libraries(${name} PRIVATE qorm_model qorm_warnings)
endforeach()
