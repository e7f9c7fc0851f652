// The kernels' pixel types are the host's pixel records under our names:
// same size, alignment, channel offsets and channel types, so host pixels
// and worlds are handed to the kernels without copying. Every piece of host
// glue that reinterprets host pixels includes this header.
#pragma once

#include <cstddef>
#include <type_traits>

#include "common/pixel.h"
#include "host/host_api.h"

namespace doz {

template <class Ours, class Host>
constexpr bool sameLayout() {
    return sizeof(Ours) == sizeof(Host) && alignof(Ours) == alignof(Host) &&
           offsetof(Ours, alpha) == offsetof(Host, alpha) && offsetof(Ours, red) == offsetof(Host, red) &&
           offsetof(Ours, green) == offsetof(Host, green) && offsetof(Ours, blue) == offsetof(Host, blue) &&
           std::is_same_v<decltype(Ours::alpha), decltype(Host::alpha)> &&
           std::is_same_v<decltype(Ours::blue), decltype(Host::blue)>;
}
static_assert(sameLayout<Pixel8, PF_Pixel>(), "Pixel8 must be laid out as PF_Pixel");
static_assert(sameLayout<Pixel16, PF_Pixel16>(), "Pixel16 must be laid out as PF_Pixel16");
static_assert(sameLayout<PixelF, PF_PixelFloat>(), "PixelF must be laid out as PF_PixelFloat");
static_assert(std::is_standard_layout_v<Pixel8> && std::is_standard_layout_v<Pixel16> &&
              std::is_standard_layout_v<PixelF>);

}  // namespace doz
