#include "refine.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "spill.h"
#include "working_float.h"

namespace dozkey::finish {

namespace {

// The share of the screen's excess below which a pixel counts as screen:
// the grain of a real screen (and a level of 8-bit rounding) moves the
// difference by a few hundredths, which would leave a veil of alpha over it.
constexpr float kFloor = 0.03f;
constexpr float kAboveFloor = 1 / (1 - kFloor);

// How far beyond the key's own edge (its pixels of alpha above 0) the band
// reaches: fur and hair the key cut off lie a pixel or two out.
constexpr int kReach = 4;

// Which pixels of `image` lie within kReach pixels (across, down or
// diagonally) of a pixel of alpha above 0: one byte per pixel, the OR of the
// shifted rows of a mask, then of the shifted rows above and below, loops
// over bytes that vectorise.
template <class P>
std::vector<std::uint8_t> nearTheKey(doz::ImageView<P> image) {
    const std::size_t w = std::size_t(image.width), h = std::size_t(image.height);
    std::vector<std::uint8_t> keyed(w), near(w * h), band(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const P* row = image.row(std::int32_t(y));
        for (std::size_t x = 0; x < w; ++x) keyed[x] = doz::PixelTraits<P>::isZero(row[x].alpha) ? 0 : 1;
        std::uint8_t* out = &near[y * w];
        for (int d = -kReach; d <= kReach; ++d) {
            const std::size_t from = d < 0 ? std::size_t(-d) : 0,
                              to = d > 0 ? w - std::min(w, std::size_t(d)) : w;
            for (std::size_t x = from; x < to; ++x) out[x] |= keyed[std::size_t(std::ptrdiff_t(x) + d)];
        }
    }
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* out = &band[y * w];
        for (int d = -kReach; d <= kReach; ++d) {
            const std::ptrdiff_t from = std::ptrdiff_t(y) + d;
            if (from < 0 || from >= std::ptrdiff_t(h)) continue;
            const std::uint8_t* in = &near[std::size_t(from) * w];
            for (std::size_t x = 0; x < w; ++x) out[x] |= in[x];
        }
    }
    return band;
}

// The refinement for screen channel S, known at compile time, over the
// pixels of `band`, each against the screen colour behind it.
template <class P, int S, bool PerPixel>
void refineAs(doz::ImageView<P> image, const std::vector<std::uint8_t>& band, const ScreenColors& screens) {
    constexpr int a = S == 0 ? 1 : 0, b = S == 2 ? 1 : 2;
    const float* one = screens.uniform.data();
    const float oneExcess = one[S] - std::max(one[a], one[b]);
    if (!PerPixel && !(oneExcess > 0)) return;  // no excess of the channel: nothing to go by
    const float perOneExcess = 1 / oneExcess;
    const std::size_t w = std::size_t(image.width);
    for (std::int32_t y = 0; y < image.height; ++y) {
        P* row = image.row(y);
        const std::uint8_t* in = &band[std::size_t(y) * w];
        for (std::int32_t x = 0; x < image.width; ++x) {
            P& p = row[x];
            // The band: near the key's edge, and not opaque (the subject).
            if (!in[x] || !(channelIn<P>(p.alpha) < 1)) continue;
            float perExcess = perOneExcess;
            if constexpr (PerPixel) {
                const float* k = screens.at(x, y);
                const float excess = k[S] - std::max(k[a], k[b]);
                if (!(excess > 0)) continue;  // no excess of the channel behind this pixel
                perExcess = 1 / excess;
            }
            const float c[3] = {channelIn<P>(p.red), channelIn<P>(p.green), channelIn<P>(p.blue)};
            const float share = (c[S] - std::max(c[a], c[b])) * perExcess;
            p.alpha = channelOut<P>(std::min(std::max((1 - share - kFloor) * kAboveFloor, 0.0f), 1.0f));
        }
    }
}

}  // namespace

template <class P>
void refineEdges(doz::ImageView<P> image, const std::array<float, 3>& screen) {
    ScreenColors uniform;
    uniform.uniform = screen;
    refineEdges(image, uniform, screenChannel(screen));
}

template <class P>
void refineEdges(doz::ImageView<P> image, const ScreenColors& screens, int channel) {
    const std::vector<std::uint8_t> band = nearTheKey(image);
    const auto as = [&](auto s) {
        constexpr int S = decltype(s)::value;
        if (screens.rgb.empty())
            refineAs<P, S, false>(image, band, screens);
        else
            refineAs<P, S, true>(image, band, screens);
    };
    switch (channel) {
        case 0: as(std::integral_constant<int, 0>{}); break;
        case 1: as(std::integral_constant<int, 1>{}); break;
        default: as(std::integral_constant<int, 2>{}); break;
    }
}

template void refineEdges(doz::ImageView<doz::Pixel8>, const std::array<float, 3>&);
template void refineEdges(doz::ImageView<doz::Pixel16>, const std::array<float, 3>&);
template void refineEdges(doz::ImageView<doz::PixelF>, const std::array<float, 3>&);
template void refineEdges(doz::ImageView<doz::Pixel8>, const ScreenColors&, int);
template void refineEdges(doz::ImageView<doz::Pixel16>, const ScreenColors&, int);
template void refineEdges(doz::ImageView<doz::PixelF>, const ScreenColors&, int);

void refineEdges(const HostImage& image, const std::array<float, 3>& screen) {
    withView(image, [&](auto view) { refineEdges(view, screen); });
}

void refineEdges(const HostImage& image, const ScreenColors& screens, int channel) {
    withView(image, [&](auto view) { refineEdges(view, screens, channel); });
}

}  // namespace dozkey::finish
