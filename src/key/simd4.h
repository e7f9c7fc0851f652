// Four-lane float vectors for the key pass: one pixel is tested against four
// key slots at once, one slot per lane.
//
// Every operation is an IEEE single-precision operation per lane (add, sub,
// mul, div, sqrt, compares, bitwise selects), so a lane gives exactly the bits
// the same scalar expression gives. Comparisons return masks; a comparison
// with NaN is false, as in scalar code. Lanes that a select discards may compute garbage (for example a
// division by zero); the results are never used and floating-point exceptions
// are assumed masked, as they are by default.
//
// SSE2 is used where common/simd.h switches it on; elsewhere four scalar
// lanes in an array.
#pragma once

#include <cmath>

#include "common/simd.h"

namespace doz::simd {

#if defined(DOZ_SSE2)

struct M4 {
    __m128 v;
};
struct F4 {
    __m128 v;
    F4() noexcept : v(_mm_setzero_ps()) {}
    explicit F4(__m128 x) noexcept : v(x) {}
    F4(float x) noexcept : v(_mm_set1_ps(x)) {}  // broadcast: lets scalar constants mix in
    static F4 load(const float* p) noexcept { return F4(_mm_loadu_ps(p)); }
};

inline F4 operator+(F4 a, F4 b) noexcept {
    return F4(_mm_add_ps(a.v, b.v));
}
inline F4 operator-(F4 a, F4 b) noexcept {
    return F4(_mm_sub_ps(a.v, b.v));
}
inline F4 operator*(F4 a, F4 b) noexcept {
    return F4(_mm_mul_ps(a.v, b.v));
}
inline F4 operator/(F4 a, F4 b) noexcept {
    return F4(_mm_div_ps(a.v, b.v));
}
inline M4 operator>(F4 a, F4 b) noexcept {
    return M4{_mm_cmpgt_ps(a.v, b.v)};
}
inline M4 operator<=(F4 a, F4 b) noexcept {
    return M4{_mm_cmple_ps(a.v, b.v)};
}
inline M4 operator&(M4 a, M4 b) noexcept {
    return M4{_mm_and_ps(a.v, b.v)};
}
inline M4 operator|(M4 a, M4 b) noexcept {
    return M4{_mm_or_ps(a.v, b.v)};
}
inline M4 operator!(M4 a) noexcept {
    return M4{_mm_xor_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(-1)))};
}

inline F4 select(M4 m, F4 a, F4 b) noexcept {
    return F4(_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v)));
}
inline F4 absv(F4 a) noexcept {
    return F4(_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v));
}
inline F4 sqrtv(F4 a) noexcept {
    return F4(_mm_sqrt_ps(a.v));
}
inline int laneBits(M4 m) noexcept {
    return _mm_movemask_ps(m.v);
}

#else  // portable lanes

struct M4 {
    bool v[4];
};
struct F4 {
    float v[4];
    F4() noexcept : v{0.0f, 0.0f, 0.0f, 0.0f} {}
    F4(float x) noexcept : v{x, x, x, x} {}
    static F4 load(const float* p) noexcept {
        F4 r;
        for (int i = 0; i < 4; ++i) r.v[i] = p[i];
        return r;
    }
};

#define DOZ_KEY_LANEWISE(OP, RESULT, EXPR)         \
    inline RESULT OP(F4 a, F4 b) noexcept {        \
        RESULT r;                                  \
        for (int i = 0; i < 4; ++i) r.v[i] = EXPR; \
        return r;                                  \
    }
DOZ_KEY_LANEWISE(operator+, F4, a.v[i] + b.v[i])
DOZ_KEY_LANEWISE(operator-, F4, a.v[i] - b.v[i])
DOZ_KEY_LANEWISE(operator*, F4, a.v[i] * b.v[i])
DOZ_KEY_LANEWISE(operator/, F4, a.v[i] / b.v[i])
DOZ_KEY_LANEWISE(operator>, M4, a.v[i] > b.v[i])
DOZ_KEY_LANEWISE(operator<=, M4, a.v[i] <= b.v[i])
#undef DOZ_KEY_LANEWISE

inline M4 operator&(M4 a, M4 b) noexcept {
    return M4{{a.v[0] && b.v[0], a.v[1] && b.v[1], a.v[2] && b.v[2], a.v[3] && b.v[3]}};
}
inline M4 operator|(M4 a, M4 b) noexcept {
    return M4{{a.v[0] || b.v[0], a.v[1] || b.v[1], a.v[2] || b.v[2], a.v[3] || b.v[3]}};
}
inline M4 operator!(M4 a) noexcept {
    return M4{{!a.v[0], !a.v[1], !a.v[2], !a.v[3]}};
}
inline F4 select(M4 m, F4 a, F4 b) noexcept {
    F4 r;
    for (int i = 0; i < 4; ++i) r.v[i] = m.v[i] ? a.v[i] : b.v[i];
    return r;
}
inline F4 absv(F4 a) noexcept {
    for (float& x : a.v) x = std::fabs(x);
    return a;
}
inline F4 sqrtv(F4 a) noexcept {
    for (float& x : a.v) x = std::sqrt(x);
    return a;
}
inline int laneBits(M4 m) noexcept {
    return (m.v[0] ? 1 : 0) | (m.v[1] ? 2 : 0) | (m.v[2] ? 4 : 0) | (m.v[3] ? 8 : 0);
}

#endif

inline bool anyLane(M4 m) noexcept {
    return laneBits(m) != 0;
}

}  // namespace doz::simd
