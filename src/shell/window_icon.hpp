// The program's icon as PNG images of several sizes, rendered at build time
// from icons/tavrello.svg and compiled into the program, so the window has
// its icon wherever the executable runs from.
#pragma once

#include <cstddef>
#include <span>

namespace tv::shell {

struct IconImage {
    int size;                    // width and height in pixels
    const unsigned char* data;   // PNG file
    std::size_t length;
};

// The images the build rendered, smallest first.
std::span<const IconImage> embedded_icons();

}  // namespace tv::shell
