#include "studio_wire.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace dozkey {
namespace {

// A run shorter than this goes into the literal bytes around it, where it
// costs no more than its own token would.
constexpr std::size_t kShortestRun = 4;

void putNumber(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

void putRun(std::string& out, std::size_t count, bool literal) {
    putNumber(out, (std::uint64_t(count - 1) << 1) | (literal ? 1u : 0u));
}

// The colour part: runs of pixels whose colour is their reference's, and
// runs of pixels given in full.
void encodeColor(const StudioImage& image, const SourceReference& ref, std::string& out) {
    const StudioImage& src = *ref.source;
    const std::size_t w = std::size_t(image.width);
    std::size_t same = 0;  // pixels in the run of reference colours under way
    std::string literal;   // R, G, B of the pixels given in full, under way
    const auto flushSame = [&] {
        if (same > 0) putRun(out, same, false);
        same = 0;
    };
    const auto flushLiteral = [&] {
        if (!literal.empty()) {
            putRun(out, literal.size() / 3, true);
            out += literal;
            literal.clear();
        }
    };
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* row = image.rgba.data() + std::size_t(y) * w * 4;
        const unsigned char* refRow =
            src.rgba.data() +
            (std::size_t(ref.top + y * ref.step) * std::size_t(src.width) + std::size_t(ref.left)) * 4;
        const std::size_t refStride = std::size_t(ref.step) * 4;
        for (std::size_t x = 0; x < w; ++x) {
            const unsigned char* px = row + x * 4;
            const unsigned char* r = refRow + x * refStride;
            if (px[0] == r[0] && px[1] == r[1] && px[2] == r[2]) {
                flushLiteral();
                ++same;
            } else {
                flushSame();
                literal.append(reinterpret_cast<const char*>(px), 3);
            }
        }
    }
    flushSame();
    flushLiteral();
}

// The alpha part: runs of one value, and the values between them.
void encodeAlpha(const StudioImage& image, std::string& out) {
    const std::size_t n = std::size_t(image.width) * std::size_t(image.height);
    const unsigned char* a = image.rgba.data() + 3;
    std::size_t literalFrom = 0;
    const auto flushLiteral = [&](std::size_t to) {
        if (to == literalFrom) return;
        putRun(out, to - literalFrom, true);
        for (std::size_t i = literalFrom; i < to; ++i) out += static_cast<char>(a[i * 4]);
    };
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i + 1;
        while (j < n && a[j * 4] == a[i * 4]) ++j;
        if (j - i >= kShortestRun) {
            flushLiteral(i);
            putRun(out, j - i, false);
            out += static_cast<char>(a[i * 4]);
            literalFrom = j;
        }
        i = j;
    }
    flushLiteral(n);
}

}  // namespace

bool referenceFits(const SourceReference& ref, int width, int height) {
    if (ref.source == nullptr || ref.step < 1 || ref.left < 0 || ref.top < 0 || width < 0 || height < 0)
        return false;
    if (width == 0 || height == 0) return true;
    return std::int64_t(ref.left) + std::int64_t(width - 1) * ref.step < ref.source->width &&
           std::int64_t(ref.top) + std::int64_t(height - 1) * ref.step < ref.source->height;
}

std::string encodeAgainstSource(const StudioImage& image, const SourceReference& reference) {
    if (!referenceFits(reference, image.width, image.height))
        throw std::invalid_argument("the reference pixels lie outside the source");
    std::string out(4, '\0');
    encodeColor(image, reference, out);
    if (out.size() - 4 > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("the image is too large to send against its source");
    const std::uint32_t colorBytes = static_cast<std::uint32_t>(out.size() - 4);
    for (int i = 0; i < 4; ++i) out[std::size_t(i)] = static_cast<char>((colorBytes >> (8 * i)) & 0xFF);
    encodeAlpha(image, out);
    return out;
}

}  // namespace dozkey
