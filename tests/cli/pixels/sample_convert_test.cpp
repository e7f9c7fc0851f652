// The conversions between file samples and host pixels: exact values at the
// ends and the rounding points, exhaustive checks against a floating-point
// oracle, round trips that must be identities, and the channel layouts.
#include "sample_convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "support/random.h"

namespace {

using dozkey::convertChannel;
using dozkey::File16;
using dozkey::File8;
using dozkey::FileFloat;
using dozkey::FileHalf;
using Host8 = dozkey::HostEncoding<doz::Pixel8>;
using Host16 = dozkey::HostEncoding<doz::Pixel16>;
using HostF = dozkey::HostEncoding<doz::PixelF>;

static_assert(Host16::kFull == 32768 && Host8::kFull == 255 && File16::kFull == 65535 && HostF::kIsFloat);

template <class To, class From>
void expectTable(std::initializer_list<std::pair<double, double>> cases) {
    for (const auto& [in, want] : cases) {
        const auto got = convertChannel<To, From>(typename From::Channel(static_cast<float>(in)));
        EXPECT_EQ(static_cast<double>(got), want) << "input " << in;
    }
}

TEST(ConvertChannel, IntegersScaleWithHalvesRoundedUp) {
    // round(v * 32768 / 255): 1 -> 128.502, 127 -> 16319.75, 254 -> 32639.498
    expectTable<Host16, File8>({{0, 0}, {1, 129}, {127, 16320}, {128, 16448}, {254, 32639}, {255, 32768}});
    // 16384 * 255 / 32768 = 127.5 exactly: half up gives 128, truncation 127.
    expectTable<File8, Host16>(
        {{0, 0}, {16383, 127}, {16384, 128}, {32767, 255}, {32768, 255}, {40000, 255}});
    // 65535 -> 32768 and back; 1 -> 0.50001 rounds up, 16384 -> 32767.5 rounds up.
    expectTable<Host16, File16>({{0, 0}, {1, 1}, {2, 1}, {32767, 16384}, {65534, 32767}, {65535, 32768}});
    expectTable<File16, Host16>(
        {{0, 0}, {1, 2}, {16384, 32768}, {32767, 65533}, {32768, 65535}, {65535, 65535}});
    expectTable<Host8, File8>({{0, 0}, {77, 77}, {255, 255}});
}

TEST(ConvertChannel, IntegersToFloatsDivideByFull) {
    expectTable<HostF, File8>({{0, 0}, {51, 51.0f / 255.0f}, {255, 1}});
    expectTable<HostF, File16>({{0, 0}, {32768, 32768.0f / 65535.0f}, {65535, 1}});
    expectTable<FileFloat, Host16>({{16384, 0.5}, {32768, 1}, {40000, 40000.0 / 32768.0}});
    EXPECT_EQ(float(convertChannel<FileHalf, Host8>(255)), 1.0f);
    EXPECT_EQ(float(convertChannel<FileHalf, Host8>(51)), float(Imath::half(51.0f / 255.0f)));
}

TEST(ConvertChannel, FloatsClampScaleAndRoundHalfUp) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float step = 1.0f / 32768.0f;
    // 0.5 and 2.5 steps lie exactly halfway: half up gives 1 and 3 (ties to even would give 0 and 2).
    for (const auto& [in, want] : std::initializer_list<std::pair<float, int>>{{0.0f, 0},
                                                                               {-0.0f, 0},
                                                                               {-1.0f, 0},
                                                                               {nan, 0},
                                                                               {-inf, 0},
                                                                               {0.5f * step, 1},
                                                                               {2.5f * step, 3},
                                                                               {0.5f, 16384},
                                                                               {1.0f, 32768},
                                                                               {2.0f, 32768},
                                                                               {inf, 32768}}) {
        EXPECT_EQ(int(convertChannel<Host16, FileFloat>(in)), want) << "input " << in;
    }
    expectTable<File8, HostF>({{0.5, 128}, {1.0 / 255.0, 1}, {1.5, 255}, {-0.25, 0}});
    EXPECT_EQ((convertChannel<File16, FileHalf>(Imath::half(0.5f))), 32768);  // 32767.5 rounds up
}

TEST(ConvertChannel, FloatToHalfRoundsToNearestEven) {
    const float ulp = std::ldexp(1.0f, -10);  // a half's step just above 1
    EXPECT_EQ((convertChannel<FileHalf, HostF>(1.0f + 0.5f * ulp).bits()), 0x3C00);  // tie -> even 1.0
    EXPECT_EQ((convertChannel<FileHalf, HostF>(1.0f + 1.5f * ulp).bits()), 0x3C02);  // tie -> even 1 + 2 ulp
    EXPECT_EQ((convertChannel<FileHalf, HostF>(1.0f + 0.75f * ulp).bits()), 0x3C01);
    Imath::half h;
    h.setBits(0x3C01);
    EXPECT_EQ((convertChannel<HostF, FileHalf>(h)), 1.0f + ulp);  // half -> float is exact
    EXPECT_EQ((convertChannel<FileFloat, HostF>(-2.5f)), -2.5f);  // floats are never clamped among themselves
}

// Every integer input against round-half-up computed in double, a different
// arithmetic from the integer formula under test.
template <class To, class From>
void expectMatchesOracle() {
    for (std::uint32_t v = 0; v <= From::kFull; ++v) {
        const double want = std::floor(double(v) * To::kFull / From::kFull + 0.5);
        ASSERT_EQ(double(convertChannel<To, From>(typename From::Channel(v))), want) << "input " << v;
    }
}

TEST(ConvertChannel, EveryIntegerMatchesOracle) {
    expectMatchesOracle<Host16, File8>();
    expectMatchesOracle<File8, Host16>();
    expectMatchesOracle<Host16, File16>();
    expectMatchesOracle<File16, Host16>();
}

TEST(ConvertChannel, EveryHalfwayFloatRoundsUp) {
    // (h + 0.5) / 32768 is exact in float: it must round to h + 1, the float below it to h.
    for (int h = 0; h < 32768; ++h) {
        const float mid = (float(h) + 0.5f) / 32768.0f;
        ASSERT_EQ((convertChannel<Host16, FileFloat>(mid)), h + 1) << h;
        ASSERT_EQ((convertChannel<Host16, FileFloat>(std::nextafter(mid, 0.0f))), h) << h;
    }
}

TEST(ConvertChannel, RoundTripsThatMustBeIdentities) {
    for (std::uint32_t v = 0; v <= 255; ++v) {
        const auto b = std::uint8_t(v);
        ASSERT_EQ((convertChannel<File8, Host16>(convertChannel<Host16, File8>(b))), b);
        ASSERT_EQ((convertChannel<File8, HostF>(convertChannel<HostF, File8>(b))), b);
        ASSERT_EQ((convertChannel<File8, FileHalf>(convertChannel<FileHalf, Host8>(b))), b);
    }
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        const auto w = std::uint16_t(v);
        ASSERT_EQ((convertChannel<File16, HostF>(convertChannel<HostF, File16>(w))), w);
    }
    // A 16-bit file keeps what the host's 16 bits can tell apart: every host value survives.
    for (std::uint32_t v = 0; v <= 32768; ++v) {
        const auto h = std::uint16_t(v);
        ASSERT_EQ((convertChannel<Host16, File16>(convertChannel<File16, Host16>(h))), h);
    }
}

// A host image with padded rows; the padding holds a marker that must survive.
template <class P>
struct PaddedImage {
    static constexpr unsigned char kMarker = 0x5A;
    int width, height;
    std::ptrdiff_t rowBytes;
    std::vector<unsigned char> bytes;

    PaddedImage(int w, int h)
        : width(w),
          height(h),
          rowBytes(std::ptrdiff_t(sizeof(P)) * (w + 3)),
          bytes(std::size_t(rowBytes) * std::size_t(h), kMarker) {}
    dozkey::HostImage host() { return {bytes.data(), width, height, rowBytes, doz::PixelTraits<P>::kDepth}; }
    P at(int x, int y) const {
        P p;
        std::memcpy(&p, bytes.data() + std::size_t(y) * std::size_t(rowBytes) + std::size_t(x) * sizeof(P),
                    sizeof p);
        return p;
    }
    bool paddingIntact() const {
        for (int y = 0; y < height; ++y) {
            for (std::ptrdiff_t b = std::ptrdiff_t(sizeof(P)) * width; b < rowBytes; ++b)
                if (bytes[std::size_t(y * rowBytes + b)] != kMarker) return false;
        }
        return true;
    }
};

TEST(FileToHost, ChannelLayouts) {
    struct Case {
        const char* what;
        int channels, alphaChannel;
        std::vector<std::uint8_t> samples;  // two pixels
        doz::Pixel8 first, second;          // as the host holds them, ARGB
    };
    const std::vector<Case> cases = {
        {"grey", 1, -1, {10, 200}, {255, 10, 10, 10}, {255, 200, 200, 200}},
        {"grey + alpha", 2, 1, {10, 0, 200, 128}, {0, 10, 10, 10}, {128, 200, 200, 200}},
        {"two channels, alpha unmarked", 2, -1, {10, 7, 200, 9}, {7, 10, 10, 10}, {9, 200, 200, 200}},
        {"RGB", 3, -1, {1, 2, 3, 4, 5, 6}, {255, 1, 2, 3}, {255, 4, 5, 6}},
        {"RGBA", 4, 3, {1, 2, 3, 40, 4, 5, 6, 50}, {40, 1, 2, 3}, {50, 4, 5, 6}},
        {"alpha first", 4, 0, {40, 1, 2, 3, 50, 4, 5, 6}, {40, 1, 2, 3}, {50, 4, 5, 6}},
        {"RGBA + extra", 5, 3, {1, 2, 3, 40, 99, 4, 5, 6, 50, 99}, {40, 1, 2, 3}, {50, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        PaddedImage<doz::Pixel8> img(2, 1);
        dozkey::fileToHost(c.samples.data(), dozkey::SampleType::UInt8, c.channels, c.alphaChannel,
                           img.host());
        for (const auto& [x, want] : {std::pair{0, c.first}, std::pair{1, c.second}}) {
            const doz::Pixel8 got = img.at(x, 0);
            EXPECT_EQ(std::vector<int>({got.alpha, got.red, got.green, got.blue}),
                      std::vector<int>({want.alpha, want.red, want.green, want.blue}))
                << c.what << ", pixel " << x;
        }
        EXPECT_TRUE(img.paddingIntact()) << c.what;
    }
}

TEST(FileToHost, FullAlphaAndRowsAtEveryDepth) {
    // 3 x 2 grey 16-bit file: rows must land on the host's padded rows.
    const std::vector<std::uint16_t> grey = {0, 65535, 1, 32768, 65534, 2};
    PaddedImage<doz::Pixel16> deep(3, 2);
    dozkey::fileToHost(grey.data(), dozkey::SampleType::UInt16, 1, -1, deep.host());
    EXPECT_EQ(deep.at(1, 0).red, 32768);
    EXPECT_EQ(deep.at(0, 1).blue, 16384);
    EXPECT_EQ(deep.at(2, 1).green, 1);
    EXPECT_EQ(deep.at(2, 1).alpha, 32768);
    EXPECT_TRUE(deep.paddingIntact());

    PaddedImage<doz::PixelF> flt(3, 2);
    dozkey::fileToHost(grey.data(), dozkey::SampleType::UInt16, 1, -1, flt.host());
    EXPECT_EQ(flt.at(1, 0).red, 1.0f);
    EXPECT_EQ(flt.at(0, 1).blue, 32768.0f / 65535.0f);
    EXPECT_EQ(flt.at(2, 1).alpha, 1.0f);
    EXPECT_TRUE(flt.paddingIntact());
}

TEST(HostToFile, WritesRgbaInFileOrder) {
    PaddedImage<doz::Pixel16> img(2, 2);
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 10, 20, 30, 40, 100, 110, 120, 130, 0, 255, 128, 0};
    dozkey::fileToHost(rgba.data(), dozkey::SampleType::UInt8, 4, 3, img.host());
    std::vector<std::uint8_t> back(rgba.size());
    dozkey::hostToFile(img.host(), dozkey::SampleType::UInt8, back.data());
    EXPECT_EQ(back, rgba);

    std::vector<float> asFloat(rgba.size());
    dozkey::hostToFile(img.host(), dozkey::SampleType::Float, asFloat.data());
    EXPECT_EQ(asFloat[3], float(convertChannel<FileFloat, Host16>(convertChannel<Host16, File8>(4))));
    EXPECT_EQ(asFloat[13], 1.0f);
}

TEST(HostImage, UnknownDepthIsRefused) {
    std::vector<unsigned char> bytes(64);
    const dozkey::HostImage bad{bytes.data(), 1, 1, 64, 12};
    const std::uint8_t px[4] = {};
    EXPECT_THROW(dozkey::fileToHost(px, dozkey::SampleType::UInt8, 4, 3, bad), std::invalid_argument);
}

// Premultiplied files: read divided by alpha, written multiplied by it. The
// division is checked against integer arithmetic; a read followed by a write
// at the file's own depth must give the samples back, within the bound
// sample_convert.h states.
TEST(PremultipliedAlpha, EightBitDividesLikeIntegersAndRoundTripsExactly) {
    // Every colour not above its alpha, for every alpha: 32,896 pixels.
    std::vector<std::uint8_t> file;
    for (int a = 0; a <= 255; ++a) {
        for (int c = 0; c <= a; ++c)
            file.insert(file.end(), {std::uint8_t(c), std::uint8_t(a - c), 0, std::uint8_t(a)});
    }
    const int n = int(file.size() / 4);
    PaddedImage<doz::Pixel8> img(n, 1);
    dozkey::fileToHost(file.data(), dozkey::SampleType::UInt8, 4, 3, img.host(),
                       dozkey::Alpha::Premultiplied);
    for (int x = 0; x < n; ++x) {
        const int c = file[std::size_t(x) * 4], a = file[std::size_t(x) * 4 + 3];
        // round(c * 255 / a), halves up; colour as stored where alpha is 0.
        const int want = a == 0 ? c : (2 * c * 255 + a) / (2 * a);
        ASSERT_EQ(img.at(x, 0).red, want) << "colour " << c << ", alpha " << a;
        ASSERT_EQ(img.at(x, 0).alpha, a);
    }
    std::vector<std::uint8_t> back(file.size());
    dozkey::hostToFile(img.host(), dozkey::SampleType::UInt8, back.data(), dozkey::Alpha::Premultiplied);
    EXPECT_EQ(back, file);
    EXPECT_TRUE(img.paddingIntact());
}

TEST(PremultipliedAlpha, HalfRoundTripsExactlyAtFloat) {
    // Every half from 0 to 2 (colour may exceed alpha in floating point: light
    // added by a glow) against alphas from the smallest normal half to 1.
    std::vector<Imath::half> file;
    for (float a : {6.103515625e-05f, 0.001f, 1.0f / 255.0f, 0.1f, 0.33f, 0.5f, 0.7519f, 0.999f, 1.0f}) {
        for (std::uint16_t bits = 0; bits <= 0x4000; ++bits) {
            Imath::half c;
            c.setBits(bits);
            file.insert(file.end(), {c, c, Imath::half(0.25f), Imath::half(a)});
        }
    }
    const int n = int(file.size() / 4);
    PaddedImage<doz::PixelF> img(n, 1);
    dozkey::fileToHost(file.data(), dozkey::SampleType::Half, 4, 3, img.host(), dozkey::Alpha::Premultiplied);
    std::vector<Imath::half> back(file.size());
    dozkey::hostToFile(img.host(), dozkey::SampleType::Half, back.data(), dozkey::Alpha::Premultiplied);
    for (std::size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(back[i].bits(), file[i].bits()) << "sample " << i << ": " << float(file[i]);
}

TEST(PremultipliedAlpha, FloatRoundTripsWithinOneUlp) {
    doz::test::Random random(25);
    std::vector<float> file;
    for (int i = 0; i < 200000; ++i) {
        // Alphas down to 1e-6, colours up to 4 times alpha.
        const float a = i % 7 == 0 ? 1.0f : std::pow(10.0f, random.uniform(-6.0f, 0.0f));
        file.insert(file.end(), {random.uniform(0.0f, 1.0f) * a, random.uniform(0.0f, 4.0f) * a, 0.0f, a});
    }
    const int n = int(file.size() / 4);
    PaddedImage<doz::PixelF> img(n, 1);
    dozkey::fileToHost(file.data(), dozkey::SampleType::Float, 4, 3, img.host(),
                       dozkey::Alpha::Premultiplied);
    std::vector<float> back(file.size());
    dozkey::hostToFile(img.host(), dozkey::SampleType::Float, back.data(), dozkey::Alpha::Premultiplied);
    for (std::size_t i = 0; i < file.size(); ++i) {
        const float want = file[i];
        ASSERT_GE(back[i], std::nextafter(want, -1.0f)) << "sample " << i;
        ASSERT_LE(back[i], std::nextafter(want, 2.0f * want + 1.0f)) << "sample " << i;
    }
}

TEST(PremultipliedAlpha, ZeroAlphaKeepsColorOnReadAndWritesNone) {
    const float inf = std::numeric_limits<float>::infinity();
    // Alpha 0 with colour (added light), alpha 0 without, and a tiny alpha
    // whose quotient would overflow: none of them divides.
    const std::vector<float> file = {0.5f, 0.25f, 2.0f, 0.0f, 0, 0, 0, 0, 1e30f, 1.0f, 0.0f, 1e-30f};
    PaddedImage<doz::PixelF> img(3, 1);
    dozkey::fileToHost(file.data(), dozkey::SampleType::Float, 4, 3, img.host(),
                       dozkey::Alpha::Premultiplied);
    EXPECT_EQ(img.at(0, 0).red, 0.5f);
    EXPECT_EQ(img.at(0, 0).blue, 2.0f);
    EXPECT_EQ(img.at(2, 0).red, 1e30f);  // 1e60 is no float: kept as stored
    EXPECT_EQ(img.at(2, 0).green, 1e30f);
    for (int x = 0; x < 3; ++x) EXPECT_NE(std::abs(img.at(x, 0).red), inf);
    std::vector<float> back(file.size());
    dozkey::hostToFile(img.host(), dozkey::SampleType::Float, back.data(), dozkey::Alpha::Premultiplied);
    EXPECT_EQ(std::vector<float>(back.begin(), back.begin() + 4), std::vector<float>({0, 0, 0, 0}));
}

}  // namespace
