// Eight-lane float vectors (AVX) with the operator set of simd4.h. Include only
// inside a region compiled for AVX2 (key_pass.cpp switches the target around
// its include and calls that code only after checking the processor), never
// from a header other code includes. Each operation is the IEEE operation per
// lane, as in simd4.h, so results equal the four-lane and scalar code bit for
// bit.
#pragma once

#include <immintrin.h>

#include "key/simd4.h"

namespace doz::simd {

struct M8 {
    __m256 v;
};
struct F8 {
    __m256 v;
    F8() noexcept : v(_mm256_setzero_ps()) {}
    explicit F8(__m256 x) noexcept : v(x) {}
    F8(float x) noexcept : v(_mm256_set1_ps(x)) {}
    F8(F4 lo, F4 hi) noexcept : v(_mm256_insertf128_ps(_mm256_castps128_ps256(lo.v), hi.v, 1)) {}
    static F8 load(const float* p) noexcept { return F8(_mm256_loadu_ps(p)); }
    static F8 broadcast(const float* p) noexcept { return F8(_mm256_broadcast_ss(p)); }
    void store(float* p) const noexcept { _mm256_storeu_ps(p, v); }
};

inline F8 operator+(F8 a, F8 b) noexcept {
    return F8(_mm256_add_ps(a.v, b.v));
}
inline F8 operator-(F8 a, F8 b) noexcept {
    return F8(_mm256_sub_ps(a.v, b.v));
}
inline F8 operator*(F8 a, F8 b) noexcept {
    return F8(_mm256_mul_ps(a.v, b.v));
}
inline F8 operator/(F8 a, F8 b) noexcept {
    return F8(_mm256_div_ps(a.v, b.v));
}
// Ordered, non-signalling predicates: false with NaN, like the scalar
// comparisons; != is the unordered one, true with NaN.
inline M8 operator>(F8 a, F8 b) noexcept {
    return M8{_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)};
}
inline M8 operator<(F8 a, F8 b) noexcept {
    return M8{_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)};
}
inline M8 operator>=(F8 a, F8 b) noexcept {
    return M8{_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)};
}
inline M8 operator<=(F8 a, F8 b) noexcept {
    return M8{_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)};
}
inline M8 operator==(F8 a, F8 b) noexcept {
    return M8{_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)};
}
inline M8 operator!=(F8 a, F8 b) noexcept {
    return M8{_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)};
}
inline M8 operator&(M8 a, M8 b) noexcept {
    return M8{_mm256_and_ps(a.v, b.v)};
}
inline M8 operator|(M8 a, M8 b) noexcept {
    return M8{_mm256_or_ps(a.v, b.v)};
}
inline M8 operator!(M8 a) noexcept {
    return M8{_mm256_xor_ps(a.v, _mm256_castsi256_ps(_mm256_set1_epi32(-1)))};
}

inline F8 select(M8 m, F8 a, F8 b) noexcept {
    return F8(_mm256_blendv_ps(b.v, a.v, m.v));
}
inline F8 absv(F8 a) noexcept {
    return F8(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v));
}
inline F8 sqrtv(F8 a) noexcept {
    return F8(_mm256_sqrt_ps(a.v));
}
inline int laneBits(M8 m) noexcept {
    return _mm256_movemask_ps(m.v);
}
inline bool anyLane(M8 m) noexcept {
    return laneBits(m) != 0;
}
inline bool allLanes(M8 m) noexcept {
    return laneBits(m) == 255;
}
inline F8 mulAddViaDouble(F8 u, double add, double mul) noexcept {
    const __m256d a = _mm256_set1_pd(add), m = _mm256_set1_pd(mul);
    const __m256d lo = _mm256_mul_pd(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(u.v)), a), m);
    const __m256d hi = _mm256_mul_pd(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(u.v, 1)), a), m);
    return F8(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1));
}
template <class F>
inline F8 perLane(F8 a, F8 b, F f) noexcept {
    alignas(32) float x[8], y[8];
    a.store(x);
    b.store(y);
    for (int i = 0; i < 8; ++i) x[i] = f(x[i], y[i]);
    return F8::load(x);
}

}  // namespace doz::simd
