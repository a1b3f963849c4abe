# QORM_SANITIZE=address (ASan + UBSan), thread (TSan) or fuzzer (ASan + UBSan with
# libFuzzer's coverage, clang only: tools/fuzz) instruments everything, JUCE included.
set(QORM_SANITIZE "" CACHE STRING "Sanitizer build: empty, address, thread or fuzzer")
if(QORM_SANITIZE STREQUAL "address")
    # UBSan reports stay recoverable so that a suppression can pass one; the tests'
    # UBSAN_OPTIONS halt on the rest.
    # GCC's flow analysis gives false "maybe uninitialized" warnings under the sanitizers.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized)
    add_link_options(-fsanitize=address,undefined)
elseif(QORM_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(QORM_SANITIZE STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QORM_SANITIZE=fuzzer needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
    endif()
    # Recoverable UBSan reports, as above; the fuzz targets alone link libFuzzer's driver.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT QORM_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QORM_SANITIZE must be empty, address, thread or fuzzer")
endif()
