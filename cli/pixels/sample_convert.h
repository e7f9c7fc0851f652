// Conversions between the samples image files store and the host's pixels.
//
// Values go across as stored, without colour management. The host holds
// straight colour; a file may hold colour premultiplied by alpha, which
// fileToHost() divides by alpha and hostToFile() multiplies by it when told.
// One rule per pair of encodings, written once in convertChannel():
//   integer -> integer  round(v * to_full / from_full), halves rounded up
//                        (an 8-bit v becomes round(v * 32768 / 255) at the
//                        host's 16 bits, whose full value is 32768; 16-bit
//                        files run 0..65535);
//   integer -> float    v / from_full, in single precision;
//   float   -> integer  clamped to 0..1 (NaN counts as 0), times to_full,
//                        halves rounded up;
//   float   -> float    exact, except float -> half, which rounds to the
//                        nearest half, ties to even.
// An integer above its full value (a host 16-bit channel over 32768) counts
// as full when it becomes another integer; floats are never clamped among
// themselves.
//
// Image layout: files hold interleaved channels, rows top first with no
// padding; the host holds alpha, red, green, blue with a row stride of its
// own. One channel is grey (R = G = B), two are grey and alpha unless the file
// marks another channel as alpha, three or more are red, green, blue in file
// order with the alpha channel the file marks; an image without alpha gets
// full alpha. Files are written red, green, blue, alpha.
#pragma once

#include <Imath/half.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "common/pixel.h"

namespace dozkey {

// A channel that is an integer whose full intensity is kFull.
template <class C, std::uint32_t Full>
struct IntegerEncoding {
    using Channel = C;
    static constexpr bool kIsFloat = false;
    static constexpr std::uint32_t kFull = Full;
};

// A channel that is a floating-point number on which 1 is full intensity.
template <class C>
struct FloatEncoding {
    using Channel = C;
    static constexpr bool kIsFloat = true;
};

// What files store.
using File8 = IntegerEncoding<std::uint8_t, std::numeric_limits<std::uint8_t>::max()>;
using File16 = IntegerEncoding<std::uint16_t, std::numeric_limits<std::uint16_t>::max()>;
using FileHalf = FloatEncoding<Imath::half>;
using FileFloat = FloatEncoding<float>;

// What the host stores in a pixel of type P, read from doz::PixelTraits<P>.
template <class P, bool = std::is_floating_point_v<typename doz::PixelTraits<P>::Channel>>
struct HostEncodingOf {
    using type = IntegerEncoding<typename doz::PixelTraits<P>::Channel, doz::PixelTraits<P>::kFull>;
};
template <class P>
struct HostEncodingOf<P, true> {
    using type = FloatEncoding<typename doz::PixelTraits<P>::Channel>;
};
template <class P>
using HostEncoding = typename HostEncodingOf<P>::type;

template <class E>
constexpr typename E::Channel fullValue() noexcept {
    if constexpr (E::kIsFloat)
        return typename E::Channel(1.0f);
    else
        return typename E::Channel(E::kFull);
}

// One channel from encoding From to encoding To, by the rules above.
template <class To, class From>
typename To::Channel convertChannel(typename From::Channel v) noexcept {
    using Out = typename To::Channel;
    if constexpr (std::is_same_v<To, From>) {
        return v;
    } else if constexpr (From::kIsFloat && To::kIsFloat) {
        return Out(static_cast<float>(v));
    } else if constexpr (To::kIsFloat) {
        return Out(static_cast<float>(v) / static_cast<float>(From::kFull));
    } else if constexpr (From::kIsFloat) {
        const float x = static_cast<float>(v);
        if (!(x > 0.0f)) return Out(0);
        if (x >= 1.0f) return Out(To::kFull);
        // Exact in double: a float's 24-bit significand times a 16-bit full value.
        return Out(std::floor(static_cast<double>(x) * To::kFull + 0.5));
    } else {
        const std::uint64_t in = v < From::kFull ? std::uint64_t(v) : std::uint64_t(From::kFull);
        return Out((2 * in * To::kFull + From::kFull) / (2 * std::uint64_t(From::kFull)));
    }
}

// The channel types files come in.
enum class SampleType { UInt8, UInt16, Half, Float };

// How a file's colour relates to its alpha: straight (colour as seen, alpha
// beside it), or premultiplied (colour already multiplied by alpha, as
// OpenEXR stores it by definition and a TIFF marked "associated" does).
enum class Alpha { Straight, Premultiplied };

// Premultiplied colour `colour` of alpha `alpha` (both on a scale where 1
// is full, in double) as straight colour: divided by alpha. Where alpha is
// 0 or less (or NaN) the colour is left as stored, and so is a quotient
// that is not finite: no division blows up.
inline double alphaDivided(double color, double alpha) noexcept {
    if (!(alpha > 0.0)) return color;
    const double straight = color / alpha;
    return std::isfinite(straight) ? straight : color;
}

std::size_t sampleBytes(SampleType type);
const char* sampleTypeName(SampleType type);  // "8-bit", "16-bit", "half", "float"

// The host's pixels of one image: `depth` 8, 16 or 32 (float), ARGB rows
// `rowBytes` apart.
struct HostImage {
    void* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t rowBytes = 0;
    int depth = 8;
};

// The rectangle of `image` from column `left`, row `top` (both inside it),
// `width` x `height` pixels: the same rows, from another first pixel.
HostImage crop(const HostImage& image, int left, int top, int width, int height);

// The file channels that give red, green, blue and alpha, as fileToHost()
// takes them from an image of `channels` channels whose alpha is
// `alphaChannel` (-1: none): colour from the first three channels that are
// not alpha, or from the one grey channel three times; two channels without
// a marked alpha are grey and alpha. alpha is -1 when there is none.
struct ColorChannels {
    int rgb[3] = {0, 0, 0};
    int alpha = -1;
};
ColorChannels colorChannels(int channels, int alphaChannel);

// Sample `index` of interleaved samples of `type`, as a float on which 1 is
// full intensity.
float sampleAsFloat(const void* samples, SampleType type, std::size_t index);

// Whether every one of the `pixels` pixels of interleaved file samples of
// `type`, `channels` channels of which `alphaChannel` is alpha (-1: none),
// is opaque: then straight and premultiplied colour are the same.
bool everyPixelOpaque(const void* src, SampleType type, int channels, int alphaChannel, std::size_t pixels);

// Fills `dst` (every pixel of it) from interleaved file samples of `type`
// with `channels` channels, of which `alphaChannel` is alpha (-1: none), the
// image being dst.width by dst.height. Colour `stored` premultiplied is
// divided by alpha as alphaDivided() says, in double precision from the
// file's samples, then converted to the host's encoding once. Throws
// std::invalid_argument for a depth other than 8, 16, 32 or fewer than one
// channel.
void fileToHost(const void* src, SampleType type, int channels, int alphaChannel, const HostImage& dst,
                Alpha stored = Alpha::Straight);

// Writes `src` as interleaved R, G, B, A samples of `type` into `dst`, which
// holds src.width * src.height * 4 samples; colour multiplied by alpha when
// `written` is premultiplied (in double precision, converted once).
// A premultiplied file read by fileToHost() and written back by hostToFile()
// at the same depth keeps its samples: exactly for 8-bit samples (colour
// not above alpha) at the host's 8 bits and for half samples at 32, within one unit in the last
// place for float samples at 32 (the quotient rounded to float, times alpha,
// rounded again); alpha-0 pixels come back with colour 0.
void hostToFile(const HostImage& src, SampleType type, void* dst, Alpha written = Alpha::Straight);

// Writes the alpha of `src` as one grey sample of `type` per pixel into
// `dst`, which holds src.width * src.height samples.
void hostAlphaToFile(const HostImage& src, SampleType type, void* dst);

}  // namespace dozkey
