// The PNG path through libdeflate against two independent readers and
// writers: OpenImageIO (libpng over zlib) and the ffmpeg program's own PNG
// codec. What it writes must carry the same chunks as OpenImageIO's writer
// for the same header and decode to the same pixels in both; what it reads
// must equal what OpenImageIO reads, for files written with every row
// filter; and every file it does not take or finds damaged is handed back.
#include "png_codec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace dozkey {
namespace {

namespace fs = std::filesystem;

// A scratch directory for one test, named by process id so that test processes running side by
// side do not share files. The destructor also runs when an ASSERT returns early, and it leaves
// the path free for the next test in the same process.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("doz_png_codec_" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
};

std::vector<unsigned char> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are written out before
// ffmpeg or another reader opens the file.
void spill(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A picture that every row filter has work in: noise (a hash of the
// position, so that the Paeth predictor meets its ties), a checker of
// extremes, a gradient, and a band of full and empty samples. Native
// samples.
std::vector<unsigned char> pattern(int width, int height, int channels, int sampleBytes) {
    std::vector<unsigned char> out(std::size_t(width) * std::size_t(height) * std::size_t(channels) *
                                   std::size_t(sampleBytes));
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c, ++i) {
                const auto noise = [](std::uint32_t h) {  // MurmurHash3's finaliser
                    h ^= h >> 16, h *= 0x85EBCA6Bu, h ^= h >> 13, h *= 0xC2B2AE35u;
                    return h ^ (h >> 16);
                };
                // Channel 2 goes below zero in the first row (x = 1 gives -13); the conversion to
                // unsigned wraps it, and 16-bit samples keep the low half, 0xFFF3. Channel 3 is
                // empty on the left and full on the right; a width of 1 has no left half.
                const std::uint32_t v = c == 0   ? noise(std::uint32_t(x * 65537 + y * 131 + 1)) & 0xFFFF
                                        : c == 1 ? std::uint32_t(((x + y) % 2) * 0xFFFF)
                                        : c == 2 ? std::uint32_t(y * 7919 - x * 13)
                                                 : std::uint32_t(x < width / 2 ? 0 : 0xFFFF);
                if (sampleBytes == 1) {
                    // The product wraps at 32 bits and its top byte is kept, so low bits of v
                    // reach the 8-bit sample: 0 stays 0, while 0xFFFF becomes 0xDB.
                    out[i] = static_cast<unsigned char>(v * 2654435761u >> 24);
                } else {
                    const auto s = static_cast<std::uint16_t>(v);
                    std::memcpy(&out[i * 2], &s, 2);
                }
            }
    return out;
}

// The chunks of a PNG file but its IDATs, each as its type and data.
std::vector<std::string> otherChunks(const std::vector<unsigned char>& file) {
    std::vector<std::string> chunks;
    // Starts after the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4
    // of CRC, so an IHDR with 13 bytes of data moves `at` from 8 to 33. The length is used as
    // read, so the file must be well formed.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                   std::size_t(file[at + 2]) << 8 | std::size_t(file[at + 3]);
        const std::string chunk(reinterpret_cast<const char*>(&file[at + 4]), 4 + length);
        // IDATs are left out because two compressors may pack the same pixels differently; the
        // rest keep their file order, so comparing two lists compares the order as well.
        if (chunk.substr(0, 4) != "IDAT") chunks.push_back(chunk);
        at += 12 + length;
    }
    return chunks;
}

// OpenImageIO's reading of `path`, values as stored (straight colour).
std::vector<unsigned char> readWithOiio(const fs::path& path, int channels, OIIO::TypeDesc type) {
    OIIO::ImageSpec config;
    // Without this OpenImageIO multiplies colour by alpha on reading, and samples with alpha 0
    // would come back as 0.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.string(), &config);
    EXPECT_TRUE(in) << OIIO::geterror();
    // EXPECT lets the function go on, and ASSERT cannot be used where a value is returned, so a
    // failed open has to leave here before `in` is dereferenced.
    if (!in) return {};
    const OIIO::ImageSpec& spec = in->spec();
    std::vector<unsigned char> pixels(std::size_t(spec.width) * std::size_t(spec.height) *
                                      std::size_t(channels) * type.size());
    EXPECT_TRUE(in->read_image(0, 0, 0, channels, type, pixels.data())) << in->geterror();
    return pixels;
}

// The ffmpeg program's decoding of `path` as raw `pixFmt` samples.
std::vector<unsigned char> readWithFfmpeg(const fs::path& path, const char* pixFmt, const fs::path& raw) {
    const doztest::ToolResult r = doztest::runTool(
        doztest::onPath("ffmpeg"),
        {"-v", "error", "-y", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", pixFmt, raw.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return slurp(raw);
}

// Indexed by channel count, 1 to 4, with slot 0 a filler. The 16-bit names are little-endian,
// which matches the native samples of pattern() on a little-endian host.
const char* ffmpegFormat(int channels, int sampleBytes) {
    static const char* const k8[5] = {"", "gray", "ya8", "rgb24", "rgba"};
    static const char* const k16[5] = {"", "gray16le", "ya16le", "rgb48le", "rgba64le"};
    return sampleBytes == 1 ? k8[channels] : k16[channels];
}

struct Shape {
    int width, height, x, y;
};

TEST(PngEncode, SameChunksAsOpenImageIOAndTheSamePixelsInEveryReader) {
    const Folder dir;
    // One pixel has no neighbours to predict from, and the other two have odd sizes and an offset
    // below zero on one axis each.
    const Shape shapes[] = {{1, 1, 0, 0}, {7, 3, -5, 12}, {65, 33, 100, -7}};
    for (const int sampleBytes : {1, 2})
        for (int channels = 1; channels <= 4; ++channels)
            for (const Shape& shape : shapes)
                for (const int level : {0, 1, 3}) {
                    SCOPED_TRACE(::testing::Message()
                                 << sampleBytes * 8 << "-bit, " << channels << " channels, " << shape.width
                                 << "x" << shape.height << " at " << shape.x << "," << shape.y << ", level "
                                 << level);
                    const OIIO::TypeDesc type =
                        sampleBytes == 1 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
                    OIIO::ImageSpec spec(shape.width, shape.height, channels, type);
                    spec.x = shape.x, spec.y = shape.y;
                    // The full window differs from the data window in origin and size, so both
                    // writers have to treat an offset image that does not fill its canvas alike.
                    spec.full_x = spec.x - 3, spec.full_y = spec.y + 2;
                    spec.full_width = shape.width + 9, spec.full_height = shape.height + 4;
                    spec.attribute("oiio:UnassociatedAlpha", 1);
                    spec.attribute("png:compressionLevel", level);
                    spec.attribute("png:filter", 0x20);
                    ASSERT_TRUE(pngEncodable(spec));
                    const std::vector<unsigned char> pixels =
                        pattern(shape.width, shape.height, channels, sampleBytes);

                    const fs::path ours = dir.path / "ours.png", theirs = dir.path / "theirs.png";
                    spill(ours, encodePng(spec, pixels.data()));
                    auto out = OIIO::ImageOutput::create("png");
                    // Stops at the first step that fails. close() has to come before the files are
                    // compared, as it completes the PNG.
                    ASSERT_TRUE(out && out->open(theirs.string(), spec) &&
                                out->write_image(type, pixels.data()) && out->close());

                    EXPECT_EQ(otherChunks(slurp(ours)), otherChunks(slurp(theirs)));
                    EXPECT_EQ(readWithOiio(ours, channels, type), pixels);
                    EXPECT_EQ(readWithFfmpeg(ours, ffmpegFormat(channels, sampleBytes), dir.path / "raw"),
                              pixels);
                }
}

TEST(PngEncode, LeavesToOpenImageIOWhatItDoesNotWrite) {
    OIIO::ImageSpec spec(4, 4, 4, OIIO::TypeDesc::UINT8);
    spec.attribute("png:compressionLevel", 1);
    EXPECT_TRUE(pngEncodable(spec));
    // Each change is made to a fresh copy of a spec that was just accepted, so a refusal comes
    // from that one change.
    const auto with = [&](auto change) {
        OIIO::ImageSpec s = spec;
        change(s);
        return pngEncodable(s);
    };
    EXPECT_FALSE(
        with([](OIIO::ImageSpec& s) { s.attribute("png:compressionLevel", 6); }));  // every filter tried
    EXPECT_FALSE(with([](OIIO::ImageSpec& s) { s.erase_attribute("png:compressionLevel"); }));
    EXPECT_FALSE(with([](OIIO::ImageSpec& s) { s.set_format(OIIO::TypeDesc::FLOAT); }));
    EXPECT_FALSE(with([](OIIO::ImageSpec& s) { s.attribute("XResolution", 72.0f); }));  // a pHYs chunk
    EXPECT_FALSE(with([](OIIO::ImageSpec& s) { s.attribute("oiio:ColorSpace", "sRGB"); }));
}

// Files written by the ffmpeg program with each of PNG's row filters, and by
// OpenImageIO with all of libpng's, read here and by OpenImageIO.
TEST(PngDecode, ReadsWhatOpenImageIOReadsForEveryRowFilter) {
    const Folder dir;
    constexpr int kWidth = 37, kHeight = 19;
    const char* const filters[] = {"none", "sub", "up", "avg", "paeth", "mixed"};
    for (const int sampleBytes : {1, 2})
        for (int channels = 1; channels <= 4; ++channels) {
            const std::vector<unsigned char> pixels = pattern(kWidth, kHeight, channels, sampleBytes);
            const fs::path raw = dir.path / "in.raw";
            spill(raw, pixels);
            std::vector<fs::path> files;
            for (const char* filter : filters) {
                files.push_back(dir.path / (std::string(filter) + ".png"));
                // Raw video has no header, so pixel format and size have to be given ahead of -i.
                const doztest::ToolResult r = doztest::runTool(
                    doztest::onPath("ffmpeg"),
                    {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", ffmpegFormat(channels, sampleBytes),
                     "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", raw.string(),
                     "-pred", filter, "-frames:v", "1", files.back().string()});
                ASSERT_EQ(r.exitCode, 0) << r.err;
            }
            const OIIO::TypeDesc type = sampleBytes == 1 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
            OIIO::ImageSpec spec(kWidth, kHeight, channels, type);
            spec.attribute("png:compressionLevel", 9);
            files.push_back(dir.path / "oiio.png");
            auto out = OIIO::ImageOutput::create("png");
            ASSERT_TRUE(out && out->open(files.back().string(), spec) &&
                        out->write_image(type, pixels.data()) && out->close());
            // Asking for fewer channels than the file holds must give the leading ones and drop
            // the rest. Seven files and 1 to 4 channels make 70 comparisons per depth.
            for (const fs::path& file : files)
                for (int keep = 1; keep <= channels; ++keep) {
                    SCOPED_TRACE(::testing::Message()
                                 << file.filename() << ", " << sampleBytes * 8 << "-bit, " << keep << " of "
                                 << channels << " channels");
                    const std::vector<unsigned char> expected = readWithOiio(file, keep, type);
                    std::vector<unsigned char> got(expected.size());
                    ASSERT_TRUE(decodePng(slurp(file), kWidth, kHeight, keep, sampleBytes, got.data()));
                    EXPECT_EQ(got, expected);
                }
        }
}

// CRC-32 bit by bit, low bit first, as PNG chunks carry it: the register starts at all ones and is
// inverted at the end. Callers pass the chunk's type and data but not its length field. Written
// out here, it does not depend on the code under test.
std::uint32_t crcOf(const unsigned char* bytes, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(PngDecode, HandsBackWhatItDoesNotTakeOrFindsDamaged) {
    const Folder dir;
    OIIO::ImageSpec spec(16, 8, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("png:compressionLevel", 1);
    const std::vector<unsigned char> pixels = pattern(16, 8, 3, 1);
    const std::vector<unsigned char> good = encodePng(spec, pixels.data());
    std::vector<unsigned char> into(pixels.size());
    // The refusals below mean something only if the undamaged file is accepted.
    ASSERT_TRUE(decodePng(good, 16, 8, 3, 1, into.data()));
    EXPECT_EQ(into, pixels);

    // The first IDAT's data starts after the signature, IHDR (25) and oFFs (21) and its own header.
    constexpr std::size_t kIdat = 8 + 25 + 21;
    // kIdat is the offset of the chunk's length field. Its two low bytes are enough: the filtered
    // rows come to 8 x (1 + 48) = 392 bytes, far from 65536 even if they did not compress.
    const std::size_t idatLength = std::size_t(good[kIdat + 2]) << 8 | good[kIdat + 3];
    const auto damaged = [&](auto change) {
        std::vector<unsigned char> file = good;
        change(file);
        return decodePng(file, 16, 8, 3, 1, into.data());
    };
    // The CRC covers type and data, 4 + idatLength bytes from kIdat + 4, and is stored highest
    // byte first right after them.
    const auto recrc = [&](std::vector<unsigned char>& file) {
        const std::uint32_t crc = crcOf(&file[kIdat + 4], 4 + idatLength);
        for (int i = 0; i < 4; ++i)
            file[kIdat + 8 + idatLength + std::size_t(i)] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    };
    // Only a CRC byte changes here and the data stays good, so the chunk check alone can refuse
    // the file.
    EXPECT_FALSE(damaged([&](auto& f) { f[kIdat + 8 + idatLength + 1] ^= 0x10; }));  // the IDAT's CRC wrong
    // A zlib stream ends in a four-byte Adler-32, and idatLength - 2 falls within it. With the CRC
    // mended, only the stream's own check is left to notice.
    EXPECT_FALSE(damaged([&](auto& f) {  // the CRC made right, the stream's checksum still wrong
        f[kIdat + 8 + idatLength - 2] ^= 0x01;
        recrc(f);
    }));
    EXPECT_FALSE(damaged([&](auto& f) { f.erase(f.end() - 12, f.end()); }));  // no IEND
    // The stream in two IDATs with a text chunk between them: PNG's IDATs
    // follow one another, and libpng refuses such a file.
    std::vector<unsigned char> split = good;
    {
        const std::size_t cut = idatLength / 2;
        // The tail is copied before the erase below takes these bytes out of `split`.
        std::vector<unsigned char> second(split.begin() + std::ptrdiff_t(kIdat + 8 + cut),
                                          split.begin() + std::ptrdiff_t(kIdat + 8 + idatLength));
        split.erase(split.begin() + std::ptrdiff_t(kIdat),
                    split.begin() + std::ptrdiff_t(kIdat + 12 + idatLength));
        // Builds a whole chunk, 12 bytes longer than its data: length at 0, type at 4, data at 8,
        // CRC last, with both numbers highest byte first.
        const auto chunk = [](const char* type, const std::vector<unsigned char>& data) {
            std::vector<unsigned char> c(12 + data.size());
            for (int i = 0; i < 4; ++i) {
                c[std::size_t(i)] = static_cast<unsigned char>(data.size() >> (24 - 8 * i));
                c[4 + std::size_t(i)] = static_cast<unsigned char>(type[i]);
            }
            std::copy(data.begin(), data.end(), c.begin() + 8);
            const std::uint32_t crc = crcOf(&c[4], 4 + data.size());
            for (int i = 0; i < 4; ++i)
                c[8 + data.size() + std::size_t(i)] = static_cast<unsigned char>(crc >> (24 - 8 * i));
            return c;
        };
        std::vector<unsigned char> pieces =
            chunk("IDAT", std::vector<unsigned char>(good.begin() + std::ptrdiff_t(kIdat + 8),
                                                     good.begin() + std::ptrdiff_t(kIdat + 8 + cut)));
        const std::vector<unsigned char> between = chunk("tEXt", std::vector<unsigned char>{'k', 0, 'v'}),
                                         rest = chunk("IDAT", second);
        std::vector<unsigned char> together = pieces;
        together.insert(together.end(), rest.begin(), rest.end());
        std::vector<unsigned char> apart = pieces;
        apart.insert(apart.end(), between.begin(), between.end());
        apart.insert(apart.end(), rest.begin(), rest.end());
        // `split` has lost its IDAT at this point, so it is copied for `joined` before `apart`
        // goes into it. The two files then differ only in the text chunk, and accepting `joined`
        // shows that cutting the stream in two is not what gets `split` refused.
        std::vector<unsigned char> joined = split;
        joined.insert(joined.begin() + std::ptrdiff_t(kIdat), together.begin(), together.end());
        split.insert(split.begin() + std::ptrdiff_t(kIdat), apart.begin(), apart.end());
        EXPECT_TRUE(decodePng(joined, 16, 8, 3, 1, into.data()));  // two IDATs in a row: one stream
        EXPECT_EQ(into, pixels);
    }
    EXPECT_FALSE(decodePng(split, 16, 8, 3, 1, into.data()));
    // `into` holds 16 x 8 x 3 = 384 bytes, while these three calls describe 432, 768 and 512, so
    // the refusal has to come before pixels are written.
    EXPECT_FALSE(decodePng(good, 16, 9, 3, 1, into.data()));  // not the size asked for
    EXPECT_FALSE(decodePng(good, 16, 8, 3, 2, into.data()));  // not the depth asked for
    EXPECT_FALSE(decodePng(good, 16, 8, 4, 1, into.data()));  // more channels than it holds

    // A palette file and an RGB file with a transparent colour (tRNS), as
    // the ffmpeg program writes them, are OpenImageIO's to read.
    const fs::path raw = dir.path / "in.raw";
    spill(raw, pixels);
    const fs::path palette = dir.path / "palette.png";
    const doztest::ToolResult r =
        doztest::runTool(doztest::onPath("ffmpeg"),
                         {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "16x8", "-i",
                          raw.string(), "-pix_fmt", "pal8", "-frames:v", "1", palette.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Palette indices are one byte per pixel here, so one 8-bit channel fits the file in size and
    // depth and the refusal rests on its colour type.
    EXPECT_FALSE(decodePng(slurp(palette), 16, 8, 1, 1, into.data()));
    std::vector<unsigned char> transparent = good;
    // Six data bytes: one 16-bit value per RGB channel, here 1, 2 and 3. PNG wants this chunk
    // ahead of the IDATs.
    const unsigned char trns[] = {0, 0, 0, 6, 't', 'R', 'N', 'S', 0, 1, 0, 2, 0, 3};
    transparent.insert(transparent.begin() + kIdat, std::begin(trns), std::end(trns));
    const std::uint32_t crc = crcOf(&transparent[kIdat + 4], 10);
    // The CRC goes after length, type and data, 4 + 4 + 6 = 14 bytes in, each insert landing just
    // behind the last. A right CRC leaves the tRNS chunk as the only ground for refusal.
    for (int i = 0; i < 4; ++i)
        transparent.insert(transparent.begin() + std::ptrdiff_t(kIdat + 14 + std::size_t(i)),
                           static_cast<unsigned char>(crc >> (24 - 8 * i)));
    EXPECT_FALSE(decodePng(transparent, 16, 8, 3, 1, into.data()));
}

}  // namespace
}  // namespace dozkey
