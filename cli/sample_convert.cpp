/*
 * Converts pixels between a file's interleaved samples and the host's ARGB images, for a depth and
 * a sample type known only at run time. The public functions take untyped pointers; two nested
 * switches turn depth and sample type into template arguments, and the pointers are cast in the
 * innermost lambda, where both types are known. The row loops then run on concrete types, with no
 * switch per pixel. Nothing is kept between calls, and the caller owns each buffer and must size
 * it.
 */
#include "sample_convert.h"

#include <array>
#include <stdexcept>
#include <type_traits>

namespace dozkey {
namespace {

// Carries a type as an empty argument, so that a generic lambda can deduce it without a pixel or
// an encoding being constructed.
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
    // Stands after the switch, not as a default, so that a compiler can still warn of an
    // enumerator left out. A value outside the enum ends here.
    throw std::invalid_argument("unknown sample type");
}

// Copies nothing: the view shares image.data. P must be the pixel type of image.depth, which
// withHostPixel() sees to.
template <class P>
doz::ImageView<P> viewOf(const HostImage& image) {
    return doz::ImageView<P>{static_cast<P*>(image.data), image.width, image.height, image.rowBytes};
}

// File rows follow each other without padding, while host rows are found through dst.row(), which
// allows for rowBytes.
template <class P, class FileEnc>
void unpack(const typename FileEnc::Channel* src, int channels, int alphaChannel, doz::ImageView<P> dst) {
    using HostEnc = HostEncoding<P>;
    // The alpha channel is taken back from here too, since two channels with none marked make the
    // second one alpha.
    const ColourChannels used = colourChannels(channels, alphaChannel);
    const std::array<int, 3> rgb{used.rgb[0], used.rgb[1], used.rgb[2]};
    alphaChannel = used.alpha;

    const auto get = [](const typename FileEnc::Channel* px, int c) {
        return convertChannel<HostEnc, FileEnc>(px[c]);
    };
    for (int y = 0; y < dst.height; ++y) {
        P* out = dst.row(y);
        // Multiplied as size_t so that a large image does not overflow int. Row 2 of a 1920-wide
        // RGBA file starts at sample 2 * 1920 * 4 = 15360.
        const typename FileEnc::Channel* in =
            src + std::size_t(y) * std::size_t(dst.width) * std::size_t(channels);
        for (int x = 0; x < dst.width; ++x, in += channels) {
            // A file without alpha becomes opaque.
            out[x].alpha = alphaChannel >= 0 ? get(in, alphaChannel) : fullValue<HostEnc>();
            out[x].red = get(in, rgb[0]);
            out[x].green = get(in, rgb[1]);
            out[x].blue = get(in, rgb[2]);
        }
    }
}

// Writes one sample per pixel without row padding, so dst needs width * height samples.
template <class P, class FileEnc>
void packAlpha(doz::ImageView<const P> src, typename FileEnc::Channel* dst) {
    using HostEnc = HostEncoding<P>;
    for (int y = 0; y < src.height; ++y) {
        const P* in = src.row(y);
        for (int x = 0; x < src.width; ++x) *dst++ = convertChannel<FileEnc, HostEnc>(in[x].alpha);
    }
}

// Turns the host's channel order into RGBA without row padding, so dst needs width * height * 4
// samples.
template <class P, class FileEnc>
void pack(doz::ImageView<const P> src, typename FileEnc::Channel* dst) {
    using HostEnc = HostEncoding<P>;
    for (int y = 0; y < src.height; ++y) {
        const P* in = src.row(y);
        for (int x = 0; x < src.width; ++x, dst += 4) {
            dst[0] = convertChannel<FileEnc, HostEnc>(in[x].red);
            dst[1] = convertChannel<FileEnc, HostEnc>(in[x].green);
            dst[2] = convertChannel<FileEnc, HostEnc>(in[x].blue);
            dst[3] = convertChannel<FileEnc, HostEnc>(in[x].alpha);
        }
    }
}

}  // namespace

// Takes the first three channels that are not alpha as red, green and blue. Four channels with
// alpha 0 give 1, 2, 3; two with none marked give grey from 0 and alpha from 1.
ColourChannels colourChannels(int channels, int alphaChannel) {
    if (channels < 1) throw std::invalid_argument("an image needs at least one channel");
    ColourChannels used;
    // An alpha index out of range counts as no alpha.
    used.alpha = alphaChannel >= 0 && alphaChannel < channels ? alphaChannel : -1;
    if (channels == 2 && used.alpha < 0) used.alpha = 1;
    int found = 0;
    for (int c = 0; c < channels && found < 3; ++c) {
        if (c != used.alpha) used.rgb[found++] = c;
    }
    // Reached when the only channel is the alpha.
    if (found == 0) throw std::invalid_argument("an image needs a colour channel");
    // With one or two colour channels the first serves as grey, and a second is ignored.
    if (found < 3) used.rgb[1] = used.rgb[2] = used.rgb[0];
    return used;
}

// The index counts single channel samples, not pixels or bytes, and is not checked against the
// buffer.
float sampleAsFloat(const void* samples, SampleType type, std::size_t index) {
    float v = 0.0f;
    withFileEncoding(type, [&]<class E>(Tag<E>) {
        v = convertChannel<FileFloat, E>(static_cast<const typename E::Channel*>(samples)[index]);
    });
    return v;
}

// Returns a window onto the same pixels, so writing to it writes to `image`. The rectangle is not
// clipped and must lie inside. At depth 16 with 800-byte rows, left 10 and top 2 start at byte 2 *
// 800 + 10 * 8 = 1680.
HostImage crop(const HostImage& image, int left, int top, int width, int height) {
    // Four channels of 1, 2 or 4 bytes.
    const std::ptrdiff_t pixelBytes = image.depth == 8 ? 4 : image.depth == 16 ? 8 : 16;
    // Depth and rowBytes stay the whole image's, so stepping a row in the part still skips the
    // pixels outside it.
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

// `src` must hold width * height * channels samples of `type`, the width and height being those of
// `dst`.
void fileToHost(const void* src, SampleType type, int channels, int alphaChannel, const HostImage& dst) {
    if (channels < 1) throw std::invalid_argument("an image needs at least one channel");
    withHostPixel(dst.depth, [&]<class P>(Tag<P>) {
        withFileEncoding(type, [&]<class E>(Tag<E>) {
            unpack<P, E>(static_cast<const typename E::Channel*>(src), channels, alphaChannel,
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

void hostToFile(const HostImage& src, SampleType type, void* dst) {
    withHostPixel(src.depth, [&]<class P>(Tag<P>) {
        withFileEncoding(type, [&]<class E>(Tag<E>) {
            pack<P, E>(viewOf<const P>(src), static_cast<typename E::Channel*>(dst));
        });
    });
}

}  // namespace dozkey
