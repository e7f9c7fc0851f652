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

namespace {

// The loop for screen channel S (0 red, 1 green, 2 blue), its limit the
// larger of the other two (ByMax) or wa and wb times them, known at compile
// time so that the channels stay in registers and the loop has no branch.
template <class P, int S, bool ByMax>
void removeSpillAs(doz::ImageView<P> image, float wa, float wb, float strength, float restore) {
    constexpr int a = S == 0 ? 1 : 0, b = S == 2 ? 1 : 2;  // the other two channels
    for (std::int32_t y = 0; y < image.height; ++y) {
        P* row = image.row(y);
        for (std::int32_t x = 0; x < image.width; ++x) {
            P& p = row[x];
            if (doz::PixelTraits<P>::isZero(p.alpha)) continue;  // a colour that shows nowhere
            float c[3] = {channelIn<P>(p.red), channelIn<P>(p.green), channelIn<P>(p.blue)};
            const float limit = ByMax ? std::max(c[a], c[b]) : wa * c[a] + wb * c[b];
            // No spill where the channel is at or below its limit: nothing
            // taken, and the channels go back as they came (every depth's
            // conversion to floats and back is exact).
            const float taken = strength * std::max(c[S] - limit, 0.0f);
            c[S] -= taken;
            const float back = restore * taken;
            p.red = channelOut<P>(c[0] + back);
            p.green = channelOut<P>(c[1] + back);
            p.blue = channelOut<P>(c[2] + back);
        }
    }
}

template <class P, int S>
void removeSpillFor(doz::ImageView<P> image, const SpillSettings& settings) {
    constexpr int a = S == 0 ? 1 : 0, b = S == 2 ? 1 : 2;
    float wa = 0.5f, wb = 0.5f;
    if (settings.limit == SpillLimit::Red || settings.limit == SpillLimit::Green ||
        settings.limit == SpillLimit::Blue) {
        const int one = settings.limit == SpillLimit::Red ? 0 : settings.limit == SpillLimit::Green ? 1 : 2;
        wa = one == a ? 1.0f : 0.0f;
        wb = one == b ? 1.0f : 0.0f;
    }
    const float restore = settings.restoreLuminance ? kLuma[S] : 0.0f;
    if (settings.limit == SpillLimit::Max)
        removeSpillAs<P, S, true>(image, wa, wb, settings.strength, restore);
    else
        removeSpillAs<P, S, false>(image, wa, wb, settings.strength, restore);
}

}  // namespace

template <class P>
void removeSpill(doz::ImageView<P> image, const SpillSettings& settings) {
    switch (screenChannel(settings.screen)) {
        case 0: removeSpillFor<P, 0>(image, settings); break;
        case 1: removeSpillFor<P, 1>(image, settings); break;
        default: removeSpillFor<P, 2>(image, settings); break;
    }
}

template void removeSpill(doz::ImageView<doz::Pixel8>, const SpillSettings&);
template void removeSpill(doz::ImageView<doz::Pixel16>, const SpillSettings&);
template void removeSpill(doz::ImageView<doz::PixelF>, const SpillSettings&);

void removeSpill(const HostImage& image, const SpillSettings& settings) {
    withView(image, [&](auto view) { removeSpill(view, settings); });
}

}  // namespace dozkey::finish
