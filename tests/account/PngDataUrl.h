#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qorm::test
{
// A "data:image/png;base64," text of a plain square picture of that many pixels.
inline juce::String pngPhoto (int size = 128)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    image.clear (image.getBounds(), juce::Colours::teal);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return juce::String ("data:image/png;base64,") + juce::Base64::toBase64 (out.getData(), out.getDataSize());
}
} // namespace qorm::test
