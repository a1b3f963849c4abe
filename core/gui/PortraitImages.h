#pragma once

#include "core/PortraitCache.h"

#include <juce_graphics/juce_graphics.h>

namespace qorm
{
// The juce::Image side of portraits: decoding, scaling and PNG encoding for the
// GUI-free cache and its sources (core/PortraitCache.h, core/PortraitSources.h).

// The 128 x 128 image of a PNG data URL; null on any failure.
juce::Image decodePngDataUrl (const juce::String& text);

// Blocking download of an allowed portrait address, decoded; null on any failure.
juce::Image downloadPortraitImage (const juce::String& url, const juce::StringArray& prefixes);   // test seam

// Decodes any recognised format scaled to 128 x 128, and encodes PNG at that size.
PortraitCache::Codec portraitImageCodec();

PortraitCache::Image toPortraitImage (juce::Image image);
juce::Image toJuceImage (const PortraitCache::Image& image);
} // namespace qorm
