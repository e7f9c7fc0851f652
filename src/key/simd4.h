// Four-lane float vectors for the key pass, with the same operator set for a
// plain float, so that one template serves one pixel (lanes = key slots) and
// four pixels (lanes = pixels).
//
// Every operation is an IEEE single-precision operation per lane (add, sub,
// mul, div, sqrt, compares, float<->double conversions, bitwise selects), so a
// lane gives exactly the bits the same scalar expression gives. Comparisons
// return masks; a comparison with NaN is false, `!=` with NaN is true, as in
// scalar code. Lanes that a select discards may compute garbage (for example a
// division by zero); the results are never used and floating-point exceptions
// are assumed masked, as they are by default.
//
// SSE2 (every x86-64 processor) is used when available; elsewhere, or with
// DOZ_KEY_PORTABLE_SIMD defined, four scalar lanes in an array.
#pragma once

#include <cmath>
#include <cstdint>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(DOZ_KEY_PORTABLE_SIMD)
#include <emmintrin.h>
#define DOZ_KEY_SSE2 1
#endif

namespace doz::simd {

// ---- scalar "vectors": plain float and bool ----

inline float select(bool m, float a, float b) noexcept {
    return m ? a : b;
}
inline float absv(float a) noexcept {
    return std::fabs(a);
}
inline float sqrtv(float a) noexcept {
    return std::sqrt(a);
}
inline int laneBits(bool m) noexcept {
    return m ? 1 : 0;
}
inline bool anyLane(bool m) noexcept {
    return m;
}
inline bool allLanes(bool m) noexcept {
    return m;
}
// float(((double)u + add) * mul): the single double-precision step of the key pass.
inline float mulAddViaDouble(float u, double add, double mul) noexcept {
    return static_cast<float>((static_cast<double>(u) + add) * mul);
}
template <class F>
inline float perLane(float a, F f) noexcept {
    return f(a);
}
template <class F>
inline float perLane(float a, float b, F f) noexcept {
    return f(a, b);
}

#if defined(DOZ_KEY_SSE2)

struct M4 {
    __m128 v;
};
struct F4 {
    __m128 v;
    F4() noexcept : v(_mm_setzero_ps()) {}
    explicit F4(__m128 x) noexcept : v(x) {}
    F4(float x) noexcept : v(_mm_set1_ps(x)) {}  // broadcast: lets scalar constants mix in
    static F4 load(const float* p) noexcept { return F4(_mm_loadu_ps(p)); }
    // p[0] in every lane, where p[0..3] already hold four copies of it.
    static F4 broadcast(const float* p) noexcept { return F4(_mm_load_ps(p)); }
    void store(float* p) const noexcept { _mm_storeu_ps(p, v); }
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
inline M4 operator<(F4 a, F4 b) noexcept {
    return M4{_mm_cmplt_ps(a.v, b.v)};
}
inline M4 operator>=(F4 a, F4 b) noexcept {
    return M4{_mm_cmpge_ps(a.v, b.v)};
}
inline M4 operator<=(F4 a, F4 b) noexcept {
    return M4{_mm_cmple_ps(a.v, b.v)};
}
inline M4 operator==(F4 a, F4 b) noexcept {
    return M4{_mm_cmpeq_ps(a.v, b.v)};
}
inline M4 operator!=(F4 a, F4 b) noexcept {
    return M4{_mm_cmpneq_ps(a.v, b.v)};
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
inline F4 mulAddViaDouble(F4 u, double add, double mul) noexcept {
    const __m128d a = _mm_set1_pd(add), m = _mm_set1_pd(mul);
    const __m128d lo = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(u.v), a), m);
    const __m128d hi = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(u.v, u.v)), a), m);
    return F4(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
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
    static F4 broadcast(const float* p) noexcept { return F4(p[0]); }
    void store(float* p) const noexcept {
        for (int i = 0; i < 4; ++i) p[i] = v[i];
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
DOZ_KEY_LANEWISE(operator<, M4, a.v[i] < b.v[i])
DOZ_KEY_LANEWISE(operator>=, M4, a.v[i] >= b.v[i])
DOZ_KEY_LANEWISE(operator<=, M4, a.v[i] <= b.v[i])
DOZ_KEY_LANEWISE(operator==, M4, a.v[i] == b.v[i])
DOZ_KEY_LANEWISE(operator!=, M4, a.v[i] != b.v[i])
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
inline F4 mulAddViaDouble(F4 u, double add, double mul) noexcept {
    for (float& x : u.v) x = static_cast<float>((static_cast<double>(x) + add) * mul);
    return u;
}

#endif

inline bool anyLane(M4 m) noexcept {
    return laneBits(m) != 0;
}
inline bool allLanes(M4 m) noexcept {
    return laneBits(m) == 15;
}

// Applies a scalar function to every lane (for powf, atan2f, fmodf).
template <class F>
inline F4 perLane(F4 a, F f) noexcept {
    alignas(16) float x[4];
    a.store(x);
    for (float& v : x) v = f(v);
    return F4::load(x);
}
template <class F>
inline F4 perLane(F4 a, F4 b, F f) noexcept {
    alignas(16) float x[4], y[4];
    a.store(x);
    b.store(y);
    for (int i = 0; i < 4; ++i) x[i] = f(x[i], y[i]);
    return F4::load(x);
}

// Eight lanes as two four-lane halves: the baseline row kernels step over
// eight pixels at a time, which halves their per-step bookkeeping.
struct M4x2 {
    M4 lo, hi;
};
struct F4x2 {
    F4 lo, hi;
    F4x2() noexcept = default;
    F4x2(F4 l, F4 h) noexcept : lo(l), hi(h) {}
    F4x2(float x) noexcept : lo(x), hi(x) {}
    static F4x2 load(const float* p) noexcept { return {F4::load(p), F4::load(p + 4)}; }
    static F4x2 broadcast(const float* p) noexcept { return {F4::broadcast(p), F4::broadcast(p)}; }
    void store(float* p) const noexcept {
        lo.store(p);
        hi.store(p + 4);
    }
};

#define DOZ_KEY_PAIRWISE(OP, RESULT)             \
    inline RESULT OP(F4x2 a, F4x2 b) noexcept {  \
        return {OP(a.lo, b.lo), OP(a.hi, b.hi)}; \
    }
DOZ_KEY_PAIRWISE(operator+, F4x2)
DOZ_KEY_PAIRWISE(operator-, F4x2)
DOZ_KEY_PAIRWISE(operator*, F4x2)
DOZ_KEY_PAIRWISE(operator/, F4x2)
DOZ_KEY_PAIRWISE(operator>, M4x2)
DOZ_KEY_PAIRWISE(operator<, M4x2)
DOZ_KEY_PAIRWISE(operator>=, M4x2)
DOZ_KEY_PAIRWISE(operator<=, M4x2)
DOZ_KEY_PAIRWISE(operator==, M4x2)
DOZ_KEY_PAIRWISE(operator!=, M4x2)
#undef DOZ_KEY_PAIRWISE

inline M4x2 operator&(M4x2 a, M4x2 b) noexcept {
    return {a.lo & b.lo, a.hi & b.hi};
}
inline M4x2 operator|(M4x2 a, M4x2 b) noexcept {
    return {a.lo | b.lo, a.hi | b.hi};
}
inline M4x2 operator!(M4x2 a) noexcept {
    return {!a.lo, !a.hi};
}
inline F4x2 select(M4x2 m, F4x2 a, F4x2 b) noexcept {
    return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)};
}
inline F4x2 absv(F4x2 a) noexcept {
    return {absv(a.lo), absv(a.hi)};
}
inline F4x2 sqrtv(F4x2 a) noexcept {
    return {sqrtv(a.lo), sqrtv(a.hi)};
}
inline int laneBits(M4x2 m) noexcept {
    return laneBits(m.lo) | laneBits(m.hi) << 4;
}
inline bool anyLane(M4x2 m) noexcept {
    return laneBits(m) != 0;
}
inline bool allLanes(M4x2 m) noexcept {
    return laneBits(m) == 255;
}
inline F4x2 mulAddViaDouble(F4x2 u, double add, double mul) noexcept {
    return {mulAddViaDouble(u.lo, add, mul), mulAddViaDouble(u.hi, add, mul)};
}
template <class F>
inline F4x2 perLane(F4x2 a, F4x2 b, F f) noexcept {
    return {perLane(a.lo, b.lo, f), perLane(a.hi, b.hi, f)};
}

// Lane i of a vector (slow: for the rare per-lane fix-ups only).
inline float lane(F4 a, int i) noexcept {
    alignas(16) float x[4];
    a.store(x);
    return x[i];
}

}  // namespace doz::simd
