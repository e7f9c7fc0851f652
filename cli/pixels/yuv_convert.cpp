#include "yuv_convert.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace dozkey {

namespace {

constexpr ColorMatrix kColorMatrices[] = {
    {AVCOL_SPC_BT709, SWS_CS_ITU709, {0.2126, 0.0722}},
    {AVCOL_SPC_BT470BG, SWS_CS_ITU601, {0.299, 0.114}},
    {AVCOL_SPC_SMPTE170M, SWS_CS_ITU601, {0.299, 0.114}},
    {AVCOL_SPC_FCC, SWS_CS_FCC, {0.30, 0.11}},
    {AVCOL_SPC_SMPTE240M, SWS_CS_SMPTE240M, {0.212, 0.087}},
};

}  // namespace

std::span<const ColorMatrix> colorMatrices() {
    return kColorMatrices;
}

const ColorMatrix* colorMatrixOf(int tag) {
    for (const ColorMatrix& m : kColorMatrices)
        if (m.tag == tag) return &m;
    return nullptr;
}

const ColorMatrix& colorMatrixOr709(int tag) {
    const ColorMatrix* m = colorMatrixOf(tag);
    return m != nullptr ? *m : *colorMatrixOf(AVCOL_SPC_BT709);
}

namespace {

// The two chroma samples an output sample of a halved axis lies between,
// and their weights out of 4: co-sited, an even sample sits on its chroma
// sample and an odd one midway to the next; centred, each sample lies a
// quarter of the way from its own chroma sample towards the nearer
// neighbour. Beyond the edges the outermost chroma sample holds.
struct Taps {
    int near, far;
    float nearWeight, farWeight;
};
Taps tapsOf(int i, int shift, ChromaSiting siting, int count) {
    const int k = i >> shift;
    if (shift == 0) return {k, k, 4.0f, 0.0f};
    const bool odd = (i & 1) != 0;
    const int far = std::clamp(odd ? k + 1 : k - 1, 0, count - 1);
    if (siting == ChromaSiting::Centred) return {k, far, 3.0f, 1.0f};
    return odd ? Taps{k, far, 2.0f, 2.0f} : Taps{k, k, 4.0f, 0.0f};
}

template <class Sample>
const Sample* rowOf(const Sample* plane, std::ptrdiff_t stride, int y) {
    return reinterpret_cast<const Sample*>(reinterpret_cast<const unsigned char*>(plane) + y * stride);
}

// One row of a plane's chroma, interpolated across: `line` holds the row
// already interpolated down the column (weights out of 4) with its first and
// last values repeated at each end; `out` gets each luma position's value,
// weights out of 16.
void spreadAcross(const float* line, int width, int shift, ChromaSiting siting, float* out) {
    if (shift == 0) {
        for (int x = 0; x < width; ++x) out[x] = 4.0f * line[x + 1];
        return;
    }
    const bool centred = siting == ChromaSiting::Centred;
    const float evenNear = centred ? 3.0f : 4.0f, evenFar = centred ? 1.0f : 0.0f;
    const float oddNear = centred ? 3.0f : 2.0f, oddFar = centred ? 1.0f : 2.0f;
    const int pairs = width / 2;
    for (int k = 0; k < pairs; ++k) {
        out[2 * k] = evenNear * line[k + 1] + evenFar * line[k];
        out[2 * k + 1] = oddNear * line[k + 1] + oddFar * line[k + 2];
    }
    if (width % 2 != 0) out[width - 1] = evenNear * line[pairs + 1] + evenFar * line[pairs];
}

// What turns samples into output units: y' = (Y' - yOffset) * yScale, a
// chroma sum (weights out of 16) c' = (sum - cOffset) * cScale, and the
// matrix's terms.
struct Coefficients {
    float yOffset, yScale, cOffset, cScale;
    float rFromCr, gFromCb, gFromCr, bFromCb;
    float alphaScale, ceiling;
};

// A pixel's four samples as one integer, red in the lowest bytes as memory
// holds RGBA on this little-endian machine, allowed to alias the samples.
template <class Sample>
struct PackedPixel;
template <>
struct PackedPixel<std::uint8_t> {
    typedef std::uint32_t __attribute__((may_alias)) Type;
};
template <>
struct PackedPixel<std::uint16_t> {
    typedef std::uint64_t __attribute__((may_alias)) Type;
};
static_assert(std::endian::native == std::endian::little);

// One row of pixels from its luma, its chroma interpolated to every
// position, and its alpha. Each pixel is stored whole, as one integer: the
// loop then vectorises without taking the four samples apart again (the
// file is built without trapping math, so that the clamped conversions need
// no branch).
template <class Sample>
[[gnu::always_inline]] inline void convertRow(const Sample* luma, const float* cb, const float* cr,
                                              const Sample* alpha, int width, const Coefficients& k,
                                              Sample* out) {
    using Packed = typename PackedPixel<Sample>::Type;
    constexpr int kBits = 8 * sizeof(Sample);
    // Copied out of `k`, which the stores could alias as far as the compiler
    // knows, so that they stay in registers.
    const float yOffset = k.yOffset, yScale = k.yScale, cOffset = k.cOffset, cScale = k.cScale;
    const float rFromCr = k.rFromCr, gFromCb = k.gFromCb, gFromCr = k.gFromCr, bFromCb = k.bFromCb;
    const float alphaScale = k.alphaScale, ceiling = k.ceiling;
    const auto code = [ceiling](float v) {
        return Packed(std::int32_t(std::min(std::max(v, 0.0f), ceiling) + 0.5f));
    };
    auto* pixels = reinterpret_cast<Packed*>(out);
    for (int x = 0; x < width; ++x) {
        const float l = (float(luma[x]) - yOffset) * yScale;
        const float u = (cb[x] - cOffset) * cScale;
        const float v = (cr[x] - cOffset) * cScale;
        pixels[x] = code(l + rFromCr * v) | code(l + gFromCb * u + gFromCr * v) << kBits |
                    code(l + bFromCb * u) << (2 * kBits) | code(float(alpha[x]) * alphaScale) << (3 * kBits);
    }
}

// Its instances at 8 and 16 bits, each built twice, for AVX2 and for any
// x86-64, and chosen when the program loads: element by element, without
// fused multiply-add, both give the same bits.
__attribute__((target_clones("avx2", "default"))) void convertRow8(const std::uint8_t* luma, const float* cb,
                                                                   const float* cr, const std::uint8_t* alpha,
                                                                   int width, const Coefficients& k,
                                                                   std::uint8_t* out) {
    convertRow(luma, cb, cr, alpha, width, k, out);
}
__attribute__((target_clones("avx2", "default"))) void convertRow16(const std::uint16_t* luma,
                                                                    const float* cb, const float* cr,
                                                                    const std::uint16_t* alpha, int width,
                                                                    const Coefficients& k,
                                                                    std::uint16_t* out) {
    convertRow(luma, cb, cr, alpha, width, k, out);
}

}  // namespace

template <class Sample>
void yuvToRgba(const YuvPlanes<Sample>& in, LumaWeights weights, bool fullRange, Sample* rgba,
               std::ptrdiff_t rgbaStride) {
    const int width = in.width, height = in.height;
    if (width <= 0 || height <= 0) return;
    const int chromaWidth = (width + in.chromaShiftX) >> in.chromaShiftX;
    const int chromaHeight = (height + in.chromaShiftY) >> in.chromaShiftY;

    // The ranges of the samples, spread over the full span of the output.
    const double top = double(std::numeric_limits<Sample>::max());
    const double most = double((1 << in.bits) - 1);
    const int up = in.bits - 8;
    const double yRange = fullRange ? most : double(219 << up);
    const double cRange = fullRange ? most : double(224 << up);
    const double kr = weights.red, kb = weights.blue, kg = 1.0 - kr - kb;
    Coefficients k{};
    k.yOffset = fullRange ? 0.0f : float(16 << up);
    k.yScale = float(top / yRange);
    k.cOffset = float(16 << (in.bits - 1));
    k.cScale = float(top / cRange / 16.0);
    k.rFromCr = float(2.0 * (1.0 - kr));
    k.gFromCb = float(-2.0 * kb * (1.0 - kb) / kg);
    k.gFromCr = float(-2.0 * kr * (1.0 - kr) / kg);
    k.bFromCb = float(2.0 * (1.0 - kb));
    k.alphaScale = float(top / most);
    k.ceiling = float(top);

    std::vector<float> lineCb(std::size_t(chromaWidth) + 2), lineCr(lineCb.size());
    std::vector<float> cb(static_cast<std::size_t>(width)), cr(cb.size());
    // The alpha of a picture without an alpha plane: full.
    const std::vector<Sample> opaque(cb.size(), Sample(most));
    for (int y = 0; y < height; ++y) {
        // Down the column first, then across.
        const Taps t = tapsOf(y, in.chromaShiftY, in.sitingY, chromaHeight);
        const auto down = [&](int plane, std::vector<float>& line) {
            const Sample* nearRow = rowOf(in.plane[plane], in.stride[plane], t.near);
            const Sample* farRow = rowOf(in.plane[plane], in.stride[plane], t.far);
            for (int i = 0; i < chromaWidth; ++i)
                line[std::size_t(i) + 1] = t.nearWeight * float(nearRow[i]) + t.farWeight * float(farRow[i]);
            line[0] = line[1];
            line[std::size_t(chromaWidth) + 1] = line[std::size_t(chromaWidth)];
        };
        down(1, lineCb);
        down(2, lineCr);
        spreadAcross(lineCb.data(), width, in.chromaShiftX, in.sitingX, cb.data());
        spreadAcross(lineCr.data(), width, in.chromaShiftX, in.sitingX, cr.data());

        const Sample* luma = rowOf(in.plane[0], in.stride[0], y);
        const Sample* alpha = in.plane[3] != nullptr ? rowOf(in.plane[3], in.stride[3], y) : opaque.data();
        Sample* out = reinterpret_cast<Sample*>(reinterpret_cast<unsigned char*>(rgba) + y * rgbaStride);
        if constexpr (sizeof(Sample) == 1)
            convertRow8(luma, cb.data(), cr.data(), alpha, width, k, out);
        else
            convertRow16(luma, cb.data(), cr.data(), alpha, width, k, out);
    }
}

template void yuvToRgba<std::uint8_t>(const YuvPlanes<std::uint8_t>&, LumaWeights, bool, std::uint8_t*,
                                      std::ptrdiff_t);
template void yuvToRgba<std::uint16_t>(const YuvPlanes<std::uint16_t>&, LumaWeights, bool, std::uint16_t*,
                                       std::ptrdiff_t);

namespace {

template <class Sample>
[[gnu::always_inline]] inline void encodeYuva444p10(const Sample* rgba, int width, int height,
                                                    LumaWeights weights, const Yuva444p10Planes& target) {
    constexpr float kMax = float(std::numeric_limits<Sample>::max());
    const float kr = float(weights.red), kb = float(weights.blue), kg = 1.0f - kr - kb;
    const float ys = 876.0f / kMax, cs = 896.0f / kMax, as = 1023.0f / kMax;
    const float yr = ys * kr, yg = ys * kg, yb = ys * kb;
    const float ur = -cs * kr / (2 * (1 - kb)), ug = -cs * kg / (2 * (1 - kb)), ub = cs * 0.5f;
    const float vr = cs * 0.5f, vg = -cs * kg / (2 * (1 - kr)), vb = -cs * kb / (2 * (1 - kr));
    const auto code = [](float v) { return std::uint16_t(std::clamp(v, 0.0f, 1023.0f)); };
    for (int y = 0; y < height; ++y) {
        const Sample* in = rgba + std::size_t(y) * std::size_t(width) * 4;
        const auto row = [&](int plane) {
            return reinterpret_cast<std::uint16_t*>(reinterpret_cast<unsigned char*>(target.plane[plane]) +
                                                    std::ptrdiff_t(y) * target.stride[plane]);
        };
        std::uint16_t *luma = row(0), *cb = row(1), *cr = row(2), *alpha = row(3);
        for (int x = 0; x < width; ++x) {
            const float r = in[4 * x], g = in[4 * x + 1], b = in[4 * x + 2], a = in[4 * x + 3];
            luma[x] = code(64.5f + yr * r + yg * g + yb * b);
            cb[x] = code(512.5f + ur * r + ug * g + ub * b);
            cr[x] = code(512.5f + vr * r + vg * g + vb * b);
            alpha[x] = code(0.5f + as * a);
        }
    }
}

// Its instances at 8 and 16 bits, each built twice, for AVX2 and for any
// x86-64, and chosen when the program loads: element by element, without
// fused multiply-add, both give the same bits.
__attribute__((target_clones("avx2", "default"))) void encodeYuva444p10From8(const std::uint8_t* rgba,
                                                                             int width, int height,
                                                                             LumaWeights weights,
                                                                             const Yuva444p10Planes& target) {
    encodeYuva444p10(rgba, width, height, weights, target);
}
__attribute__((target_clones("avx2", "default"))) void encodeYuva444p10From16(
    const std::uint16_t* rgba, int width, int height, LumaWeights weights, const Yuva444p10Planes& target) {
    encodeYuva444p10(rgba, width, height, weights, target);
}

}  // namespace

template <class Sample>
void rgbaToYuva444p10(const Sample* rgba, int width, int height, LumaWeights weights,
                      const Yuva444p10Planes& out) {
    if constexpr (sizeof(Sample) == 1)
        encodeYuva444p10From8(rgba, width, height, weights, out);
    else
        encodeYuva444p10From16(rgba, width, height, weights, out);
}

template void rgbaToYuva444p10<std::uint8_t>(const std::uint8_t*, int, int, LumaWeights,
                                             const Yuva444p10Planes&);
template void rgbaToYuva444p10<std::uint16_t>(const std::uint16_t*, int, int, LumaWeights,
                                              const Yuva444p10Planes&);

}  // namespace dozkey
