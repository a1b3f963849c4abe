#include "platform/ModuleFile.h"

#include <dlfcn.h>

namespace qorm::platform
{
juce::File moduleFileHoldingThisCode()
{
    // Any function of ours names the module: the model code is linked into it.
    Dl_info info {};
    if (::dladdr (reinterpret_cast<void*> (&moduleFileHoldingThisCode), &info) == 0 || info.dli_fname == nullptr)
        return {};

    // The program itself is named as it was started (argv[0], perhaps relative);
    // shared libraries by the path they were loaded from.
    const auto path = juce::String::fromUTF8 (info.dli_fname);
    const juce::File file (juce::File::isAbsolutePath (path) ? path : juce::String ("/proc/self/exe"));
    return file.isSymbolicLink() ? file.getLinkedTarget() : file;
}
} // namespace qorm::platform
