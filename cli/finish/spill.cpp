#include "spill.h"

#include <algorithm>

#include "working_float.h"

namespace dozkey::finish {

namespace {

// Rec. 709 luma weights of red, green and blue; they sum to 1, so a value
// added to all three channels adds that value to the luminance.
constexpr float kLuma[3] = {0.2126f, 0.7152f, 0.0722f};

}  // namespace

int screenChannel(const std::array<float, 3>& screen) {
    int s = 0;
    for (int c = 1; c < 3; ++c)
        if (screen[std::size_t(c)] > screen[std::size_t(s)]) s = c;
    return s;
}

bool limitFits(SpillLimit limit, const std::array<float, 3>& screen) {
    const int s = screenChannel(screen);
    switch (limit) {
        case SpillLimit::Red: return s != 0;
        case SpillLimit::Green: return s != 1;
        case SpillLimit::Blue: return s != 2;
        default: return true;
    }
}

template <class P>
void removeSpill(doz::ImageView<P> image, const SpillSettings& settings) {
    const int s = screenChannel(settings.screen);
    const int a = s == 0 ? 1 : 0, b = s == 2 ? 1 : 2;  // the other two channels
    // The limit as weights of the other two, chosen once.
    float wa = 0.5f, wb = 0.5f;
    const bool byMax = settings.limit == SpillLimit::Max;
    if (settings.limit == SpillLimit::Red || settings.limit == SpillLimit::Green ||
        settings.limit == SpillLimit::Blue) {
        const int one = settings.limit == SpillLimit::Red ? 0 : settings.limit == SpillLimit::Green ? 1 : 2;
        wa = one == a ? 1.0f : 0.0f;
        wb = one == b ? 1.0f : 0.0f;
    }
    const float strength = settings.strength;
    const float restore = settings.restoreLuminance ? kLuma[s] : 0.0f;
    for (std::int32_t y = 0; y < image.height; ++y) {
        P* row = image.row(y);
        for (std::int32_t x = 0; x < image.width; ++x) {
            P& p = row[x];
            float c[3] = {channelIn<P>(p.red), channelIn<P>(p.green), channelIn<P>(p.blue)};
            const float limit = byMax ? std::max(c[a], c[b]) : wa * c[a] + wb * c[b];
            const float excess = c[s] - limit;
            if (!(excess > 0)) continue;  // no spill (NaN included): the pixel stays as it is
            const float taken = strength * excess;
            c[s] -= taken;
            const float back = restore * taken;
            for (float& v : c) v += back;
            p.red = channelOut<P>(c[0]);
            p.green = channelOut<P>(c[1]);
            p.blue = channelOut<P>(c[2]);
        }
    }
}

template void removeSpill(doz::ImageView<doz::Pixel8>, const SpillSettings&);
template void removeSpill(doz::ImageView<doz::Pixel16>, const SpillSettings&);
template void removeSpill(doz::ImageView<doz::PixelF>, const SpillSettings&);

void removeSpill(const HostImage& image, const SpillSettings& settings) {
    withView(image, [&](auto view) { removeSpill(view, settings); });
}

}  // namespace dozkey::finish
