#include "sample_convert.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace dozkey {
namespace {

template <class T>
using Tag = std::type_identity<T>;

// Calls f(Tag<P>{}) with the host pixel type of `depth`: the one depth switch.
template <class F>
void withHostPixel(int depth, F&& f) {
    switch (depth) {
        case 8: f(Tag<doz::Pixel8>{}); return;
        case 16: f(Tag<doz::Pixel16>{}); return;
        case 32: f(Tag<doz::PixelF>{}); return;
        default: throw std::invalid_argument("render depth must be 8, 16 or 32");
    }
}

// Calls f(Tag<E>{}) with the file encoding of `type`.
template <class F>
void withFileEncoding(SampleType type, F&& f) {
    switch (type) {
        case SampleType::UInt8: f(Tag<File8>{}); return;
        case SampleType::UInt16: f(Tag<File16>{}); return;
        case SampleType::Half: f(Tag<FileHalf>{}); return;
        case SampleType::Float: f(Tag<FileFloat>{}); return;
    }
    throw std::invalid_argument("unknown sample type");
}

template <class P>
doz::ImageView<P> viewOf(const HostImage& image) {
    return doz::ImageView<P>{static_cast<P*>(image.data), image.width, image.height, image.rowBytes};
}

// A channel of encoding E in its own units, in double: a float as it is,
// an integer as the integer, above its full value counting as full (as in
// convertChannel()).
template <class E>
double rawOf(typename E::Channel v) noexcept {
    if constexpr (E::kIsFloat)
        return static_cast<double>(static_cast<float>(v));
    else
        return static_cast<double>(v < E::kFull ? v : E::kFull);
}

// The full value of encoding E: 1 for floats.
template <class E>
constexpr double fullOf() noexcept {
    if constexpr (E::kIsFloat)
        return 1.0;
    else
        return static_cast<double>(E::kFull);
}

// The channel of encoding E nearest to `x`, in E's own units, by the rules
// of convertChannel() for a float source: integers clamped (NaN as 0),
// halves rounded up; floats rounded to the nearest.
template <class E>
typename E::Channel ofRaw(double x) noexcept {
    using Out = typename E::Channel;
    if constexpr (E::kIsFloat) {
        return Out(static_cast<float>(x));
    } else {
        if (!(x > 0.0)) return Out(0);
        if (x >= fullOf<E>()) return Out(E::kFull);
        return Out(std::floor(x + 0.5));
    }
}

// Premultiplied colour `c` of alpha `a`, both samples of encoding From, as
// straight colour in encoding To. The quotient is formed once, in double,
// from the samples themselves: c * full(To) / a, in which the product of two
// integers is exact, so that an integer quotient ending in exactly one half
// is seen as one and rounded up. Where alpha is not above 0, or the
// quotient is larger than a float holds, the colour is converted as stored,
// as alphaDivided() does.
template <class To, class From>
typename To::Channel straightChannel(typename From::Channel c, typename From::Channel a) noexcept {
    const double alpha = rawOf<From>(a);
    if (!(alpha > 0.0)) return convertChannel<To, From>(c);
    const double q = rawOf<From>(c) * fullOf<To>() / alpha;
    if (!(std::abs(q) <= double(std::numeric_limits<float>::max()))) return convertChannel<To, From>(c);
    return ofRaw<To>(q);
}

// Straight colour `c` of alpha `a`, both of encoding From, as premultiplied
// colour in encoding To: c * a * full(To) / full(From)^2, the product of the
// two samples exact in double, rounded once.
template <class To, class From>
typename To::Channel premultipliedChannel(typename From::Channel c, typename From::Channel a) noexcept {
    const double full = fullOf<From>();
    return ofRaw<To>(rawOf<From>(c) * rawOf<From>(a) * fullOf<To>() / (full * full));
}

template <class P, class FileEnc>
void unpack(const typename FileEnc::Channel* src, int channels, int alphaChannel, Alpha stored,
            doz::ImageView<P> dst) {
    using HostEnc = HostEncoding<P>;
    const ColorChannels used = colorChannels(channels, alphaChannel);
    const std::array<int, 3> rgb{used.rgb[0], used.rgb[1], used.rgb[2]};
    alphaChannel = used.alpha;
    const bool divide = stored == Alpha::Premultiplied && alphaChannel >= 0;

    const auto get = [](const typename FileEnc::Channel* px, int c) {
        return convertChannel<HostEnc, FileEnc>(px[c]);
    };
    if (channels == 4 && rgb == std::array<int, 3>{0, 1, 2} && alphaChannel == 3 && !divide) {
        // RGBA, the layout of clip frames, in a loop of fixed offsets that
        // the compiler vectorises.
        for (int y = 0; y < dst.height; ++y) {
            P* out = dst.row(y);
            const typename FileEnc::Channel* in = src + std::size_t(y) * std::size_t(dst.width) * 4;
            for (int x = 0; x < dst.width; ++x) {
                out[x].alpha = get(in + 4 * x, 3);
                out[x].red = get(in + 4 * x, 0);
                out[x].green = get(in + 4 * x, 1);
                out[x].blue = get(in + 4 * x, 2);
            }
        }
        return;
    }
    for (int y = 0; y < dst.height; ++y) {
        P* out = dst.row(y);
        const typename FileEnc::Channel* in =
            src + std::size_t(y) * std::size_t(dst.width) * std::size_t(channels);
        for (int x = 0; x < dst.width; ++x, in += channels) {
            out[x].alpha = alphaChannel >= 0 ? get(in, alphaChannel) : fullValue<HostEnc>();
            if (divide) {
                const auto a = in[alphaChannel];
                out[x].red = straightChannel<HostEnc, FileEnc>(in[rgb[0]], a);
                out[x].green = straightChannel<HostEnc, FileEnc>(in[rgb[1]], a);
                out[x].blue = straightChannel<HostEnc, FileEnc>(in[rgb[2]], a);
            } else {
                out[x].red = get(in, rgb[0]);
                out[x].green = get(in, rgb[1]);
                out[x].blue = get(in, rgb[2]);
            }
        }
    }
}

template <class P, class FileEnc>
void packAlpha(doz::ImageView<const P> src, typename FileEnc::Channel* dst) {
    using HostEnc = HostEncoding<P>;
    for (int y = 0; y < src.height; ++y) {
        const P* in = src.row(y);
        for (int x = 0; x < src.width; ++x) *dst++ = convertChannel<FileEnc, HostEnc>(in[x].alpha);
    }
}

// The choice of alpha is a template argument so that each loop is free of
// it, and the straight one vectorises.
template <class P, class FileEnc, Alpha written>
void pack(doz::ImageView<const P> src, typename FileEnc::Channel* dst) {
    using HostEnc = HostEncoding<P>;
    for (int y = 0; y < src.height; ++y) {
        const P* in = src.row(y);
        for (int x = 0; x < src.width; ++x, dst += 4) {
            if constexpr (written == Alpha::Premultiplied) {
                dst[0] = premultipliedChannel<FileEnc, HostEnc>(in[x].red, in[x].alpha);
                dst[1] = premultipliedChannel<FileEnc, HostEnc>(in[x].green, in[x].alpha);
                dst[2] = premultipliedChannel<FileEnc, HostEnc>(in[x].blue, in[x].alpha);
            } else {
                dst[0] = convertChannel<FileEnc, HostEnc>(in[x].red);
                dst[1] = convertChannel<FileEnc, HostEnc>(in[x].green);
                dst[2] = convertChannel<FileEnc, HostEnc>(in[x].blue);
            }
            dst[3] = convertChannel<FileEnc, HostEnc>(in[x].alpha);
        }
    }
}

}  // namespace

ColorChannels colorChannels(int channels, int alphaChannel) {
    if (channels < 1) throw std::invalid_argument("an image needs at least one channel");
    ColorChannels used;
    used.alpha = alphaChannel >= 0 && alphaChannel < channels ? alphaChannel : -1;
    if (channels == 2 && used.alpha < 0) used.alpha = 1;
    int found = 0;
    for (int c = 0; c < channels && found < 3; ++c) {
        if (c != used.alpha) used.rgb[found++] = c;
    }
    if (found == 0) throw std::invalid_argument("an image needs a colour channel");
    if (found < 3) used.rgb[1] = used.rgb[2] = used.rgb[0];
    return used;
}

float sampleAsFloat(const void* samples, SampleType type, std::size_t index) {
    float v = 0.0f;
    withFileEncoding(type, [&]<class E>(Tag<E>) {
        v = convertChannel<FileFloat, E>(static_cast<const typename E::Channel*>(samples)[index]);
    });
    return v;
}

HostImage crop(const HostImage& image, int left, int top, int width, int height) {
    // Four channels of 1, 2 or 4 bytes.
    const std::ptrdiff_t pixelBytes = image.depth == 8 ? 4 : image.depth == 16 ? 8 : 16;
    HostImage part = image;
    part.data = static_cast<unsigned char*>(image.data) + std::ptrdiff_t(top) * image.rowBytes +
                std::ptrdiff_t(left) * pixelBytes;
    part.width = width;
    part.height = height;
    return part;
}

std::size_t sampleBytes(SampleType type) {
    std::size_t bytes = 0;
    withFileEncoding(type, [&]<class E>(Tag<E>) { bytes = sizeof(typename E::Channel); });
    return bytes;
}

const char* sampleTypeName(SampleType type) {
    switch (type) {
        case SampleType::UInt8: return "8-bit";
        case SampleType::UInt16: return "16-bit";
        case SampleType::Half: return "half float";
        case SampleType::Float: return "float";
    }
    return "unknown";
}

bool everyPixelOpaque(const void* src, SampleType type, int channels, int alphaChannel, std::size_t pixels) {
    const int alpha = colorChannels(channels, alphaChannel).alpha;
    if (alpha < 0) return true;
    bool opaque = true;
    withFileEncoding(type, [&]<class E>(Tag<E>) {
        const auto* samples = static_cast<const typename E::Channel*>(src);
        for (std::size_t i = 0; i < pixels && opaque; ++i)
            opaque = rawOf<E>(samples[i * std::size_t(channels) + std::size_t(alpha)]) == fullOf<E>();
    });
    return opaque;
}

void fileToHost(const void* src, SampleType type, int channels, int alphaChannel, const HostImage& dst,
                Alpha stored) {
    if (channels < 1) throw std::invalid_argument("an image needs at least one channel");
    withHostPixel(dst.depth, [&]<class P>(Tag<P>) {
        withFileEncoding(type, [&]<class E>(Tag<E>) {
            unpack<P, E>(static_cast<const typename E::Channel*>(src), channels, alphaChannel, stored,
                         viewOf<P>(dst));
        });
    });
}

void hostAlphaToFile(const HostImage& src, SampleType type, void* dst) {
    withHostPixel(src.depth, [&]<class P>(Tag<P>) {
        withFileEncoding(type, [&]<class E>(Tag<E>) {
            packAlpha<P, E>(viewOf<const P>(src), static_cast<typename E::Channel*>(dst));
        });
    });
}

void hostToFile(const HostImage& src, SampleType type, void* dst, Alpha written) {
    withHostPixel(src.depth, [&]<class P>(Tag<P>) {
        withFileEncoding(type, [&]<class E>(Tag<E>) {
            auto* out = static_cast<typename E::Channel*>(dst);
            if (written == Alpha::Premultiplied)
                pack<P, E, Alpha::Premultiplied>(viewOf<const P>(src), out);
            else
                pack<P, E, Alpha::Straight>(viewOf<const P>(src), out);
        });
    });
}

}  // namespace dozkey
