#include "core/gui/ImageDecoding.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
juce::Image gradient (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 255 / w), (juce::uint8) (y * 255 / h), (juce::uint8) 90));
    return image;
}

juce::MemoryBlock encode (juce::ImageFileFormat&& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}
} // namespace

TEST (ImageDecoding, DecodesPngAndJpegFaithfully)
{
    const auto source = gradient (40, 30);

    const auto pngBytes = encode (juce::PNGImageFormat(), source);
    const auto png = decodeImageBytes (pngBytes.getData(), pngBytes.getSize());
    ASSERT_TRUE (png.isValid());
    EXPECT_EQ (png.getBounds(), source.getBounds());
    EXPECT_EQ (png.getPixelAt (31, 17), source.getPixelAt (31, 17));

    juce::Image translucent (juce::Image::ARGB, 4, 4, true);
    translucent.setPixelAt (1, 2, juce::Colour ((juce::uint8) 200, (juce::uint8) 100, (juce::uint8) 50, (juce::uint8) 128));
    const auto bytes = encode (juce::PNGImageFormat(), translucent);
    const auto alpha = decodeImageBytes (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (alpha.isValid());
    EXPECT_EQ (alpha.getPixelAt (1, 2).getAlpha(), 128);
    EXPECT_NEAR (alpha.getPixelAt (1, 2).getRed(), 200, 4);   // premultiplied storage rounds
    EXPECT_EQ (alpha.getPixelAt (0, 0).getAlpha(), 0);

    juce::JPEGImageFormat jpegFormat;
    jpegFormat.setQuality (1.0f);
    const auto jpegBytes = encode (std::move (jpegFormat), source);
    const auto jpeg = decodeImageBytes (jpegBytes.getData(), jpegBytes.getSize());
    ASSERT_TRUE (jpeg.isValid());
    EXPECT_EQ (jpeg.getBounds(), source.getBounds());
    EXPECT_NEAR (jpeg.getPixelAt (31, 17).getRed(), source.getPixelAt (31, 17).getRed(), 12);
}

TEST (ImageDecoding, RefusesOtherFormatsAndOversizedImages)
{
    const char* text = "not an image at all";
    EXPECT_FALSE (decodeImageBytes (text, std::strlen (text)).isValid());
    EXPECT_FALSE (decodeImageBytes (nullptr, 0).isValid());
    EXPECT_FALSE (decodeImageBytes ("\x89PNG", 4).isValid());

    const auto wide = encode (juce::PNGImageFormat(), juce::Image (juce::Image::RGB, maxDecodedImageSide + 1, 1, true));
    EXPECT_FALSE (decodeImageBytes (wide.getData(), wide.getSize()).isValid());
    const auto edge = encode (juce::PNGImageFormat(), juce::Image (juce::Image::RGB, maxDecodedImageSide, 1, true));
    EXPECT_TRUE (decodeImageBytes (edge.getData(), edge.getSize()).isValid());
}

// Damaged files from the network must give a null image, never take the process down.
TEST (ImageDecoding, SurvivesTruncatedAndCorruptedFiles)
{
    const auto source = gradient (48, 32);
    juce::JPEGImageFormat jpeg;
    const juce::MemoryBlock originals[] = { encode (juce::PNGImageFormat(), source), encode (std::move (jpeg), source) };

    juce::Random random (20260108);
    for (auto& original : originals)
    {
        for (size_t cut = 0; cut < original.getSize(); cut += 7)
            decodeImageBytes (original.getData(), cut);

        for (int round = 0; round < 300; ++round)
        {
            auto damaged = original;
            auto* bytes = static_cast<juce::uint8*> (damaged.getData());
            for (int flips = 1 + random.nextInt (4); --flips >= 0;)
                bytes[8 + random.nextInt ((int) damaged.getSize() - 8)] = (juce::uint8) random.nextInt (256);

            const auto image = decodeImageBytes (damaged.getData(), damaged.getSize());
            if (image.isValid())
            {
                EXPECT_LE (image.getWidth(), maxDecodedImageSide);
            }
        }
    }
}
} // namespace qorm
