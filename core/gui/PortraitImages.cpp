/*
 * Wraps juce::Image pixels as the cache's opaque content and gives the cache its two conversions,
 * bytes to image and image to PNG. Both pass through atPortraitSize, so other sizes are rescaled,
 * while a data URL of another size is refused. Failure travels as a null image or an empty block.
 */
#include "core/gui/PortraitImages.h"

#include "core/PortraitSources.h"
#include "core/gui/ImageDecoding.h"

namespace qorm
{
namespace
{
// The pixels are const because the content is shared through a shared_ptr to const.
struct JuceImageContent final : PortraitCache::Image::Content
{
    explicit JuceImageContent (juce::Image i) : image (std::move (i)) {}
    const juce::Image image;
};

juce::Image atPortraitSize (const juce::Image& image)
{
    // A null image passes through unchanged, so callers can scale first and test validity
    // afterwards.
    if (! image.isValid() || (image.getWidth() == portraitSize && image.getHeight() == portraitSize))
        return image;
    return image.rescaled (portraitSize, portraitSize, juce::Graphics::highResamplingQuality);
}

juce::Image decodeBytes (const juce::MemoryBlock& bytes)
{
    return decodeImageBytes (bytes.getData(), bytes.getSize());
}
} // namespace

juce::Image decodePngDataUrl (const juce::String& text)
{
    const auto png = pngBytesFromDataUrl (text);
    if (png.isEmpty())
        return {};

    auto image = decodeBytes (png);
    // A failed decode has width 0, so this test refuses it as well.
    if (image.getWidth() != portraitSize || image.getHeight() != portraitSize)
        return {};
    return image;
}

juce::Image downloadPortraitImage (const juce::String& url, const juce::StringArray& prefixes)
{
    return decodeBytes (downloadPortraitBytes (url, prefixes));
}

PortraitCache::Codec portraitImageCodec()
{
    PortraitCache::Codec codec;
    codec.decode = [] (const juce::MemoryBlock& bytes) { return toPortraitImage (atPortraitSize (decodeBytes (bytes))); };
    codec.encodePng = [] (const PortraitCache::Image& image)
    {
        juce::MemoryBlock png;
        const auto pixels = atPortraitSize (toJuceImage (image));
        if (pixels.isValid())
        {
            // The stream trims the block to the bytes written when it is destroyed, so it must
            // leave scope before png is returned.
            juce::MemoryOutputStream out (png, false);
            if (! juce::PNGImageFormat().writeImageToStream (pixels, out))
                return juce::MemoryBlock();
        }
        return png;
    };
    return codec;
}

PortraitCache::Image toPortraitImage (juce::Image image)
{
    if (! image.isValid())
        return {};
    return PortraitCache::Image (std::make_shared<const JuceImageContent> (std::move (image)));
}

juce::Image toJuceImage (const PortraitCache::Image& image)
{
    // Null content and content of another type both fail the cast and give a null image.
    if (auto* content = dynamic_cast<const JuceImageContent*> (image.get()))
        return content->image;
    return {};
}
} // namespace qorm
