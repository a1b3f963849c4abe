# The plug-in (VST3) and the standalone program getQORM, from one shared-code target.
set(QORM_GUI_FOLDERS processor editor views workspace standalone plugin)
set(QORM_GUI_SOURCES)
foreach(folder IN LISTS QORM_GUI_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND QORM_GUI_SOURCES ${found})
endforeach()
# A model folder's files that need the plug-in's JUCE compile: the GUI modules
# (gui/) or the plug-in and ARA classes (plugin/).
foreach(folder IN LISTS QORM_MODEL_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/gui/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/plugin/*.cpp")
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
    IS_ARA_EFFECT TRUE
    NEEDS_WEB_BROWSER TRUE
    NEEDS_CURL TRUE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Tools)

target_sources(QORM PRIVATE ${QORM_GUI_SOURCES} $<TARGET_OBJECTS:qorm_model_objects>)
# Our warnings for our files only; JUCE's module sources compile in this target too.
set_source_files_properties(${QORM_GUI_SOURCES} PROPERTIES COMPILE_OPTIONS "${QORM_WARNING_FLAGS}")
target_include_directories(QORM PUBLIC "${CMAKE_SOURCE_DIR}")
qorm_precompile(QORM GUI)
# JUCE's VST3 and ARA hosting compile here too, once, for the ARA test host; the
# programs never call it. PUBLIC, so that the VST3 wrapper takes the VST3 SDK's
# sources from this compile instead of compiling them a second time.
target_compile_definitions(QORM PUBLIC
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_ARA=1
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
        qorm_resources
        qorm_juce_config
        qorm_r8brain
        qorm_signalsmith
        PkgConfig::QORM_IMAGE_CODECS
        juce::juce_recommended_config_flags)
# Tests and benchmarks of the GUI side link this: the shared code with the JUCE
# configuration it was built with (the format wrappers keep their own).
add_library(qorm_plugin_code INTERFACE)
target_link_libraries(qorm_plugin_code INTERFACE QORM)
target_compile_definitions(qorm_plugin_code INTERFACE $<TARGET_PROPERTY:QORM,COMPILE_DEFINITIONS>)
target_include_directories(qorm_plugin_code INTERFACE $<TARGET_PROPERTY:QORM,INCLUDE_DIRECTORIES>)

# The ARA library's plug-in side compiles into each format wrapper; tests and
# benchmarks of the shared code get their own copy here.
add_library(qorm_ara_plugin_objects OBJECT
    "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_ARA.cpp")
target_compile_definitions(qorm_ara_plugin_objects PRIVATE $<TARGET_PROPERTY:QORM,COMPILE_DEFINITIONS>)
target_include_directories(qorm_ara_plugin_objects PRIVATE $<TARGET_PROPERTY:QORM,INCLUDE_DIRECTORIES>)
target_compile_options(qorm_ara_plugin_objects PRIVATE $<TARGET_PROPERTY:QORM,COMPILE_OPTIONS>)
target_sources(qorm_plugin_code INTERFACE $<TARGET_OBJECTS:qorm_ara_plugin_objects>)

# The standalone program ships as getQORM.
set_target_properties(QORM_Standalone PROPERTIES OUTPUT_NAME getQORM)
# Our own application (qorm::StandaloneApp) replaces JUCE's default one.
target_compile_definitions(QORM_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

# Installing. The prefix is the root of the file system (/ unless --prefix names
# another), so both programs land where the update client counts them installed:
# the plug-in in /usr/local/lib/vst3, getQORM in /opt/qorm. On Linux getQORM is its
# own web-view child, so it needs no helper beside it. The component "user-plugin"
# (never part of a plain install) puts the bundle in <prefix>/.vst3, for a plug-in
# install into ~/.vst3 without root: cmake --install build --component user-plugin --prefix ~
get_target_property(QORM_VST3_BUNDLE QORM_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
install(DIRECTORY "${QORM_VST3_BUNDLE}" DESTINATION usr/local/lib/vst3 COMPONENT plugin USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${QORM_VST3_BUNDLE}" DESTINATION .vst3 COMPONENT user-plugin USE_SOURCE_PERMISSIONS EXCLUDE_FROM_ALL)
install(TARGETS QORM_Standalone RUNTIME DESTINATION opt/qorm COMPONENT program)
