# libFuzzer targets of the readers of outside input (tests/fuzz), built by tools/fuzz
# into their own tree with clang: QORM_SANITIZE=fuzzer, no plug-in, no tests. Each
# target links the model library; a reader that lives beside the GUI code but needs
# no window compiles its own file in.
if(NOT QORM_SANITIZE STREQUAL "fuzzer")
    message(FATAL_ERROR "QORM_BUILD_FUZZERS needs QORM_SANITIZE=fuzzer (tools/fuzz configures both)")
endif()

add_custom_target(qorm_fuzzers)

# The private HOME and the sanitizer settings of the tests, shared by every target.
# An object library: its LLVMFuzzerInitialize is in every target, asked for or not.
add_library(qorm_fuzz_support OBJECT "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzSupport.cpp"
                                     "${CMAKE_SOURCE_DIR}/tests/support/TempHome.cpp")
target_compile_definitions(qorm_fuzz_support PRIVATE QORM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(qorm_fuzz_support PUBLIC qorm_model qorm_warnings)

# qorm_add_fuzzer(name [SOURCES file...] [LIBRARIES library...])
# builds fuzz/<name> from tests/fuzz/<Name>Fuzzer.cpp, Name the CamelCase of name.
function(qorm_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    string(REPLACE "-" ";" words "${name}")
    set(camel "")
    foreach(word IN LISTS words)
        string(SUBSTRING "${word}" 0 1 first)
        string(SUBSTRING "${word}" 1 -1 rest)
        string(TOUPPER "${first}" first)
        string(APPEND camel "${first}${rest}")
    endforeach()
    set(target "qorm_fuzz_${name}")
    list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/")
    add_executable(${target} "${CMAKE_SOURCE_DIR}/tests/fuzz/${camel}Fuzzer.cpp" ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE qorm_fuzz_support ${ARG_LIBRARIES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name}" RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    add_dependencies(qorm_fuzzers ${target})
endfunction()

# The image decoders and the portrait codec, which need the graphics module (the base
# compile has it here).
add_library(qorm_fuzz_image_codecs STATIC "${CMAKE_SOURCE_DIR}/core/gui/ImageDecoding.cpp"
                                    "${CMAKE_SOURCE_DIR}/core/gui/PortraitImages.cpp")
target_link_libraries(qorm_fuzz_image_codecs PUBLIC qorm_model PkgConfig::QORM_IMAGE_CODECS PRIVATE qorm_warnings)

qorm_add_fuzzer(state LIBRARIES qorm_fuzz_image_codecs)
qorm_add_fuzzer(session SOURCES standalone/StandaloneSessionFile.cpp)
qorm_add_fuzzer(ara-archive)
qorm_add_fuzzer(job-replies)
qorm_add_fuzzer(result-audio)
qorm_add_fuzzer(audio-files)
qorm_add_fuzzer(images LIBRARIES qorm_fuzz_image_codecs)
qorm_add_fuzzer(page-calls SOURCES workspace/BridgeFileTransfer.cpp workspace/WorkspaceBinaryParts.cpp
                                   workspace/ReferencePreparation.cpp)
qorm_add_fuzzer(auth-callback)
