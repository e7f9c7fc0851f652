// Full-frame renders are fixed: their fingerprints were taken from the
// module before region renders were supported, and widening the input
// request for regions must not change a single byte of a whole frame.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "key/key_settings.h"
#include "region_picture.h"

namespace {

using doztest::FrameTest;
using namespace doz;

// One row of edge and colour options. The two type fields go to the distance parameters of
// thinning and blurring.
struct Setting {
    int thin, thinType;
    double blur;
    int blurType, direction, keep, space;
};

// The order is tied to the fingerprint table: row i here is checked against row i there, so a
// setting inserted in the middle shifts all later rows.
const Setting kSettings[] = {
    {0, 1, 0, 1, 2, 0, COLOR_SPACE_RGB},     {3, 1, 0, 1, 2, 0, COLOR_SPACE_RGB},
    {-2, 2, 0, 2, 2, 0, COLOR_SPACE_RGB},    {2, 3, 0, 3, 2, 1, COLOR_SPACE_RGB},
    {0, 1, 4, 3, 1, 0, COLOR_SPACE_RGB},     {0, 1, 3.5, 1, 2, 0, COLOR_SPACE_RGB},
    {0, 1, 5, 2, 3, 1, COLOR_SPACE_RGB},     {2, 1, 3.5, 2, 2, 0, COLOR_SPACE_LAB94},
    {-3, 3, 2.25, 3, 1, 0, COLOR_SPACE_HSV},
};

// Fingerprints by setting, then depth 8, 16, 32 at full resolution, then the
// same at half resolution.
const std::uint64_t kFingerprints[][6] = {
#include "frame_fingerprints.inc"
};

TEST_F(FrameTest, FullFramesAreByteIdenticalToTheirFingerprints) {
    const doztest::Picture pic = doztest::regionPicture(48, 36);
    std::string table;
    int row = 0;
    for (const Setting& s : kSettings) {
        // Every parameter that varies is set again in each round, because a value left out would
        // carry over from the previous setting.
        host->setColorValue(slotParam(0, PARAM_SLOT_COLOR), doztest::kRegionGreen);
        host->setParamValue(PARAM_THRESHOLD, 0.12);
        host->setParamValue(PARAM_COLOR_SPACE, s.space);
        host->setParamValue(PARAM_EDGE_THIN_AMOUNT, s.thin);
        host->setParamValue(PARAM_EDGE_THIN_DISTANCE, s.thinType);
        host->setParamValue(PARAM_EDGE_BLUR_AMOUNT, s.blur);
        host->setParamValue(PARAM_EDGE_BLUR_DISTANCE, s.blurType);
        host->setParamValue(PARAM_EDGE_BLUR_DIRECTION, s.direction);
        host->setParamValue(PARAM_COLOR_KEEP, s.keep);
        table += "    {";
        int column = 0;
        // Resolution is the outer loop and depth the inner one, matching the table's columns: half
        // resolution at depth 16 is column 3 + 1 = 4.
        for (int n : {1, 2}) {
            for (int depth : {8, 16, 32}) {
                hostsim::RenderOptions options;
                options.depth = depth;
                options.downsampleX = options.downsampleY = n;
                const std::uint64_t print = doztest::fingerprint(renderBytes(pic, options));
                char text[32];
                // Sixteen padded hexadecimal digits with a suffix, so each entry is a valid
                // literal and the printed rows have the table's own layout.
                std::snprintf(text, sizeof text, "0x%016" PRIx64 "ull", print);
                table += std::string(column != 0 ? ", " : "") + text;
                EXPECT_EQ(print, kFingerprints[row][column])
                    << "setting " << row << ", depth " << depth << ", 1/" << n;
                ++column;
            }
        }
        table += "},\n";
        ++row;
    }
    // The whole table is printed, not just the mismatches, and only after a failure.
    if (HasFailure()) std::printf("Fingerprints of this build:\n%s", table.c_str());
}

}  // namespace
