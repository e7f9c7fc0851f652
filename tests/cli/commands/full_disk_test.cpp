// Outputs written where there is not room for them: every kind of output
// dozkey writes (image, frames of a sequence, frames of a clip, a clip, the
// contact sheet, a preset) must fail with exit status 5 and the system's
// reason, leave no temporary file and no broken output behind, and leave an
// output that was there before as it was. The room runs out for real: on
// a small tmpfs mounted for the test (as root), and under a file size
// limit (setrlimit RLIMIT_FSIZE, SIGXFSZ ignored, so that the kernel fails
// the write with EFBIG), which needs no privilege.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "render_fixture.h"

namespace {

namespace fs = std::filesystem;
using doztest::bytesOf;
using doztest::DozkeyRender;
using doztest::kDozkey;
using doztest::kExamples;
using doztest::onPath;
using doztest::runTool;
using doztest::ToolResult;

// A tmpfs mounted on `dir` for as long as this lives, unmounted on every
// path (a test that fails or throws included).
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, int kib) : dir_(dir) {
        fs::create_directories(dir_);
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_ && ::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path dir_;
    bool mounted_ = false;
    std::string why_;
};

// Fills the file system of `filler` up, then gives back `room` bytes.
void fillLeaving(const fs::path& filler, std::size_t room) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> block(1 << 16, 'x');
    off_t size = 0;
    for (std::size_t chunk = block.size(); chunk > 0;) {
        const ssize_t n = ::write(fd, block.data(), chunk);
        if (n > 0) size += n;
        if (n < 0 && errno == ENOSPC)
            chunk /= 2;
        else if (n < 0)
            break;
    }
    EXPECT_EQ(::ftruncate(fd, size > off_t(room) ? size - off_t(room) : 0), 0);
    ::close(fd);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(filler.parent_path().c_str(), &vfs), 0);
    ASSERT_LE(vfs.f_bavail * vfs.f_frsize, room + 4096);
}

// A folder's files (none of its folders) and their bytes, `skip` left out.
std::map<std::string, std::string> contentsOf(const fs::path& dir, const std::string& skip = "") {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != skip && e.is_regular_file()) files[name] = bytesOf(e.path());
    }
    return files;
}

// What a row of the table writes: `args` follow "render", where "@in" is
// the sample picture, "@clip" a short clip, "@seq" a folder of frames, and
// "@out" the folder that runs out of room (elsewhere a roomy one).
struct Case {
    const char* what;
    std::vector<std::string> args;
    std::size_t room;                 // bytes left for the outputs
    std::vector<std::string> before;  // rendered with room first: outputs that must stand
    bool resume = false;              // then rendered with room, --skip-existing: every output made
};

const std::vector<Case>& cases() {
    static const std::vector<std::string> key = {"--param", "Color 1=0,177,64", "--param", "Threshold=0.25"};
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), key.begin(), key.end());
        return args;
    };
    static const std::vector<Case> table = {
        {"new image", with({"@in", "-o", "@out/out.png"}), 64 << 10, {}},
        {"image over a good one", with({"@in", "-o", "@out/out.png"}), 64 << 10,
         with({"@in", "-o", "@out/out.png"})},
        {"new TIFF", with({"@in", "-o", "@out/out.tif"}), 64 << 10, {}},
        {"new OpenEXR", with({"@in", "-o", "@out/out.exr"}), 64 << 10, {}},
        {"sequence, one frame there", with({"@seq/in.####.png", "-o", "@out/o.####.png", "--frames", "1-3"}),
         64 << 10, with({"@seq/in.####.png", "-o", "@out/o.####.png", "--frames", "1-1"}), true},
        {"clip as frames", with({"@clip", "-o", "@out/f.####.png"}), 4 << 10, {}, true},
        {"clip as .mov", with({"@clip", "-o", "@out/out.mov"}), 64 << 10, {}},
        {"clip as .mkv over a good one", with({"@clip", "-o", "@out/out.mkv"}), 16 << 10,
         with({"@clip", "-o", "@out/out.mkv"})},
        {"contact sheet", with({"@in", "--sheet", "@out/sheet.png"}), 64 << 10, {}},
        {"preset over another",
         with({"@in", "--save-preset", "@out/p.json"}),
         0,
         {"@in", "--save-preset", "@out/p.json", "--param", "Threshold=0.5"}},
    };
    return table;
}

class FullDisk : public DozkeyRender {
protected:
    void SetUp() override {
        DozkeyRender::SetUp();
        const fs::path lemur = kExamples / "lemur_greenscreen_composite_8bit.png";
        fs::create_directories(path("seq"));
        for (int f = 1; f <= 3; ++f)
            fs::copy_file(lemur, path("seq") / ("in.000" + std::to_string(f) + ".png"));
        const ToolResult clip = runTool(onPath("ffmpeg"), {"-v", "error", "-nostdin", "-y", "-f", "lavfi",
                                                           "-i", "testsrc2=size=320x240:rate=25", "-frames:v",
                                                           "6", "-c:v", "ffv1", path("clip.mkv").string()});
        ASSERT_EQ(clip.exitCode, 0) << clip.err;
    }
    void TearDown() override {
        disk_.reset();
        DozkeyRender::TearDown();
    }

    std::vector<std::string> argsFor(const std::vector<std::string>& args, const fs::path& out) const {
        std::vector<std::string> made{"render"};
        const auto in = [&](const std::string& a, const std::string& mark, const fs::path& dir) {
            return a.rfind(mark, 0) == 0 ? (dir / a.substr(mark.size() + 1)).string() : std::string();
        };
        for (const std::string& a : args) {
            std::string s = a == "@in"     ? (kExamples / "lemur_greenscreen_composite_8bit.png").string()
                            : a == "@clip" ? path("clip.mkv").string()
                                           : a;
            if (const std::string p = in(a, "@out", out); !p.empty()) s = p;
            if (const std::string p = in(a, "@seq", path("seq")); !p.empty()) s = p;
            made.push_back(s);
        }
        made.push_back("-q");
        return made;
    }
    ToolResult run(const std::vector<std::string>& args, const fs::path& out) {
        return runTool(kDozkey, argsFor(args, out));
    }
    // Runs with every file it writes limited to `limit` bytes or a little
    // more (dash counts in blocks of 512, bash of 1024); a write past it
    // fails with EFBIG, SIGXFSZ being ignored.
    ToolResult runLimited(const std::vector<std::string>& args, const fs::path& out, std::size_t limit) {
        std::vector<std::string> shell = {"-c",
                                          "ulimit -c 0 && ulimit -f " + std::to_string(limit / 512) +
                                              " && trap '' XFSZ && exec \"$0\" \"$@\"",
                                          kDozkey};
        const std::vector<std::string> rest = argsFor(args, out);
        shell.insert(shell.end(), rest.begin(), rest.end());
        return runTool("/bin/sh", shell);
    }

    // Runs the table; `squeezed` runs a row's command where its outputs
    // lack room, and `release` gives the room back.
    // Rows with no room at all are left out when `everyRow` is false.
    template <class Squeezed, class Release>
    void runTable(const fs::path& out, const std::string& filler, const std::string& reason,
                  Squeezed squeezed, Release release, bool everyRow = true) {
        for (const Case& c : cases()) {
            if (!everyRow && c.room == 0) continue;
            SCOPED_TRACE(c.what);
            for (const auto& e : fs::directory_iterator(out)) fs::remove_all(e.path());
            const fs::path ref = path("ref");
            fs::remove_all(ref);
            fs::create_directories(ref);
            const ToolResult reference = run(c.args, ref);
            ASSERT_EQ(reference.exitCode, 0) << reference.err;
            const std::map<std::string, std::string> made = contentsOf(ref);
            ASSERT_FALSE(made.empty());
            if (!c.before.empty()) {
                const ToolResult before = run(c.before, out);
                ASSERT_EQ(before.exitCode, 0) << before.err;
            }
            const std::map<std::string, std::string> stood = contentsOf(out);

            const ToolResult r = squeezed(c);
            EXPECT_EQ(r.exitCode, 5) << r.err;
            EXPECT_NE(r.err.find("cannot write '" + out.string() + "/"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
            // What is there is what stood before, or complete: never broken,
            // never a temporary.
            for (const auto& [name, bytes] : contentsOf(out, filler)) {
                if (const auto old = stood.find(name); old != stood.end())
                    EXPECT_TRUE(bytes == old->second) << name << " was changed";
                else if (const auto good = made.find(name); good != made.end())
                    EXPECT_TRUE(bytes == good->second) << name << " is broken";
                else
                    ADD_FAILURE() << name << " was left behind";
            }
            for (const auto& [name, bytes] : stood) EXPECT_TRUE(fs::exists(out / name)) << name << " is gone";

            if (c.resume) {
                release();
                std::vector<std::string> again = c.args;
                again.push_back("--skip-existing");
                const ToolResult resumed = run(again, out);
                EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
                std::map<std::string, std::string> now = contentsOf(out, filler);
                EXPECT_TRUE(now == made) << "not every output was made on the second run";
            }
            release();
        }
    }

    std::unique_ptr<SmallDisk> disk_;
};

TEST_F(FullDisk, EveryOutputOnASmallFileSystem) {
    const fs::path out = path("disk");
    disk_ = std::make_unique<SmallDisk>(out, 4096);
    if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk_->why();
    const std::string filler = "filler";
    runTable(
        out, filler, ": No space left on device",
        [&](const Case& c) {
            fillLeaving(out / filler, c.room);
            return run(c.args, out);
        },
        [&] { fs::remove(out / filler); });
}

TEST_F(FullDisk, EveryOutputUnderAFileSizeLimit) {
    const fs::path out = path("limited");
    fs::create_directories(out);
    // A limit of nothing would stop the error message too (stderr is a
    // file here): the preset, too small for any other limit, is the small
    // file system's row alone.
    runTable(
        out, "", ": File too large", [&](const Case& c) { return runLimited(c.args, out, c.room); }, [] {},
        false);
}

// A name of 255 bytes, as long as Linux allows: its temporary's name
// (longer than that as ".NAME.dozkey-XXXXXX") must still be one that can be
// made, and found again when a render killed while writing left it behind.
TEST_F(FullDisk, LongestNameRendersAndItsStaleTemporaryIsCleared) {
    const fs::path out = path("long");
    fs::create_directories(out);
    const std::string name = std::string(251, 'n') + ".png";
    // Another as long, alike in all but its last letters before ".png".
    const std::string other = std::string(248, 'n') + "xyz.png";
    ASSERT_EQ(name.size(), 255U);
    ASSERT_EQ(other.size(), 255U);
    const std::vector<std::string> key = {"--param", "Color 1=0,177,64"};
    const auto args = [&](const std::string& output) {
        std::vector<std::string> a = {"@in", "-o", "@out/" + output};
        a.insert(a.end(), key.begin(), key.end());
        return a;
    };
    const auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& [n, bytes] : contentsOf(out))
            if (n.find(".dozkey-") != std::string::npos) found.push_back(n);
        return found;
    };
    // Killed by SIGXFSZ at its first write past a small file size limit,
    // as a render dies when its node is lost: each leaves its temporary.
    for (const std::string& output : {name, other}) {
        const std::vector<std::string> rest = argsFor(args(output), out);
        std::vector<std::string> shell = {"-c", "ulimit -c 0 && ulimit -f 64 && exec \"$0\" \"$@\"", kDozkey};
        shell.insert(shell.end(), rest.begin(), rest.end());
        const ToolResult killed = runTool("/bin/sh", shell);
        EXPECT_EQ(killed.exitCode, 128 + SIGXFSZ) << killed.err;
    }
    ASSERT_EQ(temporaries().size(), 2U);

    fs::create_directories(path("ref"));
    const ToolResult reference = run(args("short.png"), path("ref"));
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    std::vector<std::string> loud = argsFor(args(name), out);
    loud.pop_back();  // not -q: the removal is reported
    const ToolResult r = runTool(kDozkey, loud);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("removed 1 temporary file"), std::string::npos) << r.err;
    EXPECT_TRUE(bytesOf(out / name) == bytesOf(path("ref") / "short.png"));
    // The other output's temporary is not of this render: it stands.
    const std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(contentsOf(out).size(), 2U);

    // Rendered, the other output's own clears it.
    EXPECT_EQ(run(args(other), out).exitCode, 0);
    EXPECT_TRUE(temporaries().empty());
    EXPECT_TRUE(bytesOf(out / other) == bytesOf(path("ref") / "short.png"));
}

}  // namespace
