# QORM_SANITIZE=address (ASan + UBSan) or thread (TSan) instruments everything, JUCE included.
set(QORM_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
if(QORM_SANITIZE STREQUAL "address")
    # UBSan reports stay recoverable so that a suppression can pass one; the tests'
    # UBSAN_OPTIONS halt on the rest.
    # GCC's flow analysis gives false "maybe uninitialized" warnings under the sanitizers.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized)
    add_link_options(-fsanitize=address,undefined)
elseif(QORM_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT QORM_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QORM_SANITIZE must be empty, address or thread")
endif()
