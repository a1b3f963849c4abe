#include "core/gui/ImageDecoding.h"

#include <csetjmp>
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
    return size >= magicSize && std::memcmp (data, magic, magicSize) == 0;
}

bool acceptableSize (juce::uint32 width, juce::uint32 height)
{
    return width > 0 && height > 0 && width <= (juce::uint32) maxDecodedImageSide && height <= (juce::uint32) maxDecodedImageSide;
}

// libpng's simplified reader keeps its error handling inside the library.
juce::Image decodePng (const void* data, size_t size)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;

    if (! png_image_begin_read_from_memory (&image, data, size))
        return {};

    if (! acceptableSize (image.width, image.height))
    {
        png_image_free (&image);
        return {};
    }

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
            juce::PixelARGB p (in[3], in[2], in[1], in[0]);
            p.premultiply();
            reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y))->set (p);
        }
    }
    return result;
}

struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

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

    if (jpeg_read_header (&d.info, TRUE) != JPEG_HEADER_OK
        || ! acceptableSize (d.info.image_width, d.info.image_height))
    {
        jpeg_destroy_decompress (&d.info);
        return false;
    }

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
        JSAMPROW row = d.pixels.data() + (size_t) d.info.output_scanline * (size_t) d.width * 3;
        if (jpeg_read_scanlines (&d.info, &row, 1) != 1)
            break;
    }

    jpeg_finish_decompress (&d.info);
    jpeg_destroy_decompress (&d.info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size)
{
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
} // namespace

juce::Image decodeImageBytes (const void* data, size_t size)
{
    static constexpr unsigned char png[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    static constexpr unsigned char jpeg[] = { 0xFF, 0xD8, 0xFF };

    if (data == nullptr || size < 5)
        return {};

    if (startsWith (data, size, png, sizeof (png)))
        return decodePng (data, size);

    if (startsWith (data, size, jpeg, sizeof (jpeg)))
        return decodeJpeg (data, size);

    if (startsWith (data, size, "GIF8", 4))
    {
        // JUCE's GIF reader is its own code, without the system libraries' error paths.
        juce::MemoryInputStream in (data, size, false);
        const auto image = juce::GIFImageFormat().decodeImage (in);
        return acceptableSize ((juce::uint32) image.getWidth(), (juce::uint32) image.getHeight()) ? image : juce::Image();
    }

    return {};
}
} // namespace qorm
