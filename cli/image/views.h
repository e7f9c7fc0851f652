// Views that let a user judge a key: the contact sheet of source, matte and
// result.
#pragma once

#include <filesystem>

#include "sample_convert.h"

namespace dozkey {

// A result wider than kSheetScaleFrom pixels is shown scaled down by a whole
// factor, so that the sheet is at most kSheetMaxWidth wide.
inline constexpr int kSheetScaleFrom = 2048;
inline constexpr int kSheetMaxWidth = 4096;

// Writes an 8-bit RGB PNG at `path`, three panels side by side, each
// result.width x result.height (a wide result at every k-th pixel and row,
// as above): the source (every `step`-th pixel of the full-resolution
// `source`, as the preview resolution samples it), the result's alpha as
// grey, and the result; source and result are laid over a grey checkerboard
// by their alpha, so what is keyed out shows the checks. Written as
// writeImageReplacing() writes; throws Failure(kExitOutput).
void writeContactSheet(const std::filesystem::path& path, const HostImage& source, int step,
                       const HostImage& result);

}  // namespace dozkey
