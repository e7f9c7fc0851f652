// `dozkey render` end to end on sequences, presets, picks, views and hostile
// input: a table of command lines, each with the exit code, a fragment of
// the message and the files it must (and must not) leave; then the results
// that must be identical however they are made: frames in parallel and one
// after another, chunks and one run, a saved preset and the settings it came
// from, a picked colour and the same colour typed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/render_fixture.h"

namespace {

namespace fs = std::filesystem;
using doztest::bytesOf;
using doztest::DozkeyRender;
using doztest::Image;
using doztest::kDozkey;
using doztest::kExamples;
using doztest::kGreenKey;
using doztest::readImage;
using doztest::runTool;
using doztest::ToolResult;
using doztest::writeImage;

const fs::path kSample = kExamples / "lemur_greenscreen_composite_8bit.png";

// Four digits with leading zeros, the names that both plate.####.png and plate.%04d.png stand for:
// frame 3 of "plate" is plate.0003.png. A larger number is not cut but takes more digits, and 16
// characters hold whatever an int can print.
std::string frameName(const std::string& stem, int frame, const char* ext = ".png") {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", frame);
    return stem + "." + number + ext;
}

// Gives each test a fresh folder with the five frames plate.0001.png to plate.0005.png. They are
// small enough to render many times, yet hold both green background and lemur, so a key has
// something to clear and something to keep.
class DozkeySequence : public DozkeyRender {
protected:
    void SetUp() override {
        DozkeyRender::SetUp();
        // Frames 1-5: 64 x 40 crops of the sample along the lemur's edge,
        // each a little further right, as 8-bit RGB.
        const Image sample = readImage(kSample);
        // The sample's own channel count is the stride between its pixels, while the loop below
        // copies three channels of each, so the frames have no alpha whatever the sample holds.
        const int w = sample.spec.width, nc = sample.spec.nchannels;
        for (int f = 1; f <= 5; ++f) {
            std::vector<double> s;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 64; ++x)
                    for (int c = 0; c < 3; ++c)
                        s.push_back(sample.samples[std::size_t(((40 + y) * w + 300 + 6 * f + x) * nc + c)]);
            // Frame f starts at column 300 + 6f and row 40 of the sample: frame 1 covers columns
            // 306 to 369 and frame 5 covers 330 to 393. The shift makes the frames differ, so a
            // frame rendered from the wrong input would not pass for the right one.
            writeImage(path(frameName("plate", f)), OIIO::ImageSpec(64, 40, 3), OIIO::TypeDesc::UINT8, s);
        }
    }

    // Adds the green key's settings after the given arguments. The argument list is a copy, so the
    // caller's own is left as it was. PresetRoundTripAndOverride shows the settings these
    // arguments amount to.
    std::vector<std::string> withKey(std::vector<std::string> args) const {
        args.insert(args.end(), kGreenKey.begin(), kGreenKey.end());
        return args;
    }
    std::string p(const std::string& name) const { return path(name).string(); }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }
};

// The CRC-32 of PNG chunks (and zlib), bit by bit.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be widened
        // with ones and disturb the upper 24 bits of c as well.
        c ^= static_cast<unsigned char>(b);
        // The lowest bit goes first: c moves right by one, and the polynomial, written in reversed
        // bit order to match, is mixed in when the bit that dropped out was 1.
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// Writes `bytes` to `path`.
void writeBytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before a command is started on it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The rows run in order in one folder. Those expected to write have output names of their own, so
// a file left by an earlier row cannot satisfy a later one or break its notMade list.
TEST_F(DozkeySequence, CommandTable) {
    // Hostile and damaged inputs beside the good sequence.
    const std::string plate1 = bytesOf(path(frameName("plate", 1)));
    // The damage is done to copies, as later rows and the last checks need the plate frames whole.
    for (int f = 1; f <= 5; ++f) fs::copy_file(path(frameName("plate", f)), path(frameName("bad", f)));
    writeBytes(path(frameName("bad", 3)), plate1.substr(0, plate1.size() / 2));  // truncated
    fs::create_directory(path("taken"));
    fs::create_directory(path(frameName("taken/o", 2)));  // frame 2's output cannot be written
    // Both links lead to the data of an input under another name, one through a path and one as a
    // second name of the same file. Comparing the spelled paths would miss them, so the rows using
    // them call for a check of the files themselves.
    fs::create_symlink(path(frameName("plate", 1)), path("link.png"));
    fs::create_hard_link(path(frameName("plate", 2)), path("hard.png"));
    writeBytes(path("empty.png"), "");
    {
        // The sample with a header claiming 100000 x 100000 pixels.
        std::string head = bytesOf(kSample);
        // 100000 is 0x000186A0, most significant byte first as PNG stores its integers.
        const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
        // A PNG opens with 8 bytes of signature, then the header chunk's 4-byte length and 4-byte
        // type, so the width is at byte 16 and the height at byte 20.
        head.replace(16, 4, reinterpret_cast<const char*>(side), 4);
        head.replace(20, 4, reinterpret_cast<const char*>(side), 4);
        // The checksum covers the chunk's type and its 13 bytes of data, 17 bytes from byte 12 on,
        // and is stored right after them at byte 29. It is made anew so that the file is refused
        // for its size and not for a wrong checksum.
        const std::uint32_t crc = crc32(head.substr(12, 17));
        for (int i = 0; i < 4; ++i) head[std::size_t(29 + i)] = char((crc >> (24 - 8 * i)) & 0xFF);
        writeBytes(path("huge.png"), head);
    }
    for (const char* ext : {".tif", ".exr"}) {
        const fs::path whole =
            kExamples / (std::string(ext) == ".tif" ? "lemur_greenscreen_composite_16bit.tif"
                                                    : "lemur_greenscreen_composite_float32.exr");
        const std::string b = bytesOf(whole);
        // Half a file still has its opening bytes, so it is recognised as a TIFF or an EXR and
        // fails later, when the rest is wanted.
        writeBytes(path(std::string("cut") + ext), b.substr(0, b.size() / 2));
    }
    // Four ways for a preset to be wrong: a name that does not exist beside a good one, a value
    // out of range, text that does not parse, and valid JSON that is not an object. The third ends
    // with 3, as a file that cannot be read does, and the others with 2.
    writeBytes(path("unknown.json"), R"({"Threshold": 0.5, "Bogus": 1})");
    writeBytes(path("badvalue.json"), R"({"Threshold": 7})");
    writeBytes(path("notjson.json"), "{ Threshold = 1");
    writeBytes(path("array.json"), "[1, 2]");

    const std::string plate = p("plate.####.png");
    // A row with a failing code and an empty made list is a refusal of the whole command, and the
    // loop below then checks the form of its last line too. A row with a failing code and files in
    // made is a sequence of which some frames succeeded.
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string messageHas;
        std::vector<std::string> made;     // files the command writes
        std::vector<std::string> notMade;  // files it must not write
    };
    // Some limits are met exactly. With one thread and --fail-fast, frame 3 fails after 1 and 2
    // are written, which leaves 2 not rendered. Five frames in 8 chunks leave some chunks empty,
    // 1/8 among them, and that is a success. The range 0-2147483647 holds 2^31 frames, one more
    // than a 32-bit int can count. Column 64 is the first outside a frame 64 wide.
    const std::vector<Row> rows = {
        // Sequences.
        {withKey({plate, "-o", p("a.####.png"), "--frames", "1-5", "--threads", "2"}),
         0,
         "5 frames rendered",
         {"a.0001.png", "a.0002.png", "a.0003.png", "a.0004.png", "a.0005.png"},
         {}},
        {withKey({p("plate.%04d.png"), "-o", p("b.%04d.exr"), "--frames", "2-3"}),
         0,
         "frame 3 done",
         {"b.0002.exr", "b.0003.exr"},
         {"b.0001.exr", "b.0004.exr"}},
        {withKey({plate, "-o", p("c.####.tif"), "-q"}), 0, "", {"c.0001.tif", "c.0005.tif"}, {"c.0006.tif"}},
        {withKey({p("bad.####.png"), "-o", p("d.####.png"), "--threads", "2"}),
         3,
         "frame 3: cannot read",
         {"d.0001.png", "d.0002.png", "d.0004.png", "d.0005.png"},
         {"d.0003.png"}},
        {withKey({p("bad.####.png"), "-o", p("e.####.png"), "--threads", "1", "--fail-fast"}),
         3,
         "2 not rendered after the first failure",
         {"e.0001.png", "e.0002.png"},
         {"e.0003.png", "e.0004.png", "e.0005.png"}},
        {withKey({plate, "-o", p("f.####.png"), "--frames", "4-6"}),
         3,
         "1 of 3 frames failed: 6",
         {"f.0004.png", "f.0005.png"},
         {"f.0006.png"}},
        {withKey({plate, "-o", p("taken/o.####.png"), "--frames", "1-3"}),
         5,
         "frame 2: cannot write",
         {"taken/o.0001.png", "taken/o.0003.png"},
         {}},
        // Output folders are made; a file in the way of one fails the whole
        // command at once.
        {withKey({plate, "-o", p("new/deeper/o.####.png"), "--frames", "1-2"}),
         0,
         "2 frames rendered",
         {"new/deeper/o.0001.png", "new/deeper/o.0002.png"},
         {}},
        {withKey({plate, "-o", p("plate.0001.png/o.####.png"), "--frames", "1-2"}),
         5,
         "cannot make its folder '" + p("plate.0001.png") + "'",
         {},
         {}},
        {withKey({plate, "-o", p("g.####.png"), "--frames", "1-5", "--chunk", "1/8"}),
         0,
         "holds no frames",
         {},
         {"g.0001.png"}},
        {{p("nothing.####.png"), "-o", p("h.####.png")}, 3, "no file matches", {}, {}},
        // Outputs that would replace an input, however spelled.
        {{plate, "-o", plate, "--frames", "1-5"}, 2, "is the input", {}, {}},
        {{plate, "-o", p("plate.%04d.png"), "--frames", "2-2"}, 2, "is the input", {}, {}},
        {{p(frameName("plate", 1)), "-o", p("./" + frameName("plate", 1))}, 2, "is the input", {}, {}},
        {{p(frameName("plate", 1)), "-o", p("link.png")}, 2, "is the input", {}, {}},
        {{p(frameName("plate", 2)), "-o", p("hard.png")}, 2, "is the input", {}, {}},
        {{p(frameName("plate", 1)), "-o", p("i.png"), "--sheet", p(frameName("plate", 1))},
         2,
         "the contact sheet",
         {},
         {"i.png"}},
        // Command lines that cannot mean anything.
        {{plate, "-o", p("one.png")}, 2, "needs a frame number", {}, {"one.png"}},
        {{p(frameName("plate", 1)), "-o", p("j.####.png")}, 2, "is one file", {}, {}},
        {{p(frameName("plate", 1)), "-o", p("k.png"), "--frames", "1-2"}, 2, "--frames and --chunk", {}, {}},
        {{plate, "-o", p("l.####.png"), "--frames", "5-1"}, 2, "--frames takes FIRST-LAST", {}, {}},
        {{plate, "-o", p("l.####.png"), "--frames", "0-2147483647"}, 2, "at most 1000000 frames", {}, {}},
        {{plate, "-o", p("l.####.png"), "--chunk", "0/3"}, 2, "--chunk takes I/N", {}, {}},
        {{plate, "-o", p("l.####.png"), "--chunk", "4/3"}, 2, "--chunk takes I/N", {}, {}},
        {{p("p.##.##.png"), "-o", p("l.####.png")}, 2, "two frame numbers", {}, {}},
        {{p(frameName("plate", 1)), "-o", p("m.png"), "--sheet", p("m.tif")}, 2, "must end in .png", {}, {}},
        {{p(frameName("plate", 1))}, 2, "--output is required", {}, {}},
        // Damaged and hostile files.
        {{p("huge.png"), "-o", p("n.png")}, 3, "at most 268435456 pixels (16384 x 16384)", {}, {"n.png"}},
        {{p("empty.png"), "-o", p("n.png")}, 3, "cannot read", {}, {"n.png"}},
        {{p("cut.tif"), "-o", p("n.png")}, 3, "cannot read", {}, {"n.png"}},
        {{p("cut.exr"), "-o", p("n.png")}, 3, "cannot read", {}, {"n.png"}},
        {{p(frameName("bad", 3)), "-o", p("n.png")}, 3, "the PNG file ends early, at byte", {}, {"n.png"}},
        // Presets and picks refused with the name and what it takes.
        {{p(frameName("plate", 1)), "-o", p("q.png"), "--preset", p("unknown.json")},
         2,
         "unknown parameter 'Bogus'",
         {},
         {"q.png"}},
        {{p(frameName("plate", 1)), "-o", p("q.png"), "--preset", p("badvalue.json")},
         2,
         "'Threshold' takes a number from 0 to 1, not '7'",
         {},
         {"q.png"}},
        {{p(frameName("plate", 1)), "-o", p("q.png"), "--preset", p("notjson.json")}, 3, "not JSON", {}, {}},
        {{p(frameName("plate", 1)), "-o", p("q.png"), "--preset", p("array.json")}, 2, "JSON object", {}, {}},
        {{p(frameName("plate", 1)), "-o", p("q.png"), "--preset", p("missing.json")},
         3,
         "missing.json",
         {},
         {}},
        {{p(frameName("plate", 1)), "-o", p("q.png"), "--param", "Color 1=@64,0"},
         2,
         "lies outside the image, which is 64 x 40",
         {},
         {"q.png"}},
        {{p(frameName("plate", 1)), "-o", p("q.png"), "--param", "Threshold=@1,1"},
         2,
         "only colours take @X,Y",
         {},
         {}},
        {{p(frameName("plate", 1)), "-o", p("q.png"), "--param", "Color 1=@1"}, 2, "@X,Y or @X,Y,R", {}, {}},
    };
    for (const Row& row : rows) {
        const std::string what = ::testing::PrintToString(row.args);
        const ToolResult r = render(row.args);
        EXPECT_EQ(r.exitCode, row.code) << what << "\n" << r.err;
        // An empty fragment is found in whatever text there is, so the row with -q checks no
        // message.
        EXPECT_NE(r.err.find(row.messageHas), std::string::npos) << what << "\n" << r.err;
        if (row.code != 0 && row.made.empty()) {
            // One line of ours, last, and not libpng's own line before it on a damaged PNG.
            EXPECT_EQ(r.err.find("libpng error"), std::string::npos) << what << "\n" << r.err;
            // The message ends in a newline, so the search starts just before that one and finds
            // the newline ending the line above. For "note\ndozkey: x\n" it finds position 4 and
            // the comparison starts at 5. If there is no other newline the message is a single
            // line and the comparison starts at 0.
            const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
            EXPECT_EQ(r.err.compare(last == std::string::npos ? 0 : last + 1, 8, "dozkey: "), 0)
                << what << "\n"
                << r.err;
        }
        for (const std::string& f : row.made) {
            // An assertion and not an expectation, since the file is read next and reading needs
            // it to be there.
            ASSERT_TRUE(exists(f)) << what << ": " << f;
            // The frames go in with three channels and must come out with four, at the same size,
            // in each of the formats the rows write.
            const Image out = readImage(path(f));
            EXPECT_EQ(std::vector<int>({out.spec.width, out.spec.height, out.spec.nchannels}),
                      std::vector<int>({64, 40, 4}))
                << what << ": " << f;
        }
        for (const std::string& f : row.notMade) EXPECT_FALSE(exists(f)) << what << ": " << f;
    }
    // Nothing was replaced, and no temporary file is left anywhere.
    EXPECT_EQ(bytesOf(path(frameName("plate", 1))), plate1);
    // Writing through the link would have changed plate 1, and renaming a new file over it would
    // have left an ordinary file here. This check and the one above rule out both.
    EXPECT_TRUE(fs::is_symlink(path("link.png")));
    // Searched through the subfolders as well, because some rows write into taken and new/deeper.
    for (const auto& e : fs::recursive_directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".dozkey-"), std::string::npos) << e.path();
}

TEST_F(DozkeySequence, FramesInParallelAndChunksEqualOneSerialRun) {
    const std::string plate = p("plate.####.png");
    // The run on one thread is the reference. The others differ from it just in how the frames are
    // shared out, so their files must be the same byte for byte.
    ASSERT_EQ(render(withKey({plate, "-o", p("serial.####.png"), "--threads", "1"})).exitCode, 0);
    ASSERT_EQ(render(withKey({plate, "-o", p("parallel.####.png"), "--threads", "3"})).exitCode, 0);
    for (const char* chunk : {"1/3", "2/3", "3/3"}) {
        // The three chunks write into one set of names, each its own part of frames 1-5. The loop
        // below then needs all five files, so a frame that falls between two chunks is noticed.
        const ToolResult r =
            render(withKey({plate, "-o", p("chunk.####.png"), "--frames", "1-5", "--chunk", chunk}));
        ASSERT_EQ(r.exitCode, 0) << chunk << "\n" << r.err;
    }
    for (int f = 1; f <= 5; ++f) {
        const std::string serial = bytesOf(path(frameName("serial", f)));
        // Two empty files would be equal too, so the reference is checked to hold something first.
        ASSERT_FALSE(serial.empty()) << f;
        EXPECT_EQ(bytesOf(path(frameName("parallel", f))), serial) << f;
        EXPECT_EQ(bytesOf(path(frameName("chunk", f))), serial) << f;
        // The key did something: soft edges between clear and opaque.
        const Image out = readImage(path(frameName("serial", f)));
        int clear = 0, soft = 0, opaque = 0;
        for (std::size_t i = 3; i < out.samples.size(); i += 4) {
            const double a = out.samples[i];
            (a == 0 ? clear : a == 255 ? opaque : soft) += 1;
        }
        // Equal files prove little if the key did nothing. An image left unkeyed would be opaque
        // throughout and fail here.
        EXPECT_GT(clear, 0) << f;
        EXPECT_GT(soft, 0) << f;
        EXPECT_GT(opaque, 0) << f;
    }
}

TEST_F(DozkeySequence, PresetRoundTripAndOverride) {
    const std::string in = p(frameName("plate", 1));
    ASSERT_EQ(render(withKey({in, "-o", p("direct.png"), "--save-preset", p("key.json")})).exitCode, 0);
    // Compared as parsed JSON, so the order of the names and the spacing do not matter. The whole
    // object must match, so a setting that was saved without having been given would fail as well.
    const nlohmann::json preset = nlohmann::json::parse(bytesOf(path("key.json")));
    EXPECT_EQ(preset, nlohmann::json::parse(R"({"Threshold": 0.25, "Color Space": "YUV",
        "Edge Blur/Amount": 5.0, "Edge Blur/Distance Type": "Euclidean", "Color 1": "#00B140"})"));
    ASSERT_EQ(render({in, "-o", p("preset.png"), "--preset", p("key.json")}).exitCode, 0);
    // The preset run is given no key arguments of its own, so equal bytes mean that the file
    // carried all that the result depends on.
    EXPECT_EQ(bytesOf(path("preset.png")), bytesOf(path("direct.png")));

    // A later --param overrides the preset: no key colour, nothing keyed.
    ASSERT_EQ(
        render({in, "-o", p("override.png"), "--preset", p("key.json"), "--param", "Number of Colors=0"})
            .exitCode,
        0);
    const Image override = readImage(path("override.png"));
    // The plate has no alpha, so with nothing keyed each pixel must come out fully opaque. One
    // that is not shows that the preset's key colour was still at work.
    for (std::size_t i = 3; i < override.samples.size(); i += 4) ASSERT_EQ(override.samples[i], 255) << i;

    // Saving alone renders nothing.
    ASSERT_EQ(render({in, "--preset", p("key.json"), "--save-preset", p("again.json")}).exitCode, 0);
    // Loading a preset and saving it again gives the same bytes, so values are not rounded or
    // reordered on the way. No -o is given, which the command table refuses when there is no
    // preset to save.
    EXPECT_EQ(bytesOf(path("again.json")), bytesOf(path("key.json")));
}

TEST_F(DozkeySequence, EyedropperPicksTheSampleGreen) {
    // The sample's background is the flat green 0,177,64.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"pick", kSample, "10,10"},
                                                 std::vector<std::string>{"pick", kSample, "40,30", "8"}}) {
        const ToolResult r = runTool(kDozkey, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The same colour in both notations: 177 is 0xB1 and 64 is 0x40. Both places lie in the
        // flat background, so the extra 8 of the second command cannot change the answer.
        EXPECT_EQ(r.out, "#00B140\n0,177,64\n");
    }
    // Columns run from 0 to 679, so 680 is the first one outside. The message must give the
    // image's size.
    const ToolResult outside = runTool(kDozkey, {"pick", kSample, "680,0"});
    EXPECT_EQ(outside.exitCode, 2);
    EXPECT_NE(outside.err.find("680 x 440"), std::string::npos) << outside.err;
    EXPECT_EQ(runTool(kDozkey, {"pick", kSample, "10"}).exitCode, 2);

    // A pick keys exactly as the colour typed.
    std::vector<std::string> typed = {kSample,           "-o",      p("typed.png"), "--param",
                                      "Color 1=#00B140", "--param", "Threshold=0.2"};
    // The pick at 20,20 falls in the same flat green, so it must come to exactly #00B140. With the
    // threshold equal as well, the two files have no reason to differ in a single byte.
    std::vector<std::string> picked = {
        kSample, "-o", p("picked.png"), "--param", "Color 1=@20,20,3", "--param", "Threshold=0.2"};
    ASSERT_EQ(render(typed).exitCode, 0);
    ASSERT_EQ(render(picked).exitCode, 0);
    EXPECT_EQ(bytesOf(path("picked.png")), bytesOf(path("typed.png")));
}

TEST_F(DozkeySequence, MatteAndContactSheet) {
    const std::string in = p(frameName("plate", 1));
    // A plain render with the same key gives the colour and alpha that the matte and the sheet's
    // panels are checked against.
    ASSERT_EQ(render(withKey({in, "-o", p("rgba.png")})).exitCode, 0);
    const ToolResult r = render(withKey({in, "-o", p("matte.png"), "--matte", "--sheet", p("sheet.png")}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Image rgba = readImage(path("rgba.png")), matte = readImage(path("matte.png"));
    const Image source = readImage(path(frameName("plate", 1))), sheet = readImage(path("sheet.png"));
    ASSERT_EQ(matte.spec.nchannels, 1);
    // The sheet is three panels side by side, each the size of the frame: 192 x 40, and without
    // alpha.
    ASSERT_EQ(std::vector<int>({sheet.spec.width, sheet.spec.height, sheet.spec.nchannels}),
              std::vector<int>({3 * 64, 40, 3}));
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::size_t i = std::size_t(y * 64 + x);
            const double alpha = rgba.samples[i * 4 + 3];
            ASSERT_EQ(matte.samples[i], alpha) << x << "," << y;
            // Reads channel c of the current pixel in a panel, counted from 0 at the left. For x =
            // 5, y = 1 and panel 2 the pixel is 192 + 128 + 5 = 325, whose samples start at 975.
            const auto at = [&](int panel, int c) {
                return sheet
                    .samples[(std::size_t(y) * 192 + std::size_t(panel * 64 + x)) * 3 + std::size_t(c)];
            };
            // Source opaque as it is; matte grey; result over the checks by its alpha.
            EXPECT_EQ(at(0, 1), source.samples[i * 3 + 1]);
            EXPECT_EQ(at(1, 0), alpha);
            // The checks are squares of 16 pixels, beginning with 102 in the top left corner: x =
            // 15, y = 0 gives 102, x = 16 gives 153, and so does x = 0, y = 16.
            const double check = (x / 16 + y / 16) % 2 == 0 ? 102 : 153;
            // The colour in the output is not multiplied by its alpha, so that is done here. A
            // green of 100 with alpha 128 over a check of 102 gives (12800 + 12954) / 255, about
            // 100.996, so the sheet must hold 101. The tolerance of 0.5 is the rounding to a whole
            // level.
            EXPECT_NEAR(at(2, 1), (rgba.samples[i * 4 + 1] * alpha + check * (255 - alpha)) / 255, 0.5);
        }
    }
}

TEST_F(DozkeySequence, ChannelLayouts) {
    // Two channels: grey and alpha, kept through a key of nothing.
    writeImage(path("ga.png"), OIIO::ImageSpec(3, 1, 2), OIIO::TypeDesc::UINT8, {10, 0, 20, 128, 30, 255});
    ASSERT_EQ(render({p("ga.png"), "-o", p("ga_out.png"), "--param", "Number of Colors=0"}).exitCode, 0);
    // Grey is repeated into the three colour channels and alpha moves to the fourth. The first
    // pixel keeps its 10 though its alpha is 0: colour under a clear pixel is not wiped.
    EXPECT_EQ(readImage(path("ga_out.png")).samples,
              (std::vector<double>{10, 10, 10, 0, 20, 20, 20, 128, 30, 30, 30, 255}));

    // RGB without alpha: full alpha.
    writeImage(path("rgb.tif"), OIIO::ImageSpec(2, 1, 3), OIIO::TypeDesc::UINT16, {2, 4, 6, 65535, 0, 32768});
    ASSERT_EQ(render({p("rgb.tif"), "-o", p("rgb_out.tif"), "--param", "Number of Colors=0"}).exitCode, 0);
    // The values 2, 4 and 6 would be lost on a way through 8 bits, so this also shows that 16-bit
    // input stays at full depth. The added alpha is 65535, the largest value of that depth.
    EXPECT_EQ(readImage(path("rgb_out.tif")).samples,
              (std::vector<double>{2, 4, 6, 65535, 65535, 0, 32768, 65535}));

    // Six channels: colour and alpha keyed and written, the others named in a note.
    OIIO::ImageSpec six(2, 1, 6);
    // The names and the alpha index are set by hand and must agree: A is at position 3.
    six.channelnames = {"R", "G", "B", "A", "Z", "N"};
    six.alpha_channel = 3;
    writeImage(path("six.exr"), six, OIIO::TypeDesc::FLOAT,
               {0.1, 0.2, 0.3, 0.5, 7, 8, 0.4, 0.5, 0.6, 1, 9, 10});
    const ToolResult r = render({p("six.exr"), "-o", p("six_out.exr"), "--param", "Number of Colors=0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The note names each channel of the file and those that are used, so the loss of Z and N is
    // not silent.
    EXPECT_NE(r.err.find("has 6 channels (R, G, B, A, Z, N); keying R, G, B as colour and A as alpha"),
              std::string::npos)
        << r.err;
    const Image out = readImage(path("six_out.exr"));
    ASSERT_EQ(out.spec.nchannels, 4);
    // The expected numbers are floats widened to double, because the file holds 32-bit floats:
    // 0.1f and 0.1 are different doubles. The 7 to 10 of Z and N must be gone.
    EXPECT_EQ(out.samples, (std::vector<double>{0.1f, 0.2f, 0.3f, 0.5f, 0.4f, 0.5f, 0.6f, 1.0f}));
}

// A TIFF may claim more rows per strip than its picture has (libtiff takes
// the picture's height); the image library sized its conversion buffer by
// the claim, so 2^31 - 1 rows per strip asked for terabytes. Such a file
// reads as the same picture written plainly.
TEST_F(DozkeySequence, ATiffWhoseStripsClaimMoreRowsThanItHasReadsAsAnyOther) {
    std::vector<double> values(64 * 2 * 4);
    // The values run from 0 to 1 and repeat after 97 samples, a length that does not fit the 4
    // channels or the 256 samples of a row. The two rows therefore differ, and one read in place
    // of the other would show.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(i % 97) / 96.0;
    writeImage(path("plain.tif"), OIIO::ImageSpec(64, 2, 4), OIIO::TypeDesc::FLOAT, values);
    std::string tall = bytesOf(path("plain.tif"));
    // "II" marks a little-endian TIFF, which the reading and patching below rely on. The length of
    // 4 is given because the text ends in a zero byte, where a plain C string would stop.
    ASSERT_EQ(tall.substr(0, 4), std::string("II*\0", 4));
    const auto u16 = [&](std::size_t at) {
        return unsigned(std::uint8_t(tall[at])) | unsigned(std::uint8_t(tall[at + 1])) << 8;
    };
    // Bytes 4 to 7 hold the offset of the first directory, put together here from two 16-bit
    // halves with the lower one first.
    const std::size_t ifd = u16(4) | std::size_t(u16(6)) << 16;
    bool patched = false;
    for (unsigned e = 0; e < u16(ifd); ++e) {
        // The directory starts with a 2-byte count of entries, and each entry takes 12 bytes: tag,
        // type, number of values, and the value itself or where it lies.
        const std::size_t entry = ifd + 2 + 12 * e;
        if (u16(entry) != 278) continue;  // RowsPerStrip, made a LONG of 2^31 - 1
        // The ten bytes after the tag: type 4, a count of 1, and the value 0x7FFFFFFF with its
        // lowest byte first. The entry keeps its length, so nothing else in the file moves.
        const unsigned char rows[10] = {4, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
        tall.replace(entry + 2, 10, reinterpret_cast<const char*>(rows), 10);
        patched = true;
    }
    // If the tag were not found, tall.tif would be a plain copy and the comparison at the end
    // would pass without testing anything.
    ASSERT_TRUE(patched);
    writeBytes(path("tall.tif"), tall);
    for (const char* name : {"plain", "tall"}) {
        const ToolResult r = render({p(std::string(name) + ".tif"), "-o", p(std::string(name) + "_out.tif"),
                                     "--param", "Number of Colors=0"});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    }
    // The pixels are compared and not the bytes of the files, as the picture is what must not
    // depend on the claimed strip height.
    EXPECT_EQ(readImage(path("tall_out.tif")).samples, readImage(path("plain_out.tif")).samples);
}

}  // namespace
