// Alpha at the file boundary, end to end: premultiplied inputs (OpenEXR,
// TIFF marked associated) reach the effect as straight colour, and every
// output holds its format's own convention. A table of command lines, each
// with its exit status, a fragment of what it prints and a property of the
// file it writes; then composites of one key written as PNG, TIFF and EXR,
// made by OpenImageIO's own "over", which reads each format by its own
// convention.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace {

using doztest::DozkeyRender;
using doztest::Image;
using doztest::kExamples;
using doztest::kKeyNothing;
using doztest::readImage;
namespace fs = std::filesystem;

// 16 x 16 RGBA, premultiplied: alpha from 0 to 1 across the picture, the
// straight colours spread over 0..1, colour 0 where alpha is 0.
std::vector<double> premultipliedSamples(double full) {
    std::vector<double> s;
    for (int i = 0; i < 256; ++i) {
        const double a = double(i % 64) / 63.0;
        const double straight[3] = {double((i * 37) % 101) / 100.0, double((i * 53) % 67) / 66.0, 0.5};
        // Integers rounded to the nearest; floats as double gives them.
        const auto stored = [full](double v) { return full == 1.0 ? v : std::floor(v * full + 0.5); };
        for (double c : straight) s.push_back(stored(c * a));
        s.push_back(stored(a));
    }
    return s;
}

// Writes `samples` (file scale) as an RGBA file of `type`, its TIFF marked
// unassociated (straight) when `straightMarked`, else associated; the
// samples are written as given either way.
void writeRgba(const fs::path& path, OIIO::TypeDesc type, const std::vector<double>& samples,
               bool straightMarked) {
    OIIO::ImageSpec spec(16, 16, 4, type);
    spec.alpha_channel = 3;
    if (straightMarked) spec.attribute("oiio:UnassociatedAlpha", 1);
    const double scale = type == OIIO::TypeDesc::UINT8 ? 255.0 : 1.0;
    std::vector<float> f(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) f[i] = float(samples[i] / scale);
    auto out = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(out && out->open(path.string(), spec) && out->write_image(OIIO::TypeDesc::FLOAT, f.data()) &&
                out->close())
        << OIIO::geterror();
}

// The TIFF marking OpenImageIO reads: true for unassociated (straight).
bool markedStraight(const fs::path& path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.string(), &config);
    return in && in->spec().get_int_attribute("oiio:UnassociatedAlpha", 0) == 1;
}

// Every colour sample of `got` against `want(colour, alpha)` of the same
// pixel of `in`, within `tolerance`; alpha unchanged.
void expectColors(const Image& in, const Image& got, double inScale, double outScale,
                  const std::function<double(double c, double a)>& want, double tolerance,
                  const std::string& what) {
    ASSERT_EQ(got.samples.size(), in.samples.size()) << what;
    for (std::size_t p = 0; p < in.samples.size(); p += 4) {
        const double a = in.samples[p + 3] / inScale;
        // Alpha converts as any channel between scales: to the nearest level.
        const double alphaTolerance = outScale == 1.0 ? 1e-7 : inScale == outScale ? 0.0 : 0.5 + 1e-9;
        EXPECT_NEAR(got.samples[p + 3], a * outScale, alphaTolerance) << what << ", pixel " << p / 4;
        for (std::size_t c = 0; c < 3; ++c)
            ASSERT_NEAR(got.samples[p + c], want(in.samples[p + c] / inScale, a) * outScale, tolerance)
                << what << ", pixel " << p / 4 << ", channel " << c;
    }
}

TEST_F(DozkeyRender, AlphaAtTheFileBoundary) {
    const fs::path exr = path("premult.exr"), half = path("premult_half.exr"), assoc = path("assoc.tif"),
                   unassoc = path("unassoc.tif"), png = path("straight.png");
    writeRgba(exr, OIIO::TypeDesc::FLOAT, premultipliedSamples(1.0), false);
    writeRgba(half, OIIO::TypeDesc::HALF, premultipliedSamples(1.0), false);
    writeRgba(assoc, OIIO::TypeDesc::UINT8, premultipliedSamples(255.0), false);
    writeRgba(unassoc, OIIO::TypeDesc::UINT8, premultipliedSamples(255.0), true);
    writeRgba(png, OIIO::TypeDesc::UINT8, premultipliedSamples(255.0), true);
    const auto same = [](double c, double) { return c; };
    const auto divided = [](double c, double a) { return a > 0 ? c / a : c; };
    const auto multiplied = [](double c, double a) { return c * a; };
    // One unit in the last place of a float of at most 1, where a division
    // and a multiplication meet: 2^-24 below 1.
    const double floatUlp = std::ldexp(1.0, -24);

    struct Row {
        const char* what;
        std::vector<std::string> args;  // after "render INPUT -o OUTPUT"
        fs::path input;
        const char* output;
        int exitCode;
        const char* message;                   // in stderr; "" for an empty stderr
        std::function<void(const Row&)> file;  // the output's property
    };
    const auto within = [&](double inScale, double outScale, std::function<double(double, double)> want,
                            double tolerance) {
        return [=, this](const Row& r) {
            expectColors(readImage(r.input), readImage(path(r.output)), inScale, outScale, want, tolerance,
                         r.what);
        };
    };
    const std::vector<Row> rows = {
        {"EXR round trip: divided, keyed as straight, multiplied back within 1 ulp",
         {},
         exr,
         "exr_out.exr",
         0,
         "holds colour premultiplied by alpha",
         within(1, 1, same, floatUlp)},
        {"half EXR round trip: exact", {}, half, "half_out.exr", 0, "premultiplied", within(1, 1, same, 0)},
        {"EXR to PNG: straight colour",
         {},
         exr,
         "exr_out.png",
         0,
         "premultiplied",
         within(1, 65535, divided, 0.5 + 1e-9)},
        {"associated TIFF round trip: exact, still marked associated",
         {},
         assoc,
         "assoc_out.tif",
         0,
         "TIFF marked associated",
         [&](const Row& r) {
             within(255, 255, same, 0)(r);
             EXPECT_FALSE(markedStraight(path(r.output))) << r.what;
         }},
        {"associated TIFF to PNG: divided, halves up",
         {},
         assoc,
         "assoc_out.png",
         0,
         "premultiplied",
         within(255, 255, divided, 0.5 + 1e-9)},
        {"unassociated TIFF round trip: as stored, marked unassociated",
         {},
         unassoc,
         "unassoc_out.tif",
         0,
         "",
         [&](const Row& r) {
             within(255, 255, same, 0)(r);
             EXPECT_TRUE(markedStraight(path(r.output))) << r.what;
         }},
        {"PNG to EXR: multiplied", {}, png, "png_out.exr", 0, "", within(255, 1, multiplied, 1e-7)},
        {"--alpha-in straight: an associated TIFF taken as stored, written marked unassociated",
         {"--alpha-in", "straight"},
         assoc,
         "assoc_as_straight.tif",
         0,
         "",
         [&](const Row& r) {
             within(255, 255, same, 0)(r);
             EXPECT_TRUE(markedStraight(path(r.output))) << r.what;
         }},
        {"--alpha-in premultiplied: a PNG of premultiplied numbers divided",
         {"--alpha-in", "premultiplied"},
         png,
         "png_divided.png",
         0,
         "",
         within(255, 255, divided, 0.5 + 1e-9)},
        {"--alpha-out straight: EXR written straight",
         {"--alpha-out", "straight"},
         exr,
         "exr_straight.exr",
         0,
         "premultiplied",
         within(1, 1, divided, 1e-6)},
        {"--alpha-out premultiplied: PNG written premultiplied",
         {"--alpha-out", "PREMULTIPLIED"},
         png,
         "png_multiplied.png",
         0,
         "",
         within(255, 255, multiplied, 0.5 + 1e-9)},
        {"--alpha-in takes straight or premultiplied only",
         {"--alpha-in", "linear"},
         png,
         "none.png",
         2,
         "--alpha-in",
         [&](const Row& r) { EXPECT_FALSE(fs::exists(path(r.output))) << r.what; }},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args = {r.input.string(), "-o", path(r.output).string()};
        args.insert(args.end(), kKeyNothing.begin(), kKeyNothing.end());
        args.insert(args.end(), r.args.begin(), r.args.end());
        const doztest::ToolResult result = render(args);
        EXPECT_EQ(result.exitCode, r.exitCode) << r.what << "\n" << result.err;
        if (std::string(r.message).empty())
            EXPECT_EQ(result.err, "") << r.what;
        else
            EXPECT_NE(result.err.find(r.message), std::string::npos) << r.what << "\n" << result.err;
        r.file(r);
    }
}

TEST_F(DozkeyRender, PicksTakeStraightColorFromAPremultipliedFile) {
    // One pixel at alpha 0.5 holding 0.125, 0.375, 0.25: straight 0.25, 0.75,
    // 0.5, which are 63.75, 191.25 and 127.5 of 255 (as stored: 32, 96, 64).
    const fs::path exr = path("pick.exr");
    OIIO::ImageSpec spec(1, 1, 4, OIIO::TypeDesc::FLOAT);
    spec.alpha_channel = 3;
    const float px[4] = {0.125f, 0.375f, 0.25f, 0.5f};
    auto out = OIIO::ImageOutput::create(exr.string());
    ASSERT_TRUE(out && out->open(exr.string(), spec) && out->write_image(OIIO::TypeDesc::FLOAT, px) &&
                out->close());
    const doztest::ToolResult r = doztest::runTool(doztest::kDozkey, {"pick", exr.string(), "0,0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "#40BF80\n64,191,128\n0.25,0.75,0.5\n");
    // Told the file is straight, the values as stored.
    const doztest::ToolResult asStored =
        doztest::runTool(doztest::kDozkey, {"pick", exr.string(), "0,0", "--alpha-in", "straight"});
    ASSERT_EQ(asStored.exitCode, 0) << asStored.err;
    EXPECT_EQ(asStored.out, "#206040\n32,96,64\n0.125,0.375,0.25\n");
}

// The finding that started this: the sample keyed and written as PNG, TIFF
// and EXR, each laid over the same grey by OpenImageIO's "over" (which
// reads every format by its own convention), must give one picture within
// one 8-bit level, and the keyed-out green must composite to the grey.
TEST_F(DozkeyRender, CompositesOfOneKeyAgreeWhateverTheFormat) {
    const std::vector<std::string> outputs = {"key.png", "key.tif", "key.exr"};
    std::vector<std::vector<float>> composites;
    for (const std::string& name : outputs) {
        std::vector<std::string> args = {(kExamples / "lemur_greenscreen_composite_8bit.png").string(), "-o",
                                         path(name).string()};
        args.insert(args.end(), doztest::kGreenKey.begin(), doztest::kGreenKey.end());
        const doztest::ToolResult r = render(args);
        ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.err;

        OIIO::ImageBuf keyed(path(name).string());
        ASSERT_TRUE(keyed.read(0, 0, true, OIIO::TypeDesc::FLOAT)) << keyed.geterror();
        OIIO::ImageSpec greySpec(keyed.spec().width, keyed.spec().height, 4, OIIO::TypeDesc::FLOAT);
        greySpec.alpha_channel = 3;
        OIIO::ImageBuf grey(greySpec);
        const float greyPixel[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        ASSERT_TRUE(OIIO::ImageBufAlgo::fill(grey, greyPixel));
        const OIIO::ImageBuf over = OIIO::ImageBufAlgo::over(keyed, grey);
        ASSERT_FALSE(over.has_error()) << over.geterror();
        std::vector<float> pixels(std::size_t(greySpec.width) * std::size_t(greySpec.height) * 4);
        ASSERT_TRUE(over.get_pixels(over.roi(), OIIO::TypeDesc::FLOAT, pixels.data()));
        // The top-left corner is flat green, keyed out: grey shows through.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixels[std::size_t(c)], 0.5f, 1.0f / 255.0f) << name;
        composites.push_back(std::move(pixels));
    }
    for (std::size_t k = 1; k < composites.size(); ++k) {
        double worst = 0;
        for (std::size_t i = 0; i < composites[0].size(); ++i)
            worst = std::max(worst, std::abs(double(composites[k][i]) - double(composites[0][i])));
        EXPECT_LE(worst * 255.0, 1.0) << outputs[k] << " against " << outputs[0];
    }
}

}  // namespace
