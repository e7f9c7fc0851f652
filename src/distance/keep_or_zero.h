// A branch-free choice between a float and +0.0, shared by the distance kernels.
#pragma once

#include <bit>
#include <cstdint>

namespace doz {

// `value` when `keep`, else +0.0, by masking the bits. A float ?: would do the same, but under
// the default -ftrapping-math the compiler neither vectorises such a loop nor avoids a branch.
inline float keepOrZero(bool keep, float value) noexcept {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) &
                                (0u - static_cast<std::uint32_t>(keep)));
}

}  // namespace doz
