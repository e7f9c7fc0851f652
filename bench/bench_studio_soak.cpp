// Soaks of dozkey studio's rendering.
//
// BM_StudioSoak: 1,000 rapid parameter changes, each the render request the
// page sends when a control moves, on a 640x360 8-bit RGB picture (the
// bundled sample scaled) keyed with an edge thin and a Euclidean edge blur.
// Two threads send the changes in turn without pause, as a user dragging a
// slider does, so each render asks the one under way to abort: most are
// abandoned, some finish. Every 50 changes the process's resident memory
// (VmRSS) is sampled. The session is driven in-process, as its server
// drives it.
//
// BM_StudioServerSoak: `dozkey studio` on the same picture, run as its own
// process and asked over HTTP, while 100 connections that sent a request
// line and nothing more and 14 that send a header line every 2 s are held
// open beside it (each one the server closes is opened again at once, as a
// client bent on holding it would). Two threads send 600 requests of the
// page's kinds in turn (renders, controls, source, pick, command); the
// studio's resident memory is sampled every 50, and each answer timed. Its
// argument is 1 with the connections held, 0 without. DOZKEY_STUDIO, when
// set, names the dozkey to run (another commit's build, for an A/B).
//
//   bench_studio_soak [--benchmark_filter=...]
//
// Counters of BM_StudioSoak: rss_growth_pct, the growth of resident memory
// from change 200 (after warm-up: the host's pool, the image cache) to
// change 1,000, in percent (flat memory is under 5); rss_mb_200 and
// rss_mb_1000; finished and abandoned renders; host_reports, the session's
// reports of host resources left outstanding or rules breached over the soak
// (0 expected), and outstanding_after, those of one more render after it (0
// expected). The samples are printed as a table on stderr.
//
// Counters of BM_StudioServerSoak: rss_mb_100 and rss_mb_600, the studio's
// resident memory after 100 and 600 requests, and rss_growth_pct between
// them; answer_ms_median, answer_ms_p99 and answer_ms_max of the 600
// requests; unanswered, those that got no answer within 10 s or an error
// (0 expected);
// reopened, the held connections the server closed (at their deadlines) and
// the holder opened again. The samples are printed on stderr.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_images.h"
#include "studio.h"
#include "support/run_tool.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using doztest::connectTo;

constexpr int kWidth = 640, kHeight = 360, kChanges = 1000, kEvery = 50, kWarm = 200;
const fs::path kDir = "/tmp/dozkey_bench_studio_soak";

fs::path makePicture() {
    const fs::path path = kDir / "plate.png";
    if (fs::exists(path)) return path;
    fs::create_directories(kDir);
    const std::vector<unsigned char> rgb = dozbench::scaledSample(kWidth, kHeight);
    auto out = OIIO::ImageOutput::create("png");
    const OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
    if (!out || !out->open(path.string(), spec) || !out->write_image(OIIO::TypeDesc::UINT8, rgb.data()) ||
        !out->close())
        throw std::runtime_error("cannot write the picture");
    return path;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Change i: a threshold and an edge blur dragged, the preview resolution
// and a region changed now and then.
dozkey::StudioView viewFor(int i) {
    dozkey::StudioView view;
    view.settings = {"Color 1=0,177,64",
                     "Color Space=YUV",
                     "Threshold=" + std::to_string(0.1 + 0.005 * (i % 40)),
                     "Edge Thin/Amount=-1",
                     "Edge Blur/Amount=" + std::to_string(1 + i % 4),
                     "Edge Blur/Distance Type=Euclidean"};
    view.downsample = 1 + (i / 100) % 2;
    if (i % 7 == 3) view.region = {64, 32, 320, 180};
    return view;
}

// The lines of `warnings` that report the host's resources outstanding or
// its rules breached.
int hostReports(const std::string& warnings) {
    int n = 0;
    std::istringstream lines(warnings);
    for (std::string line; std::getline(lines, line);)
        if (line.find("outstanding") != std::string::npos || line.find("breach") != std::string::npos) ++n;
    return n;
}

struct Sample {
    int changes;
    long rssKb;
};

void BM_StudioSoak(benchmark::State& state) {
    dozkey::StudioOptions options;
    options.modulePath = DOZ_MODULE_PATH;
    options.input = makePicture().string();
    for (auto _ : state) {
        dozkey::StudioSession session(options);
        std::atomic<int> next{0}, finished{0}, abandoned{0}, reports{0};
        std::mutex mutex;
        std::vector<Sample> samples;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const auto send = [&] {
            for (int i; (i = next++) < kChanges;) {
                std::ostringstream warnings;
                try {
                    (session.render(viewFor(i), warnings) ? finished : abandoned)++;
                } catch (const std::exception& e) {
                    const std::lock_guard lock(mutex);
                    error = e.what();
                }
                reports += hostReports(warnings.str());
                if ((i + 1) % kEvery == 0) {
                    const std::lock_guard lock(mutex);
                    samples.push_back({i + 1, residentKb()});
                }
            }
        };
        std::thread other(send);
        send();
        other.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::ostringstream last;
        if (error.empty() && !session.render(viewFor(0), last)) error = "the last render was abandoned";
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::sort(samples.begin(), samples.end(),
                  [](const Sample& a, const Sample& b) { return a.changes < b.changes; });
        const auto at = [&](int changes) {
            const auto it = std::find_if(samples.begin(), samples.end(),
                                         [&](const Sample& s) { return s.changes == changes; });
            return it == samples.end() ? -1L : it->rssKb;
        };
        std::fprintf(stderr, "changes  rss_kb\n");
        for (const Sample& s : samples) std::fprintf(stderr, "%7d %7ld\n", s.changes, s.rssKb);
        state.counters["rss_mb_200"] = double(at(kWarm)) / 1024.0;
        state.counters["rss_mb_1000"] = double(at(kChanges)) / 1024.0;
        state.counters["rss_growth_pct"] = 100.0 * double(at(kChanges) - at(kWarm)) / double(at(kWarm));
        state.counters["finished"] = finished.load();
        state.counters["abandoned"] = abandoned.load();
        state.counters["host_reports"] = reports.load();
        state.counters["outstanding_after"] = hostReports(last.str());
    }
}
BENCHMARK(BM_StudioSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

long residentKbOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// `dozkey studio` started on `input`, ended by its pid however the run ends.
class StartedStudio {
public:
    explicit StartedStudio(const std::string& input) {
        const fs::path log = kDir / "studio.log";
        // DOZKEY_STUDIO names another build's dozkey, for an A/B of two commits.
        const char* other = std::getenv("DOZKEY_STUDIO");
        const std::string program = other != nullptr && *other != '\0' ? other : DOZKEY_PATH;
        std::vector<std::string> all = {program, "studio", input};
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The address it prints, within a minute.
        for (int i = 0; i < 600 && pid_ > 0 && port_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::size_t at = text.find("http://127.0.0.1:"), token = text.find("token=");
            const std::size_t end = text.find('\n', token);
            if (at == std::string::npos || token == std::string::npos || end == std::string::npos) continue;
            port_ = std::stoi(text.substr(at + 17));
            token_ = text.substr(token + 6, end - token - 6);
        }
    }
    ~StartedStudio() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
    }
    StartedStudio(const StartedStudio&) = delete;
    StartedStudio& operator=(const StartedStudio&) = delete;

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
};

// Connections held open that never finish a request: `idle` that sent a
// request line, `trickling` that send a header line every 2 s. Each the
// server closes is opened again.
class Holder {
public:
    Holder(int port, int idle, int trickling) : port_(port) {
        for (int i = 0; i < idle + trickling; ++i) held_.push_back({open(), i >= idle});
        thread_ = std::thread([this] { hold(); });
    }
    ~Holder() {
        done_ = true;
        thread_.join();
        for (const Held& h : held_)
            if (h.fd >= 0) ::close(h.fd);
    }
    int reopened() const { return reopened_; }

private:
    struct Held {
        int fd;
        bool trickling;
    };
    int open() const {
        const int fd = connectTo(port_);
        const std::string line = "GET /api/session HTTP/1.1\r\n";
        if (fd >= 0) (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        return fd;
    }
    void hold() {
        auto nextLine = std::chrono::steady_clock::now();
        for (int n = 0; !done_;) {
            const bool trickle = std::chrono::steady_clock::now() >= nextLine;
            if (trickle) nextLine += std::chrono::seconds(2), ++n;
            for (Held& h : held_) {
                pollfd p{h.fd, POLLIN, 0};
                char buffer[512];
                const bool closed = h.fd < 0 || (::poll(&p, 1, 0) > 0 &&
                                                 ::recv(h.fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0);
                if (closed) {
                    if (h.fd >= 0) ::close(h.fd);
                    h.fd = open();
                    ++reopened_;
                } else if (trickle && h.trickling) {
                    const std::string line = "X-Slow-" + std::to_string(n) + ": 1\r\n";
                    (void)!::send(h.fd, line.data(), line.size(), MSG_NOSIGNAL);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    int port_;
    std::vector<Held> held_;
    std::atomic<bool> done_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

// Request i of the page's kinds: mostly renders, as a control moves.
httplib::Result ask(httplib::Client& client, const httplib::Headers& headers, int i) {
    const auto settingsOf = [](const dozkey::StudioView& view) {
        std::string list;
        for (const std::string& s : view.settings) list += (list.empty() ? "\"" : ", \"") + s + "\"";
        return "[" + list + "]";
    };
    const dozkey::StudioView view = viewFor(i);
    switch (i % 6) {
        case 3:
            return client.Post("/api/controls", headers, "{\"settings\": " + settingsOf(view) + "}",
                               "application/json");
        case 4: return client.Get("/api/source", headers);
        case 5:
            return i % 12 == 5 ? client.Post("/api/pick", headers, "{\"x\": 10, \"y\": 20, \"radius\": 2}",
                                             "application/json")
                               : client.Post("/api/command", headers,
                                             "{\"settings\": " + settingsOf(view) + "}", "application/json");
        default:
            return client.Post("/api/render", headers,
                               "{\"settings\": " + settingsOf(view) +
                                   ", \"resolution\": " + std::to_string(view.downsample) + "}",
                               "application/json");
    }
}

// Argument: 1 to hold the connections, 0 for the requests alone.
void BM_StudioServerSoak(benchmark::State& state) {
    constexpr int kRequests = 600;
    const int heldIdle = state.range(0) != 0 ? 100 : 0, heldTrickling = state.range(0) != 0 ? 14 : 0;
    const std::string input = makePicture().string();
    for (auto _ : state) {
        StartedStudio studio(input);
        if (studio.port() == 0) {
            state.SkipWithError("dozkey studio printed no address");
            return;
        }
        const Holder holder(studio.port(), heldIdle, heldTrickling);
        const httplib::Headers headers{{"X-Dozkey-Token", studio.token()}};
        std::atomic<int> next{0}, unanswered{0};
        std::mutex mutex;
        std::vector<double> answerMs;
        std::vector<Sample> samples;
        const auto start = std::chrono::steady_clock::now();
        const auto send = [&] {
            httplib::Client client("127.0.0.1", studio.port());
            // Past this, an answer counts as none.
            client.set_read_timeout(10);
            for (int i; (i = next++) < kRequests;) {
                const auto asked = std::chrono::steady_clock::now();
                const httplib::Result r = ask(client, headers, i);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                        .count();
                // 409: a render the other thread's next one took the place of.
                if (!r || (r->status != 200 && r->status != 409)) ++unanswered;
                const std::lock_guard lock(mutex);
                answerMs.push_back(ms);
                if ((i + 1) % kEvery == 0) samples.push_back({i + 1, residentKbOf(studio.pid())});
            }
        };
        std::thread other(send);
        send();
        other.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::sort(samples.begin(), samples.end(),
                  [](const Sample& a, const Sample& b) { return a.changes < b.changes; });
        std::sort(answerMs.begin(), answerMs.end());
        const auto at = [&](int requests) {
            const auto it = std::find_if(samples.begin(), samples.end(),
                                         [&](const Sample& s) { return s.changes == requests; });
            return it == samples.end() ? -1L : it->rssKb;
        };
        std::fprintf(stderr, "requests  studio_rss_kb\n");
        for (const Sample& s : samples) std::fprintf(stderr, "%8d %14ld\n", s.changes, s.rssKb);
        state.counters["rss_mb_100"] = double(at(100)) / 1024.0;
        state.counters["rss_mb_600"] = double(at(kRequests)) / 1024.0;
        state.counters["rss_growth_pct"] = 100.0 * double(at(kRequests) - at(100)) / double(at(100));
        state.counters["answer_ms_median"] = answerMs[answerMs.size() / 2];
        state.counters["answer_ms_p99"] = answerMs[answerMs.size() * 99 / 100];
        state.counters["answer_ms_max"] = answerMs.back();
        state.counters["unanswered"] = unanswered.load();
        state.counters["reopened"] = holder.reopened();
    }
}
BENCHMARK(BM_StudioServerSoak)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
