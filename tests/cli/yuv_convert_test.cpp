// Planar Y'CbCr to RGBA: every layout, siting, range and sample size against
// a double-precision reference that places each chroma sample by its
// position and interpolates by distance, and exact values where rounding
// leaves no doubt (black, white, clamping, alpha). The colour-matrix table
// against swscale's own coefficients.
#include "yuv_convert.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using dozkey::ChromaSiting;
using dozkey::ColourMatrix;
using dozkey::LumaWeights;
using dozkey::YuvPlanes;

// Planes with rows padded past their width, as decoders lay them out.
template <class Sample>
struct Picture {
    // A shift of 0 keeps chroma at full resolution along that axis, and 1 halves it. bits may be
    // fewer than Sample can hold, as with 10 bits in a uint16_t.
    int width, height, shiftX, shiftY, bits;
    std::vector<Sample> data[4];
    int stride[4] = {};  // in samples

    // All four planes are allocated, alpha too, whether or not a test later passes alpha on. The
    // three extra samples per row make a converter that steps by width instead of stride read
    // wrong values.
    Picture(int w, int h, int sx, int sy, int b) : width(w), height(h), shiftX(sx), shiftY(sy), bits(b) {
        for (int p = 0; p < 4; ++p) {
            stride[p] = planeWidth(p) + 3;
            data[p].assign(std::size_t(stride[p]) * std::size_t(planeHeight(p)), Sample(0));
        }
    }
    // Halving rounds up so that an odd last column still has a chroma sample: width 7 gives (7 +
    // 1) >> 1 = 4, and width 1 gives 1.
    int planeWidth(int p) const { return p == 1 || p == 2 ? (width + shiftX) >> shiftX : width; }
    int planeHeight(int p) const { return p == 1 || p == 2 ? (height + shiftY) >> shiftY : height; }
    Sample& at(int p, int x, int y) {
        return data[p][std::size_t(y) * std::size_t(stride[p]) + std::size_t(x)];
    }
    // The result only points into this picture's vectors, so the picture must outlive it. A null
    // fourth plane stands for no alpha, and strides turn from samples into bytes here.
    YuvPlanes<Sample> planes(bool alpha, ChromaSiting sx, ChromaSiting sy) const {
        YuvPlanes<Sample> v;
        for (int p = 0; p < 4; ++p) {
            v.plane[p] = p < 3 || alpha ? data[p].data() : nullptr;
            v.stride[p] = std::ptrdiff_t(stride[p]) * std::ptrdiff_t(sizeof(Sample));
        }
        v.width = width, v.height = height, v.bits = bits;
        v.chromaShiftX = shiftX, v.chromaShiftY = shiftY, v.sitingX = sx, v.sitingY = sy;
        return v;
    }
};

// The output rows are packed without padding, so pixel i starts at element 4 * i. The stride
// passed on is in bytes, hence the sizeof.
template <class Sample>
std::vector<Sample> convert(const YuvPlanes<Sample>& planes, LumaWeights weights, bool full) {
    std::vector<Sample> rgba(std::size_t(planes.width) * std::size_t(planes.height) * 4);
    dozkey::yuvToRgba(planes, weights, full, rgba.data(),
                      std::ptrdiff_t(planes.width) * 4 * std::ptrdiff_t(sizeof(Sample)));
    return rgba;
}

// A chroma value at luma position `pos` along one axis: its samples lie at
// 2k (co-sited) or 2k + 0.5 (centred), and between two of them the value
// moves linearly; beyond the outermost it holds.
double along(int pos, int shift, ChromaSiting siting, int count, auto sample) {
    if (shift == 0) return sample(pos);
    // Centred, position 3 gives t = 1.25: three quarters of sample 1 and one quarter of sample 2.
    // Position 0 gives t = -0.25, so k must be floored to -1; truncation to 0 would make f
    // negative and extrapolate.
    const double t = (pos - (siting == ChromaSiting::Centred ? 0.5 : 0.0)) / 2.0;
    const int k = int(std::floor(t));
    const double f = t - k;
    // The weights add up to 1, so when both indices clamp to the same sample the result is that
    // sample, which is how the edges hold. A single-sample plane works the same way.
    return (1 - f) * sample(std::clamp(k, 0, count - 1)) + f * sample(std::clamp(k + 1, 0, count - 1));
}

template <class Sample>
std::vector<Sample> reference(Picture<Sample>& pic, bool alpha, ChromaSiting sx, ChromaSiting sy,
                              LumaWeights w, bool full) {
    // top is the full scale of the output type and most that of the input depth: 10-bit input in
    // uint16_t has most = 1023 but top = 65535.
    const double top = (1 << (8 * sizeof(Sample))) - 1.0, most = (1 << pic.bits) - 1.0;
    // Limited-range levels are defined at 8 bits and scale by powers of two. At 10 bits the factor
    // is 4, so black is 64 and white 64 + 876 = 940.
    const double scale = double(1 << (pic.bits - 8));
    const double yOff = full ? 0 : 16 * scale, yRange = full ? most : 219 * scale;
    const double cOff = double(1 << (pic.bits - 1)), cRange = full ? most : 224 * scale;
    const double kr = w.red, kb = w.blue, kg = 1 - kr - kb;
    // Clamping comes before the cast, since converting an out-of-range double to an integer type
    // is undefined. Adding 0.5 and flooring then rounds to nearest.
    const auto code = [&](double v) { return Sample(std::floor(std::clamp(v * top, 0.0, top) + 0.5)); };
    std::vector<Sample> rgba;
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            // Interpolates along x within a row, then along y between rows, in doubles throughout,
            // so the only rounding is the final one in code.
            const auto chroma = [&](int p) {
                return along(y, pic.shiftY, sy, pic.planeHeight(p), [&](int cy) {
                    return along(x, pic.shiftX, sx, pic.planeWidth(p),
                                 [&](int cx) { return double(pic.at(p, cx, cy)); });
                });
            };
            const double l = (pic.at(0, x, y) - yOff) / yRange;
            const double u = (chroma(1) - cOff) / cRange, v = (chroma(2) - cOff) / cRange;
            rgba.push_back(code(l + 2 * (1 - kr) * v));
            // Green follows from luma being kr R + kg G + kb B: with red and blue known from v and
            // u, solving for G leaves these two terms divided by kg.
            rgba.push_back(code(l - 2 * kb * (1 - kb) / kg * u - 2 * kr * (1 - kr) / kg * v));
            rgba.push_back(code(l + 2 * (1 - kb) * u));
            // Alpha is scaled by the whole input range even when luma is limited, and without an
            // alpha plane every pixel is opaque.
            rgba.push_back(alpha ? code(pic.at(3, x, y) / most) : Sample(top));
        }
    }
    return rgba;
}

template <class Sample>
void checkAgainstReference(int bits) {
    // Seeding with the bit depth makes each run repeat the same pictures, so a reported failure
    // can be reproduced.
    std::mt19937 random(bits);
    const LumaWeights bt709{0.2126, 0.0722}, bt601{0.299, 0.114};
    // The odd size ends on a chroma sample shared by just one column or row, and 1x1 leaves no
    // neighbour to interpolate with.
    for (const auto& [w, h] : {std::pair{8, 6}, std::pair{7, 5}, std::pair{1, 1}})
        for (const int sx : {0, 1})
            for (const int sy : {0, 1})
                for (const ChromaSiting sitingX : {ChromaSiting::Cosited, ChromaSiting::Centred})
                    for (const ChromaSiting sitingY : {ChromaSiting::Cosited, ChromaSiting::Centred})
                        for (const bool full : {false, true}) {
                            Picture<Sample> pic(w, h, sx, sy, bits);
                            std::uniform_int_distribution<int> any(0, (1 << bits) - 1);
                            // The fill covers the row padding too, so a read past the width picks
                            // up noise instead of harmless zeros.
                            for (auto& plane : pic.data)
                                for (Sample& s : plane) s = Sample(any(random));
                            // Alpha and the weights change together with the range: full range
                            // runs with alpha and bt601, limited range without alpha and with
                            // bt709.
                            const bool alpha = full;
                            const LumaWeights weights = full ? bt601 : bt709;
                            const auto got = convert(pic.planes(alpha, sitingX, sitingY), weights, full);
                            const auto want = reference(pic, alpha, sitingX, sitingY, weights, full);
                            int worst = 0;
                            for (std::size_t i = 0; i < got.size(); ++i)
                                worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
                            // Float and double may round a sample a hair
                            // from .5 apart; nothing more.
                            EXPECT_LE(worst, 1) << w << "x" << h << " shift " << sx << sy << " siting "
                                                << int(sitingX) << int(sitingY) << " full " << full;
                        }
}

TEST(YuvToRgba, MatchesThePositionalReference8Bit) {
    checkAgainstReference<std::uint8_t>(8);
}

// At 10 bits the input has to be stretched to the 16-bit output scale; at 16 bits both scales are
// equal.
TEST(YuvToRgba, MatchesThePositionalReference10And16Bit) {
    checkAgainstReference<std::uint16_t>(10);
    checkAgainstReference<std::uint16_t>(16);
}

TEST(YuvToRgba, ExactEndsClampingAndAlpha) {
    const LumaWeights bt709{0.2126, 0.0722};
    struct Case {
        int bits;
        bool full;
        int y, cb, cr, a;
        int r, g, b, alpha;  // in 255ths (8 bits) or 65535ths
    };
    // The red-orange row by hand: luma is (128 - 16) / 219 = 0.511, u = -0.5 and v = 0.5. Red
    // reaches 1.299 and clamps to 255, blue falls to -0.416 and clamps to 0, and green is 0.371,
    // which times 255 rounds to 95.
    const Case cases[] = {
        {8, false, 16, 128, 128, 0, 0, 0, 0, 0},             // black
        {8, false, 235, 128, 128, 255, 255, 255, 255, 255},  // white
        {8, false, 255, 128, 128, 7, 255, 255, 255, 7},      // above white: clamped, no wrap
        {8, false, 0, 128, 128, 7, 0, 0, 0, 7},              // below black: clamped
        {8, false, 128, 16, 240, 7, 255, 95, 0, 7},          // a saturated red-orange, each channel clamped
        {8, true, 0, 128, 128, 0, 0, 0, 0, 0},
        {8, true, 255, 128, 128, 255, 255, 255, 255, 255},
        {10, false, 64, 512, 512, 1023, 0, 0, 0, 65535},
        {10, false, 940, 512, 512, 0, 65535, 65535, 65535, 0},
        {10, true, 1023, 512, 512, 1, 65535, 65535, 65535, 64},  // 65535 / 1023 = 64.06
    };
    for (const Case& c : cases) {
        // The argument's value is unused; its type alone selects the sample type, so one table
        // serves both widths.
        const auto run = [&](auto sample) {
            using Sample = decltype(sample);
            // With both shifts at 1, a 2x2 picture has a single chroma sample per plane. Every
            // plane is constant, so siting cannot matter and all four pixels must come out equal.
            Picture<Sample> pic(2, 2, 1, 1, c.bits);
            for (auto& s : pic.data[0]) s = Sample(c.y);
            for (auto& s : pic.data[1]) s = Sample(c.cb);
            for (auto& s : pic.data[2]) s = Sample(c.cr);
            for (auto& s : pic.data[3]) s = Sample(c.a);
            const auto got =
                convert(pic.planes(true, ChromaSiting::Cosited, ChromaSiting::Centred), bt709, c.full);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(int(got[std::size_t(4 * i)]), c.r) << c.bits << " bits, Y' " << c.y;
                EXPECT_EQ(int(got[std::size_t(4 * i + 1)]), c.g) << c.bits << " bits, Y' " << c.y;
                EXPECT_EQ(int(got[std::size_t(4 * i + 2)]), c.b) << c.bits << " bits, Y' " << c.y;
                EXPECT_EQ(int(got[std::size_t(4 * i + 3)]), c.alpha) << c.bits << " bits, alpha " << c.a;
            }
        };
        if (c.bits == 8)
            run(std::uint8_t{});
        else
            run(std::uint16_t{});
    }
}

// The name of a table entry, for failure messages.
std::string nameOf(const ColourMatrix& m) {
    return av_color_space_name(AVColorSpace(m.tag));
}

// The table pairs each tag with the swscale matrix of the same weights: the
// clip reader and writer set swscale from it, and the ProRes encoder and the
// Y'CbCr decoder here use the weights, so both must be one matrix. swscale
// keeps each as 65536ths of its limited-range terms (crv, cbu, cgu, cgv).
TEST(ColourMatrices, EachTagsSwscaleMatrixHasItsWeights) {
    const int tags[] = {AVCOL_SPC_BT709, AVCOL_SPC_BT470BG, AVCOL_SPC_SMPTE170M, AVCOL_SPC_FCC,
                        AVCOL_SPC_SMPTE240M};
    EXPECT_EQ(dozkey::colourMatrices().size(), std::size(tags));
    for (const int tag : tags) {
        const ColourMatrix* m = dozkey::colourMatrixOf(tag);
        ASSERT_NE(m, nullptr) << av_color_space_name(AVColorSpace(tag));
        SCOPED_TRACE(nameOf(*m));
        EXPECT_EQ(m->tag, tag);
        const double kr = m->weights.red, kb = m->weights.blue, kg = 1 - kr - kb;
        const double scale = 65536.0 * 255 / 224;
        const double want[4] = {2 * (1 - kr) * scale, 2 * (1 - kb) * scale, 2 * kb * (1 - kb) / kg * scale,
                                2 * kr * (1 - kr) / kg * scale};
        const int* got = sws_getCoefficients(m->swscale);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1.0) << "term " << i;
    }
    for (const int other : {int(AVCOL_SPC_RGB), int(AVCOL_SPC_UNSPECIFIED), int(AVCOL_SPC_BT2020_NCL),
                            int(AVCOL_SPC_YCGCO), int(AVCOL_SPC_NB), 1000}) {
        EXPECT_EQ(dozkey::colourMatrixOf(other), nullptr) << other;
        EXPECT_EQ(dozkey::colourMatrixOr709(other).tag, AVCOL_SPC_BT709) << other;
    }
}

}  // namespace
