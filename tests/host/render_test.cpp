// Whole frames through the module's entry point: invariances that must hold
// whatever the settings, edge distances in full-resolution pixels at every
// preview resolution, small hand-worked frames, and every host call of a
// frame failing in turn.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "frame_fixture.h"
#include "key/key_settings.h"

namespace {

using doztest::FrameTest;
using doztest::Picture;
using namespace doz;

constexpr PF_Pixel kGreen{255, 0, 177, 64};

// Chroma green around a foreground of several colours (a disc and a bar),
// with a band of partly transparent source pixels.
Picture greenScreen(int w, int h) {
    Picture p{w, h, std::vector<std::uint8_t>(std::size_t(4 * w * h))};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = p.at(x, y);
            const int dx = x - w / 2, dy = y - h / 2;
            const bool disc = dx * dx + dy * dy < (w * w) / 10;
            const bool bar = y > h * 3 / 4 && x > w / 5;
            px[0] = static_cast<std::uint8_t>(y < 3 ? 128 : 255);
            if (disc) {
                px[1] = static_cast<std::uint8_t>(150 + (x * 7) % 100);
                px[2] = static_cast<std::uint8_t>(40 + (y * 5) % 60);
                px[3] = static_cast<std::uint8_t>(30 + (x + y) % 50);
            } else if (bar) {
                px[1] = 230;
                px[2] = 220;
                px[3] = static_cast<std::uint8_t>(200 + x % 40);
            } else {
                px[1] = kGreen.red;
                px[2] = kGreen.green;
                px[3] = kGreen.blue;
            }
        }
    }
    return p;
}

class Frames : public FrameTest {
protected:
    // Key the green; refine with thin and blur of the given distance type.
    void keyGreen(int thin, double blur, int distanceType, int direction = 2) {
        setKeyColor(0, kGreen);
        set(PARAM_THRESHOLD, 0.15);
        set(PARAM_EDGE_THIN_AMOUNT, thin);
        set(PARAM_EDGE_THIN_DISTANCE, distanceType);
        set(PARAM_EDGE_BLUR_AMOUNT, blur);
        set(PARAM_EDGE_BLUR_DISTANCE, distanceType);
        set(PARAM_EDGE_BLUR_DIRECTION, direction);
    }

    // Fails each host call of one frame in turn; see EveryHostCallOfAFrameMayFail.
    // Returns how many failures the frame rendered through unchanged.
    int sweepHostCalls(const Picture& pic, const hostsim::RenderOptions& options);
};

struct Refinement {
    int thin;
    double blur;
    int type;
};
const Refinement kRefinements[] = {{0, 0, 1}, {2, 0, 1}, {-3, 5, 2}, {2, 10, 3}, {0, 6.5, 3}, {-1, 0, 3}};

TEST_F(Frames, ThreadsDoNotChangeTheFrame) {
    const Picture pic = greenScreen(61, 37);
    for (const Refinement& r : kRefinements) {
        keyGreen(r.thin, r.blur, r.type);
        for (int depth : {8, 16, 32}) {
            hostsim::RenderOptions options;
            options.depth = depth;
            host->setIterateThreads(1);
            const auto one = renderBytes(pic, options);
            host->setIterateThreads(5);
            const auto five = renderBytes(pic, options);
            EXPECT_EQ(one, five) << "depth " << depth << " thin " << r.thin << " blur " << r.blur;
        }
    }
}

TEST_F(Frames, TheRenderCommandKeysAsSmartRenderDoes) {
    const Picture pic = greenScreen(40, 30);
    for (const Refinement& r : kRefinements) {
        keyGreen(r.thin, r.blur, r.type);
        set(PARAM_COLOR_KEEP, r.thin < 0 ? 1 : 0);
        for (int depth : {8, 16}) {
            hostsim::RenderOptions smart, legacy;
            smart.depth = legacy.depth = depth;
            legacy.legacy = true;
            EXPECT_EQ(renderBytes(pic, smart), renderBytes(pic, legacy)) << "depth " << depth;
        }
    }
}

TEST_F(Frames, DepthsAgreeWithinOneEightBitStep) {
    const Picture pic = greenScreen(50, 34);
    for (const Refinement& r : kRefinements) {
        keyGreen(r.thin, r.blur, r.type);
        std::map<int, hostsim::RenderedFrame> frames;
        for (int depth : {8, 16, 32}) {
            hostsim::RenderOptions options;
            options.depth = depth;
            frames[depth] = render(pic, options);
            ASSERT_EQ(frames[depth].err, PF_Err_NONE);
        }
        for (int y = 0; y < pic.height; ++y) {
            for (int x = 0; x < pic.width; ++x) {
                const auto a = doztest::sampleAt(*frames[8].output, 8, x, y);
                for (int depth : {16, 32}) {
                    const auto b = doztest::sampleAt(*frames[depth].output, depth, x, y);
                    const float step = 1.0f / 255.0f + 1e-6f;
                    EXPECT_NEAR(a.a, b.a, step) << depth << " at " << x << "," << y << " thin " << r.thin;
                    EXPECT_NEAR(a.r, b.r, step);
                    EXPECT_NEAR(a.g, b.g, step);
                    EXPECT_NEAR(a.b, b.b, step);
                }
            }
        }
        expectClean();
    }
}

// A hole of foreground in the green field whose keyed matte (the field) has
// its boundary ring on the lattice of every n-th pixel: the same shape at 1/n
// resolution. A render at 1/n must then equal the full render sampled at
// every n-th pixel, when distances are in full-resolution pixels.
Picture latticeRectangle(int n) {
    const int w = 12 * n + 1, h = 9 * n + 1;
    Picture p{w, h, std::vector<std::uint8_t>(std::size_t(4 * w * h))};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool inside = x > 3 * n && x < 8 * n && y > 2 * n && y < 6 * n;
            std::uint8_t* px = p.at(x, y);
            px[0] = 255;
            px[1] = inside ? 200 : kGreen.red;
            px[2] = inside ? 30 : kGreen.green;
            px[3] = inside ? 40 : kGreen.blue;
        }
    }
    return p;
}

TEST_F(Frames, EdgeAmountsAreInFullResolutionPixelsAtEveryPreviewResolution) {
    for (int n : {2, 3, 4}) {
        const Picture pic = latticeRectangle(n);
        for (int type : {1, 2, 3}) {
            for (const auto& [thin, blur, direction] :
                 {std::tuple{-n, 0.0, 2}, std::tuple{2 * n, 0.0, 2}, std::tuple{0, 3.0 * n, 1},
                  std::tuple{n, 2.0 * n, 2}, std::tuple{0, 4.0 * n, 3}}) {
                keyGreen(thin, blur, type, direction);
                hostsim::RenderOptions full, preview;
                full.depth = preview.depth = 16;
                preview.downsampleX = preview.downsampleY = n;
                const hostsim::RenderedFrame big = render(pic, full);
                const hostsim::RenderedFrame small = render(pic, preview);
                ASSERT_EQ(big.err, PF_Err_NONE);
                ASSERT_EQ(small.err, PF_Err_NONE);
                ASSERT_EQ(small.output->width, 13);
                int differ = 0;
                for (int y = 0; y < small.output->height; ++y) {
                    for (int x = 0; x < small.output->width; ++x) {
                        const auto a = doztest::sampleAt(*big.output, 16, x * n, y * n);
                        const auto b = doztest::sampleAt(*small.output, 16, x, y);
                        differ += a.a != b.a;
                    }
                }
                EXPECT_EQ(differ, 0) << "1/" << n << " type " << type << " thin " << thin << " blur " << blur;
                expectClean();
            }
        }
    }
}

// Small frames worked by hand at 8 bits: a 3x3 red square in a 9x9 green
// field, green keyed out. Rows of output alpha, top to bottom, columns 0..8
// of the middle row.
TEST_F(Frames, HandWorkedEdges) {
    Picture pic{9, 9, std::vector<std::uint8_t>(4 * 81)};
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            const bool square = x >= 3 && x <= 5 && y >= 3 && y <= 5;
            std::uint8_t* px = pic.at(x, y);
            px[0] = 255;
            px[1] = square ? 255 : kGreen.red;
            px[2] = square ? 0 : kGreen.green;
            px[3] = square ? 0 : kGreen.blue;
        }
    }
    struct Case {
        const char* what;
        int thin;
        double blur;
        int direction;
        int keep;
        std::uint8_t middleRow[9];
    };
    // The matte is the green field (what the key matched); the square is its
    // hole. Box distances along the middle row, from the field's boundary
    // ring (columns 2 and 6): 2 1 0 1 2 1 0 1 2. Thin grows or shrinks the
    // field; blur weighs its alpha by those distances; the final pass turns it
    // into the keyed result unless the matched colour is kept.
    const Case cases[] = {
        {"plain key", 0, 0, 2, 0, {0, 0, 0, 255, 255, 255, 0, 0, 0}},
        {"keep", 0, 0, 2, 1, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {"field grows by 1 into the square", 1, 0, 2, 0, {0, 0, 0, 0, 255, 0, 0, 0, 0}},
        {"field shrinks by 1", -1, 0, 2, 0, {0, 0, 255, 255, 255, 255, 255, 0, 0}},
        {"blur inside 2", 0, 2, 1, 1, {255, 127, 0, 0, 0, 0, 0, 127, 255}},
        {"blur around 2", 0, 2, 2, 1, {255, 217, 127, 37, 0, 37, 127, 217, 255}},
        {"blur outside 2", 0, 2, 3, 1, {255, 255, 255, 127, 0, 127, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        set(PARAM_EDGE_THIN_AMOUNT, c.thin);
        set(PARAM_EDGE_BLUR_AMOUNT, c.blur);
        set(PARAM_EDGE_BLUR_DIRECTION, c.direction);
        set(PARAM_COLOR_KEEP, c.keep);
        setKeyColor(0, kGreen);
        hostsim::RenderOptions options;
        options.depth = 8;
        const hostsim::RenderedFrame frame = render(pic, options);
        ASSERT_EQ(frame.err, PF_Err_NONE) << c.what;
        for (int x = 0; x < 9; ++x) {
            const auto* px = reinterpret_cast<const std::uint8_t*>(frame.output->data) +
                             4 * frame.output->rowbytes + 4 * x;
            EXPECT_EQ(px[0], c.middleRow[x]) << c.what << ", column " << x;
        }
        expectClean();
    }
}

// Every call the module makes to the host while rendering a 16-bit frame
// with edge thin and edge blur (Euclidean) fails once, in turn: the frame
// ends with that call's error, gives back everything and does not crash.
// In RGB and in Lab94, whose key pass also borrows a handle for its
// decision grid: the grid only speeds the exact test up, so without its
// handle (or its handle suite) the frame renders all the same, unchanged.
TEST_F(Frames, EveryHostCallOfAFrameMayFail) {
    const Picture pic = greenScreen(24, 16);
    keyGreen(2, 4, 3);
    set(PARAM_NUM_COLORS, 2);
    hostsim::RenderOptions options;
    options.depth = 16;
    set(PARAM_COLOR_SPACE, doz::COLOR_SPACE_RGB);
    EXPECT_EQ(sweepHostCalls(pic, options), 0) << "RGB borrows nothing it can do without";
    set(PARAM_COLOR_SPACE, doz::COLOR_SPACE_LAB94);
    EXPECT_EQ(sweepHostCalls(pic, options), 3) << "the grid's suite, handle and lock";
}

// The same sweep over a region render, whose input is only a part of the
// layer: at full and half resolution, in Lab94 so that the grid's fallback
// is swept too.
TEST_F(Frames, EveryHostCallOfARegionRenderMayFail) {
    const Picture pic = greenScreen(40, 30);
    keyGreen(-2, 3.5, 2);
    set(PARAM_NUM_COLORS, 2);
    set(PARAM_COLOR_SPACE, doz::COLOR_SPACE_LAB94);
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        hostsim::RenderOptions options;
        options.depth = 16;
        options.downsampleX = options.downsampleY = n;
        options.region = PF_LRect{12 / n, 9 / n, 25 / n, 17 / n};
        EXPECT_EQ(sweepHostCalls(pic, options), 3);
    }
}

// The user moves on while a frame renders, and the host interrupts it: once
// an abort is asked for, the host's iterate, abort and progress calls answer
// PF_Interrupt_CANCEL; the frame ends with that error and gives back all it
// borrowed, and the next frame, the abort cleared, is the same as ever.
TEST_F(Frames, AnInterruptedFrameEndsWithTheInterruptAndGivesAllBack) {
    keyGreen(2, 4, 3);
    set(PARAM_COLOR_SPACE, doz::COLOR_SPACE_LAB94);
    hostsim::RenderOptions options;
    options.depth = 16;

    // The callbacks a module may poll.
    auto polls = [&] {
        PF_Err abortErr = -1, progressErr = -1;
        host->call(PF_Cmd_ABOUT, [&](PF_InData& in, PF_OutData&) {
            abortErr = in.inter.abort(in.effect_ref);
            progressErr = in.inter.progress(in.effect_ref, 1, 2);
            return PF_Err_NONE;
        });
        return std::pair{abortErr, progressErr};
    };
    EXPECT_EQ(polls(), (std::pair<PF_Err, PF_Err>(PF_Err_NONE, PF_Err_NONE)));

    // Asked for before the frame: the first iterate call refuses.
    const Picture small = greenScreen(24, 16);
    const std::vector<unsigned char> reference = renderBytes(small, options);
    host->requestAbort();
    EXPECT_EQ(polls(), (std::pair<PF_Err, PF_Err>(PF_Interrupt_CANCEL, PF_Interrupt_CANCEL)));
    {
        const hostsim::RenderedFrame frame = render(small, options);
        EXPECT_EQ(frame.err, PF_Interrupt_CANCEL);
        doztest::expectClean(*host, "a frame aborted before it began");
    }
    host->clearAbort();
    EXPECT_EQ(renderBytes(small, options), reference);

    // Asked for from another thread while the frame renders, sooner or later
    // until one comes once the key pass has begun: every frame either
    // completes unchanged or ends with the interrupt, clean either way.
    const Picture big = greenScreen(960, 540);
    const std::vector<unsigned char> whole = renderBytes(big, options);
    bool caughtInside = false;
    for (int delayUs = 50; delayUs < 2'000'000 && !caughtInside; delayUs *= 2) {
        host->clearCallLog();
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            host->requestAbort();
        });
        const hostsim::RenderedFrame frame = render(big, options);
        user.join();
        const std::vector<std::string>& calls = host->callLog();
        const bool iterated = std::find(calls.begin(), calls.end(), "iterate16") != calls.end();
        if (frame.err == PF_Err_NONE) {
            EXPECT_EQ(doztest::pixelBytes(*frame.output, options.depth), whole);
        } else {
            EXPECT_EQ(frame.err, PF_Interrupt_CANCEL);
            caughtInside = caughtInside || iterated;
        }
        doztest::expectClean(*host, "an abort after " + std::to_string(delayUs) + " us");
        host->clearAbort();
    }
    EXPECT_TRUE(caughtInside);
}

// A system that will not start all of an iterate pool's threads (a limit on
// tasks or on address space): the call runs the pixel function nowhere,
// joins the threads it started and returns PF_Err_OUT_OF_MEMORY, and the
// host says why. The first, a middle and the last thread of the first
// call's pool refused, then the first of the second call's; a call whose
// pool starts whole runs every pixel.
TEST_F(Frames, AnIteratePoolThatCannotStartWholeRunsNothing) {
    constexpr int kThreads = 4, kWidth = 9, kHeight = 40;
    const hostsim::HostWorld src = host->makeHostWorld(kWidth, kHeight, 8);
    const hostsim::HostWorld dst = host->makeHostWorld(kWidth, kHeight, 8);
    host->setIterateThreads(kThreads);
    const PF_IteratePixel8Func count = [](void* refcon, A_long, A_long, PF_Pixel*, PF_Pixel*) -> PF_Err {
        ++*static_cast<std::atomic<int>*>(refcon);
        return PF_Err_NONE;
    };
    for (const int refused : {1, 2, kThreads, kThreads + 1}) {
        SCOPED_TRACE(refused);
        host->failThreadStart(refused);
        PF_Err first = -1, second = -1;
        std::atomic<int> afterFirst{-1}, pixels{0};
        std::string why;
        host->call(PF_Cmd_RENDER, [&](PF_InData& in, PF_OutData&) {
            const void* suite = nullptr;
            EXPECT_EQ(in.pica_basicP->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1, &suite), 0);
            const auto& iterate = *static_cast<const PF_Iterate8Suite1*>(suite);
            first = iterate.iterate(&in, 0, kHeight, src.get(), nullptr, &pixels, count, dst.get());
            afterFirst = pixels.load();
            why = host->shortfall();
            second = iterate.iterate(&in, 0, kHeight, src.get(), nullptr, &pixels, count, dst.get());
            in.pica_basicP->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1);
            return PF_Err_NONE;
        });
        const bool firstRefused = refused <= kThreads;
        EXPECT_EQ(first, firstRefused ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE);
        EXPECT_EQ(afterFirst, firstRefused ? 0 : kWidth * kHeight);
        EXPECT_EQ(second, firstRefused ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(pixels, kWidth * kHeight);
        EXPECT_EQ(firstRefused ? why : host->shortfall(),
                  "cannot start a thread for the iterate suite: Resource temporarily unavailable");
        if (firstRefused) {
            EXPECT_EQ(host->shortfall(), why) << "kept until the next command";
        }
        doztest::expectClean(*host, "a refused thread");
    }
}

// The same through the module, a thread refused at each of the iterate
// pools of a refined frame in turn: the frame ends with
// PF_Err_OUT_OF_MEMORY and gives everything back, and once the system
// gives threads again the next frame is the same as ever.
TEST_F(Frames, AFrameWhoseIterateThreadIsRefusedEndsOutOfMemory) {
    const Picture pic = greenScreen(24, 16);
    keyGreen(2, 4, 3);
    hostsim::RenderOptions options;
    options.depth = 16;
    constexpr int kThreads = 3;
    host->setIterateThreads(kThreads);
    const std::vector<unsigned char> reference = renderBytes(pic, options);
    int failed = 0;
    for (int refused = 1; refused <= 8 * kThreads; refused += kThreads - 1) {
        SCOPED_TRACE(refused);
        host->failThreadStart(refused);
        const hostsim::RenderedFrame frame = render(pic, options);
        if (frame.err == PF_Err_NONE) {
            // The frame started fewer threads than that: it is whole.
            EXPECT_EQ(doztest::pixelBytes(*frame.output, options.depth), reference);
        } else {
            ++failed;
            EXPECT_EQ(frame.err, PF_Err_OUT_OF_MEMORY);
            EXPECT_EQ(host->shortfall(),
                      "cannot start a thread for the iterate suite: Resource temporarily unavailable");
        }
        doztest::expectClean(*host, "a frame with a refused thread");
        host->clearFaults();
        EXPECT_EQ(renderBytes(pic, options), reference);
    }
    EXPECT_GE(failed, 3) << "the key pass, a distance pass and the final pass each start a pool";
}

int Frames::sweepHostCalls(const Picture& pic, const hostsim::RenderOptions& options) {
    host->clearFaults();
    host->clearCallLog();
    std::vector<unsigned char> reference;
    {
        const hostsim::RenderedFrame frame = render(pic, options);
        EXPECT_EQ(frame.err, PF_Err_NONE);
        if (frame.output == nullptr) return -1;
        reference = doztest::pixelBytes(*frame.output, options.depth);
    }
    const std::vector<std::string> calls = host->callLog();
    // Calls that report no error of their own (releases, unlocks, disposals)
    // cannot fail; a failed disposal would strand the world in the host.
    auto canFail = [](const std::string& name) {
        return name.rfind("ReleaseSuite", 0) != 0 && name != "host_unlock_handle" &&
               name != "host_dispose_handle" && name != "PF_DisposeWorld";
    };
    std::map<std::string, int> seen;
    int swept = 0, absorbed = 0;
    for (const std::string& name : calls) {
        const int nth = ++seen[name];
        if (!canFail(name)) continue;
        ++swept;
        host->clearFaults();
        host->failCall(name, nth, PF_Interrupt_CANCEL);
        const hostsim::RenderedFrame frame = render(pic, options);
        if (frame.err == PF_Err_NONE) {
            // A failure the frame could do without: the same bytes.
            ++absorbed;
            EXPECT_EQ(doztest::pixelBytes(*frame.output, options.depth), reference) << name << " #" << nth;
            doztest::expectClean(*host, name + " #" + std::to_string(nth));
            continue;
        }
        const bool handle = name == "host_new_handle" || name == "host_lock_handle";
        const bool suite = name.rfind("AcquireSuite:", 0) == 0;
        if (handle) {
            EXPECT_EQ(frame.err, PF_Err_OUT_OF_MEMORY) << name << " #" << nth;
        } else if (suite) {
            // Suites are taken through a scope that raises the missing-suite
            // failure, which the entry point returns as
            // PF_Err_INTERNAL_STRUCT_DAMAGED, except the World Suite that
            // float scratch creation asks for directly and whose error it
            // returns.
            EXPECT_TRUE(frame.err == PF_Err_INTERNAL_STRUCT_DAMAGED || frame.err == PF_Interrupt_CANCEL)
                << name << " #" << nth << ": " << frame.err;
        } else {
            EXPECT_EQ(frame.err, PF_Interrupt_CANCEL) << name << " #" << nth;
        }
        doztest::expectClean(*host, name + " #" + std::to_string(nth));
    }
    EXPECT_GT(swept, 40);
    return absorbed;
}

}  // namespace
