// The host's own worlds are lent through move-only handles: each world goes
// back to the host exactly once, when the handle that holds it goes, however
// the holder's code ends, and is checked for stray writes as it goes back.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "frame_fixture.h"
#include "host/params.h"

namespace {

using doztest::FrameTest;
using doztest::Picture;

// A flat 8-bit picture; what the effect makes of it does not matter here.
Picture flat(int w, int h) {
    // Four bytes a pixel, so 9 x 7 takes 252. The vector needs the parentheses: they mean a count
    // and a fill value, where braces would ask for a list of two elements.
    Picture p{w, h, std::vector<std::uint8_t>(std::size_t(4 * w * h), 200)};
    return p;
}

// Counts the messages that contain the text, each at most once. The host's list is not emptied
// here, so a caller compares the counts before and after.
int reportsOf(const hostsim::Host& host, const std::string& what) {
    int n = 0;
    for (const std::string& v : host.violations()) n += v.find(what) != std::string::npos;
    return n;
}

class HostWorlds : public FrameTest {
protected:
    int lent() const { return host->lentWorlds(); }
};

// The paths run in turn on one host, so each must leave it as it found it: no world lent, no fault
// armed, no parameter changed. Otherwise the next path's counts or frames would be off.
TEST_F(HostWorlds, AHandleGivesItsWorldBackOnEveryPath) {
    hostsim::RenderOptions smart;
    smart.depth = 16;
    struct Path {
        const char* what;
        std::function<void()> hold;  // ends with every handle it made gone
    };
    const Path paths[] = {
        {"the handle goes out of scope",
         [&] {
             const hostsim::HostWorld w = host->makeHostWorld(3, 2, 8);
             EXPECT_EQ(lent(), 1);
             EXPECT_EQ(w->width, 3);
         }},
        {"an exception unwinds past the handle",
         [&] {
             try {
                 const hostsim::HostWorld w = host->makeHostWorld(3, 2, 32);
                 EXPECT_EQ(lent(), 1);
                 throw std::runtime_error("the caller fails");
             } catch (const std::runtime_error&) {
                 // The handle was declared inside the try block, so unwinding has destroyed it
                 // before this handler runs, and the world is already back.
                 EXPECT_EQ(lent(), 0);
             }
         }},
        {"moved into a new handle: the one moved from gives nothing back",
         [&] {
             // The optional lets the moved-from handle be destroyed while the new one still lives,
             // so a wrong second return would show in the count.
             std::optional<hostsim::HostWorld> from(host->makeHostWorld(3, 2, 8));
             const hostsim::HostWorld to(std::move(*from));
             // This asks the handle, not the optional, which still holds a value after the move:
             // an empty handle.
             EXPECT_FALSE(*from);
             from.reset();
             EXPECT_EQ(lent(), 1);
             EXPECT_EQ(to->width, 3);
         }},
        {"moved over a handle that holds a world: that world goes back at once",
         [&] {
             hostsim::HostWorld kept = host->makeHostWorld(3, 2, 8);
             hostsim::HostWorld other = host->makeHostWorld(5, 4, 16);
             EXPECT_EQ(lent(), 2);
             // The count drops from 2 to 1 on this line: the 3 x 2 world goes back, and kept takes
             // over the 5 x 4 one. The emptied handle then has nothing to return at the end of the
             // scope.
             kept = std::move(other);
             EXPECT_EQ(lent(), 1);
             EXPECT_EQ(kept->width, 5);
             EXPECT_EQ(other, nullptr);
         }},
        {"reset gives back now, a second reset nothing",
         [&] {
             hostsim::HostWorld w = host->makeHostWorld(3, 2, 8);
             // A second world stays lent throughout, so a world returned twice would push the
             // count below 1.
             const hostsim::HostWorld other = host->makeHostWorld(3, 2, 8);
             w.reset();
             EXPECT_EQ(lent(), 1);
             EXPECT_EQ(w, nullptr);
             w.reset();
             EXPECT_EQ(lent(), 1);
         }},
        {"a rendered frame lends its output until the frame goes",
         [&] {
             // The source handle is local to the fixture's render() and gone when it returns. What
             // stays lent is the output, which the frame owns.
             const hostsim::RenderedFrame frame = render(flat(9, 7), smart);
             ASSERT_EQ(frame.err, PF_Err_NONE);
             EXPECT_EQ(lent(), 1) << "the source and the frame's inputs are back";
         }},
        {"a region of a refined frame: the input copies go back with the frame's end",
         [&] {
             set(doz::PARAM_EDGE_BLUR_AMOUNT, 2.0);
             hostsim::RenderOptions region = smart;
             // A region of 4 x 3 well inside the 24 x 20 picture, so that the input the effect
             // asks for, even with the blur on, starts to the right of column 0.
             region.region = PF_LRect{10, 10, 14, 13};
             const hostsim::RenderedFrame frame = render(flat(24, 20), region);
             ASSERT_EQ(frame.err, PF_Err_NONE);
             EXPECT_GT(frame.inputRequest.left, 0) << "the input is a copy of a part of the layer";
             EXPECT_EQ(lent(), 1);
             set(doz::PARAM_EDGE_BLUR_AMOUNT, 0.0);
         }},
        {"an exception unwinds past a rendered frame",
         [&] {
             try {
                 const hostsim::RenderedFrame frame = render(flat(9, 7), smart);
                 EXPECT_EQ(lent(), 1);
                 throw std::runtime_error("the caller fails");
             } catch (const std::runtime_error&) {
                 EXPECT_EQ(lent(), 0);
             }
         }},
        {"a frame that fails lends no output",
         [&] {
             host->failCall("checkout_output", 1, PF_Err_OUT_OF_MEMORY);
             const hostsim::RenderedFrame frame = render(flat(9, 7), smart);
             // The fault belongs to the shared host and is cleared before the later paths render.
             host->clearFaults();
             EXPECT_EQ(frame.err, PF_Err_OUT_OF_MEMORY);
             EXPECT_EQ(frame.output, nullptr);
             EXPECT_EQ(lent(), 0);
         }},
        {"options the host refuses lend nothing",
         [&] {
             hostsim::RenderOptions outside = smart;
             // The right edge, 10, lies one column past the 9 x 7 picture. The fixture has already
             // made the source world when the host throws, so unwinding has to give that one back.
             outside.region = PF_LRect{0, 0, 10, 7};
             EXPECT_THROW(render(flat(9, 7), outside), std::invalid_argument);
             EXPECT_EQ(lent(), 0);
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.what);
        path.hold();
        EXPECT_EQ(lent(), 0);
        doztest::expectClean(*host, path.what);
    }
}

// A world written outside its pixels is reported when its handle gives it
// back, once, also when the handle goes because an exception unwinds.
TEST_F(HostWorlds, AStrayWriteIsReportedAsTheHandleGivesTheWorldBack) {
    for (const int depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        // Reports pile up on the host over the three depths, so each round compares with the
        // number at its start.
        const std::size_t before = host->violations().size();
        const int reportsBefore = reportsOf(*host, "pixels were written outside a world of 4 x 3");
        try {
            const hostsim::HostWorld w = host->makeHostWorld(4, 3, depth);
            // This is the byte just before the first pixel. Flipping all its bits changes it
            // whatever value it held, so the write cannot go unnoticed by chance.
            reinterpret_cast<unsigned char*>(w->data)[-1] ^= 0xFF;
            EXPECT_EQ(host->violations().size(), before) << "nothing has checked the world yet";
            throw std::runtime_error("the caller fails");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(lent(), 0);
        // Exactly one new report: a check that ran twice for one world would add two. The next
        // check makes sure it is the report about this world's size.
        ASSERT_EQ(host->violations().size(), before + 1);
        EXPECT_EQ(reportsOf(*host, "pixels were written outside a world of 4 x 3"), reportsBefore + 1);
    }
    // The reports remain on the host, so this looks only at what is still outstanding: a damaged
    // world must go back like any other.
    EXPECT_EQ(host->outstanding().total(), 0) << host->outstanding().describe();
}

}  // namespace
