// Frame coordinates: where the points of `pick`, `@X,Y` and `--region` lie.
//
// A file's pixels (its data window) may cover only a part of its frame (the
// display window), as an EXR or an offset TIFF does. A user points at the
// frame as a viewer shows it: column X and row Y counted from 0 at the
// frame's top-left pixel. The effect keys the data window, so a point is
// turned into a pixel of the data window before it is used; what lies in the
// frame but outside the data window holds no pixel.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

namespace dozkey {

// Both windows of `spec` as a message names them: "the frame (display
// window) is 40 x 30; the data window holds columns 10 to 14, rows 2 to 4 of
// it".
std::string windowsText(const OIIO::ImageSpec& spec);

// A pixel of the data window: column and row from 0 at its top-left pixel.
struct DataPixel {
    int x = 0, y = 0;
};

// The pixel of `spec`'s data window at frame point x,y (both >= 0). Throws
// Failure(kExitUsage) when the point lies outside the frame (naming its
// size) or inside the frame but outside the data window (naming both).
DataPixel dataPixelAt(const OIIO::ImageSpec& spec, int x, int y);

// A rectangle of the data window, in its pixels.
struct DataRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool clipped = false;  // the region asked for reached outside the data window
};

// --region X,Y,W,H (frame coordinates) as the part of `spec`'s data window
// it covers: the region clipped to the data window. Throws
// Failure(kExitUsage) when it is not four numbers, is empty, does not lie
// inside the frame, or misses the data window.
DataRect regionInData(const OIIO::ImageSpec& spec, const std::vector<int>& region);

// The note that says a region was clipped: "--region 0,0,40,30 is clipped to
// the data window: columns 10 to 14, rows 2 to 4 of the frame".
std::string clippedRegionNote(const OIIO::ImageSpec& spec, const std::vector<int>& region);

}  // namespace dozkey
