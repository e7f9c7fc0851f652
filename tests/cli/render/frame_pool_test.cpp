// The frame pool without a host: frames finishing out of order handed over
// in frame order or as done, taken one after another in order, stopped by a
// frame or by the one handed them, a frame that throws, a thread the system
// refuses (nothing taken), and the bound on frames in flight; with a second
// stage, the same of the stage's threads, and the stage beside the rendering.
#include "frame_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using dozkey::Delivery;
using dozkey::FramePool;
using dozkey::FramePoolSetup;

using Pool = FramePool<int, int>;

// A failure guard for the waits below: a correct pool never comes near it.
constexpr auto kGuard = std::chrono::seconds(20);

// Events one thread waits for and another signals.
class Flags {
public:
    void set(int n) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            set_.push_back(n);
        }
        changed_.notify_all();
    }
    // Whether `n` was set before the guard ran out.
    bool wait(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kGuard,
                                 [&] { return std::find(set_.begin(), set_.end(), n) != set_.end(); });
    }
    // Waits up to `limit` for `done()`; whether it came.
    template <class F>
    bool waitFor(std::chrono::milliseconds limit, F done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }
    void poke() { changed_.notify_all(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> set_;
};

// Frames 0 .. count-1, their input their number.
Pool::Take upTo(int count) {
    return [count](int, std::size_t n) -> std::optional<int> {
        if (int(n) >= count) return std::nullopt;
        return int(n);
    };
}

FramePoolSetup setupOf(int threads, std::size_t inFlight, Delivery delivery) {
    FramePoolSetup setup;
    setup.threads = threads;
    setup.inFlight = inFlight;
    setup.delivery = delivery;
    return setup;
}

TEST(FramePool, FramesDoneOutOfOrderAreHandedOverInFrameOrderOrAsDone) {
    // In frame order: frame 0 is done last, once frames 1 and 2 are.
    {
        Flags done;
        Pool pool(setupOf(3, 6, Delivery::InOrder));
        std::vector<int> handed;
        pool.run(
            upTo(6),
            [&](int, std::size_t, int&& frame) {
                if (frame == 0) {
                    EXPECT_TRUE(done.wait(1));
                    EXPECT_TRUE(done.wait(2));
                }
                done.set(frame);
                return frame * 10;
            },
            [&](std::size_t n, int&& result) {
                EXPECT_EQ(result, int(n) * 10);
                handed.push_back(int(n));
                return true;
            });
        EXPECT_EQ(handed, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
    // As done: frame 2 is done once frame 1 is handed over, frame 0 once
    // frame 2 is.
    {
        Flags handedOver;
        Pool pool(setupOf(3, 3, Delivery::AsDone));
        std::vector<int> handed;
        pool.run(
            upTo(3),
            [&](int, std::size_t, int&& frame) {
                if (frame == 2) {
                    EXPECT_TRUE(handedOver.wait(1));
                }
                if (frame == 0) {
                    EXPECT_TRUE(handedOver.wait(2));
                }
                return frame * 10;
            },
            [&](std::size_t n, int&& result) {
                EXPECT_EQ(result, int(n) * 10);
                handed.push_back(int(n));
                handedOver.set(int(n));
                return true;
            });
        EXPECT_EQ(handed, (std::vector<int>{1, 2, 0}));
    }
}

TEST(FramePool, FramesAreTakenOneAtATimeInOrder) {
    std::atomic<int> taking{0};
    std::vector<int> taken;  // guarded by the pool's lock for taking, checked by `taking`
    Pool pool(setupOf(4, 8, Delivery::AsDone));
    pool.run(
        [&](int, std::size_t n) -> std::optional<int> {
            EXPECT_EQ(taking.fetch_add(1), 0) << "two frames taken at once";
            std::this_thread::yield();
            if (n < 40) taken.push_back(int(n));
            taking.fetch_sub(1);
            if (n >= 40) return std::nullopt;
            return int(n);
        },
        [](int, std::size_t, int&& frame) { return frame; }, [](std::size_t, int&&) { return true; });
    ASSERT_EQ(taken.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(taken[std::size_t(i)], i);
}

TEST(FramePool, AStopTakesNoFrameAfterItAndHandsOverTheFramesTaken) {
    // One thread: frame 2 stops the run, frames 0 to 2 are handed over.
    {
        Pool pool(setupOf(1, 4, Delivery::AsDone));
        std::vector<int> handed;
        int taken = 0;
        pool.run(
            [&](int, std::size_t n) -> std::optional<int> {
                if (n >= 100) return std::nullopt;
                ++taken;
                return int(n);
            },
            [&](int, std::size_t, int&& frame) {
                if (frame == 2) pool.stop();
                return frame;
            },
            [&](std::size_t n, int&&) {
                handed.push_back(int(n));
                return true;
            });
        EXPECT_EQ(taken, 3);
        EXPECT_EQ(handed, (std::vector<int>{0, 1, 2}));
    }
    // The one handed the frames says no more after frame 1: nothing else is
    // handed over, and no frame is taken once the frames in flight are done.
    for (const Delivery delivery : {Delivery::InOrder, Delivery::AsDone}) {
        Pool pool(setupOf(3, 3, delivery));
        std::vector<int> handed;
        std::atomic<int> taken{0};
        pool.run(
            [&](int, std::size_t n) -> std::optional<int> {
                if (n >= 100) return std::nullopt;
                ++taken;
                return int(n);
            },
            [](int, std::size_t, int&& frame) { return frame; },
            [&](std::size_t n, int&&) {
                handed.push_back(int(n));
                return handed.size() < 2;
            });
        EXPECT_EQ(handed.size(), 2u);
        // In flight when it said so: at most the bound's 3 frames beyond.
        EXPECT_LE(taken.load(), 2 + 3);
    }
}

TEST(FramePool, AFrameThatThrowsStopsTheRunAndIsThrownByIt) {
    for (const Delivery delivery : {Delivery::InOrder, Delivery::AsDone}) {
        Pool pool(setupOf(1, 4, delivery));
        std::vector<int> handed;
        int taken = 0;
        EXPECT_THROW(pool.run(
                         [&](int, std::size_t n) -> std::optional<int> {
                             ++taken;
                             return int(n);
                         },
                         [](int, std::size_t, int&& frame) {
                             if (frame == 1) throw std::runtime_error("frame 1");
                             return frame;
                         },
                         [&](std::size_t n, int&&) {
                             handed.push_back(int(n));
                             return true;
                         }),
                     std::runtime_error);
        EXPECT_EQ(taken, 2);
        EXPECT_EQ(handed, std::vector<int>{0});
    }
    // In frame order, the frames after the one that threw are not handed
    // over, though done: frame 1 throws once frame 2 is done, frame 0 is
    // done after that.
    Flags done;
    Pool pool(setupOf(3, 3, Delivery::InOrder));
    std::vector<int> handed;
    EXPECT_THROW(pool.run(
                     upTo(3),
                     [&](int, std::size_t, int&& frame) {
                         if (frame == 0) {
                             EXPECT_TRUE(done.wait(1));
                         }
                         if (frame == 1) {
                             EXPECT_TRUE(done.wait(2));
                         }
                         done.set(frame);
                         if (frame == 1) throw std::runtime_error("frame 1");
                         return frame;
                     },
                     [&](std::size_t n, int&&) {
                         handed.push_back(int(n));
                         return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(handed, std::vector<int>{0});
}

TEST(FramePool, NoMoreFramesAreInFlightThanTheBound) {
    // The first frame handed over is held until more than the bound are
    // taken, which never comes: the guard runs out, as it must, once.
    for (const Delivery delivery : {Delivery::InOrder, Delivery::AsDone}) {
        constexpr std::size_t kBound = 3;
        Flags flags;
        std::atomic<std::size_t> taken{0};
        std::size_t most = 0;  // taken and not handed over
        std::size_t handed = 0;
        Pool pool(setupOf(6, kBound, delivery));
        pool.run(
            [&](int, std::size_t n) -> std::optional<int> {
                if (n >= 20) return std::nullopt;
                ++taken;
                flags.poke();
                return int(n);
            },
            [](int, std::size_t, int&& frame) { return frame; },
            [&](std::size_t, int&&) {
                if (handed == 0) {
                    EXPECT_FALSE(
                        flags.waitFor(std::chrono::milliseconds(300), [&] { return taken > kBound; }));
                }
                most = std::max(most, taken.load() - handed);
                ++handed;
                return true;
            });
        EXPECT_EQ(handed, 20u);
        EXPECT_LE(most, kBound);
    }
}

// With a second stage -------------------------------------------------------

FramePoolSetup stagedSetupOf(int threads, int finishers, std::size_t inFlight, Delivery delivery) {
    FramePoolSetup setup = setupOf(threads, inFlight, delivery);
    setup.finishers = finishers;
    return setup;
}

// The threads that ran each stage's thread numbers.
class ThreadsSeen {
public:
    void saw(int stage, int thread) {
        const std::lock_guard<std::mutex> lock(mutex_);
        seen_[{stage, thread}].push_back(std::this_thread::get_id());
    }
    // Each number of each stage ran on one thread, none on two stages or
    // numbers; the numbers of stage `stage` seen.
    std::vector<int> numbersOf(int stage) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> numbers;
        std::vector<std::thread::id> all;
        for (const auto& [key, ids] : seen_) {
            for (const std::thread::id& id : ids) EXPECT_EQ(id, ids.front());
            EXPECT_EQ(std::find(all.begin(), all.end(), ids.front()), all.end())
                << "stage " << key.first << " thread " << key.second << " shares a thread";
            all.push_back(ids.front());
            if (key.first == stage) numbers.push_back(key.second);
        }
        return numbers;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<int, int>, std::vector<std::thread::id>> seen_;
};

TEST(FramePool, ASecondStageFinishesFramesBesideTheRenderingOnThreadsOfItsOwnAndHandsThemOverFinished) {
    // One rendering thread and one of the stage: frame 1 is rendered only
    // while frame 0 is being finished, and frame 0 finished only once frame
    // 1 is rendered, which the two can do only side by side.
    {
        Flags flags;  // 100 + n: finishing n; 200 + n: n rendered
        ThreadsSeen seen;
        Pool pool(stagedSetupOf(1, 1, 4, Delivery::InOrder));
        std::vector<int> handed;
        pool.run(
            upTo(3),
            [&](int thread, std::size_t, int&& frame) {
                seen.saw(0, thread);
                if (frame == 1) {
                    EXPECT_TRUE(flags.wait(100));
                }
                flags.set(200 + frame);
                return frame * 10;
            },
            [&](int thread, std::size_t n, int&& rendered) {
                seen.saw(1, thread);
                EXPECT_EQ(rendered, int(n) * 10) << "the stage is given the rendered frame";
                flags.set(100 + int(n));
                if (n == 0) {
                    EXPECT_TRUE(flags.wait(201));
                }
                return rendered + 1;
            },
            [&](std::size_t n, int&& result) {
                EXPECT_EQ(result, int(n) * 10 + 1) << "handed over unfinished";
                handed.push_back(int(n));
                return true;
            });
        EXPECT_EQ(handed, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(seen.numbersOf(0), std::vector<int>{0});
        EXPECT_EQ(seen.numbersOf(1), std::vector<int>{0});
    }
    // Three of the stage, each with a number of its own; frames finished
    // out of order: frame 0 is finished last, once frames 1 and 2 are
    // finished (in frame order) or handed over (as done).
    for (const Delivery delivery : {Delivery::InOrder, Delivery::AsDone}) {
        Flags finished, handedOver;
        ThreadsSeen seen;
        Pool pool(stagedSetupOf(2, 3, 6, delivery));
        std::vector<int> handed;
        pool.run(
            upTo(6),
            [&](int thread, std::size_t, int&& frame) {
                seen.saw(0, thread);
                return frame * 10;
            },
            [&](int thread, std::size_t n, int&& rendered) {
                seen.saw(1, thread);
                if (n == 0) {
                    Flags& after = delivery == Delivery::InOrder ? finished : handedOver;
                    EXPECT_TRUE(after.wait(1));
                    EXPECT_TRUE(after.wait(2));
                }
                finished.set(int(n));
                return rendered + 1;
            },
            [&](std::size_t n, int&& result) {
                EXPECT_EQ(result, int(n) * 10 + 1);
                handed.push_back(int(n));
                handedOver.set(int(n));
                return true;
            });
        ASSERT_EQ(handed.size(), 6u);
        if (delivery == Delivery::InOrder) {
            EXPECT_EQ(handed, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        } else {
            EXPECT_LT(std::find(handed.begin(), handed.end(), 1), std::find(handed.begin(), handed.end(), 0));
            EXPECT_LT(std::find(handed.begin(), handed.end(), 2), std::find(handed.begin(), handed.end(), 0));
        }
        for (const int n : seen.numbersOf(0)) EXPECT_TRUE(n >= 0 && n < 2) << n;
        for (const int n : seen.numbersOf(1)) EXPECT_TRUE(n >= 0 && n < 3) << n;
    }
}

TEST(FramePool, AFrameThatThrowsInEitherStageStopsTheRunAndIsThrownByIt) {
    for (const int stage : {0, 1}) {
        for (const Delivery delivery : {Delivery::InOrder, Delivery::AsDone}) {
            SCOPED_TRACE(stage);
            Pool pool(stagedSetupOf(1, 1, 1, delivery));
            std::vector<int> handed, finished;
            int taken = 0;
            EXPECT_THROW(pool.run(
                             [&](int, std::size_t n) -> std::optional<int> {
                                 ++taken;
                                 return int(n);
                             },
                             [&](int, std::size_t, int&& frame) {
                                 if (stage == 0 && frame == 1) throw std::runtime_error("frame 1");
                                 return frame;
                             },
                             [&](int, std::size_t n, int&& frame) {
                                 finished.push_back(int(n));
                                 if (stage == 1 && frame == 1) throw std::runtime_error("frame 1");
                                 return frame;
                             },
                             [&](std::size_t n, int&&) {
                                 handed.push_back(int(n));
                                 return true;
                             }),
                         std::runtime_error);
            // One frame in flight: frame 1 is taken once frame 0 is handed over.
            EXPECT_EQ(taken, 2);
            EXPECT_EQ(finished, stage == 0 ? std::vector<int>{0} : (std::vector<int>{0, 1}));
            EXPECT_EQ(handed, std::vector<int>{0});
        }
    }
    // In frame order, the frames after one whose finishing threw are not
    // handed over, though finished.
    Flags finished;
    Pool pool(stagedSetupOf(3, 3, 3, Delivery::InOrder));
    std::vector<int> handed;
    EXPECT_THROW(pool.run(
                     upTo(3), [](int, std::size_t, int&& frame) { return frame; },
                     [&](int, std::size_t n, int&& frame) {
                         if (n == 0) {
                             EXPECT_TRUE(finished.wait(1));
                         }
                         if (n == 1) {
                             EXPECT_TRUE(finished.wait(2));
                         }
                         finished.set(int(n));
                         if (n == 1) throw std::runtime_error("frame 1");
                         return frame;
                     },
                     [&](std::size_t n, int&&) {
                         handed.push_back(int(n));
                         return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(handed, std::vector<int>{0});
}

TEST(FramePool, AStopWithASecondStageFinishesAndHandsOverTheFramesTakenAndNoMore) {
    // A frame stops the run while the stage holds the frames before it:
    // they and it are finished and handed over, nothing taken after.
    {
        Flags finishing;
        Pool pool(stagedSetupOf(1, 1, 4, Delivery::InOrder));
        std::vector<int> handed;
        int taken = 0;
        pool.run(
            [&](int, std::size_t n) -> std::optional<int> {
                if (n >= 100) return std::nullopt;
                ++taken;
                return int(n);
            },
            [&](int, std::size_t, int&& frame) {
                if (frame == 2) {
                    EXPECT_TRUE(finishing.wait(0));
                    pool.stop();
                }
                return frame * 10;
            },
            [&](int, std::size_t n, int&& rendered) {
                finishing.set(int(n));
                return rendered + 1;
            },
            [&](std::size_t n, int&& result) {
                EXPECT_EQ(result, int(n) * 10 + 1);
                handed.push_back(int(n));
                return true;
            });
        EXPECT_EQ(taken, 3);
        EXPECT_EQ(handed, (std::vector<int>{0, 1, 2}));
    }
    // The one handed the frames says no more after frame 1: nothing else is
    // handed over, no frame is taken once those in flight are done, and the
    // stage is given no more than were taken.
    for (const Delivery delivery : {Delivery::InOrder, Delivery::AsDone}) {
        Pool pool(stagedSetupOf(3, 2, 3, delivery));
        std::vector<int> handed;
        std::atomic<int> taken{0}, finished{0};
        pool.run(
            [&](int, std::size_t n) -> std::optional<int> {
                if (n >= 100) return std::nullopt;
                ++taken;
                return int(n);
            },
            [](int, std::size_t, int&& frame) { return frame; },
            [&](int, std::size_t, int&& frame) {
                ++finished;
                return frame;
            },
            [&](std::size_t n, int&&) {
                handed.push_back(int(n));
                return handed.size() < 2;
            });
        EXPECT_EQ(handed.size(), 2u);
        EXPECT_LE(taken.load(), 2 + 3);
        EXPECT_LE(finished.load(), taken.load());
    }
}

TEST(FramePool, AThreadOfEitherStageTheSystemRefusesEndsTheRunWithNothingTaken) {
    // Four rendering threads alone; or three, started first, and three of
    // the stage after them.
    struct Case {
        bool staged;
        int refused;  // the thread, in the order started, the system refuses
    };
    for (const Case c : {Case{false, 0}, Case{false, 1}, Case{false, 3}, Case{true, 0}, Case{true, 2},
                         Case{true, 3}, Case{true, 5}}) {
        SCOPED_TRACE(testing::Message() << (c.staged ? "staged, " : "") << "refused " << c.refused);
        FramePoolSetup setup =
            c.staged ? stagedSetupOf(3, 3, 8, Delivery::InOrder) : setupOf(4, 8, Delivery::InOrder);
        int started = 0;
        Flags flags;
        std::atomic<int> taken{0}, finished{0};
        setup.starter = [&](std::function<void()> body) {
            if (started == c.refused) {
                // The threads started before must not take a frame while
                // waiting for the others: the guard runs out, as it must.
                EXPECT_FALSE(flags.waitFor(std::chrono::milliseconds(200), [&] { return taken > 0; }));
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++started;
            return std::thread(std::move(body));
        };
        Pool pool(std::move(setup));
        int handed = 0;
        const Pool::Take take = [&](int, std::size_t n) -> std::optional<int> {
            ++taken;
            flags.poke();
            return int(n);
        };
        const Pool::Work work = [](int, std::size_t, int&& frame) { return frame; };
        const Pool::Deliver deliver = [&](std::size_t, int&&) {
            ++handed;
            return true;
        };
        try {
            if (c.staged)
                pool.run(
                    take, work,
                    [&](int, std::size_t, int&& frame) {
                        ++finished;
                        return frame;
                    },
                    deliver);
            else
                pool.run(take, work, deliver);
            ADD_FAILURE() << "the refused thread was not thrown";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
        }
        EXPECT_EQ(started, c.refused);
        EXPECT_EQ(taken.load(), 0);
        EXPECT_EQ(finished.load(), 0);
        EXPECT_EQ(handed, 0);
    }
}

TEST(FramePool, TheFramesBetweenTheStagesCountInTheBound) {
    // The stage holds the first frame it gets until more than the bound are
    // in flight, which never comes: the guard runs out, as it must, once.
    // (Which frame that is depends on which rendering thread ends first.)
    constexpr std::size_t kBound = 3;
    Flags flags;
    std::atomic<std::size_t> taken{0}, handed{0};
    std::atomic<bool> held{false};
    std::size_t most = 0;
    Pool pool(stagedSetupOf(4, 1, kBound, Delivery::AsDone));
    pool.run(
        [&](int, std::size_t n) -> std::optional<int> {
            if (n >= 20) return std::nullopt;
            ++taken;
            flags.poke();
            return int(n);
        },
        [](int, std::size_t, int&& frame) { return frame; },
        [&](int, std::size_t, int&& frame) {
            if (!held.exchange(true)) {
                EXPECT_FALSE(
                    flags.waitFor(std::chrono::milliseconds(300), [&] { return taken - handed > kBound; }));
            }
            return frame;
        },
        [&](std::size_t, int&&) {
            most = std::max(most, taken.load() - handed.load());
            ++handed;
            return true;
        });
    EXPECT_EQ(handed.load(), 20u);
    EXPECT_LE(most, kBound);
}

}  // namespace
