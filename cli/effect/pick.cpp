/*
 * Turns a pixel position into a colour the user can key by. The text of a point is split into
 * numbers, the point is mapped from frame to data-window coordinates, and a clipped square around
 * it is averaged twice in one pass: clamped for the 8-bit result, unclamped for the float one.
 * runPick() joins these steps for the command line, decoding the picture first and printing the
 * forms of the colour last.
 */
#include "pick.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "clip_frames.h"
#include "exit_codes.h"
#include "frame_coords.h"
#include "param_values.h"
#include "text.h"

namespace dozkey {
namespace {}  // namespace

std::optional<PickPoint> parsePickPoint(std::string_view text) {
    std::vector<int> numbers;
    // Each turn takes the piece before the next comma, with its surrounding spaces trimmed, so
    // "10, 20" reads as 10 and 20. One bad piece refuses the whole text.
    while (true) {
        const std::size_t comma = text.find(',');
        const auto v = parseCount(trim(text.substr(0, comma)));
        if (!v) return std::nullopt;
        numbers.push_back(*v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (numbers.size() != 2 && numbers.size() != 3) return std::nullopt;
    return PickPoint{numbers[0], numbers[1], numbers.size() == 3 ? numbers[2] : 0};
}

PickedColor pickColor(const FileImage& image, PickPoint point) {
    if (point.radius > kMaxPickRadius)
        throw Failure(kExitUsage, cat("the radius ", std::to_string(point.radius), " of a pick is more than ",
                                      std::to_string(kMaxPickRadius), ", the most it takes"));
    const DataPixel at = dataPixelAt(image.spec, point.x, point.y);
    const int width = image.spec.width, height = image.spec.height;
    const ColorChannels used = colorChannels(image.channels, image.alphaChannel);
    // 64-bit, so the sums below are done in 64 bits before the clip to the data window brings them
    // back into int range.
    const long long r = point.radius;
    const int x0 = int(std::max<long long>(0, at.x - r)), x1 = int(std::min<long long>(width - 1, at.x + r));
    const int y0 = int(std::max<long long>(0, at.y - r)), y1 = int(std::min<long long>(height - 1, at.y + r));
    double sum[3] = {0, 0, 0}, sumUnclamped[3] = {0, 0, 0};
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const std::size_t base =
                (std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(image.channels);
            // Straight colour, as the effect is handed it.
            const double alpha =
                image.color == Alpha::Premultiplied
                    ? sampleAsFloat(image.pixels.data(), image.type, base + std::size_t(used.alpha))
                    : 1.0;
            for (int c = 0; c < 3; ++c) {
                const double v = alphaDivided(
                    sampleAsFloat(image.pixels.data(), image.type, base + std::size_t(used.rgb[c])), alpha);
                // Clamped per pixel, before the mean: channel values 8.0 and 0.0 give 0.5 here, so
                // byte 128, while the unclamped mean is 4.0. A NaN adds 0 but its pixel still
                // counts in the divisor.
                sum[c] += std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
                sumUnclamped[c] += std::isnan(v) ? 0.0 : v;
            }
        }
    }
    // Counts the pixels left after clipping, not the full square: radius 2 at the data window's
    // top-left corner averages 3 x 3 = 9 pixels, not 25.
    const double n = double(x1 - x0 + 1) * double(y1 - y0 + 1);
    const auto byte = [&](int c) { return A_u_char(std::floor(sum[c] / n * 255.0 + 0.5)); };
    PickedColor picked;
    picked.bytes.alpha = 255;
    picked.bytes.red = byte(0);
    picked.bytes.green = byte(1);
    picked.bytes.blue = byte(2);
    if (image.type == SampleType::Half || image.type == SampleType::Float) {
        // Negative values (out of gamut) clamp to 0, as a colour value takes
        // none; values above 1 stay.
        const auto mean = [&](int c) { return float(std::max(0.0, sumUnclamped[c] / n)); };
        PF_PixelFloat f{};
        f.alpha = 1;
        f.red = mean(0);
        f.green = mean(1);
        f.blue = mean(2);
        picked.floats = f;
    }
    return picked;
}

std::string colorValueText(const PickedColor& color) {
    return color.floats ? floatRgbText(*color.floats) : rgbText(color.bytes);
}

void runPick(const std::filesystem::path& image, const std::string& point, int radius,
             std::optional<Alpha> alphaIn, std::ostream& out) {
    std::optional<PickPoint> p = parsePickPoint(point);
    // Exactly one comma is allowed: "X,Y,R" parses too, but here the radius comes as its own
    // argument.
    if (!p || point.find(',') == std::string::npos || std::count(point.begin(), point.end(), ',') != 1)
        throw Failure(kExitUsage, cat("pick takes the point as X,Y, not ", inQuotes(point)));
    p->radius = radius;
    // A clip's frame 0 as `dozkey render` decodes it (its @X,Y picks from
    // the first frame it renders), not as an image reader would.
    FileImage picture = isClipPath(image) ? readClipFrame(image, 0) : readImage(image);
    // Must come before pickColor(), which reads this field to decide whether to divide by alpha.
    if (alphaIn) picture.color = *alphaIn;
    const PickedColor color = pickColor(picture, *p);
    out << hexText(color.bytes) << "\n" << rgbText(color.bytes) << "\n";
    if (color.floats) out << floatRgbText(*color.floats) << "\n";
}

}  // namespace dozkey
