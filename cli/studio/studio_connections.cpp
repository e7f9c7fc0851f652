#include "studio_connections.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "exit_codes.h"
#include "text.h"

namespace dozkey {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes of a request read at the door before a worker parses them: more
// than the HTTP library takes for the request line and headers, so that a
// request whose headers are longer reaches it (and is refused by it) rather
// than waiting for its deadline.
constexpr std::size_t kMostAhead = 64 * 1024;
// The most a worker reads from the socket at once into the connection's
// buffer; the library reads header and chunk-size lines a byte at a time.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr auto kTick = std::chrono::milliseconds(20);
// How long a connection closed with bytes still coming is read and the
// bytes dropped, so that closing it does not reset it before the client has
// read the answer (as closing a socket with unread bytes does).
constexpr auto kLinger = std::chrono::seconds(2);

// Milliseconds from `now` to `t`, for poll(): 0 when past, rounded up.
int msUntil(Clock::time_point t, Clock::time_point now) {
    if (t <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return int(std::min<long long>(ms, INT_MAX));
}

// Waits at most `ms` for `events` on `fd`: whether it came (a hang-up or an
// error counts: the read or write that follows says which).
bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// A short answer for a connection about to be closed, sent if the socket
// takes it at once and never waited for.
void sendAndForget(int fd, int status, const char* reason, const std::string& message) {
    const std::string body = cat("{\"error\":\"", message, "\"}");
    const std::string text = cat("HTTP/1.1 ", std::to_string(status), " ", reason,
                                 "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ",
                                 std::to_string(body.size()), "\r\nConnection: close\r\n\r\n", body);
    (void)::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

struct Connections::Connection {
    int fd = -1;
    std::string ahead;   // bytes read from the socket
    std::size_t at = 0;  // of which those before `at` were taken
    // Waiting for a request since `since`; once its first byte came
    // (`started`), the last at `lastByte`, and all of it due by `deadline`.
    Clock::time_point since, lastByte, deadline;
    bool started = false;
    bool draining = false;  // answered for the last time: read until the client closes
    bool cut = false;       // an answer given up part-way: closed at once, with a reset
    int served = 0;

    std::size_t unread() const { return ahead.size() - at; }
    // Whether a worker can parse the request: its headers are in, or as many
    // bytes as the door reads ahead.
    bool requestIn() const {
        if (draining) return false;
        return ahead.find("\r\n\r\n", at) != std::string::npos ||
               ahead.find("\n\n", at) != std::string::npos || unread() >= kMostAhead;
    }
    void drop() {
        ahead.erase(0, at);
        at = 0;
    }
};

// A connection as the HTTP library reads and writes it: the bytes read
// ahead first, then the socket, within the request's deadline.
class Connections::Stream : public httplib::Stream {
public:
    Stream(Connection& c, const ConnectionLimits& limits) : c_(c), limits_(limits) {}

    bool is_readable() const override {
        const int wait = readWait();
        return c_.unread() > 0 || (wait >= 0 && waitFor(c_.fd, POLLIN, wait));
    }
    bool is_writable() const override { return waitFor(c_.fd, POLLOUT, int(limits_.writeTimeout.count())); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        while (c_.unread() == 0) {
            const int wait = readWait();
            if (wait < 0 || !waitFor(c_.fd, POLLIN, wait)) return -1;
            char* into = ptr;
            std::size_t most = size;
            if (size < kReadChunk) {
                c_.ahead.resize(kReadChunk);
                c_.at = 0;
                into = c_.ahead.data(), most = kReadChunk;
            }
            const ssize_t n = ::recv(c_.fd, into, most, MSG_DONTWAIT);
            if (into != ptr) c_.ahead.resize(n > 0 ? std::size_t(n) : 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0 || into == ptr) return n;  // 0: the client closed; -1: failed
        }
        const std::size_t n = std::min(size, c_.unread());
        std::memcpy(ptr, c_.ahead.data() + c_.at, n);
        c_.at += n;
        if (c_.unread() == 0) c_.ahead.clear(), c_.at = 0;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!writing_) writing_ = true, answerDue_ = Clock::now() + limits_.answerDeadline;
        for (;;) {
            const ssize_t n = ::send(c_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            const auto now = Clock::now();
            if (now >= answerDue_ ||
                !waitFor(c_.fd, POLLOUT, msUntil(std::min(answerDue_, now + limits_.writeTimeout), now))) {
                c_.cut = true;
                return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return c_.fd; }

private:
    // How long the next read may wait: up to the read timeout, within the
    // request's deadline; -1 once that has passed.
    int readWait() const {
        const auto now = Clock::now();
        if (now >= c_.deadline) return -1;
        return msUntil(std::min(c_.deadline, now + limits_.readTimeout), now);
    }

    void address(bool peer, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        auto* any = reinterpret_cast<sockaddr*>(&a);
        if ((peer ? ::getpeername(c_.fd, any, &length) : ::getsockname(c_.fd, any, &length)) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) ip = text;
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) ip = text;
            port = ntohs(v6->sin6_port);
        }
    }

    Connection& c_;
    const ConnectionLimits& limits_;
    bool writing_ = false;
    Clock::time_point answerDue_;  // once the answer's first bytes went
};

Connections::Connections(const ConnectionLimits& limits, Serve serve, std::function<void()> tick)
    : limits_(limits), serve_(std::move(serve)), tick_(std::move(tick)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        throw Failure(kExitEffect, cat("cannot serve: no event descriptor: ", std::strerror(errno)));
    const auto refused = [this](const std::system_error& e) {
        stop();
        join();
        ::close(wake_);
        return Failure(kExitEffect, cat("cannot start a thread: ", e.what()));
    };
    try {
        door_ = std::thread([this] { doorLoop(); });
    } catch (const std::system_error& e) {
        throw refused(e);
    }
    for (int i = 0; i < std::max(1, limits_.workers); ++i) {
        try {
            workers_.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error& e) {
            if (workers_.empty()) throw refused(e);
            break;
        }
    }
}

Connections::~Connections() {
    stop();
    join();
    ::close(wake_);
}

std::size_t Connections::open() const {
    const std::lock_guard lock(mutex_);
    return live_.size();
}

void Connections::admit(int socket) {
    std::unique_lock lock(mutex_);
    if (stopping_ || live_.size() >= limits_.maxConnections) {
        const std::string why = stopping_ ? "the studio is stopping"
                                          : cat("the studio has ", std::to_string(live_.size()),
                                                " connections open, as many as it takes; try again");
        lock.unlock();
        sendAndForget(socket, 503, "Service Unavailable", why);
        ::close(socket);
        return;
    }
    live_.insert(socket);
    auto connection = std::make_unique<Connection>();
    connection->fd = socket;
    connection->since = connection->lastByte = Clock::now();
    toDoor_.push_back(std::move(connection));
    lock.unlock();
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void Connections::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        // Under the lock, so that no socket is closed (and its number given
        // to another file) between the look and the shutdown.
        for (const int fd : live_) ::shutdown(fd, SHUT_RDWR);
    }
    ready_cv_.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void Connections::join() {
    if (door_.joinable()) door_.join();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    std::vector<Held> left;
    {
        const std::lock_guard lock(mutex_);
        for (Held& c : toDoor_) left.push_back(std::move(c));
        for (Held& c : ready_) left.push_back(std::move(c));
        toDoor_.clear();
        ready_.clear();
    }
    for (Held& c : left) close(std::move(c));
}

void Connections::close(Held connection) {
    const std::lock_guard lock(mutex_);
    live_.erase(connection->fd);
    ::close(connection->fd);
}

void Connections::startDraining(Connection& c, std::chrono::steady_clock::time_point now) {
    ::shutdown(c.fd, SHUT_WR);
    c.draining = true;
    c.deadline = now + kLinger;
    c.ahead.clear();
    c.at = 0;
}

void Connections::dispatch(Held connection) {
    {
        const std::lock_guard lock(mutex_);
        ready_.push_back(std::move(connection));
    }
    ready_cv_.notify_one();
}

void Connections::doorLoop() {
    std::vector<Held> waiting;
    std::vector<pollfd> polled;
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) break;
            for (Held& c : toDoor_) waiting.push_back(std::move(c));
            toDoor_.clear();
        }
        // Requests whose headers are in go to a worker; connections past
        // their time are closed; the rest are waited on.
        const auto now = Clock::now();
        auto wake = now + kTick;
        std::vector<Held> kept;
        for (Held& c : waiting) {
            if (c->requestIn()) {
                dispatch(std::move(c));
                continue;
            }
            const auto cut = c->draining  ? c->deadline
                             : c->started ? std::min(c->deadline, c->lastByte + limits_.readTimeout)
                                          : c->since + limits_.idleTimeout;
            if (now >= cut && c->started && !c->draining) {
                sendAndForget(c->fd, 408, "Request Timeout", "the request did not come in time");
                startDraining(*c, now);
            } else if (now >= cut) {
                close(std::move(c));
                continue;
            }
            wake = std::min(wake, c->draining ? c->deadline : cut);
            kept.push_back(std::move(c));
        }
        waiting.swap(kept);
        polled.assign(1, pollfd{wake_, POLLIN, 0});
        for (const Held& c : waiting) polled.push_back(pollfd{c->fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), msUntil(wake, now)) > 0) {
            if (polled[0].revents != 0) {
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
            }
            const auto came = Clock::now();
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                if (polled[i + 1].revents == 0) continue;
                Connection& c = *waiting[i];
                const std::size_t room =
                    std::min(buffer.size(), kMostAhead - std::min(kMostAhead, c.unread()));
                const ssize_t n =
                    ::recv(c.fd, buffer.data(), c.draining ? buffer.size() : room, MSG_DONTWAIT);
                if (n > 0 && c.draining) {
                    continue;
                } else if (n > 0) {
                    if (!c.started) c.started = true, c.deadline = came + limits_.requestDeadline;
                    c.lastByte = came;
                    c.drop();
                    c.ahead.append(buffer.data(), std::size_t(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    close(std::move(waiting[i]));
                }
            }
            waiting.erase(std::remove(waiting.begin(), waiting.end(), nullptr), waiting.end());
        }
        if (tick_) tick_();
    }
    for (Held& c : waiting) close(std::move(c));
}

void Connections::workerLoop() {
    for (;;) {
        Held c;
        {
            std::unique_lock lock(mutex_);
            ready_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
            if (stopping_) return;
            c = std::move(ready_.front());
            ready_.pop_front();
        }
        bool keep = true;
        for (;;) {
            Stream stream(*c, limits_);
            const bool last = ++c->served >= limits_.requestsPerConnection;
            try {
                keep = serve_(stream, last) && !last;
            } catch (...) {
                keep = false;
            }
            if (!keep) break;
            const auto now = Clock::now();
            c->since = c->lastByte = now;
            c->started = c->unread() > 0;
            c->deadline = now + limits_.requestDeadline;
            // A next request already read is answered here; otherwise the
            // connection waits for it at the door.
            if (!c->requestIn()) break;
        }
        // Kept, to wait for its next request; or closed once the client has
        // had the answer.
        if (!keep && c->cut) {
            // What is queued of the answer goes too: no use to the client.
            const linger reset{1, 0};
            ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(std::move(c));
            continue;
        }
        if (!keep) startDraining(*c, Clock::now());
        std::unique_lock lock(mutex_);
        if (!stopping_) {
            toDoor_.push_back(std::move(c));
            lock.unlock();
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            continue;
        }
        lock.unlock();
        close(std::move(c));
    }
}

}  // namespace dozkey
