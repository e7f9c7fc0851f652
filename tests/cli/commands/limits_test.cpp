// dozkey under the system's limits: a limit on tasks (RLIMIT_NPROC, the
// threads of a user) and one on address space (RLIMIT_AS, as `ulimit -v`
// sets). A render that cannot have the threads or the memory it asks for
// ends with exit 4 and one clear line, and writes nothing: no output, no
// temporary file. Never std::terminate (exit 134), never a message that
// blames the input or the output.
//
// Each row runs dozkey as a child under its limits, chosen so that failure
// is certain whatever the timing: --threads 15 asks for more threads than
// the task limit leaves once dozkey is loaded, and for more thread stacks
// (8 MB each, RLIMIT_STACK is set) than the address space left above what
// `dozkey info` needs. A control row with room to spare shows that the same
// command and the same way of running it succeed.
//
// RLIMIT_NPROC counts the tasks of the child's real user and is not
// enforced for root: run as root, the test gives the child a user id of its
// own (no other process runs as it); run as another user, the count would
// take in that user's other processes, and the task rows are skipped. The
// sanitizers reserve far more address space than a limit allows: under them
// the address-space rows are skipped.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "render_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DOZ_LIMITS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DOZ_LIMITS_SANITIZED 1
#endif
#endif

extern char** environ;

namespace {

using namespace doztest;

constexpr rlim_t kMiB = rlim_t(1) << 20;

// The limits a child runs under; unset: as the test's own.
struct Limits {
    std::optional<rlim_t> tasks;         // RLIMIT_NPROC, under a user id of the child's own
    std::optional<rlim_t> addressSpace;  // RLIMIT_AS, bytes
};

// A user id no process runs as, one per row and per test process, so that
// rows run at once count their own tasks only.
uid_t userOfItsOwn(int row) {
    return uid_t(2'000'000'000u + unsigned(getpid() % 100'000) * 10u + unsigned(row % 10));
}

// Runs dozkey with `args` under `limits` and waits for it (two minutes at
// most, then it is killed and the result says so).
ToolResult runLimited(const std::vector<std::string>& args, const Limits& limits, int row) {
    char outPath[] = "/tmp/dozlimits_out_XXXXXX";
    char errPath[] = "/tmp/dozlimits_err_XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    if (outFd < 0 || errFd < 0) throw std::runtime_error("cannot make temporary files");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kDozkey.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const uid_t uid = userOfItsOwn(row);
    std::vector<char*> env;
#ifdef DOZ_LIMITS_SANITIZED
    // The leak check at exit stops the world from a task of its own, which
    // a task limit refuses; leaks are the other tests' to find. First, so
    // that it is the one the sanitizer reads.
    std::string noLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
    env.push_back(noLeakCheck.data());
#endif
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(120);
        const rlimit stack{8 * kMiB, 8 * kMiB};  // each thread's stack
        if (setrlimit(RLIMIT_STACK, &stack) != 0) _exit(121);
        if (limits.tasks) {
            if (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid) != 0) _exit(122);
            const rlimit tasks{*limits.tasks, *limits.tasks};
            if (setrlimit(RLIMIT_NPROC, &tasks) != 0) _exit(123);
        }
        if (limits.addressSpace) {
            const rlimit space{*limits.addressSpace, *limits.addressSpace};
            if (setrlimit(RLIMIT_AS, &space) != 0) _exit(124);
        }
        execve(kDozkey.c_str(), argv.data(), env.data());
        _exit(125);
    }
    close(outFd);
    close(errFd);
    if (pid < 0) throw std::runtime_error("cannot fork");
    ToolResult r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.err = "(killed: still running after two minutes)\n";
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = bytesOf(outPath);
    r.err += bytesOf(errPath);
    std::remove(outPath);
    std::remove(errPath);
    return r;
}

// The address space `dozkey info` needs (its libraries, the module loaded,
// the parameters set up), to 16 MB: the least limit it runs under. 0 when
// it does not run with 16 GB.
rlim_t addressSpaceOfInfo() {
    static const rlim_t found = [] {
        rlim_t fails = 0, runs = 16384 * kMiB;
        if (runLimited({"info"}, Limits{{}, runs}, 0).exitCode != 0) return rlim_t(0);
        while (runs - fails > 16 * kMiB) {
            const rlim_t mid = (fails + runs) / 2;
            (runLimited({"info"}, Limits{{}, mid}, 0).exitCode == 0 ? runs : fails) = mid;
        }
        return runs;
    }();
    return found;
}

// The tasks `dozkey info` runs as, the threads its libraries start when
// they are loaded included: the least task limit it runs under. 0 when it
// does not run with 64.
rlim_t tasksOfInfo() {
    static const rlim_t found = [] {
        for (rlim_t n = 1; n <= 64; ++n)
            if (runLimited({"info"}, Limits{n, {}}, 0).exitCode == 0) return n;
        return rlim_t(0);
    }();
    return found;
}

enum class Kind { Image, Sequence, Clip };
enum class Limit { Tasks, AddressSpace };

struct Row {
    const char* name;
    Kind kind;
    Limit limit;
    // Above what `dozkey info` needs: tasks (Tasks) or MB of address space.
    rlim_t room;
    bool ample;  // the control: room to spare, the render succeeds
    // What stderr says (one of), for a row that fails.
    std::vector<std::string> says;
};

const std::string kThread = "dozkey: cannot start a thread";
const std::string kFrameThread = ": cannot start a thread";
const std::string kMemory = "out of memory";

// --threads 15 asks, beyond what `dozkey info` needs, for 15 threads at
// once in the pixel loop of a picture; for 3 frames of a sequence at once
// and 5 threads each for their pixels; for 15 decoding threads of a clip,
// then as many again. Each thread has a stack of 8 MB. The tight rows leave
// room for 3 tasks (a picture) or 5 (3 frames and 2 of a pool of 5), and
// for 64 MB of address space (a picture, whose pool alone needs 120) or 32
// (3 frames and a pool of 5 need 64); 16 MB more at most, the step that of
// info is measured to: failure is certain. The ample rows leave room to
// spare.
const Row kRows[] = {
    {"image, task limit",
     Kind::Image,
     Limit::Tasks,
     3,
     false,
     {"dozkey: cannot start a thread for the iterate suite: Resource temporarily unavailable (the effect "
      "returned PF_Err_OUT_OF_MEMORY (4))\n"}},
    {"image, task limit with room", Kind::Image, Limit::Tasks, 60, true, {}},
    {"sequence, task limit", Kind::Sequence, Limit::Tasks, 5, false, {kThread, kFrameThread}},
    {"sequence, task limit with room", Kind::Sequence, Limit::Tasks, 60, true, {}},
    {"clip, task limit",
     Kind::Clip,
     Limit::Tasks,
     5,
     false,
     {"dozkey: cannot start a thread for the prores decoder: Resource temporarily unavailable\n"}},
    {"clip, task limit with room", Kind::Clip, Limit::Tasks, 60, true, {}},
    {"image, address space", Kind::Image, Limit::AddressSpace, 64, false, {kThread, kMemory}},
    {"image, address space with room", Kind::Image, Limit::AddressSpace, 4096, true, {}},
    {"sequence, address space",
     Kind::Sequence,
     Limit::AddressSpace,
     32,
     false,
     {kThread, kFrameThread, kMemory}},
    {"clip, address space", Kind::Clip, Limit::AddressSpace, 32, false, {kThread, kFrameThread, kMemory}},
};

class Limited : public DozkeyRender {
protected:
    void SetUp() override {
        DozkeyRender::SetUp();
        // The child may run as a user of its own: it reads and writes here.
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    }

    // A picture of w by h, RGBA 8-bit, green around a grey square.
    void writePicture(const fs::path& p, int w, int h) {
        OIIO::ImageSpec spec(w, h, 4);
        std::vector<double> s(std::size_t(w) * std::size_t(h) * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double* px = &s[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
                const bool inside = x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4;
                px[0] = inside ? 128 : 0, px[1] = inside ? 128 : 177, px[2] = inside ? 128 : 64, px[3] = 255;
            }
        writeImage(p, spec, OIIO::TypeDesc::UINT8, s);
    }
    void runRows(Limit limit);
};

// Runs the rows of `limit`, each as the command of its kind, and checks
// the exit status, the message and what the folder holds after.
void Limited::runRows(Limit limit) {
    writePicture(path("plate.png"), 640, 360);
    for (int f = 1; f <= 3; ++f) writePicture(path("seq.000" + std::to_string(f) + ".png"), 320, 180);
    const ToolResult made = runTool(
        onPath("ffmpeg"),
        {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "3",
         "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", path("clip.mov").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<std::string> inputs = files();
    int row = 0;
    for (const Row& r : kRows) {
        ++row;
        if (r.limit != limit) continue;
        SCOPED_TRACE(r.name);
        Limits limits;
        if (limit == Limit::Tasks) {
            const rlim_t base = tasksOfInfo();
            ASSERT_GT(base, 0u) << "dozkey info does not run as 64 tasks";
            limits.tasks = base + r.room;
        } else {
            const rlim_t base = addressSpaceOfInfo();
            ASSERT_GT(base, 0u) << "dozkey info does not run with 16 GB of address space";
            limits.addressSpace = base + r.room * kMiB;
        }
        std::vector<std::string> args;
        std::vector<std::string> outputs;
        switch (r.kind) {
            case Kind::Image:
                args = {"render", path("plate.png").string(), "-o", path("keyed.png").string()};
                outputs = {"keyed.png"};
                break;
            case Kind::Sequence:
                args = {"render", path("seq.####.png").string(), "-o", path("keyed.####.png").string()};
                outputs = {"keyed.0001.png", "keyed.0002.png", "keyed.0003.png"};
                break;
            case Kind::Clip:
                args = {"render", path("clip.mov").string(), "-o", path("keyed.mov").string()};
                outputs = {"keyed.mov"};
                break;
        }
        for (const char* a : {"--threads", "15", "--quiet", "--param", "Color 1=0,177,64"})
            args.emplace_back(a);
        const ToolResult result = runLimited(args, limits, row);

        std::vector<std::string> expected = inputs;
        if (r.ample) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            expected.insert(expected.end(), outputs.begin(), outputs.end());
            std::sort(expected.begin(), expected.end());
        } else {
            EXPECT_EQ(result.exitCode, 4) << result.err;
            bool said = false;
            for (const std::string& s : r.says) said = said || result.err.find(s) != std::string::npos;
            EXPECT_TRUE(said) << result.err;
            // Said once; a sequence whose frames began adds its summary.
            const auto lines = std::count(result.err.begin(), result.err.end(), '\n');
            EXPECT_TRUE(lines == 1 || (r.kind == Kind::Sequence && lines == 2)) << result.err;
            EXPECT_EQ(result.err.find("terminate"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("cannot read"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("cannot write"), std::string::npos) << result.err;
        }
        EXPECT_EQ(files(), expected) << result.err;
        if (r.ample && r.kind == Kind::Image) {
            const Image keyed = readImage(path("keyed.png"));
            EXPECT_EQ(keyed.spec.width, 640);
            EXPECT_EQ(keyed.samples[3], 0) << "the green corner keyed out";
        }
        for (const std::string& o : outputs) fs::remove(path(o));
    }
}

TEST_F(Limited, ShortOfTasksARenderEndsWithExit4AndWritesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "a task limit needs a user id of its own, which only root can give";
    runRows(Limit::Tasks);
}

TEST_F(Limited, ShortOfAddressSpaceARenderEndsWithExit4AndWritesNothing) {
#ifdef DOZ_LIMITS_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
    runRows(Limit::AddressSpace);
#endif
}

}  // namespace

// Under an address-space limit that holds two frames of 1080p with an edge
// blur in flight and not eight (about 100 MB each, 93 measured, beside 72 MB
// of a thread's stack and arena), --threads 8 renders the sequence with
// fewer frames at once, the threads splitting their pixel loops, and says so
// once; every frame is written.
TEST_F(Limited, ShortOfAddressSpaceASequenceRendersFewerFramesAtOnce) {
#ifdef DOZ_LIMITS_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
    writePicture(path("seq.0001.png"), 1920, 1080);
    for (int f = 2; f <= 8; ++f)
        fs::copy_file(path("seq.0001.png"), path("seq.000" + std::to_string(f) + ".png"));
    const rlim_t base = addressSpaceOfInfo();
    ASSERT_GT(base, 0u) << "dozkey info does not run with 16 GB of address space";
    const ToolResult result =
        runLimited({"render", path("seq.####.png").string(), "-o", path("keyed.####.png").string(),
                    "--threads", "8", "--param", "Color 1=0,177,64", "--param", "Edge Blur/Amount=5"},
                   Limits{{}, base + 800 * kMiB}, 0);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("dozkey: note: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" in flight of the 8 asked (--threads)"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("out of memory"), std::string::npos) << result.err;
    for (int f = 1; f <= 8; ++f) {
        SCOPED_TRACE(f);
        const Image keyed = readImage(path("keyed.000" + std::to_string(f) + ".png"));
        EXPECT_EQ(keyed.spec.width, 1920);
        EXPECT_EQ(keyed.samples[3], 0) << "the green corner keyed out";
    }
#endif
}
