// Renders of a region, as a host's viewer asks for them: a region equals the
// same rectangle cropped from the whole frame, byte for byte, whatever the
// refinement, the region's place, the depth, the preview resolution and the
// shape of the worlds. The input the host hands over is only what pre-render
// asked for, so a module that widened its request too little would differ at
// the region's borders.
#include <sstream>
#include <string>

#include "key/key_settings.h"
#include "region_picture.h"

namespace {

using doztest::FrameTest;
using doztest::Picture;
using namespace doz;

struct Refinement {
    const char* what;
    int thin, thinType;
    double blur;
    int blurType, direction, keep, space;
};

const Refinement kRefinements[] = {
    {"plain key", 0, 1, 0, 1, 2, 0, COLOR_SPACE_RGB},
    {"thin grows, box", 3, 1, 0, 1, 2, 0, COLOR_SPACE_RGB},
    {"thin shrinks, approximate", -2, 2, 0, 2, 2, 0, COLOR_SPACE_RGB},
    {"thin grows, Euclidean, keep", 2, 3, 0, 3, 2, 1, COLOR_SPACE_RGB},
    {"blur inside, Euclidean", 0, 1, 4, 3, 1, 0, COLOR_SPACE_RGB},
    {"blur around 3.5, box", 0, 1, 3.5, 1, 2, 0, COLOR_SPACE_RGB},
    {"blur outside, approximate, keep", 0, 1, 5, 2, 3, 1, COLOR_SPACE_RGB},
    {"thin then blur, Lab94", 2, 1, 3.5, 2, 2, 0, COLOR_SPACE_LAB94},
    {"shrink then blur 2.25, Euclidean", -3, 3, 2.25, 3, 1, 0, COLOR_SPACE_HSV},
};

// Regions of a w x h layer: corners, edges, middle, one pixel wide or high,
// one pixel.
std::vector<PF_LRect> regionsOf(A_long w, A_long h) {
    return {
        {0, 0, 7, 6},                                  // top-left corner
        {w - 7, 0, w, 6},                              // top-right corner
        {0, h - 6, 7, h},                              // bottom-left corner
        {w - 7, h - 6, w, h},                          // bottom-right corner
        {w / 4, 0, w / 2, 4},                          // top edge
        {0, h / 4, 4, h / 2 + 1},                      // left edge
        {w - 5, h / 3, w, h / 3 + 7},                  // right edge
        {w / 3, h - 4, w / 3 + 9, h},                  // bottom edge
        {w / 3, h / 3, 2 * w / 3, 2 * h / 3},          // middle
        {w / 2, 0, w / 2 + 1, h},                      // one column, top to bottom
        {0, h / 2, w, h / 2 + 1},                      // one row, left to right
        {w / 2 + 3, h / 2 - 2, w / 2 + 4, h / 2 - 1},  // one pixel
    };
}

std::string text(const PF_LRect& r) {
    std::ostringstream s;
    s << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
    return s.str();
}

// The bytes of `rect` (in layer pixels) of `world`, which lies in the layer
// at its origin.
std::vector<unsigned char> cropBytes(const PF_EffectWorld& world, int depth, const PF_LRect& rect) {
    const std::size_t pix = depth == 8 ? 4 : depth == 16 ? 8 : 16;
    std::vector<unsigned char> out;
    for (A_long y = rect.top; y < rect.bottom; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(world.data) +
                          std::ptrdiff_t(y - world.origin_y) * world.rowbytes;
        const auto* first = row + std::size_t(rect.left - world.origin_x) * pix;
        out.insert(out.end(), first, first + std::size_t(rect.right - rect.left) * pix);
    }
    return out;
}

class RegionFrames : public FrameTest {
protected:
    void apply(const Refinement& r) {
        setKeyColor(0, doztest::kRegionGreen);
        set(PARAM_THRESHOLD, 0.12);
        set(PARAM_COLOR_SPACE, r.space);
        set(PARAM_EDGE_THIN_AMOUNT, r.thin);
        set(PARAM_EDGE_THIN_DISTANCE, r.thinType);
        set(PARAM_EDGE_BLUR_AMOUNT, r.blur);
        set(PARAM_EDGE_BLUR_DISTANCE, r.blurType);
        set(PARAM_EDGE_BLUR_DIRECTION, r.direction);
        set(PARAM_COLOR_KEEP, r.keep);
    }
};

TEST_F(RegionFrames, ARegionEqualsItsCropOfTheWholeFrame) {
    const Picture pic = doztest::regionPicture(48, 36);
    for (const Refinement& r : kRefinements) {
        apply(r);
        for (int n : {1, 2}) {
            for (int depth : {8, 16, 32}) {
                for (bool legacy : {false, true}) {
                    if (legacy && depth == 32) continue;
                    SCOPED_TRACE(std::string(r.what) + ", depth " + std::to_string(depth) + ", 1/" +
                                 std::to_string(n) + (legacy ? ", render command" : ", smart render"));
                    hostsim::RenderOptions options;
                    options.depth = depth;
                    options.legacy = legacy;
                    options.downsampleX = options.downsampleY = n;
                    const hostsim::RenderedFrame whole = render(pic, options);
                    ASSERT_EQ(whole.err, PF_Err_NONE);
                    const A_long w = whole.output->width, h = whole.output->height;
                    for (const PF_LRect& region : regionsOf(w, h)) {
                        options.region = region;
                        const hostsim::RenderedFrame part = render(pic, options);
                        ASSERT_EQ(part.err, PF_Err_NONE) << text(region);
                        if (!legacy) {
                            // Only what pre-render asked for was handed over.
                            EXPECT_LE(part.output->width * part.output->height, w * h);
                            EXPECT_EQ(part.output->origin_x, std::max<A_long>(part.inputRequest.left, 0));
                            EXPECT_EQ(part.output->origin_y, std::max<A_long>(part.inputRequest.top, 0));
                        }
                        EXPECT_EQ(cropBytes(*part.output, depth, region),
                                  cropBytes(*whole.output, depth, region))
                            << text(region) << ", input " << text(part.inputRequest);
                        expectClean();
                    }
                    expectClean();
                }
            }
        }
    }
}

// Other shapes of world a host may hand over: an output just as large as the
// request, smaller than the input wherever pre-render widened it, placed by
// its origin; and bottom-up worlds, whose data is the top row and whose
// rowbytes is negative. Each render equals its crop of the whole frame
// rendered with the usual worlds.
TEST_F(RegionFrames, OtherWorldShapesRenderTheSameCrop) {
    struct Shape {
        const char* what;
        bool justRequest, bottomUp, legacy;
    };
    const Shape kShapes[] = {
        {"output just the request", true, false, false},
        {"bottom-up worlds", false, true, false},
        {"bottom-up output just the request", true, true, false},
        {"bottom-up worlds, render command", false, true, true},
    };
    const Picture pic = doztest::regionPicture(48, 36);
    for (const Refinement& r : kRefinements) {
        apply(r);
        for (int depth : {8, 16, 32}) {
            hostsim::RenderOptions usual;
            usual.depth = depth;
            const hostsim::RenderedFrame whole = render(pic, usual);
            ASSERT_EQ(whole.err, PF_Err_NONE);
            const A_long w = whole.output->width, h = whole.output->height;
            for (const Shape& shape : kShapes) {
                if (shape.legacy && depth == 32) continue;
                SCOPED_TRACE(std::string(r.what) + ", depth " + std::to_string(depth) + ", " + shape.what);
                hostsim::RenderOptions options = usual;
                options.outputJustRequest = shape.justRequest;
                options.bottomUp = shape.bottomUp;
                options.legacy = shape.legacy;
                std::vector<PF_LRect> regions = regionsOf(w, h);
                regions.push_back(PF_LRect{0, 0, w, h});
                for (const PF_LRect& region : regions) {
                    options.region = region;
                    const hostsim::RenderedFrame part = render(pic, options);
                    ASSERT_EQ(part.err, PF_Err_NONE) << text(region);
                    if (shape.justRequest) {
                        EXPECT_EQ(part.output->width, region.right - region.left);
                        EXPECT_EQ(part.output->origin_x, region.left);
                        EXPECT_EQ(part.output->origin_y, region.top);
                    }
                    if (shape.bottomUp) {
                        EXPECT_LT(part.output->rowbytes, 0);
                    }
                    EXPECT_EQ(cropBytes(*part.output, depth, region), cropBytes(*whole.output, depth, region))
                        << text(region) << ", input " << text(part.inputRequest);
                    expectClean();
                }
            }
            expectClean();
        }
    }
}

// What the host hands over for a region: the input exactly as pre-render
// asked for it, clipped to the layer, with its origin; the output for the
// result rectangle, its extent_hint the region in the output's own pixels.
TEST_F(RegionFrames, TheHostHandsOverWhatPreRenderAsked) {
    const Picture pic = doztest::regionPicture(48, 36);
    setKeyColor(0, doztest::kRegionGreen);
    set(PARAM_EDGE_THIN_AMOUNT, 2);
    set(PARAM_EDGE_BLUR_AMOUNT, 3.5);
    hostsim::RenderOptions options;
    options.depth = 16;
    options.region = PF_LRect{2, 20, 12, 30};
    const hostsim::RenderedFrame part = render(pic, options);
    ASSERT_EQ(part.err, PF_Err_NONE);
    // Reach: ceil(3.5) + 2 + 1 = 7 on every side, clamped to the layer.
    EXPECT_EQ(text(part.inputRequest), text(PF_LRect{0, 13, 19, 36}));
    EXPECT_EQ(text(part.resultRect), text(PF_LRect{0, 13, 19, 36}));
    EXPECT_EQ(part.output->width, 19);
    EXPECT_EQ(part.output->height, 23);
    EXPECT_EQ(part.output->origin_x, 0);
    EXPECT_EQ(part.output->origin_y, 13);
    EXPECT_EQ(text(part.output->extent_hint), text(PF_LRect{2, 7, 12, 17}));
    expectClean();
}

}  // namespace
