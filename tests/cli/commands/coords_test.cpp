// Frame coordinates and sequences with gaps, end to end: `pick`, `@X,Y` and
// `--region` on an EXR whose data window covers only a part of its frame;
// sequences with frames missing on disk; the patterns, counts and contact
// sheets around them. Each row: the command, its exit code, a fragment of
// its message, and the files it must and must not leave.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cli/render_fixture.h"

namespace {

namespace fs = std::filesystem;
using doztest::bytesOf;
using doztest::DozkeyRender;
using doztest::Image;
using doztest::kDozkey;
using doztest::readImage;
using doztest::runTool;
using doztest::ToolResult;
using doztest::writeImage;

// The frame is 40 x 30 with its top-left at 0,-4; the data window, 8 x 6,
// starts at 10,0: columns 10 to 17, rows 4 to 9 of the frame.
constexpr int kDataW = 8, kDataH = 6, kDataX = 10, kDataY = 0;
constexpr int kFullX = 0, kFullY = -4, kFullW = 40, kFullH = 30;

// The 8-bit value of each channel at data pixel x,y: every pixel its own colour.
int level(int x, int y, int c) {
    const int v[4] = {x * 20 + y * 3, 200 - x * 5, y * 30, 255};
    return v[c];
}

class DozkeyFrameCoords : public DozkeyRender {
protected:
    void SetUp() override {
        DozkeyRender::SetUp();
        OIIO::ImageSpec spec(kDataW, kDataH, 4);
        spec.x = kDataX, spec.y = kDataY;
        spec.full_x = kFullX, spec.full_y = kFullY, spec.full_width = kFullW, spec.full_height = kFullH;
        std::vector<double> s;
        for (int y = 0; y < kDataH; ++y)
            for (int x = 0; x < kDataW; ++x)
                for (int c = 0; c < 4; ++c) s.push_back(level(x, y, c) / 255.0);
        writeImage(path("window.exr"), spec, OIIO::TypeDesc::FLOAT, s);
    }
    std::string p(const std::string& name) const { return path(name).string(); }
};

// Joins texts (GCC 12 misreads chains of string operator+ as overlapping copies).
template <class... Parts>
std::string join(const Parts&... parts) {
    std::string s;
    (s.append(parts), ...);
    return s;
}

struct Window {
    int x, y, width, height;
};

TEST_F(DozkeyFrameCoords, PicksAndRegionsTakeFrameCoordinates) {
    const std::string exr = p("window.exr");
    const std::string both =
        "the frame (display window) is 40 x 30; the data window holds columns 10 to 17, rows 4 to 9 of it";
    // The mean over the whole data window, as the clipped square of a wide pick takes it.
    std::string mean;
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int y = 0; y < kDataH; ++y)
            for (int x = 0; x < kDataW; ++x) sum += level(x, y, c);
        mean = join(mean, c != 0 ? "," : "", std::to_string(int(std::floor(sum / (kDataW * kDataH) + 0.5))));
    }
    const std::vector<std::string> none = {"--param", "Number of Colors=0"};
    const auto keyNothing = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"render", exr});
        args.insert(args.end(), none.begin(), none.end());
        return args;
    };
    struct Row {
        std::vector<std::string> args;  // after `dozkey`
        int code;
        std::string messageHas;         // on stderr
        std::string outHas;             // on stdout
        std::string made;               // the output, when one is made
        std::optional<Window> written;  // its data window, in the file's own pixel coordinates
    };
    const std::vector<Row> rows = {
        // Frame point 12,5 is data pixel 2,1.
        {{"pick", exr, "12,5"}, 0, "", "#2BBE1E\n43,190,30\n", "", {}},
        {{"pick", exr, "17,9"}, 0, "", "155,165,150\n", "", {}},
        {{"pick", exr, "12,5", "20"}, 0, "", mean, "", {}},
        {{"pick", exr, "0,0"}, 2, "the point 0,0 lies in the frame but outside the data window", "", "", {}},
        {{"pick", exr, "18,5"}, 2, both, "", "", {}},
        {{"pick", exr, "12,3"}, 2, both, "", "", {}},
        {{"pick", exr, "40,5"}, 2, "lies outside the frame (display window), which is 40 x 30", "", "", {}},
        {{"pick", exr, "12,5", "10001"}, 2, "10000", "", "", {}},
        // The same points as colour values.
        {keyNothing({"-o", p("a.exr"), "--param", "Color 1=@0,0"}), 2, "outside the data window", "", "", {}},
        {keyNothing({"-o", p("a.exr"), "--param", "Color 1=@12,5,10001"}),
         2,
         "the radius 10001 of a pick is more than 10000",
         "",
         "",
         {}},
        // Regions: inside the data window as asked, clipped to it, or refused.
        {keyNothing({"-o", p("r1.exr"), "--region", "12,5,3,2"}), 0, "", "", "r1.exr", Window{12, 1, 3, 2}},
        {keyNothing({"-o", p("r2.exr"), "--region", "0,0,40,30"}), 0,
         "note: --region 0,0,40,30 is clipped to the data window, columns 10 to 17, rows 4 to 9 of the 40 x "
         "30 "
         "frame",
         "", "r2.exr", Window{10, 0, 8, 6}},
        {keyNothing({"-o", p("r3.exr"), "--region", "8,2,4,4"}), 0, "is clipped", "", "r3.exr",
         Window{10, 0, 2, 2}},
        {keyNothing({"-o", p("r4.exr"), "--region", "0,0,5,5"}),
         2,
         "--region 0,0,5,5 lies in the frame but misses the data window",
         "",
         "",
         {}},
        {keyNothing({"-o", p("r5.exr"), "--region", "30,20,11,1"}),
         2,
         "inside the 40 x 30 frame (display window)",
         "",
         "",
         {}},
    };
    for (const Row& row : rows) {
        const std::string what = ::testing::PrintToString(row.args);
        const ToolResult r = runTool(kDozkey, row.args);
        EXPECT_EQ(r.exitCode, row.code) << what << "\n" << r.err;
        EXPECT_NE(r.err.find(row.messageHas), std::string::npos) << what << "\n" << r.err;
        EXPECT_NE(r.out.find(row.outHas), std::string::npos) << what << "\n" << r.out;
        if (row.code != 0) {
            EXPECT_EQ(r.err.rfind("dozkey: ", 0), 0u) << what << "\n" << r.err;
        }
        if (row.made.empty()) continue;
        ASSERT_TRUE(fs::exists(path(row.made))) << what;
        const Image out = readImage(path(row.made));
        const Window w = *row.written;
        EXPECT_EQ(std::vector<int>({out.spec.x, out.spec.y, out.spec.width, out.spec.height}),
                  std::vector<int>({w.x, w.y, w.width, w.height}))
            << what;
        EXPECT_EQ(
            std::vector<int>({out.spec.full_x, out.spec.full_y, out.spec.full_width, out.spec.full_height}),
            std::vector<int>({kFullX, kFullY, kFullW, kFullH}))
            << what;
        // Nothing keyed: the pixels of the input where the output's data window lies.
        std::vector<double> expected;
        for (int y = w.y - kDataY; y < w.y - kDataY + w.height; ++y)
            for (int x = w.x - kDataX; x < w.x - kDataX + w.width; ++x)
                for (int c = 0; c < 4; ++c) expected.push_back(float(level(x, y, c) / 255.0));
        EXPECT_EQ(out.samples, expected) << what;
    }
    EXPECT_FALSE(fs::exists(path("a.exr")));

    // A pick at a frame point keys exactly as the colour of its data pixel typed.
    for (const char* color : {"Color 1=@12,5", "Color 1=43,190,30"}) {
        const std::string out = p(color[8] == '@' ? "picked.exr" : "typed.exr");
        ASSERT_EQ(runTool(kDozkey, {"render", exr, "-o", out, "--param", color, "--param", "Threshold=0.01"})
                      .exitCode,
                  0);
    }
    EXPECT_EQ(bytesOf(path("picked.exr")), bytesOf(path("typed.exr")));
    const Image keyed = readImage(path("picked.exr"));
    EXPECT_EQ(keyed.samples[(1 * kDataW + 2) * 4 + 3], 0) << "data pixel 2,1 keyed out";
    EXPECT_EQ(keyed.samples[(1 * kDataW + 3) * 4 + 3], 1) << "its neighbour kept";
}

// Frames 1, 2, 4 and 7 of a sequence, each 6 x 4 with alpha: frames 3, 5 and
// 6 missing.
class DozkeyGaps : public DozkeyRender {
protected:
    void SetUp() override {
        DozkeyRender::SetUp();
        for (const int f : {1, 2, 4, 7}) writeFrame("plate", f);
        for (const int f : {1, 3}) writeFrame("two", f);
    }
    void writeFrame(const std::string& stem, int f) {
        std::vector<double> s;
        for (int i = 0; i < 6 * 4; ++i) s.insert(s.end(), {double(f * 30), double(i * 10), 64, 255});
        writeImage(frame(stem, f), OIIO::ImageSpec(6, 4, 4), OIIO::TypeDesc::UINT8, s);
    }
    fs::path frame(const std::string& stem, int f) const {
        return path(stem + ".000" + std::to_string(f) + ".png");
    }
    std::string p(const std::string& name) const { return path(name).string(); }
};

TEST_F(DozkeyGaps, OnlyTheFramesOnDiskRenderUnlessFramesAreGiven) {
    fs::create_directory(path("sheet_dir.png"));
    const std::string plate = p("plate.####.png");
    struct Row {
        std::vector<std::string> args;  // after `dozkey render`
        int code;
        std::vector<std::string> messageHas;
        std::vector<int> made;     // frames of "o" written
        std::vector<int> notMade;  // frames of "o" not written
    };
    const std::vector<Row> rows = {
        {{plate, "-o", p("o.####.png")},
         0,
         {"note: frames 3, 5-6 of '" + plate +
              "' are not on disk; rendering the 4 found from 1 to 7 (with --frames A-B every frame is "
              "required)",
          "4 frames rendered"},
         {1, 2, 4, 7},
         {3, 5, 6}},
        {{p("two.%04d.png"), "-o", p("o.%04d.png")},
         0,
         {"note: frame 2 of '" + p("two.%04d.png") + "' is not on disk; rendering the 2 found from 1 to 3"},
         {1, 3},
         {2}},
        // With --frames, a missing frame fails as unreadable, found before
        // anything renders; the others render.
        {{plate, "-o", p("o.####.png"), "--frames", "1-4"},
         3,
         {"frame 3 of '" + plate + "' is missing (1 frame); the other 3 frames are rendered",
          "1 of 4 frames failed: 3 (missing)"},
         {1, 2, 4},
         {3}},
        // A range of 20000 frames with 4 on disk: one message naming the
        // first runs of the missing ones, not a line for each.
        {{plate, "-o", p("o.####.png"), "--frames", "1-20000"},
         3,
         {"frames 3, 5-6, 8-20000 of '" + plate + "' are missing (19996 frames)",
          "19996 of 20000 frames failed: 3, 5-6, 8-20000 (missing)"},
         {1, 2, 4, 7},
         {3}},
        {{plate, "-o", p("o.####.png"), "--frames", "3-20000"},
         3,
         {"frames 3, 5-6, 8-20000 of '" + plate + "' are missing (19996 frames)", "2 frames rendered"},
         {4, 7},
         {1, 2}},
        // With --fail-fast, or with none of the frames on disk, nothing renders.
        {{plate, "-o", p("o.####.png"), "--frames", "1-20000", "--fail-fast"},
         3,
         {"are missing (19996 frames); with --frames A-B every frame of the range is required (--fail-fast: "
          "none rendered)"},
         {},
         {1, 2, 4, 7}},
        {{plate, "-o", p("o.####.png"), "--frames", "8-20007"},
         3,
         {"frames 8-20007 of '" + plate + "' are missing (20000 frames)"},
         {},
         {7}},
        // Chunks split the range first to last; a chunk renders its frames found.
        {{plate, "-o", p("o.####.png"), "--chunk", "2/2"}, 0, {"2 frames rendered"}, {4, 7}, {1, 2, 3}},
        {{plate, "-o", p("o.####.png"), "--frames", "2"}, 0, {"1 frame rendered"}, {2}, {1}},
        // A pattern padding with spaces is no file's name.
        {{p("plate.%4d.png"), "-o", p("o.%04d.png")},
         2,
         {"pads the frame number with spaces (%4d)"},
         {},
         {1}},
        {{plate, "-o", p("o.%4d.png")}, 2, {"write %04d, or one '#' per digit"}, {}, {1}},
        // A contact sheet that cannot be written is the sheet's failure, not frame 1's.
        {{plate, "-o", p("o.####.png"), "--sheet", p("sheet_dir.png")},
         5,
         {"dozkey: the contact sheet: cannot write '" + p("sheet_dir.png") + "'", "4 frames rendered",
          "the contact sheet '" + p("sheet_dir.png") + "' was not written"},
         {1, 2, 4, 7},
         {}},
        {{p("plate.0001.png"), "-o", p("o.0001.png"), "--sheet", p("sheet_dir.png")},
         5,
         {"dozkey: the contact sheet: cannot write"},
         {1},
         {}},
    };
    for (const Row& row : rows) {
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind("o.", 0) == 0) fs::remove(e.path());
        const std::string what = ::testing::PrintToString(row.args);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), {"--param", "Number of Colors=0"});
        const ToolResult r = runTool(kDozkey, args);
        EXPECT_EQ(r.exitCode, row.code) << what << "\n" << r.err;
        for (const std::string& m : row.messageHas)
            EXPECT_NE(r.err.find(m), std::string::npos) << what << "\n" << r.err;
        EXPECT_LT(r.err.size(), 2000u) << what << "\n" << r.err.substr(0, 2000);
        EXPECT_EQ(r.err.find("frame 1: "), std::string::npos) << what << "\n" << r.err;
        for (const int f : row.made) {
            ASSERT_TRUE(fs::exists(frame("o", f))) << what << ": " << f;
            EXPECT_EQ(
                readImage(frame("o", f)).samples,
                readImage(frame(row.args[0].find("two") == std::string::npos ? "plate" : "two", f)).samples)
                << what << ": " << f;
        }
        for (const int f : row.notMade) EXPECT_FALSE(fs::exists(frame("o", f))) << what << ": " << f;
    }
}

// A picture wider than 2048 pixels gets a contact sheet at most 4096 wide:
// each panel every second pixel of it.
TEST_F(DozkeyGaps, AWidePictureHasAScaledDownSheet) {
    const int w = 2100, h = 3;
    std::vector<double> s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.insert(s.end(), {double(x % 256), double(y * 50), 90, double((x + y) % 256)});
    writeImage(path("wide.png"), OIIO::ImageSpec(w, h, 4), OIIO::TypeDesc::UINT8, s);
    const ToolResult r = runTool(
        kDozkey, {"render", p("wide.png"), "--sheet", p("sheet.png"), "--param", "Number of Colors=0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Image sheet = readImage(path("sheet.png"));
    const int panel = 1050;
    ASSERT_EQ(std::vector<int>({sheet.spec.width, sheet.spec.height, sheet.spec.nchannels}),
              std::vector<int>({3 * panel, 2, 3}));
    // The matte panel holds the alpha of every second pixel of every second row.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < panel; ++x)
            ASSERT_EQ(sheet.samples[(std::size_t(y) * 3 * panel + std::size_t(panel + x)) * 3],
                      double((2 * x + 2 * y) % 256))
                << x << "," << y;

    // A picture 2048 wide is not scaled.
    writeImage(path("edge.png"), OIIO::ImageSpec(2048, 1, 4), OIIO::TypeDesc::UINT8,
               std::vector<double>(2048 * 4, 255));
    ASSERT_EQ(runTool(kDozkey, {"render", p("edge.png"), "--sheet", p("edge_sheet.png")}).exitCode, 0);
    EXPECT_EQ(readImage(path("edge_sheet.png")).spec.width, 3 * 2048);
}

}  // namespace
