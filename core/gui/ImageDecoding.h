#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qorm
{
// Decodes PNG, JPEG or GIF bytes from outside (the service, the page); null for any
// other format, damaged data, or more than maxDecodedImageSide pixels a side.
// JUCE's own PNG and JPEG loaders, built on this platform's system libraries, return
// from their error handlers where those libraries expect them never to, and crash the
// process on a damaged file; this drives the libraries with proper error handling.
// Its GIF reader overruns its buffers on malformed files, so GIF is read here too.
juce::Image decodeImageBytes (const void* data, size_t size);

// Portraits and account images are shown at a few hundred pixels at most; this keeps
// a small compressed file from unpacking into gigabytes.
inline constexpr int maxDecodedImageSide = 4096;
} // namespace qorm
