/*
 * Tests decodeImageBytes() on PNG, JPEG and GIF data built in memory. JUCE writes the first two;
 * for GIF, gif() lays out the file around codes from lzwCodes(), so a test can choose palette
 * indices, transparency, interlacing and even unusable header values. The tests compare decoded
 * pixels with the source, then check that unreadable, oversized, truncated and damaged data is
 * refused or at least survived.
 */
#include "core/gui/ImageDecoding.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace qorm
{
namespace
{
// Red grows with x and green with y, so a shifted or swapped pixel shows. At 40 by 30, pixel (31,
// 17) is red 197, green 144, blue 90. The image starts uncleared because the loops write every
// pixel.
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

// GIF's LZW as encoders write it: codes packed from the lowest bit, the code size
// growing with the table, a clear code when the table is full.
std::vector<juce::uint8> lzwCodes (const std::vector<juce::uint8>& indices, int minCodeSize)
{
    // With a minimum size of 2, indices use codes 0 to 3, clear is 4, end is 5, the first table
    // entry is 6, and codes start 3 bits wide.
    const int clear = 1 << minCodeSize, end = clear + 1;
    int codeSize = minCodeSize + 1, last = end;
    // Maps a known run's code and the next index to the code of the longer run.
    std::map<std::pair<int, int>, int> table;
    std::vector<juce::uint8> out;
    juce::uint32 pending = 0;
    int pendingBits = 0;

    auto emit = [&] (int code)
    {
        // New codes go above the bits still waiting: 4 and then 3, at 3 bits each, give 4 | (3 <<
        // 3) = 28. At most 7 bits wait before a code of up to 12, so 32 bits are enough.
        pending |= (juce::uint32) code << pendingBits;
        for (pendingBits += codeSize; pendingBits >= 8; pendingBits -= 8, pending >>= 8)
            out.push_back ((juce::uint8) (pending & 0xff));
    };

    emit (clear);
    int run = -1;
    for (auto k : indices)
    {
        if (run < 0)
        {
            run = k;
            continue;
        }
        // While the longer run is already known, nothing is written and the run keeps growing.
        if (auto it = table.find ({ run, k }); it != table.end())
        {
            run = it->second;
            continue;
        }
        emit (run);
        table[{ run, k }] = ++last;
        // The width grows once an entry no longer fits: adding entry 8 turns 3-bit codes into
        // 4-bit ones, starting with the next code. It stops at 12, the largest GIF allows.
        if (last >= (1 << codeSize) && codeSize < 12)
            ++codeSize;
        if (last == 4095)
        {
            // The clear code must go out at the current width, before the reset, because the
            // reader still expects that width.
            emit (clear);
            table.clear();
            codeSize = minCodeSize + 1;
            last = end;
        }
        // The index that broke the run was not part of the code just written, so it begins the
        // next run.
        run = k;
    }
    if (run >= 0)
        emit (run);
    emit (end);
    // The last partial byte is padded with zero bits above the end code.
    if (pendingBits > 0)
        out.push_back ((juce::uint8) (pending & 0xff));
    return out;
}

const juce::Colour gifPalette[] = { juce::Colours::red, juce::Colour (0xff00ff00), juce::Colours::blue, juce::Colours::white };

// Tests fill this by position, so the field order matters.
struct GifFrame
{
    int width = 0, height = 0;
    std::vector<juce::uint8> indices;   // palette entries 0 to 3, in the order stored
    // A negative value means that no entry is transparent and gif() leaves out the control block.
    int transparent = -1;
    bool interlaced = false;
    int minCodeSize = 2;
};

juce::MemoryBlock gif (const GifFrame& frame)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    // writeShort() stores the low byte first, which is the order GIF uses.
    out.writeShort ((short) frame.width);
    out.writeShort ((short) frame.height);
    out.writeByte ((char) 0x81);   // a global palette of 4 colours
    out.writeShort (0);
    for (auto c : gifPalette)
    {
        out.writeByte ((char) c.getRed());
        out.writeByte ((char) c.getGreen());
        out.writeByte ((char) c.getBlue());
    }

    if (frame.transparent >= 0)
    {
        // This block applies to the frame that follows, so it has to be written before it.
        const char control[] = { 0x21, (char) 0xF9, 4, 1, 0, 0, (char) frame.transparent, 0 };
        out.write (control, sizeof (control));
    }

    out.writeByte (0x2C);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) frame.width);
    out.writeShort ((short) frame.height);
    out.writeByte (frame.interlaced ? 0x40 : 0);
    out.writeByte ((char) frame.minCodeSize);

    // The header above keeps the requested code size, while the encoder gets a clamped one. A
    // frame asking for 13 thus carries proper 8-bit-based codes under a bad header value.
    const auto codes = lzwCodes (frame.indices, juce::jlimit (2, 8, frame.minCodeSize));
    for (size_t i = 0; i < codes.size(); i += 255)
    {
        // A block's length is a single byte, so 600 bytes of codes become blocks of 255, 255 and
        // 90. The zero length written after the loop ends the chain.
        const auto n = juce::jmin ((size_t) 255, codes.size() - i);
        out.writeByte ((char) n);
        out.write (codes.data() + i, n);
    }
    out.writeByte (0);
    out.writeByte (0x3B);
    return out.getMemoryBlock();
}

std::vector<juce::uint8> scatteredIndices (size_t count)
{
    // The fixed seed gives the same indices on every run, so a failure can be repeated.
    juce::Random random (77);
    std::vector<juce::uint8> indices;
    // Runs and noise, so the table grows to full 12-bit codes and is cleared.
    while (indices.size() < count)
        indices.insert (indices.end(), (size_t) 1 + (size_t) random.nextInt (6), (juce::uint8) random.nextInt (4));
    // The last run may overshoot the count by up to five entries.
    indices.resize (count);
    return indices;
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

    // Cleared on creation, so the pixels not set below stay fully transparent.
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
    // JPEG is lossy even at full quality, hence the tolerance.
    EXPECT_NEAR (jpeg.getPixelAt (31, 17).getRed(), source.getPixelAt (31, 17).getRed(), 12);
}

TEST (ImageDecoding, RefusesOtherFormatsAndOversizedImages)
{
    const char* text = "not an image at all";
    EXPECT_FALSE (decodeImageBytes (text, std::strlen (text)).isValid());
    EXPECT_FALSE (decodeImageBytes (nullptr, 0).isValid());
    // The start of a PNG signature alone, so recognising the format is not enough.
    EXPECT_FALSE (decodeImageBytes ("\x89PNG", 4).isValid());

    // One pixel past the limit is refused and exactly the limit is accepted, so the limit itself
    // is allowed.
    const auto wide = encode (juce::PNGImageFormat(), juce::Image (juce::Image::RGB, maxDecodedImageSide + 1, 1, true));
    EXPECT_FALSE (decodeImageBytes (wide.getData(), wide.getSize()).isValid());
    const auto edge = encode (juce::PNGImageFormat(), juce::Image (juce::Image::RGB, maxDecodedImageSide, 1, true));
    EXPECT_TRUE (decodeImageBytes (edge.getData(), edge.getSize()).isValid());
}

TEST (ImageDecoding, ReadsGifFramesWithTheirPaletteTransparencyAndInterlacing)
{
    constexpr int w = 240, h = 160;
    GifFrame plain { w, h, scatteredIndices (w * h) };
    const auto bytes = gif (plain);
    const auto image = decodeImageBytes (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (w, h));
    EXPECT_FALSE (image.hasAlphaChannel());

    // Mismatches are counted, so a broken decoder gives one failure rather than up to 38400.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            wrong += image.getPixelAt (x, y) != gifPalette[plain.indices[(size_t) (y * w + x)]];
    EXPECT_EQ (wrong, 0);

    // A transparent entry gives an image with alpha; interlaced rows land where they belong.
    GifFrame clear { 2, 1, { 3, 1 }, 3 };
    const auto clearBytes = gif (clear);
    const auto withAlpha = decodeImageBytes (clearBytes.getData(), clearBytes.getSize());
    ASSERT_TRUE (withAlpha.hasAlphaChannel());
    EXPECT_EQ (withAlpha.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (withAlpha.getPixelAt (1, 0), gifPalette[1]);

    GifFrame interlaced { 1, 5, { 0, 1, 2, 3, 0 } };
    interlaced.interlaced = true;
    const auto interlacedBytes = gif (interlaced);
    const auto rows = decodeImageBytes (interlacedBytes.getData(), interlacedBytes.getSize());
    ASSERT_TRUE (rows.isValid());
    // The passes step by 8, 8, 4 and 2 rows, so with five rows only the last pass holds two: 1 and
    // 3.
    const int storedRow[] = { 0, 4, 2, 1, 3 };   // passes from rows 0, 4, 2 and 1
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (rows.getPixelAt (0, storedRow[i]), gifPalette[interlaced.indices[(size_t) i]]) << "stored row " << i;
}

// Each of these makes JUCE's GIF reader write past its buffers.
TEST (ImageDecoding, RefusesGifFramesThatCannotBeRead)
{
    struct Case { const char* label; GifFrame frame; };
    // The zero-sized frames still carry 4000 indices, so a reader that trusts the data has pixels
    // with nowhere to go.
    const Case cases[] = {
        { "zero-width frame", { 0, 40, scatteredIndices (4000) } },
        { "zero-height frame", { 40, 0, scatteredIndices (4000) } },
        { "frame wider than the limit", { maxDecodedImageSide + 1, 1, scatteredIndices (100) } },
        { "code size of 13 bits", { 4, 4, scatteredIndices (16), -1, false, 13 } },
        { "code size of 1 bit", { 4, 4, scatteredIndices (16), -1, false, 1 } },
    };

    for (auto& c : cases)
    {
        const auto bytes = gif (c.frame);
        EXPECT_FALSE (decodeImageBytes (bytes.getData(), bytes.getSize()).isValid()) << c.label;
    }

    const auto good = gif ({ 4, 4, scatteredIndices (16) });
    // The text contains zero bytes, so its length comes from sizeof, less the final terminator,
    // and not from strlen.
    const char trailerOnly[] = "GIF89a\x04\x00\x04\x00\x00\x00\x00\x3B";
    EXPECT_FALSE (decodeImageBytes (trailerOnly, sizeof (trailerOnly) - 1).isValid());
    // The signature and screen header take 13 bytes, so the promised palette has no data behind
    // it.
    EXPECT_FALSE (decodeImageBytes (good.getData(), 13).isValid()) << "cut inside the palette";
}

// Damaged files from the network must give a null image, never take the process down.
TEST (ImageDecoding, SurvivesTruncatedAndCorruptedFiles)
{
    const auto source = gradient (48, 32);
    juce::JPEGImageFormat jpeg;
    const juce::MemoryBlock originals[] = { encode (juce::PNGImageFormat(), source), encode (std::move (jpeg), source),
                                            gif ({ 48, 32, scatteredIndices (48 * 32) }) };

    juce::Random random (20260108);
    for (auto& original : originals)
    {
        // Starts at an empty input. The results are ignored, since a cut file may or may not
        // decode; the calls only have to return.
        for (size_t cut = 0; cut < original.getSize(); cut += 7)
            decodeImageBytes (original.getData(), cut);

        for (int round = 0; round < 300; ++round)
        {
            // A fresh copy each round, so damage does not build up.
            auto damaged = original;
            auto* bytes = static_cast<juce::uint8*> (damaged.getData());
            // One to four bytes are overwritten, none among the first eight, so the format is
            // still recognised and the damage reaches its decoder.
            for (int flips = 1 + random.nextInt (4); --flips >= 0;)
                bytes[8 + random.nextInt ((int) damaged.getSize() - 8)] = (juce::uint8) random.nextInt (256);

            const auto image = decodeImageBytes (damaged.getData(), damaged.getSize());
            // Damage may leave a readable image, so validity is not asserted, but the width limit
            // must still hold.
            if (image.isValid())
            {
                EXPECT_LE (image.getWidth(), maxDecodedImageSide);
            }
        }
    }
}
} // namespace qorm
