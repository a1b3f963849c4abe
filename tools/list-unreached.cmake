# Read by tools/list-unreached through CMAKE_PROJECT_QORM_INCLUDE; never part of a
# normal build. It waits for the whole tree to be declared, then compiles our own
# sources for the list: every function in a section of its own, at -O0 (inlining
# would hide a reached function inside its caller) and with every inline function
# emitted (a header function nobody calls shows only so). JUCE's sources keep the
# flags of every other tree, so ccache still serves them. The two program links
# drop unreached sections and name each one; --exclude-libs keeps JUCE's
# --export-dynamic from making every function of the static libraries a root.
set(QORM_UNREACHED_COMPILE -O0 -g0 -ffunction-sections -fkeep-inline-functions)
set(QORM_UNREACHED_LINK -Wl,--gc-sections -Wl,--print-gc-sections -Wl,--exclude-libs,ALL)

function(qorm_unreached_setup)
    if(NOT TARGET QORM_Standalone OR NOT TARGET QORM_VST3)
        message(FATAL_ERROR "The unreached-functions list needs both programs (QORM_BUILD_PLUGIN=ON)")
    endif()
    set_property(SOURCE ${QORM_GUI_SOURCES} APPEND PROPERTY COMPILE_OPTIONS ${QORM_UNREACHED_COMPILE})
    target_compile_options(qorm_model_objects PRIVATE ${QORM_UNREACHED_COMPILE})
    foreach(program QORM_Standalone QORM_VST3)
        target_link_options(${program} PRIVATE ${QORM_UNREACHED_LINK})
    endforeach()
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL qorm_unreached_setup)
