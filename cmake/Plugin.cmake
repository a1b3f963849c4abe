# The plug-in (VST3) and the standalone program getQORM, from one shared-code target.
set(QORM_GUI_FOLDERS processor editor views workspace standalone plugin)
set(QORM_GUI_SOURCES)
foreach(folder IN LISTS QORM_GUI_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND QORM_GUI_SOURCES ${found})
endforeach()
foreach(folder IN LISTS QORM_MODEL_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/gui/*.cpp")
    list(APPEND QORM_GUI_SOURCES ${found})
endforeach()

juce_add_plugin(QORM
    COMPANY_NAME "QORM"
    COMPANY_WEBSITE "https://qorm.app"
    BUNDLE_ID "app.qorm.plugin"
    PRODUCT_NAME "QORM"
    VERSION "${PROJECT_VERSION}"
    PLUGIN_MANUFACTURER_CODE Qorm
    PLUGIN_CODE Qrm1
    FORMATS VST3 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Tools)

target_sources(QORM PRIVATE ${QORM_GUI_SOURCES} $<TARGET_OBJECTS:qorm_model_objects>)
# Our warnings for our files only; JUCE's module sources compile in this target too.
set_source_files_properties(${QORM_GUI_SOURCES} PROPERTIES COMPILE_OPTIONS "${QORM_WARNING_FLAGS}")
target_include_directories(QORM PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_definitions(QORM PUBLIC
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=1)
target_link_libraries(QORM
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_devices
        juce::juce_audio_processors
        juce::juce_gui_extra
        juce::juce_dsp
        ${QORM_BASE_JUCE_MODULES}
    PUBLIC
        qorm_juce_config
        PkgConfig::QORM_SOXR
        PkgConfig::QORM_RUBBERBAND
        juce::juce_recommended_config_flags)
# Tests and benchmarks of the GUI side link this: the shared code with the JUCE
# configuration it was built with (the format wrappers keep their own).
add_library(qorm_plugin_code INTERFACE)
target_link_libraries(qorm_plugin_code INTERFACE QORM)
target_compile_definitions(qorm_plugin_code INTERFACE $<TARGET_PROPERTY:QORM,COMPILE_DEFINITIONS>)
target_include_directories(qorm_plugin_code INTERFACE $<TARGET_PROPERTY:QORM,INCLUDE_DIRECTORIES>)

# The standalone program ships as getQORM.
set_target_properties(QORM_Standalone PROPERTIES OUTPUT_NAME getQORM)
