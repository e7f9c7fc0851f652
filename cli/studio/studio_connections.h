// The connections of `dozkey studio`'s server, apart from what their
// requests ask: who holds a thread, for how long, and how many at once.
//
// A connection holds no thread while its request is still coming: one door
// thread reads the bytes of every such connection as they arrive, and hands
// a connection to a worker only once its request's headers are all there.
// So clients that send a request line and then nothing, or a header line
// now and then, cost a socket and a few bytes each, never a worker, and the
// requests of others are answered meanwhile. The door cuts such a client at
// its deadline: a request's headers and body must come within
// `requestDeadline` of its first byte, with no gap longer than
// `readTimeout`; a connection kept open between requests is closed after
// `idleTimeout` without one. A worker reading a body keeps to the same
// deadline, and gives up an answer that makes no progress for
// `writeTimeout`, or is not sent whole within `answerDeadline` (a client
// that reads it a byte at a time).
//
// A connection is closed gently: the end sent, what the client still sends
// read and dropped for a moment, so that an answer sent before the rest of
// a request was read (413) reaches it rather than a reset.
//
// At most `maxConnections` are open at once; one more is answered 503 and
// closed at once. stop() shuts every socket down, those the workers are
// answering on included, so that the threads end within a moment whatever
// the clients do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Stream;
}

namespace dozkey {

struct ConnectionLimits {
    std::chrono::milliseconds requestDeadline{10000};
    std::chrono::milliseconds readTimeout{5000};
    std::chrono::milliseconds idleTimeout{5000};
    std::chrono::milliseconds writeTimeout{5000};
    std::chrono::milliseconds answerDeadline{60000};  // to send an answer whole
    std::size_t maxConnections = 256;
    int requestsPerConnection = 100;  // then it is closed
    int workers = 4;                  // threads answering requests, whatever the machine's cores
};

class Connections {
public:
    // Answers one request read from `stream`; `last`: the connection closes
    // after it. Returns whether the connection may carry another request.
    using Serve = std::function<bool(httplib::Stream& stream, bool last)>;

    // Starts the door thread and the workers. Runs on the workers it could
    // start when the system refuses some (workersStarted() says how many);
    // throws Failure(kExitEffect, "cannot start a thread: ...") when it
    // cannot start the door or a single worker. `tick` is called on the
    // door thread at least every 20 ms.
    Connections(const ConnectionLimits& limits, Serve serve, std::function<void()> tick);
    ~Connections();  // stop(), then joins the threads
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Takes a connected socket, and closes it in the end. After stop(), or
    // with maxConnections open, the socket is answered 503 and closed.
    void admit(int socket);
    // Shuts every connection down and ends the threads. Safe from any
    // thread, the door's own included; returns without waiting.
    void stop();
    // Waits for the threads to end (after stop()) and closes what is left.
    // Not from one of its own threads.
    void join();

    int workersStarted() const { return int(workers_.size()); }
    std::size_t open() const;  // connections open now

private:
    struct Connection;
    class Stream;
    using Held = std::unique_ptr<Connection>;

    void doorLoop();
    void workerLoop();
    void close(Held connection);
    void dispatch(Held connection);
    // Sends the client the end of the connection, then reads and drops what
    // it still sends, for a moment, before closing.
    static void startDraining(Connection& c, std::chrono::steady_clock::time_point now);

    ConnectionLimits limits_;
    Serve serve_;
    std::function<void()> tick_;
    int wake_ = -1;  // an eventfd that wakes the door

    mutable std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool stopping_ = false;
    std::set<int> live_;        // every socket open, under mutex_
    std::vector<Held> toDoor_;  // new connections, and kept ones back from a worker
    std::deque<Held> ready_;    // requests whose headers are in, for a worker

    std::thread door_;
    std::vector<std::thread> workers_;
};

}  // namespace dozkey
