// Image bytes from outside (portraits and account images from the service, data
// addresses from the page and from saved states): the program's bounds-checked
// decoders of PNG, JPEG and GIF, and the portrait codec that scales what they give.
#include "tests/fuzz/FuzzSupport.h"

#include "core/gui/ImageDecoding.h"
#include "core/gui/PortraitImages.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace qorm;

    const auto image = decodeImageBytes (data, size);
    if (image.isValid())
    {
        if (image.getWidth() > maxDecodedImageSide || image.getHeight() > maxDecodedImageSide)
            fuzz::fail ("an image of " + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight())
                        + " pixels was decoded");
        juce::ignoreUnused (image.getPixelAt (image.getWidth() - 1, image.getHeight() - 1));
    }

    static const auto codec = portraitImageCodec();
    const auto portrait = codec.decode (juce::MemoryBlock (data, size));
    if (! portrait.isNull())
        juce::ignoreUnused (codec.encodePng (portrait));

    juce::ignoreUnused (decodePngDataUrl (fuzz::utf8Text (data, size)));
    return 0;
}
