// The frame pool: runs the frames of a render on N threads, each thread
// with worker state of its own (a host), optionally passes each result
// through a second stage on threads of its own (a clip's encoders), and
// hands the results to the thread that called run(), in frame order (a clip
// writer) or as they are done (files). Used by a sequence's schedule and by
// a clip's render.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace dozkey {

// Starts a thread running `body`; throws (std::system_error) when the
// system will not start one. Tests pass one that refuses.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// std::thread, as the system starts it.
ThreadStarter systemThreads();

enum class Delivery { InOrder, AsDone };

struct FramePoolSetup {
    int threads = 1;           // threads that render, each with its own worker state
    int finishers = 1;         // threads of the second stage, if run() is given one, each its own state
    std::size_t inFlight = 1;  // frames taken and not yet handed over, at most
    Delivery delivery = Delivery::AsDone;
    ThreadStarter starter = systemThreads();
};

// Frames are taken one after another, numbered 0, 1, 2 ... in the order
// taken: take(thread, n) runs on the pool's thread `thread` under the pool's
// lock for taking, so that a source read in order (a clip's decoder) is read
// in order; it gives the frame's input, or nothing when there are no more
// frames. work(thread, n, input) renders it on that thread, beside the
// others, into a Result. deliver(n, result) runs on run()'s caller; false
// ends the run: no frame is taken after it and the results not yet handed
// over are dropped. stop() (from any thread: a failed frame with
// --fail-fast) lets no frame be taken after it; the frames taken are done
// and handed over.
//
// With a second stage, finish(thread, n, result) runs on the stage's thread
// `thread` (0 .. finishers-1), beside the rendering threads, and its result
// is the one handed over. The stage takes the rendered frames in any order,
// the lowest-numbered first; the bound on frames in flight counts the
// frames between the stages. Once deliver() has returned false the stage
// drops what it is given.
//
// Every thread of both stages is started before any frame is taken: one the
// system will not start ends run() with its exception, nothing taken. An
// exception out of take(), work() or finish() stops the run and is thrown
// by run() once every thread is joined.
template <class Input, class Result>
class FramePool {
public:
    using Take = std::function<std::optional<Input>(int thread, std::size_t n)>;
    using Work = std::function<Result(int thread, std::size_t n, Input&& input)>;
    using Finish = std::function<Result(int thread, std::size_t n, Result&& result)>;
    using Deliver = std::function<bool(std::size_t n, Result&& result)>;

    explicit FramePool(FramePoolSetup setup) : setup_(std::move(setup)) {
        if (setup_.threads < 1) setup_.threads = 1;
        if (setup_.finishers < 1) setup_.finishers = 1;
        if (setup_.inFlight < 1) setup_.inFlight = 1;
    }
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    void run(const Take& take, const Work& work, const Deliver& deliver) {
        run(take, work, nullptr, deliver);
    }

    // With `finish` as the second stage (none if empty).
    void run(const Take& take, const Work& work, const Finish& finish, const Deliver& deliver) {
        finishing_ = bool(finish);
        std::latch started(1);
        std::vector<std::thread> threads;
        std::size_t rendering = 0;
        std::exception_ptr startFailure;
        try {
            threads.reserve(std::size_t(setup_.threads + (finishing_ ? setup_.finishers : 0)));
            for (int t = 0; t < setup_.threads; ++t) {
                threads.push_back(setup_.starter([this, t, &started, &take, &work] {
                    started.wait();
                    body(t, take, work);
                }));
                ++rendering;
            }
            for (int t = 0; finishing_ && t < setup_.finishers; ++t)
                threads.push_back(setup_.starter([this, t, &started, &finish] {
                    started.wait();
                    finisher(t, finish);
                }));
        } catch (...) {
            startFailure = std::current_exception();
            stop();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            running_ = threads.size();
            rendering_ = rendering;
        }
        started.count_down();

        std::exception_ptr failure;
        try {
            handOver(deliver);
        } catch (...) {
            failure = std::current_exception();
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                closed_ = true;
            }
            stop();
        }
        for (std::thread& t : threads) t.join();
        if (startFailure) std::rethrow_exception(startFailure);
        if (failure) std::rethrow_exception(failure);
        if (error_) std::rethrow_exception(error_);
    }

private:
    // A pool thread: takes frames while it may and renders them.
    void body(int thread, const Take& take, const Work& work) {
        for (;;) {
            std::size_t n;
            std::optional<Input> input;
            {
                const std::lock_guard<std::mutex> taking(taking_);
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] { return stopped_ || taken_ - handed_ < setup_.inFlight; });
                    if (stopped_ || exhausted_) break;
                    n = taken_++;
                }
                try {
                    input = take(thread, n);
                } catch (...) {
                    fail(std::current_exception());
                }
                if (!input) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    --taken_;
                    exhausted_ = true;
                    break;
                }
            }
            std::optional<Result> result;
            try {
                result.emplace(work(thread, n, std::move(*input)));
            } catch (...) {
                fail(std::current_exception());
            }
            if (result) {
                const std::lock_guard<std::mutex> lock(mutex_);
                (finishing_ ? rendered_ : done_).emplace(n, std::move(*result));
            }
            changed_.notify_all();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --rendering_;
            --running_;
        }
        changed_.notify_all();
    }

    // A thread of the second stage: the rendered frames, the lowest-numbered
    // first, until every rendering thread has ended and none is left.
    void finisher(int thread, const Finish& finish) {
        for (;;) {
            std::size_t n;
            Result result;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return !rendered_.empty() || rendering_ == 0; });
                if (rendered_.empty()) break;
                const auto first = rendered_.begin();
                n = first->first;
                result = std::move(first->second);
                rendered_.erase(first);
                if (closed_) continue;
            }
            std::optional<Result> finished;
            try {
                finished.emplace(finish(thread, n, std::move(result)));
            } catch (...) {
                fail(std::current_exception());
            }
            if (finished) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (!closed_) done_.emplace(n, std::move(*finished));
            }
            changed_.notify_all();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --running_;
        }
        changed_.notify_all();
    }

    void fail(std::exception_ptr e) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::move(e);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    // On run()'s caller: the results, in the order asked for, until every
    // thread has ended and nothing is left to hand over.
    void handOver(const Deliver& deliver) {
        bool open = true;
        for (;;) {
            std::size_t n;
            Result result;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                const auto ready = [&] {
                    if (done_.empty()) return false;
                    return setup_.delivery == Delivery::AsDone || done_.begin()->first == next_;
                };
                changed_.wait(lock, [&] { return ready() || running_ == 0; });
                // Every thread ended and nothing is ready: in frame order, a
                // frame whose work threw leaves a gap the later ones stay behind.
                if (!ready()) return;
                auto it = setup_.delivery == Delivery::InOrder ? done_.find(next_) : done_.begin();
                n = it->first;
                result = std::move(it->second);
                done_.erase(it);
                ++next_;
            }
            if (open && !deliver(n, std::move(result))) {
                open = false;
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    closed_ = true;
                }
                stop();
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ++handed_;
            }
            changed_.notify_all();
            if (!open) {
                const std::lock_guard<std::mutex> lock(mutex_);
                done_.clear();
            }
        }
    }

    FramePoolSetup setup_;
    std::mutex taking_;  // held by the thread that takes a frame
    std::mutex mutex_;   // the counts and results below
    std::condition_variable changed_;
    std::size_t taken_ = 0, handed_ = 0, next_ = 0;
    std::size_t running_ = 0;    // threads of both stages not yet ended
    std::size_t rendering_ = 0;  // of them, rendering threads
    bool finishing_ = false;     // with a second stage
    bool stopped_ = false, exhausted_ = false;
    bool closed_ = false;                     // deliver() said no more
    std::map<std::size_t, Result> rendered_;  // for the second stage
    std::map<std::size_t, Result> done_;
    std::exception_ptr error_;
};

}  // namespace dozkey
