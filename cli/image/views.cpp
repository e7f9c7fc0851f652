/*
 * Builds the contact sheet: both images become 8-bit RGBA, then one pass over the sheet's pixels
 * fills the three panels together, reading source and result at matching places. over() blends the
 * outer panels onto the checkerboard, while the middle one takes the result's alpha alone. The
 * finished RGB buffer goes to writeImageReplacing().
 */
#include "views.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image_io.h"
#include "whole_division.h"

namespace dozkey {
namespace {

constexpr int kCheck = 16;  // side of a checkerboard square, in pixels
constexpr std::uint32_t kCheckDark = 102, kCheckLight = 153;

// An 8-bit RGBA pixel over the checkerboard square at (x, y), rounded.
void over(const std::uint8_t* rgba, int x, int y, std::uint8_t* rgb) {
    const std::uint32_t back = ((x / kCheck + y / kCheck) % 2 == 0) ? kCheckDark : kCheckLight;
    const std::uint32_t a = rgba[3];
    // The weights a and 255 - a sum to 255, and adding 127 rounds to nearest: 200 at alpha 128
    // over 102 gives (25600 + 12954 + 127) / 255 = 151.
    for (int c = 0; c < 3; ++c) rgb[c] = std::uint8_t((rgba[c] * a + back * (255 - a) + 127) / 255);
}

}  // namespace

void writeContactSheet(const std::filesystem::path& path, const HostImage& source, int step,
                       const HostImage& result) {
    // A picture wider than kSheetScaleFrom is shown at every k-th pixel, so
    // that the three panels fit in kSheetMaxWidth.
    const int k = result.width > kSheetScaleFrom ? ceilDiv(3 * result.width, kSheetMaxWidth) : 1;
    const int w = ceilDiv(result.width, k), h = ceilDiv(result.height, k);
    std::vector<std::uint8_t> src(std::size_t(source.width) * std::size_t(source.height) * 4);
    std::vector<std::uint8_t> res(std::size_t(result.width) * std::size_t(result.height) * 4);
    hostToFile(source, SampleType::UInt8, src.data());
    hostToFile(result, SampleType::UInt8, res.data());

    const std::size_t sheetWidth = std::size_t(w) * 3;
    std::vector<std::uint8_t> sheet(sheetWidth * std::size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = sheet.data() + std::size_t(y) * sheetWidth * 3;
        // From sheet row to result row to source row: with k = 3 and step = 2, y = 10 reads result
        // row 30 and source row 60. The min holds a row past the source's end at its last one.
        const int ry = y * k, sy = std::min(ry * step, source.height - 1);
        for (int x = 0; x < w; ++x) {
            const int rx = x * k, sx = std::min(rx * step, source.width - 1);
            const std::uint8_t* s = &src[(std::size_t(sy) * std::size_t(source.width) + std::size_t(sx)) * 4];
            const std::uint8_t* r = &res[(std::size_t(ry) * std::size_t(result.width) + std::size_t(rx)) * 4];
            over(s, x, y, row + std::size_t(x) * 3);
            std::uint8_t* m = row + (std::size_t(w) + std::size_t(x)) * 3;
            m[0] = m[1] = m[2] = r[3];
            over(r, x, y, row + (2 * std::size_t(w) + std::size_t(x)) * 3);
        }
    }
    OIIO::ImageSpec spec(int(sheetWidth), h, 3, OIIO::TypeDesc::UINT8);
    writeImageReplacing(path, OutputFormat::Png, spec, sheet.data());
}

}  // namespace dozkey
