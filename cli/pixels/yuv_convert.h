// Y'CbCr and RGBA, both ways, and the colour matrices they use.
//
// Decoding: planar Y'CbCr of 8 to 16 bits (4:2:0, 4:2:2 or 4:4:4, with or
// without an alpha plane) to interleaved RGBA of the same sample size, as
// decoded clip frames become the pictures dozkey keys. Chroma is
// interpolated linearly between its samples, at the positions the stream's
// chroma siting gives, and the matrix and range are the ones passed in.
// Encoding: RGBA to the 10-bit 4:4:4 Y'CbCr with alpha that ProRes 4444
// frames are written as. Every sample is computed in single-precision float
// in one fixed order (the build has no fused multiply-add), so the result is
// the same bits on every machine; a frame keyed in chunks on a farm matches
// the frame keyed whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dozkey {

// The luma weights of red and blue (Kr, Kb) of a matrix; green's is the rest.
struct LumaWeights {
    double red, blue;
};

// A colour matrix dozkey converts, by the FFmpeg colour-space tag
// (AVColorSpace) a stream carries: the matrix swscale is set to for it
// (SWS_CS_*) and its luma weights, for the conversions here. The clip reader
// and the clip writer take both from this one table.
struct ColorMatrix {
    int tag;
    int swscale;
    LumaWeights weights;
};
// BT.709, BT.601 (SMPTE 170M and BT.470 BG, the same matrix), FCC and
// SMPTE 240M.
std::span<const ColorMatrix> colorMatrices();
// The matrix of `tag`, or null for a tag dozkey does not convert (BT.2020,
// YCgCo, ICtCp, RGB, unspecified, a value beyond the enumeration).
const ColorMatrix* colorMatrixOf(int tag);
// The same, with BT.709 for a tag not in the table.
const ColorMatrix& colorMatrixOr709(int tag);

// Where a subsampled axis's chroma samples lie: on the even luma samples, or
// midway between two luma samples.
enum class ChromaSiting { Cosited, Centred };

template <class Sample>
struct YuvPlanes {
    const Sample* plane[4] = {};             // Y', Cb, Cr and alpha (null: opaque)
    std::ptrdiff_t stride[4] = {};           // bytes from one row to the next
    int width = 0, height = 0;               // of the luma plane
    int bits = 8;                            // significant low bits of each sample
    int chromaShiftX = 1, chromaShiftY = 1;  // 1: that axis is halved
    ChromaSiting sitingX = ChromaSiting::Cosited, sitingY = ChromaSiting::Centred;
};

// Writes `height` rows of `width` RGBA pixels, full range of Sample (255 or
// 65535), to `rgba` with rows `rgbaStride` bytes apart. Limited range takes
// Y' 16-235 and Cb, Cr 16-240 (shifted up for more bits) to the full span and
// clamps what lies beyond; alpha is always full range.
template <class Sample>
void yuvToRgba(const YuvPlanes<Sample>& in, LumaWeights weights, bool fullRange, Sample* rgba,
               std::ptrdiff_t rgbaStride);

extern template void yuvToRgba<std::uint8_t>(const YuvPlanes<std::uint8_t>&, LumaWeights, bool, std::uint8_t*,
                                             std::ptrdiff_t);
extern template void yuvToRgba<std::uint16_t>(const YuvPlanes<std::uint16_t>&, LumaWeights, bool,
                                              std::uint16_t*, std::ptrdiff_t);

// Planes of 10-bit 4:4:4 Y'CbCr with alpha (FFmpeg's yuva444p10), one
// std::uint16_t a sample holding its value in the low 10 bits.
struct Yuva444p10Planes {
    std::uint16_t* plane[4] = {};   // Y', Cb, Cr and alpha
    std::ptrdiff_t stride[4] = {};  // bytes from one row to the next
};

// The inverse of yuvToRgba() at 10 bits, 4:4:4, limited range: `height`
// rows of `width` straight RGBA pixels (full range of Sample, 255 or 65535;
// rows width * 4 samples apart) become Y' 64-940 and Cb, Cr 64-960 about
// 512 of the matrix `weights`, and alpha 0-1023, each rounded to nearest,
// half up. Every pixel maps to one pixel: 4:4:4 needs no chroma filtering,
// so this is the whole conversion, a few multiplications a sample. RGB in
// range never reaches the ends of the codes; they are clamped all the same.
template <class Sample>
void rgbaToYuva444p10(const Sample* rgba, int width, int height, LumaWeights weights,
                      const Yuva444p10Planes& out);

extern template void rgbaToYuva444p10<std::uint8_t>(const std::uint8_t*, int, int, LumaWeights,
                                                    const Yuva444p10Planes&);
extern template void rgbaToYuva444p10<std::uint16_t>(const std::uint16_t*, int, int, LumaWeights,
                                                     const Yuva444p10Planes&);

}  // namespace dozkey
