/*
 * Copies the embedded PNG bytes out of the binary resources into an owned block.
 */
#include "account/SignInWordmark.h"

#include <BinaryData.h>

namespace qorm
{
juce::MemoryBlock signInWordmarkPng()
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("logo_png", size);
    return { data, (size_t) size };
}
} // namespace qorm
