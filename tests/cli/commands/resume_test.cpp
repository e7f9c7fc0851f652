// `dozkey render` stopped part-way and resumed, as a farm task is when it is
// cancelled, preempted or its node is lost: SIGTERM and SIGINT stop it
// cleanly (frames in flight written whole, no temporary left, exit 128 + the
// signal); SIGKILL cannot clean, and the next run clears what it left; a
// --skip-existing run then completes the set byte-identical to one
// uninterrupted run. And many tasks starting at once make their shared
// output folder without tripping over each other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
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
using doztest::kGreenKey;
using doztest::ToolResult;

constexpr int kFrames = 24;

// A dozkey started and not waited for; its stdout and stderr go to `log`.
class Started {
public:
    Started(const std::vector<std::string>& args, const fs::path& log) {
        std::vector<std::string> all = {kDozkey, "render"};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = doztest::spawnLogged(std::move(all), log);
    }
    ~Started() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void signal(int s) const { ::kill(pid_, s); }
    // The exit status as a shell gives it: 128 + the signal that ended it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

class DozkeyResume : public DozkeyRender {
protected:
    void SetUp() override {
        DozkeyRender::SetUp();
        fs::create_directory(path("plates"));
        for (int f = 1; f <= kFrames; ++f)
            fs::copy_file(kExamples / "lemur_greenscreen_composite_8bit.png",
                          path("plates") / frame("plate", f));
    }

    static std::string frame(const std::string& stem, int f) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", f);
        return stem + "." + number + ".png";
    }
    std::vector<std::string> command(const std::string& outPattern, std::vector<std::string> more) const {
        std::vector<std::string> args = {path("plates/plate.####.png").string(), "-o", outPattern};
        args.insert(args.end(), kGreenKey.begin(), kGreenKey.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The outputs in `folder`, and separately the temporary files.
    std::vector<std::string> outputs(const fs::path& folder) const { return names(folder, false); }
    std::vector<std::string> temporaries(const fs::path& folder) const { return names(folder, true); }

    // Starts `args`, waits until at least `after` outputs are in `folder`,
    // sends `sig` and returns the exit status.
    int stopPartWay(const std::vector<std::string>& args, const fs::path& folder, std::size_t after,
                    int sig) {
        Started run(args, path("log"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (outputs(folder).size() < after && run.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run.signal(sig);
        return run.wait();
    }

private:
    std::vector<std::string> names(const fs::path& folder, bool temporary) const {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if ((name.find(".dozkey-") != std::string::npos) == temporary) found.push_back(name);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(DozkeyResume, StoppedKilledAndResumedRendersCompleteTheSetAsOneRun) {
    ASSERT_EQ(render(command(path("one/plate.####.png").string(), {"-q"})).exitCode, 0);
    std::vector<std::string> reference;
    for (int f = 1; f <= kFrames; ++f) reference.push_back(bytesOf(path("one") / frame("plate", f)));

    const fs::path keyed = path("shot/keyed");  // made by the first run
    const std::string pattern = (keyed / "plate.####.png").string();
    // Every output there is whole: the reference frame's very bytes.
    const auto expectWholeFrames = [&](const std::string& when) {
        for (int f = 1; f <= kFrames; ++f) {
            if (fs::exists(keyed / frame("plate", f))) {
                EXPECT_EQ(bytesOf(keyed / frame("plate", f)), reference[std::size_t(f - 1)])
                    << when << ": frame " << f;
            }
        }
    };

    // SIGTERM, then SIGINT on a run resuming it: the frames in flight
    // finish, none is started after, nothing temporary is left.
    struct Stop {
        int signal, status;
        const char* name;
        std::vector<std::string> more;
    };
    for (const Stop& stop : {Stop{SIGTERM, 143, "SIGTERM", {"--threads", "1"}},
                             Stop{SIGINT, 130, "SIGINT", {"--threads", "2", "--skip-existing"}}}) {
        const std::size_t before = outputs(keyed).size();
        EXPECT_EQ(stopPartWay(command(pattern, stop.more), keyed, before + 1, stop.signal), stop.status)
            << stop.name << "\n"
            << bytesOf(path("log"));
        const std::string log = bytesOf(path("log"));
        EXPECT_NE(log.find(std::string("stopped by ") + stop.name), std::string::npos) << log;
        EXPECT_GT(outputs(keyed).size(), before) << stop.name;
        EXPECT_LT(outputs(keyed).size(), std::size_t(kFrames)) << stop.name << ": not stopped part-way\n"
                                                               << log;
        EXPECT_EQ(temporaries(keyed), std::vector<std::string>()) << stop.name;
        expectWholeFrames(stop.name);
    }

    // SIGKILL: no clean-up at all. Whatever output names exist hold whole
    // frames; temporaries may be left, as by a lost node.
    const std::size_t beforeKill = outputs(keyed).size();
    EXPECT_EQ(
        stopPartWay(command(pattern, {"--threads", "2", "--skip-existing"}), keyed, beforeKill + 1, SIGKILL),
        128 + SIGKILL);
    expectWholeFrames("after SIGKILL");
    const std::size_t existing = outputs(keyed).size();
    ASSERT_LT(existing, std::size_t(kFrames)) << "not killed part-way";

    // A stale temporary as SIGKILL leaves one, and one that a live task is
    // still writing (locked, as dozkey holds its own): the next run removes
    // the first and must not touch the second.
    std::ofstream(keyed / ".plate.0024.png.dozkey-stale1") << "half a frame";
    const fs::path live = keyed / ".plate.0023.png.dozkey-live01";
    std::ofstream(live) << "being written";
    const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    const ToolResult resumed = render(command(pattern, {"--threads", "2", "--skip-existing"}));
    ::close(liveFd);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    const std::size_t rendered = kFrames - existing;
    EXPECT_NE(
        resumed.err.find(std::to_string(rendered) + (rendered == 1 ? " frame" : " frames") + " rendered"),
        std::string::npos)
        << resumed.err;
    EXPECT_NE(
        resumed.err.find(std::to_string(existing) +
                         (existing == 1 ? " skipped, its output exists" : " skipped, their outputs exist") +
                         " (--skip-existing)"),
        std::string::npos)
        << resumed.err;
    EXPECT_NE(resumed.err.find("that a stopped render left"), std::string::npos) << resumed.err;
    EXPECT_EQ(temporaries(keyed), std::vector<std::string>{live.filename().string()});
    ASSERT_EQ(outputs(keyed).size(), std::size_t(kFrames));
    expectWholeFrames("resumed");

    // Once complete, a resumed run has nothing left to do.
    fs::remove(live);
    const ToolResult again = render(command(pattern, {"--skip-existing"}));
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("nothing to render: the outputs of all 24 frames exist"), std::string::npos)
        << again.err;
}

TEST_F(DozkeyResume, TasksStartingAtOnceMakeTheirSharedFolder) {
    // Eight farm tasks of one frame each, started together into a folder
    // three levels deep that none of them finds.
    const std::string pattern = path("farm/a/b/keyed.####.png").string();
    std::vector<std::unique_ptr<Started>> tasks;
    for (int i = 1; i <= 8; ++i)
        tasks.push_back(std::make_unique<Started>(
            command(pattern, {"--frames", "1-8", "--chunk", std::to_string(i) + "/8", "--threads", "1"}),
            path("log" + std::to_string(i))));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(tasks[std::size_t(i)]->wait(), 0) << bytesOf(path("log" + std::to_string(i + 1)));
    EXPECT_EQ(outputs(path("farm/a/b")).size(), 8u);
}

TEST_F(DozkeyResume, OutputsCarryNoTimeOfWriting) {
    // Chunks rendered on different nodes at different times make one set:
    // no file may hold the time it was written (the OpenEXR and TIFF writers
    // stamp one unless told otherwise).
    for (const char* name : {"frame.exr", "frame.tif", "frame.png"}) {
        ASSERT_EQ(render({(path("plates") / frame("plate", 1)).string(), "-o", path(name).string()}).exitCode,
                  0);
        const doztest::Image out = doztest::readImage(path(name));
        EXPECT_EQ(out.spec.find_attribute("DateTime"), nullptr) << name;
    }
}

// A sequence made into a clip, stopped once its clip is being written: the
// run says how far it came, and neither the clip nor its temporary is left.
TEST_F(DozkeyResume, AStoppedClipIsNotWritten) {
    const fs::path folder = path("clip");
    fs::create_directory(folder);
    Started run(command((folder / "keyed.mov").string(), {"--threads", "1"}), path("log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (temporaries(folder).empty() && run.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 143) << bytesOf(path("log"));
    const std::string log = bytesOf(path("log"));
    EXPECT_NE(log.find("dozkey: stopped by SIGTERM: "), std::string::npos) << log;
    EXPECT_NE(log.find(" of 24 frames rendered; the clip was not written\n"), std::string::npos) << log;
    EXPECT_EQ(outputs(folder), std::vector<std::string>());
    EXPECT_EQ(temporaries(folder), std::vector<std::string>());
}

}  // namespace
