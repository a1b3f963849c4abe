# Program resources compiled in with JUCE's binary data: the files in resources/ (the
# password-strength bundle unpacked from resources/packed),
# Debian's variable Inter as it stands (the sign-in page's face, every weight) and
# two kinds made at build time. The Inter faces are static instances of Debian's
# variable Inter (fonts-inter-variable) made by fontTools (python3-fonttools), since
# JUCE's fonts set no variation axis; the Clone portrait is drawn by a program of ours.
find_program(QORM_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QORM_SYSTEM_PYTHON)
    find_program(QORM_SYSTEM_PYTHON python3 REQUIRED)
endif()
find_file(QORM_INTER_VARIABLE Inter-roman.var.ttf PATHS /usr/share/fonts/truetype/inter-vf NO_DEFAULT_PATH)
if(NOT QORM_INTER_VARIABLE)
    message(FATAL_ERROR "Inter-roman.var.ttf not found: install fonts-inter-variable (tools/setup does)")
endif()

set(QORM_FONT_DIR "${CMAKE_BINARY_DIR}/resources/fonts")
# file name : weight
set(QORM_FONT_FACES "inter.ttf:450" "inter-medium.ttf:500" "inter-semibold.ttf:600" "inter-bold.ttf:700")
set(QORM_FONT_FILES)
foreach(face IN LISTS QORM_FONT_FACES)
    string(REPLACE ":" ";" parts "${face}")
    list(GET parts 0 name)
    list(GET parts 1 weight)
    add_custom_command(OUTPUT "${QORM_FONT_DIR}/${name}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${QORM_FONT_DIR}"
        COMMAND "${QORM_SYSTEM_PYTHON}" -m fontTools.varLib.instancer -q "${QORM_INTER_VARIABLE}"
                wght=${weight} -o "${QORM_FONT_DIR}/${name}"
        DEPENDS "${QORM_INTER_VARIABLE}"
        COMMENT "Making ${name} (Inter at weight ${weight})"
        VERBATIM)
    list(APPEND QORM_FONT_FILES "${QORM_FONT_DIR}/${name}")
endforeach()

# The built-in "Clone" voice's portrait.
set(QORM_CLONE_PORTRAIT "${CMAKE_BINARY_DIR}/resources/images/clone-portrait.jpg")
add_executable(qorm_clone_portrait "${CMAKE_SOURCE_DIR}/resources/art/clone-portrait.c")
target_link_libraries(qorm_clone_portrait PRIVATE PkgConfig::QORM_IMAGE_CODECS $<$<NOT:$<PLATFORM_ID:Windows>>:m> qorm_warnings)
add_custom_command(OUTPUT "${QORM_CLONE_PORTRAIT}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/resources/images"
    COMMAND qorm_clone_portrait "${QORM_CLONE_PORTRAIT}"
    DEPENDS qorm_clone_portrait
    COMMENT "Drawing the Clone portrait"
    VERBATIM)

# The sign-in page's password-strength bundle, kept packed in the tree (tools/build-password-strength).
set(QORM_PACKED_BUNDLE "${CMAKE_SOURCE_DIR}/resources/packed/password-strength.tar.gz")
set(QORM_PASSWORD_STRENGTH "${CMAKE_BINARY_DIR}/resources/packed/password-strength.js")
add_custom_command(OUTPUT "${QORM_PASSWORD_STRENGTH}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/resources/packed"
    COMMAND ${CMAKE_COMMAND} -E chdir "${CMAKE_BINARY_DIR}/resources/packed" ${CMAKE_COMMAND} -E tar xzf "${QORM_PACKED_BUNDLE}"
    COMMAND ${CMAKE_COMMAND} -E touch "${QORM_PASSWORD_STRENGTH}"
    DEPENDS "${QORM_PACKED_BUNDLE}"
    COMMENT "Unpacking password-strength.js"
    VERBATIM)

file(GLOB QORM_RESOURCE_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/*.*")
list(FILTER QORM_RESOURCE_FILES EXCLUDE REGEX "\\.md$")
juce_add_binary_data(qorm_resources NAMESPACE BinaryData HEADER_NAME BinaryData.h
    SOURCES ${QORM_FONT_FILES} "${QORM_INTER_VARIABLE}" "${QORM_CLONE_PORTRAIT}" "${QORM_PASSWORD_STRENGTH}"
    ${QORM_RESOURCE_FILES})
set_target_properties(qorm_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
