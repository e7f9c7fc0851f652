// Views that let a user judge a key: the contact sheet of source, matte and
// result.
#pragma once

#include <filesystem>

#include "sample_convert.h"

namespace dozkey {

// Writes an 8-bit RGB PNG at `path`, three panels side by side, each
// result.width x result.height: the source (every `step`-th pixel of the
// full-resolution `source`, as the preview resolution samples it), the
// result's alpha as grey, and the result; source and result are laid over a
// grey checkerboard by their alpha, so what is keyed out shows the checks.
// Written as writeImageReplacing() writes; throws Failure(kExitOutput).
void writeContactSheet(const std::filesystem::path& path, const HostImage& source, int step,
                       const HostImage& result);

}  // namespace dozkey
