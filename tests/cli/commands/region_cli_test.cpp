// dozkey render --region: the output holds just the region, and its pixels
// are those of the same rectangle of the whole frame's output.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include "render_fixture.h"

namespace {

using doztest::DozkeyRender;
using doztest::Image;
using doztest::kExamples;

// The edge thin and edge blur make a pixel's result depend on its neighbours, so pixels just
// outside a region affect those along its border. Cropping the input before keying would therefore
// change the border and fail the exact comparisons below.
const std::vector<std::string> kKey = {
    "--param", "Color 1=0,177,64",    "--param", "Color Space=YUV",      "--param", "Threshold=0.25",
    "--param", "Edge Thin/Amount=-2", "--param", "Edge Blur/Amount=4.5",
};

// Samples are interleaved and stored row by row, so pixel (x0, y) starts at (y * width + x0) *
// channels. Coordinates count from the first stored pixel, not from the display window. Nothing is
// clamped: the caller must pass a rectangle that lies inside `img`.
std::vector<double> crop(const Image& img, int x0, int y0, int w, int h) {
    std::vector<double> out;
    const int c = img.spec.nchannels;
    for (int y = y0; y < y0 + h; ++y) {
        const auto row = img.samples.begin() + std::ptrdiff_t(y * img.spec.width + x0) * c;
        out.insert(out.end(), row, row + std::ptrdiff_t(w) * c);
    }
    return out;
}

// Renders each input twice with arguments that differ only in -o and --region, then compares the
// part with the same rectangle cut from the whole output.
TEST_F(DozkeyRender, ARegionHoldsItsPartOfTheWholeFrame) {
    struct Case {
        const char* input;
        const char* ext;
        const char* resolution;
        int x, y, w, h;
        int rx, ry, rw, rh;  // the region in the output's pixels
    };
    // At half resolution the rectangle grows outwards to whole output pixels: the start is halved
    // rounding down, the end rounding up. In x, 151 gives 75 and 151 + 90 = 241 gives 121, so 46
    // pixels; in y, 41 gives 20 and 101 gives 51, so 31. The second case is a single column
    // against the frame's corner.
    const Case cases[] = {
        {"lemur_greenscreen_composite_8bit.png", ".png", "full", 150, 40, 90, 61, 150, 40, 90, 61},
        {"lemur_greenscreen_composite_16bit.tif", ".tif", "full", 0, 0, 1, 37, 0, 0, 1, 37},
        {"lemur_greenscreen_composite_float32.exr", ".exr", "half", 151, 41, 90, 60, 75, 20, 46, 31},
    };
    for (const Case& c : cases) {
        const std::string whole = path(std::string("whole") + c.ext).string();
        const std::string part = path(std::string("part") + c.ext).string();
        std::vector<std::string> args = {(kExamples / c.input).string(), "--resolution", c.resolution};
        args.insert(args.end(), kKey.begin(), kKey.end());
        std::vector<std::string> wholeArgs = args, partArgs = args;
        wholeArgs.insert(wholeArgs.end(), {"-o", whole});
        partArgs.insert(partArgs.end(), {"-o", part, "--region",
                                         std::to_string(c.x) + "," + std::to_string(c.y) + "," +
                                             std::to_string(c.w) + "," + std::to_string(c.h)});
        ASSERT_EQ(render(wholeArgs).exitCode, 0) << c.input;
        const doztest::ToolResult r = render(partArgs);
        ASSERT_EQ(r.exitCode, 0) << c.input << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.input;
        const Image full = doztest::readImage(whole);
        const Image region = doztest::readImage(part);
        EXPECT_EQ(region.spec.width, c.rw) << c.input;
        EXPECT_EQ(region.spec.height, c.rh) << c.input;
        if (std::string(c.ext) == ".exr") {
            // Its data window lies where the region lies in the frame.
            EXPECT_EQ(region.spec.x, c.rx);
            EXPECT_EQ(region.spec.y, c.ry);
            EXPECT_EQ(region.spec.full_width, full.spec.width);
        }
        // Exact equality, with no tolerance, and it also fails when the number of samples differs.
        EXPECT_EQ(region.samples, crop(full, c.rx, c.ry, c.rw, c.rh)) << c.input;
    }
}

TEST_F(DozkeyRender, ARegionOutsideTheInputIsRefused) {
    const std::string in = tinyPng8().string();  // 7 x 5
    // In order: too wide (0 + 8 > 7), zero width, a negative start, too tall (4 + 2 > 5), and
    // three numbers instead of four.
    for (const char* region : {"0,0,8,5", "3,0,0,2", "-1,0,2,2", "6,4,1,2", "1,2,3"}) {
        const doztest::ToolResult r = render({in, "-o", path("out.png").string(), "--region", region});
        EXPECT_EQ(r.exitCode, 2) << region << "\n" << r.err;
        // All regions share this output name, so a refused render must leave nothing behind, not
        // even a partial file.
        EXPECT_FALSE(std::filesystem::exists(path("out.png"))) << region;
    }
}

// A sequence renders the same region of every frame, on frames in flight at
// once: each frame's part is the part of its own whole frame, and --matte
// and the contact sheet hold the part too.
TEST_F(DozkeyRender, ASequenceRendersTheRegionOfEveryFrame) {
    // Two frames that differ: the sample and the sample flipped.
    const std::filesystem::path sample = kExamples / "lemur_greenscreen_composite_8bit.png";
    std::filesystem::copy_file(sample, path("plate.0001.png"));
    // The flip turns the picture upside down, so the same rectangle covers different content in
    // the two frames and a mix-up between them shows.
    OIIO::ImageBuf flipped = OIIO::ImageBufAlgo::flip(OIIO::ImageBuf(sample.string()));
    ASSERT_TRUE(flipped.write(path("plate.0002.png").string()));

    const int x = 150, y = 40, w = 90, h = 61;
    // Must spell the same numbers as x, y, w and h above, which the checks use.
    const std::string region = "150,40,90,61";
    std::vector<std::string> args = {path("plate.####.png").string(), "--threads", "2", "-q"};
    args.insert(args.end(), kKey.begin(), kKey.end());
    std::vector<std::string> wholeArgs = args, partArgs = args, matteArgs = args;
    wholeArgs.insert(wholeArgs.end(), {"-o", path("whole.####.png").string()});
    partArgs.insert(partArgs.end(), {"-o", path("part.####.png").string(), "--region", region, "--sheet",
                                     path("sheet.png").string()});
    matteArgs.insert(matteArgs.end(), {"-o", path("matte.####.png").string(), "--region", region, "--matte"});
    ASSERT_EQ(render(wholeArgs).exitCode, 0);
    for (const auto& a : {partArgs, matteArgs}) {
        const doztest::ToolResult r = render(a);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    std::vector<double> firstPart;
    for (const char* f : {"0001", "0002"}) {
        const Image full = doztest::readImage(path(std::string("whole.") + f + ".png"));
        const Image part = doztest::readImage(path(std::string("part.") + f + ".png"));
        const Image matte = doztest::readImage(path(std::string("matte.") + f + ".png"));
        ASSERT_EQ(part.spec.width, w) << f;
        ASSERT_EQ(part.spec.height, h) << f;
        EXPECT_EQ(part.samples, crop(full, x, y, w, h)) << f;
        ASSERT_EQ(matte.spec.nchannels, 1) << f;
        ASSERT_EQ(matte.spec.width, w) << f;
        std::vector<double> alpha;
        const std::vector<double> rgba = crop(full, x, y, w, h);
        // Alpha is every fourth sample starting at index 3, so the 90 x 61 RGBA part yields 5490
        // values, one for each matte pixel.
        for (std::size_t i = 3; i < rgba.size(); i += 4) alpha.push_back(rgba[i]);
        EXPECT_EQ(matte.samples, alpha) << f;
        // The first frame's part is kept for the second to differ from; without this, two
        // identical outputs could go unnoticed if the whole frames were identical too.
        if (firstPart.empty())
            firstPart = part.samples;
        else
            EXPECT_NE(part.samples, firstPart) << "the frames differ, so do their parts";
    }
    const Image sheet = doztest::readImage(path("sheet.png"));
    // Three panels side by side, each the size of the region and not of the frame: 270 x 61,
    // although the sequence has two frames.
    EXPECT_EQ(sheet.spec.width, 3 * w);
    EXPECT_EQ(sheet.spec.height, h);
}

}  // namespace
