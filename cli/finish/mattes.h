// Garbage and holdout mattes: shapes drawn around a key by hand. Outside a
// garbage matte the output is transparent, whatever the key made of it (rigs,
// lights, the edge of the screen); inside a holdout matte the source stays
// opaque, keyed by nothing (a subject in the screen's colour).
//
// A matte is a coverage, 0 to 1 per pixel of the rendered output, made from
// a polygon in frame coordinates or from an image the size of the frame, at
// the output's place in the frame and its resolution (OutputGrid).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/pixel.h"
#include "sample_convert.h"

namespace dozkey::finish {

// Where the pixels of a rendered output lie in the frame: pixel (i, j)
// covers the frame's square from (left + i·scale, top + j·scale), `scale`
// frame pixels on a side (the preview's downsampling, 1 at full resolution).
struct OutputGrid {
    int left = 0, top = 0;
    int width = 0, height = 0;
    int scale = 1;
};

// One value from 0 to 1 per output pixel, rows top first.
struct Coverage {
    int width = 0, height = 0;
    std::vector<float> values;
    float at(int x, int y) const { return values[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

struct Point {
    double x = 0, y = 0;
};

// "@X,Y @X,Y @X,Y ...": a polygon of at least three corners in frame
// coordinates (numbers, decimals allowed), the '@' before each corner, the
// corners separated by spaces or nothing. Nothing when the text is not one.
std::optional<std::vector<Point>> parsePolygon(std::string_view text);

// The part of each output pixel inside `polygon` (even-odd rule: a polygon
// crossing itself leaves the twice-covered part out), from 4 x 4 samples per
// pixel. Cost: per row of samples, a pass over the edges and over the
// pixels.
Coverage polygonCoverage(const std::vector<Point>& polygon, const OutputGrid& grid);

// A matte given as an image: `values` holds width x height values 0..1
// (alpha, or grey) of the frame's pixels from (left, top) on; the frame
// outside it is 0.
struct MatteImage {
    int left = 0, top = 0;
    int width = 0, height = 0;
    std::vector<float> values;
};

// The matte at each output pixel: the image's value at the frame pixel
// under the pixel's centre.
Coverage imageCoverage(const MatteImage& matte, const OutputGrid& grid);

// Alpha times the garbage coverage: 0 outside the matte, unchanged inside.
template <class P>
void applyGarbage(doz::ImageView<P> image, const Coverage& inside);
void applyGarbage(const HostImage& image, const Coverage& inside);

// The `original` colour, opaque, over `image` by the holdout coverage h:
// premultiplied, h·original + (1 − h)·image, alpha h + (1 − h)·α; written
// back straight. `original` is the same size and depth as `image`: the
// colour the stages started from.
template <class P>
void applyHoldout(doz::ImageView<P> image, doz::ImageView<const P> original, const Coverage& inside);
void applyHoldout(const HostImage& image, const HostImage& original, const Coverage& inside);

}  // namespace dozkey::finish
