// Planar Y'CbCr to RGBA: every layout, siting, range and sample size against
// a double-precision reference that places each chroma sample by its
// position and interpolates by distance, and exact values where rounding
// leaves no doubt (black, white, clamping, alpha). RGBA to 10-bit 4:4:4 and
// back through the decoder, for every matrix of the colour-matrix table,
// within the bound the rounding of the codes allows, and the codes of black,
// white and the primaries; the table against swscale's own coefficients.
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
using dozkey::ColorMatrix;
using dozkey::LumaWeights;
using dozkey::YuvPlanes;

// Planes with rows padded past their width, as decoders lay them out.
template <class Sample>
struct Picture {
    int width, height, shiftX, shiftY, bits;
    std::vector<Sample> data[4];
    int stride[4] = {};  // in samples

    Picture(int w, int h, int sx, int sy, int b) : width(w), height(h), shiftX(sx), shiftY(sy), bits(b) {
        for (int p = 0; p < 4; ++p) {
            stride[p] = planeWidth(p) + 3;
            data[p].assign(std::size_t(stride[p]) * std::size_t(planeHeight(p)), Sample(0));
        }
    }
    int planeWidth(int p) const { return p == 1 || p == 2 ? (width + shiftX) >> shiftX : width; }
    int planeHeight(int p) const { return p == 1 || p == 2 ? (height + shiftY) >> shiftY : height; }
    Sample& at(int p, int x, int y) {
        return data[p][std::size_t(y) * std::size_t(stride[p]) + std::size_t(x)];
    }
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
    const double t = (pos - (siting == ChromaSiting::Centred ? 0.5 : 0.0)) / 2.0;
    const int k = int(std::floor(t));
    const double f = t - k;
    return (1 - f) * sample(std::clamp(k, 0, count - 1)) + f * sample(std::clamp(k + 1, 0, count - 1));
}

template <class Sample>
std::vector<Sample> reference(Picture<Sample>& pic, bool alpha, ChromaSiting sx, ChromaSiting sy,
                              LumaWeights w, bool full) {
    const double top = (1 << (8 * sizeof(Sample))) - 1.0, most = (1 << pic.bits) - 1.0;
    const double scale = double(1 << (pic.bits - 8));
    const double yOff = full ? 0 : 16 * scale, yRange = full ? most : 219 * scale;
    const double cOff = double(1 << (pic.bits - 1)), cRange = full ? most : 224 * scale;
    const double kr = w.red, kb = w.blue, kg = 1 - kr - kb;
    const auto code = [&](double v) { return Sample(std::floor(std::clamp(v * top, 0.0, top) + 0.5)); };
    std::vector<Sample> rgba;
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            const auto chroma = [&](int p) {
                return along(y, pic.shiftY, sy, pic.planeHeight(p), [&](int cy) {
                    return along(x, pic.shiftX, sx, pic.planeWidth(p),
                                 [&](int cx) { return double(pic.at(p, cx, cy)); });
                });
            };
            const double l = (pic.at(0, x, y) - yOff) / yRange;
            const double u = (chroma(1) - cOff) / cRange, v = (chroma(2) - cOff) / cRange;
            rgba.push_back(code(l + 2 * (1 - kr) * v));
            rgba.push_back(code(l - 2 * kb * (1 - kb) / kg * u - 2 * kr * (1 - kr) / kg * v));
            rgba.push_back(code(l + 2 * (1 - kb) * u));
            rgba.push_back(alpha ? code(pic.at(3, x, y) / most) : Sample(top));
        }
    }
    return rgba;
}

template <class Sample>
void checkAgainstReference(int bits) {
    std::mt19937 random(bits);
    const LumaWeights bt709{0.2126, 0.0722}, bt601{0.299, 0.114};
    for (const auto& [w, h] : {std::pair{8, 6}, std::pair{7, 5}, std::pair{1, 1}})
        for (const int sx : {0, 1})
            for (const int sy : {0, 1})
                for (const ChromaSiting sitingX : {ChromaSiting::Cosited, ChromaSiting::Centred})
                    for (const ChromaSiting sitingY : {ChromaSiting::Cosited, ChromaSiting::Centred})
                        for (const bool full : {false, true}) {
                            Picture<Sample> pic(w, h, sx, sy, bits);
                            std::uniform_int_distribution<int> any(0, (1 << bits) - 1);
                            for (auto& plane : pic.data)
                                for (Sample& s : plane) s = Sample(any(random));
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
        const auto run = [&](auto sample) {
            using Sample = decltype(sample);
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
std::string nameOf(const ColorMatrix& m) {
    return av_color_space_name(AVColorSpace(m.tag));
}

// The encoder's 10-bit planes, unpadded rows but for a few samples, as
// FFmpeg's frame buffers are laid out.
struct Planes10 {
    int width, height, stride;
    std::vector<std::uint16_t> data[4];
    Planes10(int w, int h) : width(w), height(h), stride(w + 5) {
        for (auto& p : data) p.assign(std::size_t(stride) * std::size_t(h), 0xFFFF);
    }
    dozkey::Yuva444p10Planes out() {
        dozkey::Yuva444p10Planes v;
        for (int p = 0; p < 4; ++p) {
            v.plane[p] = data[p].data();
            v.stride[p] = std::ptrdiff_t(stride) * 2;
        }
        return v;
    }
    YuvPlanes<std::uint16_t> in() const {
        YuvPlanes<std::uint16_t> v;
        for (int p = 0; p < 4; ++p) {
            v.plane[p] = data[p].data();
            v.stride[p] = std::ptrdiff_t(stride) * 2;
        }
        v.width = width, v.height = height, v.bits = 10, v.chromaShiftX = v.chromaShiftY = 0;
        return v;
    }
    std::array<int, 4> at(int i) const {
        const std::size_t k = std::size_t(i / width) * std::size_t(stride) + std::size_t(i % width);
        return {data[0][k], data[1][k], data[2][k], data[3][k]};
    }
};

template <class Sample>
Planes10 encode(const std::vector<Sample>& rgba, int width, LumaWeights w) {
    const int height = int(rgba.size() / 4) / width;
    Planes10 planes(width, height);
    dozkey::rgbaToYuva444p10(rgba.data(), width, height, w, planes.out());
    return planes;
}

// The codes of one RGBA pixel in double precision: Y' 64 + 876 E'y, Cb and
// Cr 512 + 448 (E'b - E'y) / (1 - Kb) and (E'r - E'y) / (1 - Kr), alpha
// 1023 A, each rounded half up.
std::array<int, 4> referenceCodes(const std::array<double, 4>& rgba, LumaWeights w) {
    const double kr = w.red, kb = w.blue, kg = 1 - kr - kb;
    const double y = kr * rgba[0] + kg * rgba[1] + kb * rgba[2];
    const auto round = [](double v) { return int(std::floor(v + 0.5)); };
    return {round(64 + 876 * y), round(512 + 448 * (rgba[2] - y) / (1 - kb)),
            round(512 + 448 * (rgba[0] - y) / (1 - kr)), round(1023 * rgba[3])};
}

// How far a sample may come back from its value, in 65535ths (the decoder
// gives 10-bit codes as 16-bit samples). The encoder rounds each code to
// nearest, so each is off by at most half a code; the decoder scales Y' by
// 65535 / 876 and Cb, Cr by 65535 / 896 times the matrix's term for the
// channel (R: 2(1 - Kr) of Cr; G: 2Kb(1 - Kb)/Kg of Cb and 2Kr(1 - Kr)/Kg of
// Cr; B: 2(1 - Kb) of Cb), alpha by 65535 / 1023, and rounds once more.
// Single-precision arithmetic adds less than a tenth of a sample. The
// largest, BT.709's blue, is 105; below 128.5, so that an 8-bit sample
// comes back exactly once the result is rounded to 8 bits again.
std::array<int, 4> roundTripBound(LumaWeights w) {
    const double kr = w.red, kb = w.blue, kg = 1 - kr - kb;
    const double y = 0.5 * 65535 / 876, c = 0.5 * 65535 / 896;
    const double err[4] = {y + 2 * (1 - kr) * c, y + (2 * kb * (1 - kb) / kg + 2 * kr * (1 - kr) / kg) * c,
                           y + 2 * (1 - kb) * c, 0.5 * 65535 / 1023};
    std::array<int, 4> bound{};
    for (int i = 0; i < 4; ++i) bound[std::size_t(i)] = int(std::floor(err[i] + 0.5 + 0.1));
    return bound;
}

// The 16-bit samples the decoder gives for 10-bit codes.
std::vector<std::uint16_t> decode(const Planes10& planes, LumaWeights w) {
    std::vector<std::uint16_t> rgba(std::size_t(planes.width) * std::size_t(planes.height) * 4);
    dozkey::yuvToRgba(planes.in(), w, false, rgba.data(), std::ptrdiff_t(planes.width) * 8);
    return rgba;
}

// A grid of pixels over the whole cube of colours, each with an alpha of
// its own, the cube's corners among them.
template <class Sample>
std::vector<Sample> colorGrid() {
    const int full = std::numeric_limits<Sample>::max();
    std::vector<int> values;
    for (int i = 0; i <= 17; ++i) values.push_back(full * i / 17);
    if (full > 255) values.insert(values.end(), {1, 2, 255, 256, 32767, 32768, full - 1});
    std::vector<Sample> rgba;
    int n = 0;
    for (const int r : values)
        for (const int g : values)
            for (const int b : values) {
                const int a = values[std::size_t(n++) % values.size()];
                rgba.insert(rgba.end(), {Sample(r), Sample(g), Sample(b), Sample(a)});
            }
    return rgba;
}

template <class Sample>
void checkRoundTrip() {
    const double full = std::numeric_limits<Sample>::max();
    const std::vector<Sample> rgba = colorGrid<Sample>();
    const int width = 37;  // rows of several lengths' worth of remainder
    std::vector<Sample> in(rgba.begin(), rgba.begin() + std::ptrdiff_t(rgba.size() / 4 / width * width * 4));
    for (const ColorMatrix& m : dozkey::colorMatrices()) {
        SCOPED_TRACE(nameOf(m) + ", " + std::to_string(8 * sizeof(Sample)) + " bits");
        const Planes10 planes = encode(in, width, m.weights);
        int codesOff = 0;
        for (std::size_t i = 0; i < in.size() / 4; ++i) {
            const std::array<int, 4> got = planes.at(int(i));
            const std::array<int, 4> want = referenceCodes(
                {in[4 * i] / full, in[4 * i + 1] / full, in[4 * i + 2] / full, in[4 * i + 3] / full},
                m.weights);
            for (int c = 0; c < 4; ++c)
                codesOff = std::max(codesOff, std::abs(got[std::size_t(c)] - want[std::size_t(c)]));
        }
        // Float and double may round a code a hair from .5 apart; nothing more.
        EXPECT_LE(codesOff, 1);

        const std::vector<std::uint16_t> back = decode(planes, m.weights);
        const int up = 65535 / int(full);  // 257 for 8-bit samples, 1 for 16-bit ones
        const std::array<int, 4> bound = roundTripBound(m.weights);
        std::array<int, 4> worst{};
        int off8 = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            worst[i % 4] = std::max(worst[i % 4], std::abs(int(back[i]) - up * int(in[i])));
            if (up != 1) off8 += int(std::lround(back[i] / 257.0)) != int(in[i]);
        }
        for (int c = 0; c < 4; ++c)
            EXPECT_LE(worst[std::size_t(c)], bound[std::size_t(c)]) << "channel "
                                                                    << "RGBA"[c];
        EXPECT_EQ(off8, 0) << "8-bit samples rounded back to 8 bits";
    }
}

TEST(RgbaToYuva444p10, ComesBackThroughTheDecoderWithinTheRoundingOfItsCodes) {
    checkRoundTrip<std::uint8_t>();
    checkRoundTrip<std::uint16_t>();
}

// Black, white and the primaries and their complements: codes exact, for
// both sample sizes; BT.709's and BT.601's also as worked out by hand from
// their weights (64 + 876 E'y, 512 + 448 (E'b - E'y) / (1 - Kb), ...).
TEST(RgbaToYuva444p10, BlackWhiteAndPrimariesTakeTheirCodes) {
    struct Corner {
        const char* name;
        int r, g, b;
    };
    const Corner corners[] = {{"black", 0, 0, 0},   {"white", 1, 1, 1}, {"red", 1, 0, 0},
                              {"green", 0, 1, 0},   {"blue", 0, 0, 1},  {"cyan", 0, 1, 1},
                              {"magenta", 1, 0, 1}, {"yellow", 1, 1, 0}};
    struct Listed {
        int tag;
        const char* corner;
        int y, cb, cr;
    };
    const Listed listed[] = {
        {AVCOL_SPC_BT709, "black", 64, 512, 512},      {AVCOL_SPC_BT709, "white", 940, 512, 512},
        {AVCOL_SPC_BT709, "red", 250, 409, 960},       {AVCOL_SPC_BT709, "green", 691, 167, 105},
        {AVCOL_SPC_BT709, "blue", 127, 960, 471},      {AVCOL_SPC_SMPTE170M, "red", 326, 361, 960},
        {AVCOL_SPC_SMPTE170M, "green", 578, 215, 137}, {AVCOL_SPC_SMPTE170M, "blue", 164, 960, 439},
    };
    const auto run = [&](auto sample) {
        using Sample = decltype(sample);
        const int full = std::numeric_limits<Sample>::max();
        std::vector<Sample> rgba;
        for (const Corner& c : corners)
            rgba.insert(rgba.end(),
                        {Sample(c.r * full), Sample(c.g * full), Sample(c.b * full), Sample(full)});
        for (const ColorMatrix& m : dozkey::colorMatrices()) {
            const Planes10 planes = encode(rgba, int(std::size(corners)), m.weights);
            for (std::size_t i = 0; i < std::size(corners); ++i) {
                const Corner& c = corners[i];
                SCOPED_TRACE(nameOf(m) + " " + c.name + ", " + std::to_string(8 * sizeof(Sample)) + " bits");
                const std::array<int, 4> got = planes.at(int(i));
                EXPECT_EQ(got, referenceCodes({double(c.r), double(c.g), double(c.b), 1.0}, m.weights));
                EXPECT_EQ(got[3], 1023);
                for (const Listed& l : listed) {
                    if (l.tag == m.tag && std::string(l.corner) == c.name) {
                        EXPECT_EQ(got, (std::array<int, 4>{l.y, l.cb, l.cr, 1023}));
                    }
                }
            }
            // Black and white, and every alpha, come back exactly.
            const std::vector<std::uint16_t> back = decode(planes, m.weights);
            for (std::size_t i = 0; i < back.size(); ++i) {
                if (i < 8 || i % 4 == 3) {
                    EXPECT_EQ(back[i], 65535 / full * rgba[i]) << nameOf(m) << " sample " << i;
                }
            }
        }
    };
    run(std::uint8_t{});
    run(std::uint16_t{});
}

// The table pairs each tag with the swscale matrix of the same weights: the
// clip reader and writer set swscale from it, and the ProRes encoder and the
// Y'CbCr decoder here use the weights, so both must be one matrix. swscale
// keeps each as 65536ths of its limited-range terms (crv, cbu, cgu, cgv).
TEST(ColorMatrices, EachTagsSwscaleMatrixHasItsWeights) {
    const int tags[] = {AVCOL_SPC_BT709, AVCOL_SPC_BT470BG, AVCOL_SPC_SMPTE170M, AVCOL_SPC_FCC,
                        AVCOL_SPC_SMPTE240M};
    EXPECT_EQ(dozkey::colorMatrices().size(), std::size(tags));
    for (const int tag : tags) {
        const ColorMatrix* m = dozkey::colorMatrixOf(tag);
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
        EXPECT_EQ(dozkey::colorMatrixOf(other), nullptr) << other;
        EXPECT_EQ(dozkey::colorMatrixOr709(other).tag, AVCOL_SPC_BT709) << other;
    }
}

}  // namespace
