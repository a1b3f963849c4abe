# Third-party sources: each pinned once here. They are fetched from their public
# repositories, unless QORM_THIRD_PARTY_DIR names a folder holding the same releases
# (tools/setup passes ../shared/third_party when it is there), or a single
# FETCHCONTENT_SOURCE_DIR_<NAME> points at one of them.
include(FetchContent)

set(QORM_THIRD_PARTY_DIR "" CACHE PATH "Folder holding JUCE, ARA_SDK, r8brain-free-src, signalsmith-stretch, signalsmith-linear and pluginval")

set(QORM_JUCE_VERSION 8.0.12)
set(QORM_ARA_SDK_TAG releases/2.2.0)
set(QORM_R8BRAIN_TAG version-7.1)
set(QORM_STRETCH_COMMIT 2133f41)
set(QORM_LINEAR_TAG 0.2.6)
set(QORM_PLUGINVAL_COMMIT 6b028fd)   # built by tools/validate-plugin, not by CMake

# name  folder-under-QORM_THIRD_PARTY_DIR  repository  tag-or-commit
function(qorm_declare_third_party name folder repository tag)
    string(TOUPPER "${name}" upper)
    if(QORM_THIRD_PARTY_DIR AND EXISTS "${QORM_THIRD_PARTY_DIR}/${folder}" AND NOT FETCHCONTENT_SOURCE_DIR_${upper})
        set(FETCHCONTENT_SOURCE_DIR_${upper} "${QORM_THIRD_PARTY_DIR}/${folder}" CACHE PATH "" FORCE)
    endif()
    # SOURCE_SUBDIR of a folder that does not exist: we add the targets ourselves,
    # except for JUCE, whose own CMakeLists we need.
    if(name STREQUAL "juce")
        FetchContent_Declare(${name} GIT_REPOSITORY "${repository}" GIT_TAG "${tag}" GIT_SHALLOW TRUE)
    else()
        FetchContent_Declare(${name} GIT_REPOSITORY "${repository}" GIT_TAG "${tag}" SOURCE_SUBDIR qorm-no-cmake)
    endif()
endfunction()

qorm_declare_third_party(juce JUCE https://github.com/juce-framework/JUCE.git ${QORM_JUCE_VERSION})
qorm_declare_third_party(ara_sdk ARA_SDK https://github.com/Celemony/ARA_SDK.git ${QORM_ARA_SDK_TAG})
qorm_declare_third_party(r8brain r8brain-free-src https://github.com/avaneev/r8brain-free-src.git ${QORM_R8BRAIN_TAG})
qorm_declare_third_party(signalsmith_stretch signalsmith-stretch https://github.com/Signalsmith-Audio/signalsmith-stretch.git ${QORM_STRETCH_COMMIT})
qorm_declare_third_party(signalsmith_linear signalsmith-linear https://github.com/Signalsmith-Audio/linear.git ${QORM_LINEAR_TAG})
FetchContent_MakeAvailable(juce ara_sdk r8brain signalsmith_stretch signalsmith_linear)

juce_set_ara_sdk_path("${ara_sdk_SOURCE_DIR}")

# r8brain with its double-precision PFFFT (about a fifth faster than its default FFT).
add_library(qorm_r8brain STATIC "${r8brain_SOURCE_DIR}/fft/pffft_double.c")
target_include_directories(qorm_r8brain SYSTEM PUBLIC "${r8brain_SOURCE_DIR}")
target_compile_definitions(qorm_r8brain PUBLIC R8B_PFFFT_DOUBLE=1)
set_target_properties(qorm_r8brain PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Header-only.
add_library(qorm_signalsmith INTERFACE)
target_include_directories(qorm_signalsmith SYSTEM INTERFACE
    "${signalsmith_stretch_SOURCE_DIR}/include" "${signalsmith_linear_SOURCE_DIR}/include")

find_package(PkgConfig REQUIRED)
# Codecs and curl our own code calls directly (and JUCE's curl back end).
pkg_check_modules(QORM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg opusfile libcurl)
# Our bounds-checked image decoding drives the system's libpng and libjpeg.
pkg_check_modules(QORM_IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg)
# The saved session is sealed with OpenSSL under a key kept through libsecret.
pkg_check_modules(QORM_SECRETS REQUIRED IMPORTED_TARGET openssl libsecret-1)
find_package(Threads REQUIRED)

# ccache, when present, lets several build trees share the JUCE compiles. Precompiled
# headers (cmake/ColdBuild.cmake) leave it nothing to share.
find_program(QORM_CCACHE ccache)
if(QORM_CCACHE AND NOT QORM_PRECOMPILED_HEADERS)
    set(CMAKE_C_COMPILER_LAUNCHER "${QORM_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${QORM_CCACHE}")
endif()
