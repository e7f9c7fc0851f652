// What `dozkey render` writes: exact round trips through every conversion
// when nothing is keyed, channel layouts, bit depths, windows and preview
// resolution of the output, and a real green-screen key measured against
// the matte that made it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/render_fixture.h"

namespace {

namespace fs = std::filesystem;
using doztest::DozkeyRender;
using doztest::Image;
using doztest::kExamples;
using doztest::kKeyNothing;
using doztest::readImage;
using doztest::ToolResult;
using doztest::writeImage;

// 16-bit values a host's 0..32768 can tell apart: the file value of host
// values spread over the range, both ends and the rounding point 16384.
std::vector<double> representable16(std::size_t n) {
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t h = std::uint32_t((i * 7919) % 32769);
        s[i] = std::floor(double(h) * 65535.0 / 32768.0 + 0.5);
    }
    s[0] = 0, s[1] = 65535, s[2] = 32768;  // 32768 is the file value of host 16384
    return s;
}

TEST_F(DozkeyRender, KeyingNothingGivesTheInputBackExactly) {
    const fs::path png8 = tinyPng8();
    const fs::path png16 = path("tiny16.png");
    writeImage(png16, OIIO::ImageSpec(6, 4, 4), OIIO::TypeDesc::UINT16, representable16(6 * 4 * 4));
    // Any 16-bit value survives the float path.
    const fs::path tif16 = path("any16.tif");
    std::vector<double> any16(5 * 3 * 4);
    for (std::size_t i = 0; i < any16.size(); ++i) any16[i] = double((i * 4099 + 1) % 65536);
    writeImage(tif16, OIIO::ImageSpec(5, 3, 4), OIIO::TypeDesc::UINT16, any16);

    struct Case {
        fs::path input;
        std::vector<std::string> options;
        const char* output;
    };
    const std::vector<Case> cases = {
        {png8, {}, "o8.png"},
        {png8, {"--depth", "16"}, "o8_16.png"},
        {png8, {"--depth", "32"}, "o8_32.png"},
        {png8, {"--legacy"}, "o8_legacy.png"},
        {png8, {"--legacy", "--depth", "16", "--threads", "1"}, "o8_legacy16.png"},
        {png8, {"--threads", "3"}, "o8.tif"},
        {png16, {}, "o16.png"},
        {png16, {"--depth", "32"}, "o16_32.png"},
        {png16, {"--legacy"}, "o16_legacy.png"},
        {tif16, {"--depth", "32"}, "any16_out.tif"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.input, "-o", path(c.output).string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), kKeyNothing.begin(), kKeyNothing.end());
        const ToolResult r = render(args);
        ASSERT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << "\n" << r.err;
        EXPECT_EQ(r.err, "");  // no bookkeeping warning
        const Image in = readImage(c.input), out = readImage(path(c.output));
        EXPECT_EQ(out.spec.format, in.spec.format) << c.output;
        EXPECT_EQ(out.spec.nchannels, 4) << c.output;
        EXPECT_EQ(out.samples, in.samples) << ::testing::PrintToString(args);
    }
}

TEST_F(DozkeyRender, LayoutsDepthsAndWindowsOfTheOutput) {
    // Grey: expanded to R = G = B, with full alpha.
    const fs::path grey = path("grey.png");
    writeImage(grey, OIIO::ImageSpec(3, 2, 1), OIIO::TypeDesc::UINT8, {0, 1, 127, 128, 254, 255});
    ASSERT_EQ(render({grey, "-o", path("grey_out.png").string(), "--param", "Number of Colors=0"}).exitCode,
              0);
    const Image g = readImage(path("grey_out.png"));
    ASSERT_EQ(g.spec.nchannels, 4);
    EXPECT_EQ(g.samples[4 * 3 + 0], 128);
    EXPECT_EQ(g.samples[4 * 3 + 2], 128);
    EXPECT_EQ(g.samples[4 * 5 + 1], 255);
    EXPECT_EQ(g.samples[4 * 2 + 3], 255);

    // A lone channel is grey whatever its name: OpenImageIO takes an EXR's
    // lone "A" for alpha, which would leave nothing to key.
    OIIO::ImageSpec lone(3, 2, 1, OIIO::TypeDesc::FLOAT);
    lone.channelnames = {"A"};
    lone.alpha_channel = 0;
    writeImage(path("lone_a.exr"), lone, OIIO::TypeDesc::FLOAT, {0, 0.25, 0.5, 0.75, 1, 1});
    const ToolResult r =
        render({path("lone_a.exr"), "-o", path("lone_out.exr").string(), "--param", "Number of Colors=0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Image a = readImage(path("lone_out.exr"));
    ASSERT_EQ(a.spec.nchannels, 4);
    EXPECT_EQ(std::vector<double>(a.samples.begin() + 4 * 2, a.samples.begin() + 4 * 3),
              std::vector<double>({0.5, 0.5, 0.5, 1.0}));

    // Float EXR whose data window lies inside a larger display window: keyed
    // over its data window, written with both windows as they were. Its
    // colour is taken and written as straight (not the format's own
    // premultiplied), so that every sample, negative alphas too, must come
    // back as stored.
    const std::vector<std::string> asStored = {"--alpha-in", "straight", "--alpha-out", "straight"};
    OIIO::ImageSpec spec(5, 3, 4);
    spec.x = 10, spec.y = -2;
    spec.full_x = 0, spec.full_y = -4, spec.full_width = 40, spec.full_height = 30;
    std::vector<double> s(5 * 3 * 4);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = -0.5 + double(i) * 0.037;
    const fs::path exr = path("window.exr");
    writeImage(exr, spec, OIIO::TypeDesc::FLOAT, s);
    ASSERT_EQ(render({exr, "-o", path("window_out.exr").string(), "--param", "Number of Colors=0",
                      asStored[0], asStored[1], asStored[2], asStored[3]})
                  .exitCode,
              0);
    const Image w = readImage(path("window_out.exr"));
    EXPECT_EQ(w.spec.format, OIIO::TypeDesc::FLOAT);
    EXPECT_EQ(std::vector<int>({w.spec.x, w.spec.y, w.spec.width, w.spec.height}),
              std::vector<int>({10, -2, 5, 3}));
    EXPECT_EQ(std::vector<int>({w.spec.full_x, w.spec.full_y, w.spec.full_width, w.spec.full_height}),
              std::vector<int>({0, -4, 40, 30}));
    EXPECT_EQ(w.samples, readImage(exr).samples);

    // Formats that cannot hold the input's depth: float -> 16-bit PNG, 8-bit -> float EXR.
    ASSERT_EQ(render({exr, "-o", path("window.png").string(), "--param", "Number of Colors=0", asStored[0],
                      asStored[1]})
                  .exitCode,
              0);
    const Image p = readImage(path("window.png"));
    EXPECT_EQ(p.spec.format, OIIO::TypeDesc::UINT16);
    EXPECT_EQ(p.samples[0], 0);  // -0.5 clamps to 0
    EXPECT_EQ(p.samples[20], std::floor(std::clamp(float(s[20]), 0.0f, 1.0f) * 65535.0 + 0.5));
    ASSERT_EQ(render({grey, "-o", path("grey.exr").string(), "--param", "Number of Colors=0"}).exitCode, 0);
    const Image e = readImage(path("grey.exr"));
    EXPECT_EQ(e.spec.format, OIIO::TypeDesc::FLOAT);
    EXPECT_EQ(e.samples[4 * 2], float(127.0f / 255.0f));

    // Half floats: kept in EXR, widened exactly to float in TIFF, which OpenImageIO writes without halves.
    const fs::path halfExr = path("half.exr");
    writeImage(halfExr, OIIO::ImageSpec(5, 3, 4), OIIO::TypeDesc::HALF, s);
    for (const auto& [name, format] : {std::pair{"half_out.exr", OIIO::TypeDesc::HALF},
                                       std::pair{"half_out.tif", OIIO::TypeDesc::FLOAT}}) {
        ASSERT_EQ(render({halfExr, "-o", path(name).string(), "--param", "Number of Colors=0", asStored[0],
                          asStored[1], asStored[2], asStored[3]})
                      .exitCode,
                  0);
        const Image h = readImage(path(name));
        EXPECT_EQ(h.spec.format, format) << name;
        EXPECT_EQ(h.samples, readImage(halfExr).samples) << name;
    }

    // Half resolution: every second pixel from the top-left, at ceil(size / 2).
    const fs::path in = tinyPng8();
    ASSERT_EQ(
        render({in, "-o", path("half.png").string(), "--resolution", "half", "--param", "Number of Colors=0"})
            .exitCode,
        0);
    const Image full = readImage(in), half = readImage(path("half.png"));
    ASSERT_EQ(std::vector<int>({half.spec.width, half.spec.height}), std::vector<int>({4, 3}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(half.samples[std::size_t((y * 4 + x) * 4 + c)],
                          full.samples[std::size_t((2 * y * 7 + 2 * x) * 4 + c)]);
}

// The settings scripts/demo.sh uses on the bundled sample: the flat green
// (0, 177, 64) keyed in YUV with threshold 0.25, edges softened by a 5-pixel
// Euclidean edge blur around the matte's edge. Chosen by scanning colour
// spaces, thresholds, edge thin and edge blur on the 8-bit sample.
const std::vector<std::string> kGreenKey = {
    "--param", "Color 1=0,177,64",
    "--param", "Color Space=YUV",
    "--param", "Threshold=0.25",
    "--param", "Edge Blur/Amount=5",
    "--param", "Edge Blur/Distance Type=Euclidean",
};

// The composites were made as alpha x foreground + (1 - alpha) x green from
// lemur_alpha_estimate.png, so that matte is what a perfect key gives. The
// mean absolute difference of the output alpha from it, measured: 0.00632
// at 8 bits, 0.00631 at 16 and 32. For scale: the same key without edge
// blur scores 0.0114 and no key at all 0.638. The bound, 0.008, leaves room
// for harmless numeric changes while failing a key whose edge blur is lost.
TEST_F(DozkeyRender, GreenScreenMatteIsCloseToTheTrueMatte) {
    const Image truth = readImage(kExamples / "lemur_alpha_estimate.png");
    ASSERT_EQ(truth.spec.nchannels, 1);
    struct Case {
        const char* input;
        const char* output;
        double full;  // the output's full alpha
    };
    for (const Case& c : {Case{"lemur_greenscreen_composite_8bit.png", "key8.png", 255.0},
                          Case{"lemur_greenscreen_composite_16bit.tif", "key16.tif", 65535.0},
                          Case{"lemur_greenscreen_composite_float32.exr", "key32.exr", 1.0}}) {
        std::vector<std::string> args = {(kExamples / c.input).string(), "-o", path(c.output).string()};
        args.insert(args.end(), kGreenKey.begin(), kGreenKey.end());
        const ToolResult r = render(args);
        ASSERT_EQ(r.exitCode, 0) << c.input << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.input;
        const Image out = readImage(path(c.output));
        ASSERT_EQ(std::vector<int>({out.spec.width, out.spec.height, out.spec.nchannels}),
                  std::vector<int>({truth.spec.width, truth.spec.height, 4}));
        const int width = out.spec.width;
        const auto alpha = [&](int x, int y) {
            return out.samples[std::size_t(y * width + x) * 4 + 3] / c.full;
        };
        double sum = 0;
        for (std::size_t i = 0; i < truth.samples.size(); ++i)
            sum += std::abs(out.samples[i * 4 + 3] / c.full - truth.samples[i] / 255.0);
        const double meanError = sum / double(truth.samples.size());
        EXPECT_LT(meanError, 0.008) << c.input;
        RecordProperty(std::string("mean_alpha_error_") + c.output, std::to_string(meanError));
        // Far from the edge the key is exact: the green corner is clear, the face opaque.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x) ASSERT_EQ(alpha(x, y), 0.0) << c.input << " at " << x << "," << y;
        for (int y = 150; y < 230; ++y)
            for (int x = 300; x < 380; ++x) ASSERT_EQ(alpha(x, y), 1.0) << c.input << " at " << x << "," << y;
    }
}

}  // namespace
