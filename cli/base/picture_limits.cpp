/*
 * Refuses a picture by its claimed width and height alone, with an input failure that quotes both.
 */
#include "picture_limits.h"

#include "exit_codes.h"
#include "text.h"

namespace dozkey {

void checkPictureSize(const std::filesystem::path& path, const std::string& teller, long long w,
                      long long h) {
    // The sides are tested first: within them the product is at most 65536 x 65536, which fits.
    if (w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels)
        throw Failure(
            kExitInput,
            cat("cannot read ", inQuotes(path), ": ", teller, " says ", std::to_string(w), " x ",
                std::to_string(h), " pixels; dozkey keys images of at most ", std::to_string(kMaxImagePixels),
                " pixels (16384 x 16384) and ", std::to_string(kMaxImageSide), " on a side"));
}

}  // namespace dozkey
