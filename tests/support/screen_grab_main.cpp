// The screen as the X server holds it, for the end-to-end tests: the root window's pixels in the rectangle
// `x y width height`, as a binary PPM on standard output. (xwd reads a screen of several visuals window by
// window and ignores their shapes; this is one GetImage of the root.)

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/x11_ptr.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: screen_grab <x> <y> <width> <height>\n");
        return 2;
    }
    const x11::Display display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "screen_grab: cannot open the display\n");
        return 1;
    }
    const int x = std::stoi(argv[1]);
    const int y = std::stoi(argv[2]);
    const auto width = static_cast<unsigned>(std::stoul(argv[3]));
    const auto height = static_cast<unsigned>(std::stoul(argv[4]));
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), x, y, width, height, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "screen_grab: the server gave no image of %dx%d+%d+%d\n", width, height, x, y);
        return 1;
    }
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<unsigned char>((pixel >> shift) & mask);
    };
    std::printf("P6\n%u %u\n255\n", width, height);
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
            const unsigned char rgb[3] = {channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                          channel(pixel, image->blue_mask)};
            std::fwrite(rgb, 1, 3, stdout);
        }
    }
    XDestroyImage(image);
    return 0;
}
