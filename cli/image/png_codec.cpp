#include "png_codec.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace dozkey {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG's colour types by channel count: grey, grey and alpha, RGB, RGBA.
constexpr unsigned char kColorTypes[5] = {0, 0, 4, 2, 6};

// libdeflate's compressors and decompressors, given back once.
struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

void putBig32(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

std::uint32_t big32(const unsigned char* at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
           std::uint32_t(at[3]);
}

// Appends the chunk `type` holding `size` bytes of `data` to `file`.
void appendChunk(std::vector<unsigned char>& file, const char* type, const unsigned char* data,
                 std::size_t size) {
    const std::size_t at = file.size();
    file.resize(at + 12 + size);
    unsigned char* chunk = file.data() + at;
    putBig32(chunk, std::uint32_t(size));
    std::memcpy(chunk + 4, type, 4);
    if (size > 0) std::memcpy(chunk + 8, data, size);
    putBig32(chunk + 8 + size, std::uint32_t(libdeflate_crc32(0, chunk + 4, 4 + size)));
}

// The bytes of one row as the file holds them: samples big-endian.
void fileRow(const unsigned char* row, std::size_t bytes, int sampleBytes, unsigned char* into) {
    if (sampleBytes == 1) {
        std::memcpy(into, row, bytes);
        return;
    }
    for (std::size_t i = 0; i < bytes; i += 2) {
        std::uint16_t v;
        std::memcpy(&v, row + i, 2);
        into[i] = static_cast<unsigned char>(v >> 8);
        into[i + 1] = static_cast<unsigned char>(v);
    }
}

// Paeth's predictor, as PNG defines it (p = a + b - c, the nearest of a,
// b and c to p, ties to a then b), with p's distances written out so that
// it compiles to selects rather than branches.
inline unsigned char paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int nearer = pb <= pc ? b : c;
    return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : nearer);
}

// Undoes the row filter `filter` of `row` (`bytes` long) in place, `prior`
// the row above as unfiltered (zeros above the first), Step the bytes of a
// pixel. The first pixel has no left neighbour (zeros). False for a filter
// PNG does not define.
template <std::size_t Step>
bool unfilterRow(unsigned char filter, unsigned char* row, const unsigned char* prior, std::size_t bytes) {
    const std::size_t first = std::min(Step, bytes);
    switch (filter) {
        case 0: return true;
        case 1:
            for (std::size_t i = Step; i < bytes; ++i)
                row[i] = static_cast<unsigned char>(row[i] + row[i - Step]);
            return true;
        case 2:
            for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < first; ++i)
                row[i] = static_cast<unsigned char>(row[i] + (prior[i] >> 1));
            for (std::size_t i = Step; i < bytes; ++i)
                row[i] = static_cast<unsigned char>(row[i] + ((row[i - Step] + prior[i]) >> 1));
            return true;
        case 4: {
            // The left pixel is carried in registers: each byte waits on the
            // one a pixel before it, and a reload of it from the row would
            // add a store's round trip to that chain.
            int left[Step], upLeft[Step];
            for (std::size_t k = 0; k < first; ++k) {
                row[k] = static_cast<unsigned char>(row[k] + prior[k]);
                left[k] = row[k], upLeft[k] = prior[k];
            }
            for (std::size_t x = Step; x + Step <= bytes; x += Step)
                for (std::size_t k = 0; k < Step; ++k) {
                    const int up = prior[x + k];
                    const auto v = static_cast<unsigned char>(row[x + k] + paeth(left[k], up, upLeft[k]));
                    row[x + k] = v;
                    left[k] = v, upLeft[k] = up;
                }
            return true;
        }
        default: return false;
    }
}

bool unfilter(unsigned char filter, unsigned char* row, const unsigned char* prior, std::size_t bytes,
              std::size_t step) {
    switch (step) {
        case 1: return unfilterRow<1>(filter, row, prior, bytes);
        case 2: return unfilterRow<2>(filter, row, prior, bytes);
        case 3: return unfilterRow<3>(filter, row, prior, bytes);
        case 4: return unfilterRow<4>(filter, row, prior, bytes);
        case 6: return unfilterRow<6>(filter, row, prior, bytes);
        default: return unfilterRow<8>(filter, row, prior, bytes);
    }
}

}  // namespace

bool pngEncodable(const OIIO::ImageSpec& spec) {
    if (spec.format != OIIO::TypeDesc::UINT8 && spec.format != OIIO::TypeDesc::UINT16) return false;
    if (spec.nchannels < 1 || spec.nchannels > 4 || !spec.channelformats.empty()) return false;
    if (spec.width <= 0 || spec.height <= 0 || spec.depth != 1) return false;
    const int level = spec.get_int_attribute("png:compressionLevel", -1);
    if (level < 0 || level > 3) return false;
    for (const OIIO::ParamValue& p : spec.extra_attribs) {
        const std::string_view name = p.name().string();
        if (name != "oiio:UnassociatedAlpha" && name != "png:compressionLevel" && name != "png:filter")
            return false;
    }
    return true;
}

std::vector<unsigned char> encodePng(const OIIO::ImageSpec& spec, const void* pixels) {
    const int sampleBytes = spec.format == OIIO::TypeDesc::UINT16 ? 2 : 1;
    const std::size_t rowBytes =
        std::size_t(spec.width) * std::size_t(spec.nchannels) * std::size_t(sampleBytes);
    const std::size_t height = std::size_t(spec.height);

    // The filtered rows, each after its filter byte: the first unfiltered,
    // each other "up", the difference from the row above.
    const std::size_t rawSize = (rowBytes + 1) * height;
    std::unique_ptr<unsigned char[]> raw(new unsigned char[rawSize]);
    {
        std::vector<unsigned char> rows[2] = {std::vector<unsigned char>(rowBytes),
                                              std::vector<unsigned char>(rowBytes)};
        const auto* in = static_cast<const unsigned char*>(pixels);
        for (std::size_t y = 0; y < height; ++y) {
            std::vector<unsigned char>& row = rows[y % 2];
            const std::vector<unsigned char>& above = rows[(y + 1) % 2];
            fileRow(in + y * rowBytes, rowBytes, sampleBytes, row.data());
            unsigned char* out = raw.get() + y * (rowBytes + 1);
            out[0] = y == 0 ? 0 : 2;
            if (y == 0)
                std::memcpy(out + 1, row.data(), rowBytes);
            else
                for (std::size_t i = 0; i < rowBytes; ++i)
                    out[1 + i] = static_cast<unsigned char>(row[i] - above[i]);
        }
    }

    const int level = spec.get_int_attribute("png:compressionLevel", 1);
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(level));
    if (!compressor) throw std::bad_alloc();
    // Uninitialised: only the pages the compressed stream fills are touched.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rawSize);
    const std::unique_ptr<unsigned char[]> stream(new unsigned char[bound]);
    const std::size_t streamSize =
        libdeflate_zlib_compress(compressor.get(), raw.get(), rawSize, stream.get(), bound);
    if (streamSize == 0) throw std::bad_alloc();  // the bound is libdeflate's own: never short
    raw.reset();  // before the file is put together: the two are never held at once

    std::vector<unsigned char> file(kSignature, kSignature + sizeof kSignature);
    file.reserve(64 + streamSize + streamSize / 16);
    unsigned char header[13];
    putBig32(header, std::uint32_t(spec.width));
    putBig32(header + 4, std::uint32_t(spec.height));
    header[8] = static_cast<unsigned char>(8 * sampleBytes);
    header[9] = kColorTypes[spec.nchannels];
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
    appendChunk(file, "IHDR", header, sizeof header);
    // The data window's origin, in pixels, as OpenImageIO writes it.
    unsigned char offsets[9];
    putBig32(offsets, std::uint32_t(spec.x));
    putBig32(offsets + 4, std::uint32_t(spec.y));
    offsets[8] = 0;
    appendChunk(file, "oFFs", offsets, sizeof offsets);
    constexpr std::size_t kChunk = std::size_t(1) << 18;
    for (std::size_t at = 0; at < streamSize; at += kChunk)
        appendChunk(file, "IDAT", stream.get() + at, std::min(kChunk, streamSize - at));
    appendChunk(file, "IEND", nullptr, 0);
    return file;
}

bool decodePng(std::vector<unsigned char> bytes, int width, int height, int channels, int sampleBytes,
               void* out) {
    if (bytes.size() < 8 + 25 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
    int fileChannels = 0;
    // The IDATs' data is gathered at the start of `bytes` itself, each moved
    // down over what was read already: the zlib stream, in one piece for
    // libdeflate, without a second copy of the file.
    std::size_t streamSize = 0;
    bool ended = false, idatsEnded = false;
    for (std::size_t at = 8; at + 12 <= bytes.size() && !ended;) {
        const std::uint32_t length = big32(&bytes[at]);
        if (length > 0x7FFFFFFF || bytes.size() - at - 12 < length) return false;
        const unsigned char* type = &bytes[at + 4];
        const unsigned char* data = type + 4;
        if (big32(data + length) != std::uint32_t(libdeflate_crc32(0, type, 4 + std::size_t(length))))
            return false;
        const std::string_view name(reinterpret_cast<const char*>(type), 4);
        if (name != "IDAT" && streamSize > 0) idatsEnded = true;
        if (at == 8) {
            // IHDR first: the size, depth and colour type asked for,
            // deflate, adaptive filters, not interlaced.
            if (name != "IHDR" || length != 13) return false;
            if (big32(data) != std::uint32_t(width) || big32(data + 4) != std::uint32_t(height)) return false;
            if (data[8] != 8 * sampleBytes || data[10] != 0 || data[11] != 0 || data[12] != 0) return false;
            switch (data[9]) {
                case 0: fileChannels = 1; break;
                case 4: fileChannels = 2; break;
                case 2: fileChannels = 3; break;
                case 6: fileChannels = 4; break;
                default: return false;  // a palette
            }
            if (fileChannels == 0 || channels < 1 || channels > fileChannels) return false;
        } else if (name == "IDAT") {
            // The IDATs follow one another: one after another chunk is a
            // broken file, which libpng refuses.
            if (idatsEnded) return false;
            std::memmove(bytes.data() + streamSize, data, length);
            streamSize += length;
        } else if (name == "IEND") {
            ended = true;
        } else if (name == "PLTE" || name == "tRNS") {
            return false;  // colour from a palette, or a colour made transparent
        } else if ((type[0] & 0x20) == 0) {
            return false;  // a critical chunk unknown here
        }
        at += 12 + std::size_t(length);
    }
    if (!ended || streamSize == 0) return false;

    const std::size_t step = std::size_t(fileChannels) * std::size_t(sampleBytes);
    const std::size_t rowBytes = std::size_t(width) * step;
    const std::size_t rawSize = (rowBytes + 1) * std::size_t(height);
    const std::unique_ptr<unsigned char[]> raw(new unsigned char[rawSize]);
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater) return false;
    // Exactly the rows' bytes, no more and no fewer, the checksum right.
    if (libdeflate_zlib_decompress(inflater.get(), bytes.data(), streamSize, raw.get(), rawSize, nullptr) !=
        LIBDEFLATE_SUCCESS)
        return false;
    bytes = {};

    const std::vector<unsigned char> zeros(rowBytes, 0);
    const std::size_t keep = std::size_t(channels) * std::size_t(sampleBytes);
    auto* into = static_cast<unsigned char*>(out);
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        unsigned char* row = raw.get() + y * (rowBytes + 1);
        const unsigned char* prior = y == 0 ? zeros.data() : row - rowBytes;
        if (!unfilter(row[0], row + 1, prior, rowBytes, step)) return false;
        const unsigned char* pixel = row + 1;
        if (keep == step && sampleBytes == 1) {
            std::memcpy(into, pixel, rowBytes);
            into += rowBytes;
            continue;
        }
        for (std::size_t x = 0; x < std::size_t(width); ++x, pixel += step, into += keep) {
            if (sampleBytes == 1) {
                std::memcpy(into, pixel, keep);
            } else {
                for (std::size_t i = 0; i < keep; i += 2) {
                    const auto v = static_cast<std::uint16_t>(pixel[i] << 8 | pixel[i + 1]);
                    std::memcpy(into + i, &v, 2);
                }
            }
        }
    }
    return true;
}

}  // namespace dozkey
