/* Draws the portrait of the built-in "Clone" voice and writes it as a JPEG: a
   head-and-shoulders figure in the accent violet with its double, offset and in the
   second accent, over a dark vignette. Run at build time; the program embeds the
   result. Usage: clone-portrait <output.jpg> */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

enum { side = 512 };

typedef struct { double r, g, b; } colour;

static colour rgb (unsigned hex)
{
    colour c = { ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0 };
    return c;
}

static colour mix (colour a, colour b, double t)
{
    colour c = { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t };
    return c;
}

static double smoothMin (double a, double b, double k)
{
    const double h = fmax (k - fabs (a - b), 0.0) / k;
    return fmin (a, b) - h * h * k * 0.25;
}

/* Signed distance in pixels from the figure whose head centre is (hx, hy): a head,
   a neck and the top of a wide ellipse for the shoulders, blended into one outline. */
static double figureDistance (double x, double y, double hx, double hy)
{
    const double head = hypot (x - hx, y - hy) - 74.0;

    const double ny = fmin (fmax (y, hy), hy + 130.0);
    const double neck = hypot (x - hx, y - ny) - 27.0;

    const double rx = 196.0, ry = 122.0;
    const double ex = (x - hx) / rx, ey = (y - (hy + 262.0)) / ry;
    const double body = (sqrt (ex * ex + ey * ey) - 1.0) * fmin (rx, ry);

    return smoothMin (smoothMin (head, neck, 24.0), body, 36.0);
}

/* Antialiased coverage of a pixel, one pixel of soft edge. */
static double coverage (int px, int py, double hx, double hy)
{
    const double d = figureDistance (px + 0.5, py + 0.5, hx, hy);
    return fmin (fmax (0.5 - d, 0.0), 1.0);
}

static colour shade (int x, int y)
{
    const double cx = side * 0.5, cy = side * 0.42;
    const double d = sqrt ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (side * 0.72);
    colour c = mix (rgb (0x2c2842), rgb (0x111317), d > 1.0 ? 1.0 : d);

    const double twin = coverage (x, y, side * 0.5 + 46.0, 186.0);
    c = mix (c, mix (rgb (0x73cad6), rgb (0x3d7f8a), (double) y / side), twin * 0.55);

    const double fx = side * 0.5 - 22.0, fy = 208.0;
    const double front = coverage (x, y, fx, fy);
    colour body = mix (rgb (0xe0cef5), rgb (0x7f63c9), (double) y / side);
    /* A thin light along the figure's edge, brightest towards the upper left. */
    const double rim = fmax (0.0, 1.0 - fabs (figureDistance (x + 0.5, y + 0.5, fx, fy) + 4.0) / 4.0);
    const double light = fmax (0.0, ((fx - x) + (fy - y)) / (double) side + 0.35);
    body = mix (body, rgb (0xf4e9ff), fmin (rim * light, 1.0) * 0.8);
    return mix (c, body, front);
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: clone-portrait <output.jpg>\n");
        return 2;
    }

    FILE* out = fopen (argv[1], "wb");
    if (out == NULL)
    {
        perror (argv[1]);
        return 1;
    }

    unsigned char* row = malloc (side * 3);
    if (row == NULL)
    {
        fclose (out);
        return 1;
    }

    struct jpeg_compress_struct info;
    struct jpeg_error_mgr errors;
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);
    jpeg_stdio_dest (&info, out);
    info.image_width = side;
    info.image_height = side;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 92, TRUE);
    jpeg_start_compress (&info, TRUE);

    for (int y = 0; y < side; ++y)
    {
        for (int x = 0; x < side; ++x)
        {
            const colour c = shade (x, y);
            row[x * 3 + 0] = (unsigned char) lround (c.r * 255.0);
            row[x * 3 + 1] = (unsigned char) lround (c.g * 255.0);
            row[x * 3 + 2] = (unsigned char) lround (c.b * 255.0);
        }
        JSAMPROW rows[1] = { row };
        jpeg_write_scanlines (&info, rows, 1);
    }

    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);
    free (row);
    return fclose (out) == 0 ? 0 : 1;
}
