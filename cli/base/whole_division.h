// Division of integers rounded down or up, for negative numbers too (a data
// window may start left of or above the origin), where C++'s division
// rounds towards zero.
#pragma once

namespace dozkey {

// b > 0.
constexpr int floorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
constexpr int ceilDiv(int a, int b) {
    return a >= 0 ? (a + b - 1) / b : -(-a / b);
}

}  // namespace dozkey
