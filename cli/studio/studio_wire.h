// How `dozkey studio` sends a rendered image to a page that already holds
// the source frame: as its differences from that source, which for a key
// are mostly the alpha alone. Exact, so the page rebuilds the very bytes
// StudioSession::render gave; 8 MB of RGBA at 1920x1080 usually travel as
// a few hundred KB, which the browser receives many times faster.
//
// The image is W x H pixels of 8-bit straight RGBA, row by row. Its
// reference pixel (x, y) is the source image's pixel at column
// left + x * step, row top + y * step (the pixel the render read there).
// The body: a 32-bit little-endian byte count of the colour part, the
// colour part, then the alpha part. Each part is a sequence of runs over
// the pixels in order (a run may go on into the next row); a run starts
// with a number T in LEB128 (7 bits a byte, least significant first, the
// top bit set on every byte but the last) and covers N = T / 2 + 1 pixels
// (T / 2 rounded down):
//   colour part, T even: the N pixels take R, G, B of their reference;
//               T odd:  3 N bytes follow, R, G, B of each pixel;
//   alpha part,  T even: one byte follows, the alpha of all N pixels;
//               T odd:  N bytes follow, the alpha of each pixel.
// Each part covers exactly W x H pixels.
#pragma once

#include <string>

#include "studio.h"

namespace dozkey {

// The source image as the page holds it (StudioSession::source), and where
// the reference pixels of an image lie in it.
struct SourceReference {
    const StudioImage* source = nullptr;
    int left = 0, top = 0, step = 1;
};

// Whether every reference pixel of a width x height image lies in the source.
bool referenceFits(const SourceReference& reference, int width, int height);

// `image` as its differences from `reference`, which must fit it.
std::string encodeAgainstSource(const StudioImage& image, const SourceReference& reference);

}  // namespace dozkey
