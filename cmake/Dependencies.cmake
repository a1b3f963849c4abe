# Everything comes from Debian packages (tools/setup installs them).
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE leaves the codecs and curl to the system libraries.
pkg_check_modules(QORM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libcurl)
# Resampling (stands in for r8brain) and pitch shifting (stands in for Signalsmith Stretch).
pkg_check_modules(QORM_SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(QORM_RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)

find_package(Threads REQUIRED)

# ccache, when present, lets several build trees share JUCE's compile.
find_program(QORM_CCACHE ccache)
if(QORM_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${QORM_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${QORM_CCACHE}")
endif()
