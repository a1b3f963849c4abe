/*
 * Turns compressed image bytes into a juce::Image, choosing the decoder by the leading signature
 * bytes. Each of the three decoders checks the dimensions against the side limit before it
 * allocates pixels, decodes into a plain vector and then copies that into the image. PNG and JPEG
 * go through libpng and libjpeg, while GIF is parsed and decompressed here by GifReader. Failure
 * is reported as a null image, and nothing is kept between calls.
 */
#include "core/gui/ImageDecoding.h"

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>
#include <jpeglib.h>

namespace qorm
{
namespace
{
bool startsWith (const void* data, size_t size, const void* magic, size_t magicSize)
{
    // The size is tested first so that memcmp doesn't read past the end of short data.
    return size >= magicSize && std::memcmp (data, magic, magicSize) == 0;
}

// Bounds the buffers as well as the sides: 4096 by 4096 pixels at 4 bytes each is 67,108,864
// bytes, so the size products below stay far from overflowing.
bool acceptableSize (juce::uint32 width, juce::uint32 height)
{
    return width > 0 && height > 0 && width <= (juce::uint32) maxDecodedImageSide && height <= (juce::uint32) maxDecodedImageSide;
}

// libpng's simplified reader keeps its error handling inside the library.
juce::Image decodePng (const void* data, size_t size)
{
    // libpng wants the structure zeroed and its version set before the first call. Once the header
    // has been read, the structure owns reader state, so the early exits below release it.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;

    if (! png_image_begin_read_from_memory (&image, data, size))
        return {};

    if (! acceptableSize (image.width, image.height))
    {
        png_image_free (&image);
        return {};
    }

    // Set after the header is read, because that call fills in the file's own format. Overwriting
    // it asks libpng to convert, and PNG_IMAGE_SIZE then counts 4 bytes a pixel.
    image.format = PNG_FORMAT_BGRA;
    std::vector<png_byte> pixels (PNG_IMAGE_SIZE (image));
    if (! png_image_finish_read (&image, nullptr, pixels.data(), 0, nullptr))
    {
        png_image_free (&image);
        return {};
    }

    const auto width = (int) image.width, height = (int) image.height;
    juce::Image result (juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        const auto* in = pixels.data() + (size_t) y * (size_t) width * 4;
        for (int x = 0; x < width; ++x, in += 4)
        {
            // The bytes lie as blue, green, red, alpha and the constructor takes alpha first,
            // hence the reversed order. JUCE's ARGB images hold premultiplied colour, so a
            // half-transparent white pixel is stored with about 128 in each channel.
            juce::PixelARGB p (in[3], in[2], in[1], in[0]);
            p.premultiply();
            reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y))->set (p);
        }
    }
    return result;
}

struct JpegErrors
{
    // Must stay the first member: libjpeg hands back a pointer to the manager, and jpegFailed
    // casts it to the whole structure to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that its error exit doesn't return, as it would carry on with broken state. The
// jump lands at the setjmp in runJpegDecode, which then cleans up and returns false.
[[noreturn]] void jpegFailed (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

// Replaces libjpeg's default, which prints messages to stderr.
void jpegQuiet (j_common_ptr) {}

struct JpegDecode
{
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
};

// Everything the jump may skip lives in one heap object made before setjmp, so no
// local changes between the setjmp and the longjmp.
bool runJpegDecode (JpegDecode& d, const unsigned char* data, size_t size)
{
    // The handlers and the setjmp come before the decompressor is created, because creating it can
    // already raise an error. As info starts zeroed, destroying it works even when creation failed
    // early.
    d.info.err = jpeg_std_error (&d.errors.manager);
    d.errors.manager.error_exit = jpegFailed;
    d.errors.manager.output_message = jpegQuiet;

    if (setjmp (d.errors.jump) != 0)
    {
        jpeg_destroy_decompress (&d.info);
        return false;
    }

    jpeg_create_decompress (&d.info);
    jpeg_mem_src (&d.info, data, (unsigned long) size);

    // The header gives the size before any row is decoded, so an oversized picture is turned away
    // before its pixel buffer exists.
    if (jpeg_read_header (&d.info, TRUE) != JPEG_HEADER_OK
        || ! acceptableSize (d.info.image_width, d.info.image_height))
    {
        jpeg_destroy_decompress (&d.info);
        return false;
    }

    // Has to sit between reading the header, which chooses a default, and starting the
    // decompression, which fixes the output layout. Greyscale files then also give three bytes a
    // pixel, as the row arithmetic below assumes.
    d.info.out_color_space = JCS_RGB;
    jpeg_start_decompress (&d.info);

    d.width = (int) d.info.output_width;
    d.height = (int) d.info.output_height;
    if (d.info.output_components != 3 || ! acceptableSize ((juce::uint32) d.width, (juce::uint32) d.height))
    {
        jpeg_destroy_decompress (&d.info);
        return false;
    }

    d.pixels.resize ((size_t) d.width * (size_t) d.height * 3);
    while (d.info.output_scanline < d.info.output_height)
    {
        // libjpeg advances output_scanline itself, so the row pointer is worked out anew for each
        // call.
        JSAMPROW row = d.pixels.data() + (size_t) d.info.output_scanline * (size_t) d.width * 3;
        if (jpeg_read_scanlines (&d.info, &row, 1) != 1)
            break;
    }

    // Raises an error when rows are still missing, which ends in the jump above and a false
    // result.
    jpeg_finish_decompress (&d.info);
    jpeg_destroy_decompress (&d.info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size)
{
    // Owned here, outside the function that jumps, so the pixels and the decoder state are freed
    // on either result.
    const auto d = std::make_unique<JpegDecode>();
    if (! runJpegDecode (*d, static_cast<const unsigned char*> (data), size))
        return {};

    juce::Image result (juce::Image::RGB, d->width, d->height, false);
    const juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < d->height; ++y)
    {
        const auto* in = d->pixels.data() + (size_t) y * (size_t) d->width * 3;
        for (int x = 0; x < d->width; ++x, in += 3)
            out.setPixelColour (x, y, juce::Colour (in[0], in[1], in[2]));
    }
    return result;
}

// JUCE's GIF reader trusts the file: a zero-width frame, an oversized LZW code size or
// a looping code table make it write past its buffers. This reads the first frame as
// it does (its size, palette and transparency) with every count checked.
class GifReader
{
public:
    // Keeps the pointer without copying, so the bytes must outlive the reader.
    GifReader (const unsigned char* d, size_t n) : data (d), size (n) {}

    juce::Image decode()
    {
        if (! skip (6 + 4))   // signature, logical screen size
            return {};

        int flags = 0;
        if (! readByte (flags) || ! skip (2))
            return {};

        // Entries that no colour table fills stay transparent black, and the array has 256 of them
        // so that any byte is a valid index.
        std::array<juce::Colour, 256> palette {};
        if ((flags & 0x80) != 0 && ! readPalette (palette, flags))
            return {};

        int transparent = -1;
        // Each pass consumes at least the introducer byte, so the loop ends at the latest when the
        // data runs out. The trailer 0x3B before any frame means there is no picture.
        for (;;)
        {
            int introducer = 0;
            if (! readByte (introducer) || introducer == 0x3B)
                return {};

            if (introducer == 0x21)
            {
                if (! readExtension (transparent))
                    return {};
            }
            else if (introducer == 0x2C)
            {
                return readFrame (palette, transparent);
            }
            // Anything else is skipped, as JUCE's reader does.
        }
    }

private:
    bool skip (size_t n)
    {
        // Written as a subtraction because pos never exceeds size, while pos + n could wrap around
        // for a large n.
        if (size - pos < n)
            return false;
        pos += n;
        return true;
    }

    bool readByte (int& b)
    {
        if (pos >= size)
            return false;
        b = data[pos++];
        return true;
    }

    bool readShort (int& v)
    {
        if (size - pos < 2)
            return false;
        // Low byte first: 0x40 followed by 0x01 gives 64 + 256 = 320.
        v = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        return true;
    }

    bool readPalette (std::array<juce::Colour, 256>& palette, int flags)
    {
        // The low three bits give the table size: 0 means 2 colours, 2 means 8 colours in 24
        // bytes, and 7 means 256, which just fills the palette.
        const size_t count = (size_t) 2 << (flags & 7);
        if (size - pos < count * 3)
            return false;
        for (size_t i = 0; i < count; ++i, pos += 3)
            palette[i] = juce::Colour (data[pos], data[pos + 1], data[pos + 2]);
        return true;
    }

    // Appends the sub-blocks that follow to out (when given) up to the empty one.
    bool readSubBlocks (std::vector<unsigned char>* out)
    {
        for (;;)
        {
            int length = 0;
            if (! readByte (length))
                return false;
            if (length == 0)
                return true;
            // A sub-block cut short adds nothing, but the whole ones before it stay in out;
            // readFrame relies on that for truncated files.
            if (size - pos < (size_t) length)
                return false;
            if (out != nullptr)
                out->insert (out->end(), data + pos, data + pos + length);
            pos += (size_t) length;
        }
    }

    bool readExtension (int& transparent)
    {
        int label = 0;
        if (! readByte (label))
            return false;

        // Remembers where the first length byte is. The body joins all sub-blocks, so only this
        // length proves that its first four bytes (flags, two delay bytes, colour index) belong to
        // the first one.
        const auto start = pos;
        std::vector<unsigned char> body;
        if (! readSubBlocks (label == 0xF9 ? &body : nullptr))
            return false;

        // Graphic control: the first sub-block's flags and transparent colour index.
        if (label == 0xF9 && data[start] >= 4 && (body[0] & 1) != 0)
            transparent = body[3];
        return true;
    }

    // The palette is a copy, so a local colour table and the transparent entry can overwrite it.
    // The frame's left and top offsets are skipped: the image is just the frame.
    juce::Image readFrame (std::array<juce::Colour, 256> palette, int transparent)
    {
        int width = 0, height = 0, flags = 0, minCodeSize = 0;
        if (! skip (4) || ! readShort (width) || ! readShort (height) || ! readByte (flags))
            return {};
        if (! acceptableSize ((juce::uint32) width, (juce::uint32) height))
            return {};
        if ((flags & 0x80) != 0 && ! readPalette (palette, flags))
            return {};
        // At most 8 keeps colour indices within a byte, and so within the palette.
        if (! readByte (minCodeSize) || minCodeSize < 2 || minCodeSize > 8)
            return {};

        std::vector<unsigned char> codes;
        readSubBlocks (&codes);   // a cut-off file still shows what arrived

        // Starts at zero, so pixels that the codes don't reach show palette entry 0.
        std::vector<unsigned char> indices ((size_t) width * (size_t) height, 0);
        decompress (codes, minCodeSize, indices);

        const bool hasAlpha = transparent >= 0;
        if (hasAlpha)
            palette[(size_t) transparent] = juce::Colours::transparentBlack;

        // Interlaced rows arrive in four passes: every 8th row from 0, every 8th from 4,
        // every 4th from 2, every 2nd from 1.
        std::vector<int> rows;
        // For a height of 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. Each row occurs once, so
        // there are as many source rows as image rows and the reads below stay inside indices.
        if ((flags & 0x40) != 0)
        {
            for (auto [firstRow, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
                for (int y = firstRow; y < height; y += step)
                    rows.push_back (y);
        }
        else
        {
            for (int y = 0; y < height; ++y)
                rows.push_back (y);
        }

        juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
        const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);

        for (size_t source = 0; source < rows.size(); ++source)
        {
            const auto* in = indices.data() + source * (size_t) width;
            for (int x = 0; x < width; ++x)
                out.setPixelColour (x, rows[source], palette[in[x]]);
        }

        return image;
    }

    // Variable-length LZW as GIF uses it. Every table entry extends an older one, so
    // expanding a code never loops; a code that is not yet defined ends the frame.
    static void decompress (const std::vector<unsigned char>& codes, int minCodeSize, std::vector<unsigned char>& out)
    {
        // Codes are at most 12 bits wide, so any code that can be read is below 4096. An entry is
        // the string of its prefix plus one suffix byte; its first byte and length are kept so
        // that neither needs a walk along the chain.
        constexpr int maxCodes = 4096;
        std::vector<std::uint16_t> prefix (maxCodes), length (maxCodes);
        std::vector<unsigned char> suffix (maxCodes), first (maxCodes);

        const int clearCode = 1 << minCodeSize, endCode = clearCode + 1;
        for (int i = 0; i < clearCode; ++i)
        {
            suffix[(size_t) i] = first[(size_t) i] = (unsigned char) i;
            length[(size_t) i] = 1;
        }

        // With a minimum size of 2, codes 0 to 3 are colours, 4 clears, 5 ends, 6 is the first
        // free entry and reading starts at 3 bits.
        int codeSize = minCodeSize + 1, nextCode = clearCode + 2, previous = -1;
        size_t bit = 0, written = 0;
        const size_t totalBits = codes.size() * 8;

        while (written < out.size() && bit + (size_t) codeSize <= totalBits)
        {
            int code = 0;
            // Bits come lowest first and codes may straddle bytes. With 3-bit codes, the byte 0x8C
            // gives 4, then 1, and its top two bits become the low bits of the next code.
            for (int i = 0; i < codeSize; ++i, ++bit)
                code |= ((codes[bit >> 3] >> (bit & 7)) & 1) << i;

            // Old entries are left in place; moving nextCode back puts them out of reach until
            // they are defined again.
            if (code == clearCode)
            {
                codeSize = minCodeSize + 1;
                nextCode = clearCode + 2;
                previous = -1;
                continue;
            }

            if (code == endCode)
                return;

            if (previous < 0)
            {
                // Straight after a clear only a plain colour has a meaning.
                if (code >= clearCode)
                    return;
            }
            else
            {
                if (code > nextCode)
                    return;

                if (nextCode < maxCodes)
                {
                    // The new entry is the previous string plus the first byte of the current one.
                    // A code equal to nextCode names the entry being made, whose first byte is
                    // that of the previous string: codes 4, 1, 6 give the pixel 1 and then 1, 1.
                    const auto n = (size_t) nextCode;
                    prefix[n] = (std::uint16_t) previous;
                    first[n] = first[(size_t) previous];
                    suffix[n] = code < nextCode ? first[(size_t) code] : first[(size_t) previous];
                    length[n] = (std::uint16_t) (length[(size_t) previous] + 1);

                    // The width grows once the next free code no longer fits: adding entry 7 makes
                    // nextCode 8 and the codes 4 bits wide. With a full table, at 4096, existing
                    // codes go on working and nothing is added.
                    if (++nextCode >= (1 << codeSize) && codeSize < 12)
                        ++codeSize;
                }
            }

            // Written back to front along the prefix chain; a string running past the
            // last pixel is cut there.
            const auto count = (size_t) length[(size_t) code];
            auto c = code;
            for (size_t i = count; i-- > 0;)
            {
                if (written + i < out.size())
                    out[written + i] = suffix[(size_t) c];
                c = prefix[(size_t) c];
            }
            written += count;
            previous = code;
        }
    }

    const unsigned char* data;
    size_t size, pos = 0;
};

juce::Image decodeGif (const unsigned char* data, size_t size)
{
    return GifReader (data, size).decode();
}
} // namespace

juce::Image decodeImageBytes (const void* data, size_t size)
{
    static constexpr unsigned char png[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    static constexpr unsigned char jpeg[] = { 0xFF, 0xD8, 0xFF };

    // Short or missing data ends here. Below, the first matching signature settles the format, and
    // a decoder that fails is not followed by another.
    if (data == nullptr || size < 5)
        return {};

    if (startsWith (data, size, png, sizeof (png)))
        return decodePng (data, size);

    if (startsWith (data, size, jpeg, sizeof (jpeg)))
        return decodeJpeg (data, size);

    if (startsWith (data, size, "GIF87a", 6) || startsWith (data, size, "GIF89a", 6))
        return decodeGif (static_cast<const unsigned char*> (data), size);

    return {};
}
} // namespace qorm
