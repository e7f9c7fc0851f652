/*
 * Builds coverage maps, from a polygon or a matte image, and applies them to a frame's pixels.
 * Both builders map output pixels to frame coordinates through the grid's origin and scale, and
 * leave 0 where the shape or image does not reach. The garbage matte multiplies alpha down, while
 * the holdout lays the original source over the keyed result. The two applying steps are templates
 * over the pixel type, reached through overloads that pick the type from the host image.
 */
#include "mattes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "working_float.h"

namespace dozkey::finish {

namespace {

// A pixel is tested at 4 * 4 = 16 points, so polygon edges come out in steps of 1/16.
constexpr int kSamples = 4;  // per side of a pixel

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A number at the start of `text`, which it then starts after.
std::optional<double> takeNumber(std::string_view& text) {
    // std::from_chars skips no blanks and takes no leading "+", so "@1, 2" is refused. It does
    // accept "inf" and "nan", hence the finite check. On failure `text` is left as it was.
    double v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || !std::isfinite(v)) return std::nullopt;
    text.remove_prefix(std::size_t(end - text.data()));
    return v;
}

}  // namespace

std::optional<std::vector<Point>> parsePolygon(std::string_view text) {
    std::vector<Point> corners;
    // Blanks are skipped before each corner but not required, so "@0,0@4,0@0,4" is also a
    // triangle. Text that is empty or all blanks ends the loop with no corners and fails the count
    // below.
    for (;;) {
        while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
        if (text.empty()) break;
        if (text.front() != '@') return std::nullopt;
        text.remove_prefix(1);
        const std::optional<double> x = takeNumber(text);
        if (!x || text.empty() || text.front() != ',') return std::nullopt;
        text.remove_prefix(1);
        const std::optional<double> y = takeNumber(text);
        if (!y) return std::nullopt;
        corners.push_back({*x, *y});
    }
    if (corners.size() < 3) return std::nullopt;
    return corners;
}

// Scanline fill by the even-odd rule: each sample row is cut by the edges, and the spans between
// the first and second cut, third and fourth, and so on are inside. An area that the outline
// covers twice therefore counts as outside.
Coverage polygonCoverage(const std::vector<Point>& polygon, const OutputGrid& grid) {
    Coverage out{grid.width, grid.height,
                 std::vector<float>(std::size_t(grid.width) * std::size_t(grid.height))};
    // The distance between samples in frame pixels. At scale 1, the rows of output pixel 0 lie at
    // 0.125, 0.375, 0.625 and 0.875 below the grid's top.
    const double step = double(grid.scale) / kSamples;
    const float weight = 1.0f / float(kSamples * kSamples);
    std::vector<double> crossings;
    // Per output pixel of a row, the samples inside it, counted in whole
    // numbers so that a pixel inside the polygon comes out exactly 1.
    std::vector<int> inside(std::size_t(grid.width));
    for (int j = 0; j < grid.height; ++j) {
        std::fill(inside.begin(), inside.end(), 0);
        for (int sy = 0; sy < kSamples; ++sy) {
            const double y = grid.top + j * grid.scale + (sy + 0.5) * step;
            crossings.clear();
            for (std::size_t e = 0; e < polygon.size(); ++e) {
                const Point& p = polygon[e];
                const Point& q = polygon[(e + 1) % polygon.size()];
                // Half-open in y, so a corner on the row is crossed once.
                if ((p.y <= y) == (q.y <= y)) continue;
                // The test above passes only edges whose ends lie on different sides of the row,
                // so the two y values differ and the division is defined.
                crossings.push_back(p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y));
            }
            std::sort(crossings.begin(), crossings.end());
            // A closed outline crosses a row an even number of times, so the sorted cuts pair up.
            for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
                // The samples x = left + (n + 0.5)·step with from <= x < to.
                const double from = (crossings[k] - grid.left) / step - 0.5;
                const double to = (crossings[k + 1] - grid.left) / step - 0.5;
                // With left 0 and scale 1, cuts at 0.5 and 2.25 give from = 1.5 and to = 8.5, so
                // samples 2 to 8. Pixel 0 gets 2, pixel 1 gets 4 and pixel 2 gets 1, seven in all.
                // The clamps trim spans that run past the grid's sides.
                const long long first = std::max(0LL, (long long)std::ceil(from));
                const long long last =
                    std::min((long long)grid.width * kSamples - 1, (long long)std::ceil(to) - 1);
                // Happens when a span falls between two samples or lies wholly outside the grid.
                if (first > last) continue;
                // The samples first..last of the row, counted per pixel: the
                // pixels between the two ends hold kSamples each.
                const std::size_t p0 = std::size_t(first / kSamples), p1 = std::size_t(last / kSamples);
                // A span within one pixel is counted directly; the sums for the two ends would
                // count samples outside it.
                if (p0 == p1) {
                    inside[p0] += int(last - first + 1);
                    continue;
                }
                inside[p0] += kSamples - int(first % kSamples);
                inside[p1] += int(last % kSamples) + 1;
                for (std::size_t p = p0 + 1; p < p1; ++p) inside[p] += kSamples;
            }
        }
        for (int i = 0; i < grid.width; ++i)
            out.values[std::size_t(j) * std::size_t(grid.width) + std::size_t(i)] =
                float(inside[std::size_t(i)]) * weight;
    }
    return out;
}

// Takes the one matte pixel under each output pixel's centre, without averaging. With left 10,
// scale 2, a matte starting at 4 and output column 3, that is 10 + 6 + 1 - 4 = column 13.
Coverage imageCoverage(const MatteImage& matte, const OutputGrid& grid) {
    Coverage out{grid.width, grid.height,
                 std::vector<float>(std::size_t(grid.width) * std::size_t(grid.height))};
    for (int j = 0; j < grid.height; ++j) {
        // The frame pixel under the centre of the output pixel.
        const long long y = (long long)grid.top + (long long)j * grid.scale + grid.scale / 2 - matte.top;
        if (y < 0 || y >= matte.height) continue;
        for (int i = 0; i < grid.width; ++i) {
            const long long x =
                (long long)grid.left + (long long)i * grid.scale + grid.scale / 2 - matte.left;
            if (x < 0 || x >= matte.width) continue;
            out.values[std::size_t(j) * std::size_t(grid.width) + std::size_t(i)] =
                matte.values[std::size_t(y) * std::size_t(matte.width) + std::size_t(x)];
        }
    }
    return out;
}

// Only alpha changes: the colour is straight, not multiplied by alpha, so it stays right as alpha
// falls. `inside` must cover the whole image.
template <class P>
void applyGarbage(doz::ImageView<P> image, const Coverage& inside) {
    for (std::int32_t y = 0; y < image.height; ++y) {
        P* row = image.row(y);
        for (std::int32_t x = 0; x < image.width; ++x) {
            const float g = std::clamp(inside.at(x, y), 0.0f, 1.0f);
            // Skipped so that a fully kept pixel retains its exact stored alpha instead of going
            // through a conversion.
            if (g >= 1) continue;
            row[x].alpha = channelOut<P>(channelIn<P>(row[x].alpha) * g);
        }
    }
}

// Composites the source, with `inside` as its opacity, over the keyed pixel. `original` must hold
// the colour from before the stages ran and be at least as large as the image.
template <class P>
void applyHoldout(doz::ImageView<P> image, doz::ImageView<const P> original, const Coverage& inside) {
    for (std::int32_t y = 0; y < image.height; ++y) {
        P* row = image.row(y);
        const P* from = original.row(y);
        for (std::int32_t x = 0; x < image.width; ++x) {
            const float h = std::clamp(inside.at(x, y), 0.0f, 1.0f);
            if (h <= 0) continue;
            P& p = row[x];
            if (h >= 1) {
                // Copies the stored channels as they are, so full holdout restores the source
                // colour exactly.
                p.red = from[x].red, p.green = from[x].green, p.blue = from[x].blue;
                p.alpha = channelOut<P>(1.0f);
                continue;
            }
            // For h = 0.5 over a key alpha of 0.5, a = 0.25 and alpha = 0.75, so the colour is two
            // thirds source and one third keyed. Since h is above 0 here, so is alpha, and the
            // division in `mix` is defined.
            const float a = channelIn<P>(p.alpha) * (1 - h);  // the key's share, premultiplied
            const float alpha = h + a;
            const auto mix = [&](auto keyed, auto source) {
                return channelOut<P>((h * channelIn<P>(source) + a * channelIn<P>(keyed)) / alpha);
            };
            p.red = mix(p.red, from[x].red);
            p.green = mix(p.green, from[x].green);
            p.blue = mix(p.blue, from[x].blue);
            p.alpha = channelOut<P>(alpha);
        }
    }
}

// The templates are instantiated here for the three pixel types; another type would need its own
// lines.
template void applyGarbage(doz::ImageView<doz::Pixel8>, const Coverage&);
template void applyGarbage(doz::ImageView<doz::Pixel16>, const Coverage&);
template void applyGarbage(doz::ImageView<doz::PixelF>, const Coverage&);
template void applyHoldout(doz::ImageView<doz::Pixel8>, doz::ImageView<const doz::Pixel8>, const Coverage&);
template void applyHoldout(doz::ImageView<doz::Pixel16>, doz::ImageView<const doz::Pixel16>, const Coverage&);
template void applyHoldout(doz::ImageView<doz::PixelF>, doz::ImageView<const doz::PixelF>, const Coverage&);

void applyGarbage(const HostImage& image, const Coverage& inside) {
    withView(image, [&](auto view) { applyGarbage(view, inside); });
}

void applyHoldout(const HostImage& image, const HostImage& original, const Coverage& inside) {
    // The pixel type comes from `image` alone and `original` is read as the same type, so both
    // must have the same depth. Their strides may differ, as each view carries its own.
    withView(image, [&](auto view) {
        using P = std::remove_pointer_t<decltype(view.data)>;
        applyHoldout(view,
                     doz::ImageView<const P>{static_cast<const P*>(original.data), original.width,
                                             original.height, original.rowBytes},
                     inside);
    });
}

}  // namespace dozkey::finish
