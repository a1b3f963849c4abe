/*
 * The name is judged as text first and resolved by juce::File only afterwards, so childFileInside
 * can compare the resolved file with what it was given.
 */
#include "core/PlainFileName.h"

namespace qorm
{
namespace
{
constexpr int longestName = 255;   // bytes, as most file systems count them
} // namespace

bool isPlainFileName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.getNumBytesAsUTF8() > (size_t) longestName)
        return false;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
       #if JUCE_WINDOWS
        if (c == ':')
            return false;
       #endif
    }
   #if JUCE_WINDOWS
    if (name.endsWithChar ('.') || name.endsWithChar (' '))
        return false;
   #endif
    return true;
}

juce::File childFileInside (const juce::File& folder, const juce::String& name)
{
    const auto folderPath = folder.getFullPathName();
    if (folderPath.isEmpty() || ! juce::File::isAbsolutePath (folderPath) || ! isPlainFileName (name))
        return {};

    const auto child = folder.getChildFile (name);
    // Resolving a path can change it, so the parent and the last component must both come back
    // exactly as given. A name that turned into another file is refused, not corrected.
    if (child.getParentDirectory() != folder || child.getFileName() != name)
        return {};
    return child;
}
} // namespace qorm
