/*
 * Runs the requested finishing stages over one frame in place, each reading what the one before it
 * left in the image. An optional that is empty skips its stage, and a plate alone starts nothing:
 * it only replaces the single colour of refinement or subtraction.
 */
#include "finish.h"

#include <cstring>
#include <vector>

#include "refine.h"
#include "status.h"
#include "unmix.h"

namespace dozkey::finish {

namespace {

// A host pixel's bytes at `depth`: four channels of 1, 2 or 4 bytes.
std::size_t pixelBytes(int depth) {
    return depth == 8 ? 4 : depth == 16 ? 8 : 16;
}

}  // namespace

void finishFrame(const HostImage& image, const FrameStages& stages) {
    // The holdout puts back the colour the stages started from: kept aside.
    std::vector<unsigned char> original;
    HostImage before = image;
    if (stages.holdout) {
        // Rows are copied one at a time into a tightly packed buffer, since the image's own stride
        // may differ from its pixel bytes. At depth 16, a width of 1920 gives rows of 1920 * 8 =
        // 15360 bytes.
        const std::size_t rowBytes = std::size_t(image.width) * pixelBytes(image.depth);
        original.resize(rowBytes * std::size_t(image.height));
        for (int y = 0; y < image.height; ++y)
            std::memcpy(original.data() + std::size_t(y) * rowBytes,
                        static_cast<const unsigned char*>(image.data) + std::ptrdiff_t(y) * image.rowBytes,
                        rowBytes);
        before = HostImage{original.data(), image.width, image.height, std::ptrdiff_t(rowBytes), image.depth};
    }
    if (stages.refine) {
        if (stages.plate)
            refineEdges(image, *stages.plate, screenChannel(*stages.refine));
        else
            refineEdges(image, *stages.refine);
    }
    if (stages.unmix) {
        if (stages.plate)
            unmixScreen(image, *stages.plate);
        else
            unmixScreen(image, *stages.unmix);
    }
    if (stages.spill) removeSpill(image, *stages.spill);
    // Garbage goes before holdout, so where the two mattes overlap the holdout wins.
    if (stages.garbage) applyGarbage(image, *stages.garbage);
    if (stages.holdout) applyHoldout(image, before, *stages.holdout);
    if (stages.status) statusView(image);
}

}  // namespace dozkey::finish
