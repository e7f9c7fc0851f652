// What `dozkey render` and `dozkey studio` write never replaces what they
// read, nor another of their outputs, nor a file that is not a regular one:
// a table of command lines over images, sequences, clips (written as clips
// and as frames) and the studio's preset, each refused with its exit status
// and a message naming both files, every file of the folder left as it was.
// And presets that are not the small text files they should be (a FIFO, a
// device, megabytes, nesting a few hundred thousand deep) end the run at
// once with exit 3 and a short message. Every path that looks for a
// pattern's frames refuses files spanning more frames than a run takes, and
// every input saves the preset alike (its folder made, with an output or
// without one). Every run is a child process waited
// for with a deadline that only guards against a hang, and killed by its
// process id on every path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/render_fixture.h"

namespace {

namespace fs = std::filesystem;
using doztest::bytesOf;
using doztest::DozkeyRender;
using doztest::kDozkey;
using doztest::kExamples;
using doztest::runTool;

// A finished run: its exit status (128 + the signal that ended it) and
// what it printed; `hung` when the guard's deadline passed and it was killed.
struct Finished {
    int code = -1;
    std::string err;
    bool hung = false;
};

// Runs dozkey with `args`, stdout and stderr into `log`, for at most
// `guard`: a run still going then is killed (SIGKILL, by its process id)
// and reported as hung.
Finished runGuarded(const std::vector<std::string>& args, const fs::path& log,
                    std::chrono::seconds guard = std::chrono::seconds(30)) {
    std::vector<std::string> all = {kDozkey};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = doztest::spawnLogged(std::move(all), log);
    Finished run;
    if (pid < 0) return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = bytesOf(log);
    return run;
}

// What a folder holds: each name with its kind and contents (a regular
// file's bytes, a link's target), to see that a run changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> held;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (e.is_symlink())
            held[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            held[name] = "file of " + std::to_string(e.file_size()) + " bytes, hash " +
                         std::to_string(std::hash<std::string>{}(bytesOf(e.path())));
        else if (e.is_fifo())
            held[name] = "fifo";
        else if (e.is_directory())
            held[name] = "folder";
        else
            held[name] = "other";
    }
    return held;
}

class DozkeyOutputs : public DozkeyRender {
protected:
    std::string p(const std::string& name) const { return path(name).string(); }
    Finished run(const std::vector<std::string>& args) { return runGuarded(args, logPath()); }
    // The log lives outside the folder under test, which must not change.
    fs::path logPath() const { return fs::path(dir_.string() + ".log"); }
    void TearDown() override {
        fs::remove(logPath());
        DozkeyRender::TearDown();
    }
};

TEST_F(DozkeyOutputs, NoOutputReplacesAnInputAnotherOutputOrASpecialFile) {
    const fs::path sample = kExamples / "lemur_greenscreen_composite_8bit.png";
    fs::copy_file(sample, path("in.png"));
    fs::create_directory(path("sub"));
    for (const char* f : {"plate.0001.png", "plate.0002.png"}) fs::copy_file(sample, path(f));
    ASSERT_EQ(runTool("/usr/bin/ffmpeg",
                      {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                       "-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", p("clip.mov")})
                  .exitCode,
              0);
    fs::create_hard_link(path("clip.mov"), path("clip_hard.mov"));
    fs::create_symlink(path("in.png"), path("in_link.png"));
    fs::create_symlink(path("clip.mov"), path("clip_link.json"));
    std::ofstream(path("key.mov")) << R"({"Threshold": 0.25})";  // a preset, named as a clip
    ASSERT_EQ(::mkfifo(path("fifo.png").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(path("fifo.mov").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0644), 0);
    fs::create_symlink(path("fifo.json"), path("fifo_link.json"));
    fs::create_symlink("/dev/null", path("null.json"));

    const std::vector<std::string> nothing = {"--param", "Number of Colors=0"};
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string messageHas;
    };
    const std::string in = p("in.png"), clip = p("clip.mov");
    const std::vector<Row> rows = {
        {"image: output through a link to the input",
         {"render", in, "-o", p("in_link.png")},
         2,
         "the output '" + p("in_link.png") + "' is the input '" + in + "'"},
        {"image: preset to save through '..' onto the input",
         {"render", in, "-o", p("o.png"), "--save-preset", p("sub/../in.png")},
         2,
         "the preset to save '" + p("sub/../in.png") + "' is the input"},
        {"image: contact sheet onto the output",
         {"render", in, "-o", p("o.png"), "--sheet", p("sub/../o.png")},
         2,
         "the contact sheet '" + p("sub/../o.png") + "' is also the output '" + p("o.png") + "'"},
        {"image: output a FIFO",
         {"render", in, "-o", p("fifo.png")},
         5,
         "cannot write the output '" + p("fifo.png") + "': it is a FIFO, not a regular file"},
        // Through a link of the folder's own, so that a build that renamed
        // over it would replace the link and never the system's /dev/null.
        {"image: preset to save a link to a device",
         {"render", in, "-o", p("o.png"), "--save-preset", p("null.json")},
         5,
         "'" + p("null.json") + "': it is a character device, not a regular file; refusing to replace it"},
        {"sequence: preset to save onto a frame",
         {"render", p("plate.####.png"), "-o", p("o.####.png"), "--frames", "1-2", "--save-preset",
          p("./plate.0002.png")},
         2,
         "is the input '" + p("plate.0002.png") + "'"},
        {"sequence: contact sheet onto a frame's output",
         {"render", p("plate.####.png"), "-o", p("o.####.png"), "--sheet", p("o.0002.png")},
         2,
         "is also the output '" + p("o.0002.png") + "'"},
        {"clip: preset to save onto the clip",
         {"render", clip, "-o", p("k.mov"), "--save-preset", clip},
         2,
         "the preset to save '" + clip + "' is the input '" + clip + "'"},
        {"clip: preset to save through a link to the clip",
         {"render", clip, "-o", p("k.mov"), "--save-preset", p("clip_link.json")},
         2,
         "is the input '" + clip + "'"},
        {"clip: preset to save onto the output",
         {"render", clip, "-o", p("k.mov"), "--save-preset", p("sub/../k.mov")},
         2,
         "is also the output '" + p("k.mov") + "'"},
        {"clip: output a hard link to the clip",
         {"render", clip, "-o", p("clip_hard.mov")},
         2,
         "the output '" + p("clip_hard.mov") + "' is the input '" + clip + "'"},
        {"clip: output onto the preset read",
         {"render", clip, "-o", p("key.mov"), "--preset", p("key.mov")},
         2,
         "is the preset '" + p("key.mov") + "' that this run reads"},
        {"clip: output a FIFO", {"render", clip, "-o", p("fifo.mov")}, 5, "it is a FIFO, not a regular file"},
        {"clip as frames: preset to save onto a frame's output",
         {"render", clip, "-o", p("f.####.png"), "--save-preset", p("f.0001.png")},
         2,
         "is also the output '" + p("f.0001.png") + "'"},
        {"clip as frames: preset to save through a link to a FIFO",
         {"render", clip, "-o", p("f.####.png"), "--save-preset", p("fifo_link.json")},
         5,
         "it is a FIFO, not a regular file"},
        {"frames as a clip: preset to save onto a frame",
         {"render", p("plate.####.png"), "-o", p("s.mov"), "--save-preset", p("plate.0001.png")},
         2,
         "is the input '" + p("plate.0001.png") + "'"},
        {"studio: preset to save through a link to the input",
         {"studio", in, "--save-preset", p("in_link.png")},
         2,
         "the preset to save '" + p("in_link.png") + "' is the input '" + in + "'"},
        {"studio: preset to save onto a frame of the sequence",
         {"studio", p("plate.####.png"), "--save-preset", p("sub/../plate.0002.png")},
         2,
         "is the input '" + p("plate.0002.png") + "'"},
        {"studio: preset to save a FIFO",
         {"studio", in, "--save-preset", p("fifo.json")},
         5,
         "it is a FIFO, not a regular file"},
    };
    const auto before = snapshot(dir_);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = row.args;
        if (args[0] == "render") args.insert(args.end(), nothing.begin(), nothing.end());
        const Finished r = run(args);
        EXPECT_FALSE(r.hung) << r.err;
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_NE(r.err.find(row.messageHas), std::string::npos) << r.err;
        // Every file as it was, links still links, FIFOs still FIFOs; no
        // output and no temporary made.
        EXPECT_EQ(snapshot(dir_), before);
    }
}

// A symbolic link to a regular file that is no input is replaced by the file
// written, as for any output renamed into place; its old target stays.
TEST_F(DozkeyOutputs, ALinkToAnotherFileIsReplacedItsTargetKept) {
    fs::copy_file(kExamples / "lemur_greenscreen_composite_8bit.png", path("in.png"));
    std::ofstream(path("other.json")) << "{}\n";
    fs::create_symlink(path("other.json"), path("saved.json"));
    const Finished r =
        run({"render", p("in.png"), "--save-preset", p("saved.json"), "--param", "Threshold=0.5"});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(path("saved.json")));
    EXPECT_NE(bytesOf(path("saved.json")).find("\"Threshold\": 0.5"), std::string::npos);
    EXPECT_EQ(bytesOf(path("other.json")), "{}\n");
}

TEST_F(DozkeyOutputs, HostilePresetsEndAtOnceWithAShortMessage) {
    fs::copy_file(kExamples / "lemur_greenscreen_composite_8bit.png", path("in.png"));
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
    };
    write("deep.json", "{\"Threshold\": " + std::string(300000, '[') + std::string(300000, ']') + "}");
    // As deep, but in a quoted text: no nesting at all.
    write("quoted.json", "{\"Color Space\": \"" + std::string(200, '[') + "\"}");
    write("big.json", "{\"Threshold\": 0.25" + std::string(2 << 20, ' ') + "}");
    write("huge_value.json", "{\"Threshold\": \"" + std::string(50 << 20, '7') + "\"}");
    write("long_value.json", "{\"Threshold\": \"" + std::string(500000, '7') + "\"}");
    std::string many;  // an array of 200000 numbers
    for (int i = 0; i < 200000; ++i) many += "1,";
    write("long_array.json", "{\"Threshold\": [" + many + "1]}");
    ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0644), 0);
    fs::create_directory(path("folder.json"));
    struct Row {
        std::string preset;
        int code;
        std::string messageHas;
    };
    const std::vector<Row> rows = {
        {p("deep.json"), 3, "its arrays and objects nest more than 100 deep"},
        {p("fifo.json"), 3, "it is a FIFO, not a regular file"},
        {p("folder.json"), 3, "it is a folder, not a regular file"},
        {"/dev/zero", 3, "'/dev/zero': it is a character device, not a regular file"},
        {p("big.json"), 3,
         "it holds " + std::to_string(fs::file_size(path("big.json"))) +
             " bytes; a preset holds at most 1048576 bytes (1 MiB)"},
        {p("huge_value.json"), 3, "a preset holds at most 1048576 bytes (1 MiB)"},
        {p("long_value.json"), 2,
         "parameter 'Threshold' takes a setting of at most 256 bytes, not "
         "'7777777777777777777777777777777777777777..."
         "' (500000 bytes)"},
        {p("long_array.json"), 2, "takes a text, a number, true or false, not [1,"},
        {p("quoted.json"), 2, "'Color Space'"},
    };
    for (const char* command : {"render", "studio"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(command) + " " + row.preset);
            std::vector<std::string> args = {command, p("in.png"), "--preset", row.preset};
            if (std::string(command) == "render") args.insert(args.end(), {"-o", p("o.png")});
            const Finished r = run(args);
            EXPECT_FALSE(r.hung) << "still running after the guard's deadline";
            EXPECT_EQ(r.code, row.code) << r.err;
            EXPECT_NE(r.err.find(row.messageHas), std::string::npos) << r.err;
            EXPECT_LT(r.err.size(), 600u) << r.err.substr(0, 600);
            EXPECT_FALSE(fs::exists(path("o.png")));
        }
    }
}

// A pattern whose files on disk span more frames than one run takes is
// refused the same way by every path that looks for its frames: a render,
// the studio (which would otherwise serve it) and its frames made into a
// clip (which would otherwise fail on the first gap); nothing is written.
TEST_F(DozkeyOutputs, FramesSpanningMoreThanARunAreRefusedByEveryPath) {
    const fs::path tiny = tinyPng8();
    fs::copy_file(tiny, path("plate.0001.png"));
    fs::copy_file(tiny, path("plate.2000001.png"));
    const std::string plate = p("plate.####.png");
    const std::string spans = "the files of '" + plate + "' span frames 1 to 2000001";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string advice;  // what the message ends with
    };
    const std::vector<Row> rows = {
        {"render to frames", {"render", plate, "-o", p("o.####.png")}, "; give --frames A-B"},
        {"studio", {"studio", plate}, "; give --frames A-B"},
        {"studio saving a preset",
         {"studio", plate, "--save-preset", p("new/p.json")},
         "; give --frames A-B"},
        {"frames made into a clip",
         {"render", plate, "-o", p("o.mov")},
         ", more than the 1000000 frames one run takes"},
    };
    const auto before = snapshot(dir_);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Finished r = run(row.args);
        EXPECT_FALSE(r.hung) << "still running after the guard's deadline: " << r.err;
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err, "dozkey: " + spans + row.advice + "\n");
        EXPECT_EQ(snapshot(dir_), before);
    }
}

// --save-preset is one piece for every input: the preset's folder is made
// when missing, with an output and without one, and without one nothing else
// is written. The same settings save the same preset, and a run without an
// output says the same (its setting notes) whatever it was to key.
TEST_F(DozkeyOutputs, ThePresetIsSavedAlikeForImagesSequencesAndClips) {
    const fs::path tiny = tinyPng8();
    for (const char* f : {"plate.0001.png", "plate.0002.png"}) fs::copy_file(tiny, path(f));
    ASSERT_EQ(runTool("/usr/bin/ffmpeg",
                      {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                       "-frames:v", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", p("clip.mp4")})
                  .exitCode,
              0);
    const std::vector<std::string> settings = {"--param", "Threshold=0.5", "--save-preset"};
    struct Row {
        const char* what;
        std::vector<std::string> args;     // before the settings and the preset's path
        std::string preset;                // in a folder not yet made
        std::vector<std::string> written;  // besides the preset
    };
    const std::vector<Row> rows = {
        {"image", {p("tiny8.png"), "-o", p("o.png")}, "a/p.json", {"o.png"}},
        {"sequence",
         {p("plate.####.png"), "-o", p("o.####.png")},
         "b/c/p.json",
         {"o.0001.png", "o.0002.png"}},
        {"clip", {p("clip.mp4"), "-o", p("o.mov")}, "d/p.json", {"o.mov"}},
        {"clip as frames", {p("clip.mp4"), "-o", p("f.####.png")}, "e/p.json", {"f.0000.png", "f.0001.png"}},
        {"image, no output", {p("tiny8.png")}, "g/p.json", {}},
        {"sequence, no output", {p("plate.####.png")}, "h/p.json", {}},
        {"clip, no output", {p("clip.mp4")}, "i/p.json", {}},
    };
    std::optional<std::string> preset, saidWithoutOutput;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), settings.begin(), settings.end());
        args.push_back(p(row.preset));
        auto expected = snapshot(dir_);
        const Finished r = run(args);
        EXPECT_FALSE(r.hung) << r.err;
        EXPECT_EQ(r.code, 0) << r.err;
        const bool saved = fs::is_regular_file(path(row.preset));
        EXPECT_TRUE(saved) << r.err;
        if (!saved) continue;
        const std::string text = bytesOf(path(row.preset));
        EXPECT_NE(text.find("\"Threshold\": 0.5"), std::string::npos) << text;
        if (!preset) preset = text;
        EXPECT_EQ(text, *preset);
        // Nothing but the preset, its folders and the outputs asked for.
        for (fs::path f = fs::path(row.preset).parent_path(); !f.empty(); f = f.parent_path())
            expected[f.string()] = "folder";
        expected[row.preset] = snapshot(dir_)[row.preset];
        for (const std::string& w : row.written) {
            EXPECT_TRUE(fs::is_regular_file(path(w))) << w;
            expected[w] = snapshot(dir_)[w];
        }
        EXPECT_EQ(snapshot(dir_), expected);
        if (row.written.empty()) {
            EXPECT_EQ(r.err.find("rendered"), std::string::npos) << r.err;
            if (!saidWithoutOutput) saidWithoutOutput = r.err;
            EXPECT_EQ(r.err, *saidWithoutOutput);
        }
    }
}

}  // namespace
