// The finishing stages through `dozkey render`: on an image, a region and a
// preview resolution of it, a sequence with a matte per frame, a clip, and in
// presets; refused settings; with none given the output is the effect's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "render_fixture.h"

namespace doztest {
namespace {

const fs::path kSample = kExamples / "lemur_greenscreen_composite_8bit.png";

class DozkeyFinish : public DozkeyRender {
protected:
    // Renders `input` to `out` with `args`; the exit status must be 0.
    Image rendered(const fs::path& input, const std::string& out, std::vector<std::string> args) {
        args.insert(args.begin(), {input.string(), "-o", path(out).string(), "-q"});
        const ToolResult r = render(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readImage(path(out));
    }
    static double at(const Image& img, int x, int y, int c) {
        return img
            .samples[(std::size_t(y) * std::size_t(img.spec.width) + std::size_t(x)) * 4 + std::size_t(c)];
    }
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(DozkeyFinish, StagesSwitchedOffLeaveTheEffectsOutputBitForBit) {
    rendered(kSample, "plain.png", kGreenKey);
    rendered(kSample, "off.png",
             with(kGreenKey, {"--spill", "off", "--spill-strength", "0.5", "--screen-color", "#0000FF"}));
    EXPECT_EQ(bytesOf(path("plain.png")), bytesOf(path("off.png")));
    // And on: the output changes where the key left partial alpha.
    rendered(kSample, "on.png", with(kGreenKey, {"--unmix"}));
    EXPECT_NE(bytesOf(path("plain.png")), bytesOf(path("on.png")));
}

// A polygon garbage matte keeps the inside and clears the outside; a
// holdout inside it keeps the source opaque. Rendered whole, as a region and
// at half resolution, the pixels agree with where the polygon lies in the
// frame.
TEST_F(DozkeyFinish, PolygonMattesLieInFrameCoordinatesAtEveryRegionAndResolution) {
    const std::vector<std::string> stages = {"--garbage", "@100,50 @600,50 @600,400 @100,400", "--holdout",
                                             "@0,0 @150,0 @150,100 @0,100"};
    const Image plain = rendered(kSample, "plain.png", kGreenKey);
    const Image whole = rendered(kSample, "whole.png", with(kGreenKey, stages));
    const Image source = readImage(kSample);
    for (int y = 0; y < 440; y += 7)
        for (int x = 0; x < 680; x += 7) {
            const bool held = x < 150 && y < 100, kept = x >= 100 && x < 600 && y >= 50 && y < 400;
            SCOPED_TRACE(testing::Message() << x << "," << y);
            if (held) {
                ASSERT_EQ(at(whole, x, y, 3), 255);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(at(whole, x, y, c),
                              source.samples[(std::size_t(y) * 680 + std::size_t(x)) * 3 + std::size_t(c)]);
            } else if (kept) {
                for (int c = 0; c < 4; ++c) ASSERT_EQ(at(whole, x, y, c), at(plain, x, y, c));
            } else {
                ASSERT_EQ(at(whole, x, y, 3), 0);
            }
        }
    // A region holds the same pixels as the whole frame there.
    const Image part =
        rendered(kSample, "part.png", with(kGreenKey, with(stages, {"--region", "90,40,80,30"})));
    ASSERT_EQ(part.spec.width, 80);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(at(part, x, y, c), at(whole, 90 + x, 40 + y, c)) << x << "," << y;
    // At half resolution a pixel covers 2 x 2 of the frame: the garbage
    // edge at x = 100 falls between output pixels 49 and 50, the one at
    // x = 600 between 299 and 300; rows likewise.
    const Image half = rendered(kSample, "half.png", with(kGreenKey, with(stages, {"--resolution", "half"})));
    ASSERT_EQ(half.spec.width, 340);
    EXPECT_EQ(at(half, 49, 100, 3), 0);
    EXPECT_EQ(at(half, 300, 100, 3), 0);
    EXPECT_EQ(at(half, 200, 24, 3), 0);
    EXPECT_EQ(at(half, 74, 49, 3), 255);  // inside the holdout
    EXPECT_EQ(at(half, 75, 10, 3), 0);    // beyond it, outside the garbage matte's top
    // And a region at half resolution: its pixels are those of the half frame there.
    const Image halfPart =
        rendered(kSample, "half_part.png",
                 with(kGreenKey, with(stages, {"--region", "90,40,80,30", "--resolution", "half"})));
    ASSERT_EQ(halfPart.spec.width, 40);
    ASSERT_EQ(halfPart.spec.height, 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(at(halfPart, x, y, c), at(half, 45 + x, 20 + y, c)) << x << "," << y;
}

// The status view shows the finished matte as black, white and mid grey,
// opaque: the same decision the result's alpha holds, pixel by pixel.
TEST_F(DozkeyFinish, TheStatusViewShowsTheFinishedMatte) {
    const std::vector<std::string> stages = {"--refine-edges", "--garbage", "@0,0 @600,0 @600,440 @0,440"};
    const Image result = rendered(kSample, "result.png", with(kGreenKey, stages));
    const Image status = rendered(kSample, "status.png", with(kGreenKey, with(stages, {"--view", "status"})));
    int partial = 0;
    for (int y = 0; y < 440; ++y)
        for (int x = 0; x < 680; ++x) {
            const double a = at(result, x, y, 3);
            const double want = a == 0 ? 0 : a == 255 ? 255 : 128;
            partial += want == 128;
            ASSERT_EQ(at(status, x, y, 3), 255) << x << "," << y;
            for (int c = 0; c < 3; ++c) ASSERT_EQ(at(status, x, y, c), want) << x << "," << y;
        }
    EXPECT_GT(partial, 1000);  // the edge band is there to be seen
    const ToolResult bad = render({kSample.string(), "-o", path("bad.png").string(), "--view", "matte"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("'Finish/View' takes result or status, not 'matte'"), std::string::npos)
        << bad.err;
}

// A sequence takes a matte image per frame by a pattern: its grey, or its
// alpha when it has one.
TEST_F(DozkeyFinish, SequenceMattesFollowTheirFrames) {
    OIIO::ImageSpec spec(7, 5, 3);
    std::vector<double> plate(7 * 5 * 3, 100);
    writeImage(path("plate.0001.png"), spec, OIIO::TypeDesc::UINT8, plate);
    writeImage(path("plate.0002.png"), spec, OIIO::TypeDesc::UINT8, plate);
    // Frame 1: a grey matte, the left half white; frame 2: an RGBA matte
    // whose alpha is 128 everywhere and whose colour is black.
    std::vector<double> grey(7 * 5, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) grey[std::size_t(y * 7 + x)] = 255;
    writeImage(path("garbage.0001.png"), OIIO::ImageSpec(7, 5, 1), OIIO::TypeDesc::UINT8, grey);
    std::vector<double> rgba(7 * 5 * 4, 0);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 128;
    writeImage(path("garbage.0002.png"), OIIO::ImageSpec(7, 5, 4), OIIO::TypeDesc::UINT8, rgba);

    const ToolResult r =
        render({path("plate.####.png").string(), "-o", path("keyed.####.png").string(), "-q", "--threads",
                "2", "--param", "Number of Colors=0", "--garbage", path("garbage.####.png").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Image first = readImage(path("keyed.0001.png")), second = readImage(path("keyed.0002.png"));
    EXPECT_EQ(at(first, 2, 4, 3), 255);
    EXPECT_EQ(at(first, 3, 0, 3), 0);
    EXPECT_EQ(at(second, 0, 0, 3), 128);
    EXPECT_EQ(at(second, 6, 4, 3), 128);
    EXPECT_EQ(at(second, 6, 4, 0), 100);
}

TEST_F(DozkeyFinish, ClipFramesAreFinishedToo) {
    ASSERT_EQ(runTool(onPath("ffmpeg"), {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                         "color=c=0x00B140:size=64x48:rate=25", "-frames:v", "2", "-vf",
                                         "format=yuv444p", "-c:v", "ffv1", path("green.mkv").string()})
                  .exitCode,
              0);
    // Nothing keyed; the garbage matte alone makes the right half transparent.
    const ToolResult r = render({path("green.mkv").string(), "-o", path("out.mkv").string(), "-q", "--param",
                                 "Number of Colors=0", "--garbage", "@0,0 @32,0 @32,48 @0,48"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ToolResult frames =
        runTool(onPath("ffmpeg"), {"-v", "error", "-nostdin", "-i", path("out.mkv").string(), "-f",
                                   "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_EQ(frames.exitCode, 0) << frames.err;
    ASSERT_EQ(frames.out.size(), std::size_t(2) * 64 * 48 * 4);
    for (int f = 0; f < 2; ++f)
        for (int y = 0; y < 48; y += 5)
            for (int x = 0; x < 64; x += 3) {
                const unsigned char alpha = static_cast<unsigned char>(
                    frames.out[((std::size_t(f) * 48 + std::size_t(y)) * 64 + std::size_t(x)) * 4 + 3]);
                EXPECT_EQ(alpha, x < 32 ? 255 : 0) << f << ": " << x << "," << y;
            }
}

// A preset saves the stages beside the parameters; loaded again it renders
// the same bytes as the options did; a --spill after it overrides its own.
TEST_F(DozkeyFinish, PresetsCarryTheStages) {
    const std::vector<std::string> stages = {
        "--refine-edges", "--unmix",  "--spill",   "max",
        "--screen-color", "@10,10,2", "--garbage", "@0,0 @680,0 @680,430 @0,430"};
    rendered(kSample, "options.png",
             with(with(kGreenKey, stages), {"--save-preset", path("p.json").string()}));
    const nlohmann::json preset = nlohmann::json::parse(bytesOf(path("p.json")));
    EXPECT_EQ(preset.value("Finish/Spill", ""), "max");
    EXPECT_EQ(preset.value("Finish/Unmix", ""), "on");
    EXPECT_EQ(preset.value("Finish/Screen Color", ""), "0,177,64");  // the pick, resolved
    EXPECT_EQ(preset.value("Finish/Garbage Matte", ""), "@0,0 @680,0 @680,430 @0,430");
    rendered(kSample, "preset.png", {"--preset", path("p.json").string()});
    EXPECT_EQ(bytesOf(path("options.png")), bytesOf(path("preset.png")));
    rendered(kSample, "override.png", {"--preset", path("p.json").string(), "--spill", "average"});
    EXPECT_NE(bytesOf(path("options.png")), bytesOf(path("override.png")));
}

TEST_F(DozkeyFinish, BadStagesAreRefusedAndLeaveNoOutput) {
    const std::string sample = kSample.string(), out = path("out.png").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {{"--spill", "purple"},
         2,
         "'Finish/Spill' takes off, average, max, red, green or blue, not 'purple'"},
        {{"--spill", "green"}, 2, "'Finish/Spill' cannot limit the screen's channel by itself"},
        {{"--spill-strength", "2"}, 2, "a number from 0 to 1"},
        {{"--garbage", "@1,2 @3,4"}, 2, "a polygon of three corners or more"},
        {{"--holdout", path("missing.png").string()}, 3, "missing.png"},
        {{"--screen-color", "@9999,10"}, 2, "Finish/Screen Color"},
    };
    for (const Case& c : cases) {
        const ToolResult r = render(with(with({sample, "-o", out}, kGreenKey), c.args));
        EXPECT_EQ(r.exitCode, c.code) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // A preset naming a stage that does not exist names the preset.
    std::ofstream(path("bad.json")) << R"({"Threshold": 0.2, "Finish/Despill": "on"})";
    const ToolResult r = render({sample, "-o", out, "--preset", path("bad.json").string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("bad.json"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unknown finishing setting 'Finish/Despill'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace doztest
