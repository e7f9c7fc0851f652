#include "refine.h"

#include <algorithm>

#include "spill.h"
#include "working_float.h"

namespace dozkey::finish {

template <class P>
void refineEdges(doz::ImageView<P> image, const std::array<float, 3>& screen) {
    const int s = screenChannel(screen);
    const int a = s == 0 ? 1 : 0, b = s == 2 ? 1 : 2;
    const float excess = screen[std::size_t(s)] - std::max(screen[std::size_t(a)], screen[std::size_t(b)]);
    if (!(excess > 0)) return;
    const float perExcess = 1.0f / excess;
    for (std::int32_t y = 0; y < image.height; ++y) {
        P* row = image.row(y);
        for (std::int32_t x = 0; x < image.width; ++x) {
            P& p = row[x];
            const float alpha = channelIn<P>(p.alpha);
            if (alpha >= 1) continue;
            const float c[3] = {channelIn<P>(p.red), channelIn<P>(p.green), channelIn<P>(p.blue)};
            const float share = (c[s] - std::max(c[a], c[b])) * perExcess;
            p.alpha = channelOut<P>(std::clamp(1 - share, 0.0f, 1.0f));
        }
    }
}

template void refineEdges(doz::ImageView<doz::Pixel8>, const std::array<float, 3>&);
template void refineEdges(doz::ImageView<doz::Pixel16>, const std::array<float, 3>&);
template void refineEdges(doz::ImageView<doz::PixelF>, const std::array<float, 3>&);

void refineEdges(const HostImage& image, const std::array<float, 3>& screen) {
    withView(image, [&](auto view) { refineEdges(view, screen); });
}

}  // namespace dozkey::finish
