// The largest pictures dozkey takes, from image files and clips alike.
#pragma once

#include <filesystem>
#include <string>

namespace dozkey {

// The largest image dozkey reads: its header is checked against these
// before any pixel memory is taken, so a file that claims a huge size is
// refused rather than exhausting memory.
inline constexpr long long kMaxImageSide = 65536;
inline constexpr long long kMaxImagePixels = 16384LL * 16384LL;

// Throws Failure (exit 3) naming `path` when a picture of w x h is larger
// than the above; `teller` is what said the size ("its header").
void checkPictureSize(const std::filesystem::path& path, const std::string& teller, long long w, long long h);

}  // namespace dozkey
