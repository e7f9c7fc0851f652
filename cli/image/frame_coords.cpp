/*
 * Turns points and regions counted from the top-left of the frame (display window) into pixels of
 * the data window, which may be offset from the frame or differ from it in size. Both conversions
 * check against the frame, shift by the difference of the two origins, then check against the data
 * window. A failed check throws Failure with kExitUsage, its message worded by the text helpers in
 * the user's frame coordinates.
 */
#include "frame_coords.h"

#include <algorithm>

#include "exit_codes.h"
#include "text.h"

namespace dozkey {
namespace {

std::string num(long long v) {
    return std::to_string(v);
}

bool sameWindows(const OIIO::ImageSpec& s) {
    return s.x == s.full_x && s.y == s.full_y && s.width == s.full_width && s.height == s.full_height;
}

// "columns A to B, rows C to D" of the data window, counted in the frame.
std::string dataInFrame(const OIIO::ImageSpec& s) {
    // Negative when the data window starts before the frame. The ranges are inclusive: an offset
    // of 10 and a width of 50 read as 10 to 59.
    const long long left = (long long)s.x - s.full_x, top = (long long)s.y - s.full_y;
    return cat("columns ", num(left), " to ", num(left + s.width - 1), ", rows ", num(top), " to ",
               num(top + s.height - 1));
}

// "W x H (columns 0 to W-1, rows 0 to H-1)".
std::string frameSize(const OIIO::ImageSpec& s) {
    return cat(num(s.full_width), " x ", num(s.full_height), " (columns 0 to ", num(s.full_width - 1),
               ", rows 0 to ", num(s.full_height - 1), ")");
}

std::string regionText(const std::vector<int>& r) {
    std::string text;
    for (const int v : r) text = cat(text, text.empty() ? "" : ",", std::to_string(v));
    return text;
}

}  // namespace

std::string windowsText(const OIIO::ImageSpec& spec) {
    return cat("the frame (display window) is ", num(spec.full_width), " x ", num(spec.full_height),
               "; the data window holds ", dataInFrame(spec), " of it");
}

DataPixel dataPixelAt(const OIIO::ImageSpec& spec, int x, int y) {
    const std::string point = cat(num(x), ",", num(y));
    if (x >= spec.full_width || y >= spec.full_height)
        throw Failure(kExitUsage,
                      sameWindows(spec)
                          ? cat("the point ", point, " lies outside the image, which is ", frameSize(spec))
                          : cat("the point ", point,
                                " lies outside the frame (display window), "
                                "which is ",
                                frameSize(spec)));
    // From the frame's origin to the data window's: with full_x 0 and spec.x 10, point 15 is data
    // column 5, and point 5 gives −5, which holds no pixel.
    const long long dx = (long long)spec.full_x + x - spec.x, dy = (long long)spec.full_y + y - spec.y;
    if (dx < 0 || dy < 0 || dx >= spec.width || dy >= spec.height)
        throw Failure(kExitUsage, cat("the point ", point,
                                      " lies in the frame but outside the data window, where the file holds "
                                      "no pixels: ",
                                      windowsText(spec)));
    return {int(dx), int(dy)};
}

DataRect regionInData(const OIIO::ImageSpec& spec, const std::vector<int>& r) {
    // The size is tested first so that the indexing is valid, and the width is compared with what
    // remains right of X, because X + W could overflow an int. In a frame 100 wide, X 90 allows W
    // 10 but not 11.
    if (r.size() != 4 || r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1 || r[2] > spec.full_width - r[0] ||
        r[3] > spec.full_height - r[1])
        throw Failure(kExitUsage, cat("--region X,Y,W,H must be a non-empty rectangle inside the ",
                                      num(spec.full_width), " x ", num(spec.full_height),
                                      sameWindows(spec) ? " input" : " frame (display window)",
                                      ", in its pixels from 0 at the top-left"));
    // The region in the data window's pixels, then clipped to it.
    const long long x0 = (long long)spec.full_x + r[0] - spec.x, y0 = (long long)spec.full_y + r[1] - spec.y;
    const long long x1 = x0 + r[2], y1 = y0 + r[3];
    // For a data window 50 wide starting at frame column 10, a region with X 0 and W 30 spans −10
    // to 20 here and is cut to 0 to 20.
    const long long cx0 = std::max(0LL, x0), cy0 = std::max(0LL, y0);
    const long long cx1 = std::min<long long>(spec.width, x1), cy1 = std::min<long long>(spec.height, y1);
    // A region wholly to one side leaves the end at or before the start, so this must throw before
    // a zero or negative size is returned.
    if (cx1 <= cx0 || cy1 <= cy0)
        throw Failure(kExitUsage, cat("--region ", regionText(r),
                                      " lies in the frame but misses the data window, where the file holds "
                                      "its pixels: ",
                                      windowsText(spec)));
    // The last value tells whether any side was moved by the clipping.
    return {int(cx0), int(cy0), int(cx1 - cx0), int(cy1 - cy0),
            cx0 != x0 || cy0 != y0 || cx1 != x1 || cy1 != y1};
}

// Does not test for clipping itself; the flag from regionInData() says when the note applies.
std::string clippedRegionNote(const OIIO::ImageSpec& spec, const std::vector<int>& region) {
    return cat("--region ", regionText(region), " is clipped to the data window, ", dataInFrame(spec),
               " of the ", num(spec.full_width), " x ", num(spec.full_height), " frame");
}

}  // namespace dozkey
