// `dozkey studio` held to its limits, run as its own process as a user runs
// it: clients that open connections and never finish a request do not stop
// others' requests being answered, nor a stop signal; every body over the
// limit is refused 413 however it comes; under a limit on its threads the
// studio answers on those it could start, or says it cannot start one. Then,
// in-process with short deadlines, the deadlines and the bound on
// connections themselves. Every process started is ended by its pid, and
// every wait is bounded, as a guard only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/render_fixture.h"
#include "studio_server.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using doztest::connectTo;
using doztest::kDozkey;
using doztest::kExamples;

const std::string kSample = (kExamples / "lemur_greenscreen_composite_8bit.png").string();

std::string textOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `dozkey studio INPUT`, its output in `log`; in the pids cgroup `cgroup`
// when given (it enters it before it runs dozkey). Killed by its pid when
// the test ends, however it ends.
class RunningStudio {
public:
    RunningStudio(const fs::path& log, const fs::path& cgroup = {}) : log_(log) {
        std::vector<std::string> all;
        if (cgroup.empty()) {
            all = {kDozkey, "studio", kSample};
        } else {
            all = {"/bin/sh",
                   "-c",
                   "echo $$ > \"$0\" && exec \"$@\"",
                   (cgroup / "cgroup.procs").string(),
                   kDozkey,
                   "studio",
                   kSample};
        }
        pid_ = doztest::spawnLogged(std::move(all), log);
    }
    ~RunningStudio() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunningStudio(const RunningStudio&) = delete;
    RunningStudio& operator=(const RunningStudio&) = delete;

    // Waits (at most `guard`) for the address it prints: false when it
    // exited or printed none in that time.
    bool started(std::chrono::seconds guard = std::chrono::seconds(60)) {
        for (const auto end = Clock::now() + guard; Clock::now() < end && pid_ > 0;) {
            const std::string text = textOf(log_);
            const std::size_t at = text.find("http://127.0.0.1:"), token = text.find("token=");
            const std::size_t eol = token == std::string::npos ? token : text.find('\n', token);
            if (eol != std::string::npos) {
                port_ = std::stoi(text.substr(at + 17));
                token_ = text.substr(token + 6, eol - token - 6);
                return true;
            }
            if (exitStatus(std::chrono::milliseconds(50))) return false;
        }
        return false;
    }
    void signal(int s) const { ::kill(pid_, s); }
    // Its exit status as a shell gives it (128 + a signal that ended it),
    // waiting at most `guard`; nothing while it runs.
    std::optional<int> exitStatus(std::chrono::milliseconds guard) {
        if (status_) return status_;
        for (const auto end = Clock::now() + guard;;) {
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            if (Clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string log() const { return textOf(log_); }

private:
    fs::path log_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    int port_ = 0;
    std::string token_;
};

void sendAll(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;  // the server closed it: what it answered is read next
        at += std::size_t(n);
    }
}

// What the server sends on `fd` until it closes the connection, or until
// nothing more comes for `guard`.
std::string readToClose(int fd, std::chrono::seconds guard = std::chrono::seconds(30)) {
    std::string got;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, int(std::chrono::milliseconds(guard).count())) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, std::size_t(n));
    }
    return got;
}

// Connections that never finish a request: `idle` that sent a request line
// and nothing more, `trickling` that send a header line every 200 ms. One
// the server closes is opened again at once, as a client bent on holding it
// would do.
class Held {
public:
    Held(int port, int idle, int trickling) : port_(port) {
        for (int i = 0; i < idle + trickling; ++i) fds_.push_back({open(), i >= idle});
        thread_ = std::thread([this] {
            for (int n = 0; !done_; ++n) {
                for (Fd& f : fds_) {
                    pollfd p{f.fd, POLLIN, 0};
                    char buffer[512];
                    if (f.fd < 0 ||
                        (::poll(&p, 1, 0) > 0 && ::recv(f.fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)) {
                        if (f.fd >= 0) ::close(f.fd);
                        f.fd = open();
                    } else if (f.trickling) {
                        sendAll(f.fd, "X-Slow-" + std::to_string(n) + ": 1\r\n");
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~Held() {
        done_ = true;
        thread_.join();
        for (const Fd& f : fds_)
            if (f.fd >= 0) ::close(f.fd);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    struct Fd {
        int fd;
        bool trickling;
    };
    int open() const {
        const int fd = connectTo(port_);
        if (fd >= 0) sendAll(fd, "GET /api/session HTTP/1.1\r\n");
        return fd;
    }
    int port_;
    std::vector<Fd> fds_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class StudioLimits : public doztest::DozkeyRender {
protected:
    httplib::Result session(const RunningStudio& studio) const {
        httplib::Client c("127.0.0.1", studio.port());
        c.set_read_timeout(30);  // a guard: the answer comes at once
        return c.Get("/api/session", {{"X-Dozkey-Token", studio.token()}});
    }
};

// Held connections cost the server no thread: a valid request is answered
// while they are open, and a stop signal ends it at once with the status
// the shell reports for that signal.
TEST_F(StudioLimits, HeldConnectionsStarveNoRequestAndNoStop) {
    struct Case {
        const char* what;
        int idle, trickling, signal, status;
    };
    const Case cases[] = {
        {"100 idle", 100, 0, SIGTERM, 143},
        {"14 trickling", 0, 14, SIGINT, 130},
        {"100 idle and 14 trickling", 100, 14, SIGTERM, 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunningStudio studio(path("studio.log"));
        ASSERT_TRUE(studio.started()) << studio.log();
        const Held held(studio.port(), c.idle, c.trickling);
        // The held connections reached the server before the request.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < 3; ++i) {
            const httplib::Result r = session(studio);
            ASSERT_TRUE(r) << "no answer while the connections are held";
            EXPECT_EQ(r->status, 200);
        }
        studio.signal(c.signal);
        const std::optional<int> status = studio.exitStatus(std::chrono::seconds(5));
        ASSERT_TRUE(status) << "still serving 5 s after the signal";
        EXPECT_EQ(*status, c.status) << studio.log();
    }
}

// Every body over the limit is answered 413, with a length or in chunks, and
// the connection closed without reading the rest; one at the limit is read.
TEST_F(StudioLimits, RefusesEveryBodyOverTheLimit) {
    RunningStudio studio(path("studio.log"));
    ASSERT_TRUE(studio.started()) << studio.log();
    const std::string head =
        "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio.port()) +
        "\r\nX-Dozkey-Token: " + studio.token() +
        "\r\nContent-Type: application/json\r\nConnection: close\r\n";
    const auto json = [](std::size_t bytes) {
        const std::string frame = "{\"settings\": [\"\"]}";
        return "{\"settings\": [\"" + std::string(bytes - frame.size(), 'a') + "\"]}";
    };
    const auto chunked = [](const std::string& body, std::size_t piece) {
        std::ostringstream out;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            const std::string part = body.substr(at, piece);
            out << std::hex << part.size() << "\r\n" << part << "\r\n";
        }
        out << "0\r\n\r\n";
        return out.str();
    };
    const std::size_t limit = dozkey::kMaxBody;
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"a length over the limit",
         head + "Content-Length: " + std::to_string(limit + 1) + "\r\n\r\n" + json(limit + 1), "413"},
        {"a length past any integer", head + "Content-Length: 99999999999999999999999\r\n\r\n", "413"},
        {"chunks over the limit",
         head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(json(limit + 1), 8192), "413"},
        {"many small chunks over the limit",
         head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(json(2 * limit), 100), "413"},
        {"a chunk over the limit, never ended",
         head + "Transfer-Encoding: chunked\r\n\r\n" + "100000\r\n" + json(limit + 1), "413"},
        // At the limit the body is read: its setting is refused as --param
        // refuses it.
        {"a length at the limit",
         head + "Content-Length: " + std::to_string(limit) + "\r\n\r\n" + json(limit), "400"},
        {"chunks at the limit", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(json(limit), 8192),
         "400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectTo(studio.port());
        ASSERT_GE(fd, 0);
        sendAll(fd, c.request);
        const std::string answer = readToClose(fd);
        ::close(fd);
        EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << answer.substr(0, 300);
        if (std::string(c.status) == "413") {
            EXPECT_NE(answer.find("a request body takes at most 65536 bytes"), std::string::npos) << answer;
        }
    }
    const httplib::Result r = session(studio);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "still serving";
}

// Under a limit on its tasks (a pids cgroup), the studio answers on the
// threads it could start (a render that cannot start its own is refused in
// words), or exits 4 saying it cannot start one; it never hangs, nor ends on
// an uncaught exception. (Below 6 tasks dozkey cannot
// start at all, whatever the command.)
TEST_F(StudioLimits, UnderATaskLimitAnswersOrSaysWhyNot) {
    const fs::path root = "/sys/fs/cgroup/pids";
    const fs::path cgroup = root / ("dozkey_studio_test_" + std::to_string(::getpid()));
    std::error_code error;
    if (!fs::create_directory(cgroup, error) || error)
        GTEST_SKIP() << "cannot make a pids cgroup under " << root << " (needs root and cgroup v1 pids)";
    struct Removed {
        fs::path p;
        ~Removed() { ::rmdir(p.c_str()); }
    } removed{cgroup};
    for (const int limit : {6, 8, 16}) {
        SCOPED_TRACE("pids.max " + std::to_string(limit));
        {
            std::ofstream max(cgroup / "pids.max");
            max << limit << "\n";
            ASSERT_TRUE(max.flush()) << "cannot set pids.max";
        }
        RunningStudio studio(path("studio.log"), cgroup);
        if (studio.started()) {
            const httplib::Result r = session(studio);
            ASSERT_TRUE(r) << "printed its address but does not answer\n" << studio.log();
            EXPECT_EQ(r->status, 200);
            // A render, whose host wants threads of its own: made, or refused
            // in words, and the studio serves on.
            httplib::Client c("127.0.0.1", studio.port());
            c.set_read_timeout(60);  // a guard
            const httplib::Result render = c.Post("/api/render", {{"X-Dozkey-Token", studio.token()}},
                                                  R"({"settings": ["Color 1=#00B140"]})", "application/json");
            ASSERT_TRUE(render) << studio.log();
            if (render->status != 200) {
                EXPECT_EQ(render->status, 500);
                EXPECT_NE(render->body.find("cannot start a thread"), std::string::npos) << render->body;
            }
            const httplib::Result after = session(studio);
            ASSERT_TRUE(after) << "no answer after the render\n" << studio.log();
            EXPECT_EQ(after->status, 200);
            studio.signal(SIGTERM);
            const std::optional<int> status = studio.exitStatus(std::chrono::seconds(10));
            ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
            EXPECT_EQ(*status, 143) << studio.log();
        } else {
            const std::optional<int> status = studio.exitStatus(std::chrono::seconds(10));
            ASSERT_TRUE(status) << "neither serves nor exits\n" << studio.log();
            EXPECT_EQ(*status, 4) << studio.log();
            EXPECT_NE(studio.log().find("dozkey: cannot start a thread: "), std::string::npos)
                << studio.log();
        }
    }
}

// The studio served in-process from a thread, with the limits given;
// stopped and joined however the test ends.
class ServedStudio {
public:
    explicit ServedStudio(const dozkey::ConnectionLimits& limits, const std::string& input = kSample) {
        dozkey::StudioOptions options;
        options.modulePath = DOZ_MODULE_PATH;
        options.input = input;
        session_ = std::make_unique<dozkey::StudioSession>(options);
        dozkey::StudioServerOptions serverOptions;
        serverOptions.limits = limits;
        server_ = std::make_unique<dozkey::StudioServer>(*session_, serverOptions, log_);
        thread_ = std::thread([this] { server_->run(); });
    }
    ~ServedStudio() {
        server_->stop();
        thread_.join();
    }
    ServedStudio(const ServedStudio&) = delete;
    ServedStudio& operator=(const ServedStudio&) = delete;

    dozkey::StudioServer& server() { return *server_; }
    std::string log() const { return log_.str(); }

private:
    std::ostringstream log_;
    std::unique_ptr<dozkey::StudioSession> session_;
    std::unique_ptr<dozkey::StudioServer> server_;
    std::thread thread_;
};

// With short deadlines: a request that does not come whole in time is
// answered 408 and its connection closed, and a connection that sends
// nothing is closed.
TEST_F(StudioLimits, CutsConnectionsAtTheirDeadlines) {
    dozkey::ConnectionLimits limits;
    limits.requestDeadline = std::chrono::milliseconds(1500);
    limits.readTimeout = std::chrono::milliseconds(600);
    limits.idleTimeout = std::chrono::milliseconds(600);
    ServedStudio studio(limits);
    struct Case {
        const char* what;
        std::string first;   // sent on connecting
        bool trickle;        // then a header line every 200 ms
        const char* answer;  // its status line's start, or "" for none
    };
    const Case cases[] = {
        {"trickling headers", "GET /api/session HTTP/1.1\r\n", true, "HTTP/1.1 408"},
        {"a request line, then nothing", "GET /api/session HTTP/1.1\r\n", false, "HTTP/1.1 408"},
        {"nothing at all", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectTo(studio.server().port());
        ASSERT_GE(fd, 0);
        sendAll(fd, c.first);
        std::string got;
        bool closed = false;
        for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end && !closed;) {
            if (c.trickle) sendAll(fd, "X-Slow: 1\r\n");
            pollfd p{fd, POLLIN, 0};
            char buffer[4096];
            if (::poll(&p, 1, 200) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    closed = true;
                else
                    got.append(buffer, std::size_t(n));
            }
        }
        ::close(fd);
        EXPECT_TRUE(closed) << "held past its deadline";
        EXPECT_EQ(got.substr(0, std::string(c.answer).size()), c.answer) << got;
    }
    EXPECT_EQ(studio.server().connectionsOpen(), 0u);
    EXPECT_EQ(studio.log(), "");
}

// An answer read too slowly to finish is given up at its deadline, and the
// worker it held (the only one here) answers the next request.
TEST_F(StudioLimits, GivesUpAnAnswerReadTooSlowly) {
    const int side = 2048;  // a 16 MB source answer, more than the sockets hold
    OIIO::ImageSpec spec(side, side, 3);
    doztest::writeImage(path("big.png"), spec, OIIO::TypeDesc::UINT8,
                        std::vector<double>(std::size_t(side) * side * 3, 90.0));
    dozkey::ConnectionLimits limits;
    limits.workers = 1;
    limits.answerDeadline = std::chrono::milliseconds(1000);
    limits.writeTimeout = std::chrono::minutes(5);  // only the deadline cuts it
    ServedStudio studio(limits, path("big.png").string());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(studio.server().port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sendAll(fd, "GET /api/source HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio.server().port()) +
                    "\r\nX-Dozkey-Token: " + studio.server().token() + "\r\n\r\n");
    // 4 KB every 50 ms: progress enough for each write, never the whole.
    std::size_t got = 0;
    std::atomic<bool> closed{false};
    std::thread reader([&] {
        char buffer[4096];
        for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got += std::size_t(n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        closed = true;
    });
    httplib::Client client("127.0.0.1", studio.server().port());
    client.set_read_timeout(30);  // a guard
    const httplib::Result next = client.Get("/api/session", {{"X-Dozkey-Token", studio.server().token()}});
    reader.join();
    ::close(fd);
    ASSERT_TRUE(next) << "the worker is still held by the slow reader";
    EXPECT_EQ(next->status, 200);
    EXPECT_TRUE(closed);
    EXPECT_LT(got, std::size_t(side) * side * 4) << "the answer was cut";
}

// Past the bound on connections, one more is refused 503 at once, while
// those open stay open and a kept one is answered again.
TEST_F(StudioLimits, RefusesConnectionsPastTheBound) {
    dozkey::ConnectionLimits limits;
    limits.maxConnections = 4;
    limits.requestDeadline = limits.readTimeout = limits.idleTimeout = std::chrono::minutes(5);
    ServedStudio studio(limits);
    const int port = studio.server().port();
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(connectTo(port));
        sendAll(idle.back(), "GET /api/session HTTP/1.1\r\n");
    }
    httplib::Client kept("127.0.0.1", port);
    kept.set_keep_alive(true);
    kept.set_read_timeout(30);
    const httplib::Headers token{{"X-Dozkey-Token", studio.server().token()}};
    const httplib::Result first = kept.Get("/api/session", token);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    for (const auto end = Clock::now() + std::chrono::seconds(30);
         studio.server().connectionsOpen() < 4 && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int fifth = connectTo(port);
    ASSERT_GE(fifth, 0);
    const std::string refused = readToClose(fifth);
    ::close(fifth);
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused;
    const httplib::Result again = kept.Get("/api/session", token);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(studio.server().connectionsOpen(), 4u);
    for (const int fd : idle) ::close(fd);
}

}  // namespace
