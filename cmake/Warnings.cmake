# Warnings for our own code only; JUCE's sources are compiled without them.
set(QORM_WARNING_FLAGS -Wall -Wextra -Wno-missing-field-initializers)
add_library(qorm_warnings INTERFACE)
target_compile_options(qorm_warnings INTERFACE ${QORM_WARNING_FLAGS})
