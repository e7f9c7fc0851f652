// `dozkey render` refusing what it cannot do: the exit code and one-line
// message of each refusal, and no output or temporary file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cli/render_fixture.h"

namespace {

namespace fs = std::filesystem;
using doztest::DozkeyRender;
using doztest::kExamples;
using doztest::ToolResult;

// The rows share one folder and the three things put in it here, so a refusal that wrote or
// removed something would show in the listing taken around it. In the table 2 goes with a command
// line or value that cannot be used, 3 with an input that cannot be read, 4 with an effect module
// that is not there and 5 with an output folder that cannot be made.
TEST_F(DozkeyRender, RefusalsExitWithTheirCodeAndLeaveNoFile) {
    const fs::path in = tinyPng8();
    fs::create_directory(path("a_folder"));
    std::ofstream(path("not_an_image.png")) << "this is text";
    const std::string out = path("out.png").string();
    // messageHas is a fragment looked for anywhere in stderr, so a row gives just the words a user
    // needs: the parameter, its range or the path at fault.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string messageHas;
    };
    const std::vector<Case> cases = {
        {{in, "-o", out, "--param", "Bogus Name=1"}, 2, "unknown parameter 'Bogus Name'"},
        {{in, "-o", out, "--param", "Amount=3"}, 2, "'Edge Thin/Amount' or 'Edge Blur/Amount'"},
        {{in, "-o", out, "--param", "Threshold=1.5"}, 2, "'Threshold' takes a number from 0 to 1, not '1.5'"},
        {{in, "-o", out, "--param", "Number of Colors=26"}, 2, "an integer from 0 to 25"},
        {{in, "-o", out, "--param", "Edge Thin/Amount=4001"},
         2,
         "'Edge Thin/Amount' takes an integer from -4000"},
        {{in, "-o", out, "--param", "Color Space=XYZ"}, 2, "one of RGB, HSV, Lab76, Lab94, YUV, YCrCb"},
        {{in, "-o", out, "--param", "Edge Blur/Distance Type=9"}, 2, "one of Box"},
        {{in, "-o", out, "--param", "Color 1=#00B14"}, 2, "'Color 1' takes a colour as #RRGGBB or R,G,B"},
        {{in, "-o", out, "--param", "Color Keep=maybe"}, 2, "on, off, true, false, 1 or 0"},
        {{in, "-o", out, "--param", "Edge Thin=1"}, 2, "group"},
        {{in, "-o", out, "--param", "Threshold"}, 2, "NAME=VALUE"},
        {{in, "-o", path("out.jpg").string()}, 2, "out.jpg"},
        {{in, "-o", out, "--legacy", "--depth", "32"}, 2, "--legacy"},
        {{kExamples / "lemur_greenscreen_composite_float32.exr", "-o", out, "--legacy"}, 2, "--legacy"},
        {{in, "-o", out, "--depth", "12"}, 2, "--depth"},
        {{in, "-o", out, "--resolution", "tiny"}, 2, "--resolution"},
        {{in, "-o", out, "--threads", "0"}, 2, "--threads"},
        {{in}, 2, "--output"},
        {{path("missing.png").string(), "-o", out}, 3, "missing.png"},
        {{path("not_an_image.png").string(), "-o", out}, 3, "not_an_image.png"},
        // A file where the output's folder would be made.
        {{in, "-o", path("not_an_image.png/sub/out.png").string()},
         5,
         "cannot make its folder '" + path("not_an_image.png/sub").string() + "'"},
        {{in, "-o", path("a_folder").string()}, 2, "a_folder"},  // no extension: no format
        {{"--module", "/nonexistent/VozIvuzuViz.so", in, "-o", out}, 4, "/nonexistent/VozIvuzuViz.so"},
    };
    for (const Case& c : cases) {
        const std::string what = ::testing::PrintToString(c.args);
        // Taken anew for each row, so that a file left by one row fails that row and not the ones
        // after it.
        const std::vector<std::string> before = files();
        const ToolResult r = render(c.args);
        EXPECT_EQ(r.exitCode, c.code) << what << "\n" << r.err;
        // rfind with position 0 can match at the very start and nowhere else, which makes this a
        // "starts with" test. With the count of newlines below it holds the message to a single
        // line of dozkey's own.
        EXPECT_EQ(r.err.rfind("dozkey: ", 0), 0u) << what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.messageHas), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(files(), before) << what;  // no output, no temporary file
    }
}

// An exception that is not one of dozkey's own failures (here the file
// system library's, from a folder that cannot be looked at: a symbolic link
// to itself) still ends the run with a one-line message and the effect's
// exit code, for a single image as for a sequence, never by std::terminate.
TEST_F(DozkeyRender, AnyOtherExceptionEndsWithAMessageAndExitCode4) {
    const fs::path in = tinyPng8();
    // One file matching plate.####.png is enough to make the second input a sequence, of the
    // single frame 1.
    fs::copy_file(in, path("plate.0001.png"));
    // The link's target is relative, so it is looked up beside the link and leads back to itself.
    // Resolving a path through it fails with an error, which is a different case from a folder
    // that does not exist yet and could be made.
    fs::create_directory_symlink("loop", path("loop"));
    const std::string sequenceIn = path("plate.####.png").string();
    for (const auto& [input, output] : std::vector<std::pair<std::string, std::string>>{
             {in.string(), path("loop/sub/out.png").string()},
             {sequenceIn, path("loop/sub/out.####.png").string()},
         }) {
        const ToolResult r = render({input, "-o", output, "--param", "Number of Colors=0"});
        EXPECT_EQ(r.exitCode, 4) << input << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("dozkey: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The message must name the folder that could not be looked at, not just say that
        // something failed.
        EXPECT_NE(r.err.find(path("loop/sub").string()), std::string::npos) << r.err;
    }
}

// The folder's name ends in .png, so it gives a format where a_folder in the table above gives
// none. That is why the exit code here is 5, for an output that cannot be written, and not 2.
TEST_F(DozkeyRender, OutputOntoAFolderFailsAndLeavesNoTemporary) {
    const fs::path in = tinyPng8();
    fs::create_directory(path("taken.png"));
    const ToolResult r = render({in, "-o", path("taken.png").string()});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("taken.png"), std::string::npos) << r.err;
    // The exact listing: the folder in the way and the input, with no temporary beside them.
    EXPECT_EQ(files(), (std::vector<std::string>{"taken.png", "tiny8.png"}));
}

TEST_F(DozkeyRender, ReadOnlyFolderFailsAndKeepsItsFile) {
    // Root may write into a folder whatever its mode bits say, so the render would not meet the
    // refusal this test is about.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    const fs::path in = tinyPng8();
    const fs::path folder = path("locked");
    fs::create_directory(folder);
    std::ofstream(folder / "out.png") << "precious";
    // Without the write bit no entry can be added to the folder or renamed in it. The file inside
    // keeps its own mode, so opening it for writing could still empty it; the text "precious"
    // shows whether that happened.
    fs::permissions(folder, fs::perms(0555));
    const ToolResult r = render({in, "-o", (folder / "out.png").string(), "--param", "Number of Colors=0"});
    // Put back before the checks, since entries of a folder without write permission cannot be
    // removed by its owner either, and a failed check must not leave it locked.
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(r.exitCode, 5) << r.err;
    std::ifstream f(folder / "out.png");
    std::string text;
    std::getline(f, text);
    EXPECT_EQ(text, "precious");
    // A single entry means that out.png is there and no temporary lies beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(DozkeyRender, FailedRenderKeepsTheExistingOutput) {
    const fs::path in = tinyPng8();
    const fs::path out = path("keep.png");
    std::ofstream(out) << "precious";
    // Three failures of different kinds: a value out of range, an input that does not exist and a
    // module that does not exist. None of them may empty the output that was there before.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {in, "-o", out, "--param", "Threshold=7"},
             {path("missing.tif"), "-o", out},
             {in, "-o", out, "--module", "/nonexistent/VozIvuzuViz.so"},
         }) {
        // Any failure will do here, as the exact codes of such refusals are checked in the table
        // above.
        EXPECT_NE(render(args).exitCode, 0);
        std::ifstream f(out);
        std::string text;
        std::getline(f, text);
        EXPECT_EQ(text, "precious") << ::testing::PrintToString(args);
    }
}

TEST_F(DozkeyRender, ReplacesAnExistingOutputKeepingItsPermissions) {
    const fs::path in = tinyPng8();
    const fs::path out = path("again.png");
    std::ofstream(out) << "old";
    // 0640 is not what a new file gets under the common umask of 022, which would be 0644, so a
    // replacement that forgot the old mode would show.
    fs::permissions(out, fs::perms(0640));
    ASSERT_EQ(render({in, "-o", out, "--param", "Number of Colors=0"}).exitCode, 0);
    EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));

    // umask can be read only by setting it, so it is set to 0 and put back at once, before the
    // render makes its file.
    const mode_t mask = umask(0);
    umask(mask);
    const fs::path fresh = path("fresh.png");
    ASSERT_EQ(render({in, "-o", fresh, "--param", "Number of Colors=0"}).exitCode, 0);
    // A file with no predecessor gets the ordinary mode for new files: under a umask of 022, 0666
    // & ~022 is 0644. A temporary made private and then renamed into place would fail this.
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0666 & ~mask));
}

}  // namespace
