# Two compiles of JUCE per build, no more:
#   qorm_juce_base  - the GUI-free modules, for the model library and its tests;
#   QORM (Plugin.cmake) - the plug-in's shared code, with every module it needs.
# Our GUI-free sources compile once (qorm_model_objects) and go into both.

# Settings every JUCE compile of ours shares, so both compiles see one configuration.
add_library(qorm_juce_config INTERFACE)
target_compile_definitions(qorm_juce_config INTERFACE
    JUCE_WEB_BROWSER=1
    JUCE_USE_WIN_WEBVIEW2_WITH_STATIC_LINKING=0
    JUCE_USE_CURL=1
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_CHECK_MEMORY_LEAKS=0
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
target_link_libraries(qorm_juce_config INTERFACE PkgConfig::QORM_CODECS PkgConfig::QORM_SECRETS Threads::Threads dl rt)

set(QORM_BASE_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_audio_basics juce::juce_audio_formats juce::juce_cryptography)
# The fuzz build has no plug-in compile: its image decoders take the graphics module
# from this one.
if(QORM_BUILD_FUZZERS)
    list(APPEND QORM_BASE_JUCE_MODULES juce::juce_graphics)
endif()

add_library(qorm_juce_base STATIC)
target_link_libraries(qorm_juce_base
    PRIVATE ${QORM_BASE_JUCE_MODULES}
    PUBLIC qorm_juce_config juce::juce_recommended_config_flags)
target_compile_definitions(qorm_juce_base INTERFACE $<TARGET_PROPERTY:qorm_juce_base,COMPILE_DEFINITIONS>)
target_include_directories(qorm_juce_base INTERFACE $<TARGET_PROPERTY:qorm_juce_base,INCLUDE_DIRECTORIES>)

# Folders whose code needs no window. A file of these folders that does need the
# GUI modules goes in a "gui" subfolder and is built with the plug-in's code.
set(QORM_MODEL_FOLDERS core cloud platform timeline account catalog updates ara)
set(QORM_MODEL_SOURCES)
foreach(folder IN LISTS QORM_MODEL_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND QORM_MODEL_SOURCES ${found})
endforeach()

add_library(qorm_model_objects OBJECT ${QORM_MODEL_SOURCES})
target_include_directories(qorm_model_objects PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(qorm_model_objects
    PUBLIC qorm_juce_base qorm_r8brain qorm_signalsmith qorm_resources
    PRIVATE qorm_warnings)
qorm_precompile(qorm_model_objects BASE)

add_library(qorm_model STATIC $<TARGET_OBJECTS:qorm_model_objects>)
target_link_libraries(qorm_model PUBLIC qorm_model_objects)
