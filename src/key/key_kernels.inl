// The kernels of the key pass, written once over the row vector type. Included
// twice by key_pass.cpp: in namespace baseline with RowVec = F4x2 (every x86-64), and
// in namespace avx2 with RowVec = F8 inside a region compiled for AVX2. The
// including file defines RowVec, kRowLanes, loadGroup, storeKept and
// DOZ_KEY_PIXEL_FORM (1: also the per-pixel form, four slots per step).
// No include guard: meant to be included more than once.

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

// fmodf(h, 360) for every h. For -360 < h < 360 fmodf returns h itself (sign of
// zero included); for 360 <= h < 720 it returns h - 360, and that subtraction
// is exact (Sterbenz: 180 <= h <= 720), its zero positive like fmodf's. Every
// hue the conversions produce from finite channels lies in (-61, 361); other
// values (infinities, NaN, huge) go to fmodf itself.
template <class V>
V fmod360(V h) noexcept {
    const V reduced = simd::select(h >= 360.0f, h - 360.0f, h);
    if (simd::allLanes((h > -360.0f) & (h < 720.0f))) return reduced;
    return simd::perLane(h, reduced, [](float x, float quick) {
        return (x > -360.0f && x < 720.0f) ? quick : std::fmod(x, 360.0f);
    });
}

struct ConvRgb {
    static constexpr bool kLanewise = false;
    template <class V>
    static Pix<V> apply(V r, V g, V b) noexcept {
        return {r, g, b, V(0.0f), V(0.0f), V(0.0f)};
    }
};

// rgbToHsv with one division: the three hue branches differ only in their
// numerator and offset, so those are selected and divided once. The selection
// keeps the reference's priority (max == min, then red, then green).
struct ConvHsv {
    static constexpr bool kLanewise = false;
    template <class V>
    static Pix<V> apply(V r, V g, V b) noexcept {
        using simd::select;
        V max = r;
        max = select(g > max, g, max);
        max = select(b > max, b, max);
        V min = r;
        min = select(g < min, g, min);
        min = select(b < min, b, min);
        const V delta = max - min;
        const auto redMax = r == max;
        const auto greenMax = g == max;
        const V numerator = select(redMax, g - b, select(greenMax, b - r, r - g));
        const V q = numerator * 60.0f / delta;
        V h = select(redMax, q, q + select(greenMax, V(120.0f), V(240.0f)));
        h = select(max == min, V(0.0f), h);
        h = fmod360(h);
        h = select(h < 0.0f, h + 360.0f, h);
        const V s = select(max != 0.0f, delta / max, V(0.0f));
        return {h * 0.0027777778f, s, max, V(0.0f), V(0.0f), V(0.0f)};
    }
};

// U is stored normalised as the YUV test compares it.
struct ConvYuv {
    static constexpr bool kLanewise = false;
    template <class V>
    static Pix<V> apply(V r, V g, V b) noexcept {
        const V y = 0.299f * r + 0.587f * g + 0.114f * b;
        const V u = 0.436f * b - (0.28886f * g + 0.14713f * r);
        const V v = 0.615f * r - 0.51499f * g - 0.10001f * b;
        return {y, simd::mulAddViaDouble(u, 0.436, 1.146788990825688), v, V(0.0f), V(0.0f), V(0.0f)};
    }
};

struct ConvYCbCr {
    static constexpr bool kLanewise = false;
    template <class V>
    static Pix<V> apply(V r, V g, V b) noexcept {
        const V y = 0.29891f * r + 0.58661f * g + 0.11448f * b;
        const V cb = 0.5f * b - (0.16874f * r + 0.33126f * g);
        const V cr = 0.5f * r - 0.41869f * g - 0.08131f * b;
        return {y, cb, cr, V(0.0f), V(0.0f), V(0.0f)};
    }
};

// Lab with a and b shifted to start at 0, as the Lab boxes and the Lab76 sphere
// compare them.
struct ConvLabShifted {
    static constexpr bool kLanewise = true;
    static Pix<float> finish(const LabStart& s, float /*maxKeyChroma*/) noexcept {
        const float fx = labF(s.x), fz = labF(s.z);
        const float a = 500.0f * (fx - s.fy), b = 200.0f * (s.fy - fz);
        return {s.l, a + kLabShiftA, b + kLabShiftB, 0.0f, 0.0f, 0.0f};
    }
};

// Lab with chroma and hue angle in degrees, as lab94Distance derives them, and
// the hue slack of TestLab94: the largest hue weight denominator any slot can
// have with this pixel, times 1 + 2^-20.
struct ConvLab94 {
    static constexpr bool kLanewise = true;
    static Pix<float> finish(const LabStart& s, float maxKeyChroma) noexcept {
        const float fx = labF(s.x), fz = labF(s.z);
        const float a = 500.0f * (fx - s.fy), b = 200.0f * (s.fy - fz);
        const float chroma = std::sqrt(a * a + b * b);
        float h = math::atan2f(b, a) * 180.0f * 0.31830987f + 180.0f;
        if (h != 0.0f) h = fmod360(h < 0.0f ? h + 360.0f : h);
        const float widest = 1.0f + 0.015f * std::sqrt(maxKeyChroma * chroma);
        return {s.l, a, b, chroma, h, widest * (1.0f + 0x1p-20f)};
    }
};

// ---------------------------------------------------------------------------
// Tests: each returns the lanes that match. Box tests fail a lane when a
// difference is greater than its limit (a NaN difference does not fail);
// sphere tests compare the squared distance with the squared bound of the
// radius, which decides exactly as sqrtf(distance squared) <= radius.
//
// lightnessMayMatch(k0, l0, c0) is false only where the first component alone
// rules the slot out, computed with the very expression match uses: a box
// fails on it; a sum of squares (d0^2 + d1^2) + d2^2 is, after each rounding,
// never below the float d0^2 (adding a non-negative float to x rounds to at
// least x) unless it is NaN, and NaN never matches either.
// ---------------------------------------------------------------------------

struct TestBox {
    template <class V>
    static auto lightnessMayMatch(V k0, V l0, V c0) noexcept {
        return !(simd::absv(c0 - k0) > l0);
    }
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        using simd::absv;
        return !((absv(p.c0 - k.k0) > k.l0) | (absv(p.c1 - k.k1) > k.l1) | (absv(p.c2 - k.k2) > k.l2));
    }
};

struct TestHueBox {
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        using simd::absv;
        V hue = absv(p.c0 - k.k0);
        hue = simd::select(hue > 0.5f, 1.0f - hue, hue);
        return !((hue > k.l0) | (absv(p.c1 - k.k1) > k.l1) | (absv(p.c2 - k.k2) > k.l2));
    }
};

struct TestSphere {
    template <class V>
    static auto lightnessMayMatch(V k0, V l0, V c0) noexcept {
        const V d0 = k0 - c0;
        return !(d0 * d0 > l0);
    }
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        const V d0 = k.k0 - p.c0, d1 = k.k1 - p.c1, d2 = k.k2 - p.c2;
        return d0 * d0 + d1 * d1 + d2 * d2 <= k.l0;
    }
};

// lab94Distance squared: ((dC / (1 + 0.045 C))^2 + dL^2) + (dH / (1 + 0.015 C))^2
// with C = sqrtf(C_key * C_pixel). The square root and the two divisions are
// skipped in lanes that cheaper facts already rule out:
// - dL^2 exceeds the bound (the sum is never below it, see above);
// - |dH| > reach * slack, where reach (limit1) is the largest t with
//   fl(t * t) <= bound, and slack (pixel c5) is fl(fl(1 + 0.015 Cm) (1 + 2^-20))
//   with Cm = sqrtf(maxKeyChroma * C_pixel). Every rounded step is monotonic,
//   so the slot's denominator D = fl(1 + 0.015 C) is at most fl(1 + 0.015 Cm);
//   the two roundings of reach * slack lose less than the 2^-20 margin, so
//   |dH| / D > reach (1 + 2^-21), its rounding stays above reach, the hue
//   term's square exceeds the bound and so does the sum. NaN or infinite
//   chroma makes the slack NaN or infinite, which prunes nothing; reach is
//   never below about 2^-75 (t * t rounds to 0 below it), a normal float, so
//   no step underflows.
struct TestLab94 {
    template <class V>
    static auto lightnessMayMatch(V k0, V l0, V c0) noexcept {
        const V dL = c0 - k0;
        return !(dL * dL > l0);
    }
    template <class V>
    static auto match(const Slot<V>& k, const Pix<V>& p) noexcept {
        const V dL = p.c0 - k.k0;
        const V dL2 = dL * dL;
        auto live = !(dL2 > k.l0);
        if (!simd::anyLane(live)) return live;
        const V dH = p.c4 - k.kHue;
        live = live & !(simd::absv(dH) > k.l1 * p.c5);
        if (!simd::anyLane(live)) return live;
        const V chroma = simd::sqrtv(k.kChroma * p.c3);
        const V dC = p.c3 - k.kChroma;
        const V wC = dC / (1.0f + 0.045f * chroma);
        const V wH = dH / (1.0f + 0.015f * chroma);
        return wC * wC + dL2 + wH * wH <= k.l0;
    }
};

// The enabled slots (bit j: slot j) that survive the first component c0, four
// slots per step.
template <class Test>
std::uint32_t slotsThatMayMatch(const KeyPass& pass, float c0) noexcept {
    const F4 c(c0);
    std::uint32_t survivors = 0;
    for (int j = 0; j < pass.count; j += KeyPass::kLanes) {
        const auto ok = Test::lightnessMayMatch(F4::load(pass.key0 + j), F4::load(pass.limit0 + j), c);
        survivors |= static_cast<std::uint32_t>(simd::laneBits(ok) & validLanes(pass.count - j)) << j;
    }
    return survivors;
}

// A slot as the row kernel tests it: each value in every lane.
inline Slot<RowVec> broadcastSlot(const KeyPass::Broadcast& b) noexcept {
    return {RowVec::broadcast(b.k0),      RowVec::broadcast(b.k1),   RowVec::broadcast(b.k2),
            RowVec::broadcast(b.kChroma), RowVec::broadcast(b.kHue), RowVec::broadcast(b.l0),
            RowVec::broadcast(b.l1),      RowVec::broadcast(b.l2)};
}

// ---------------------------------------------------------------------------
// Kernels
// ---------------------------------------------------------------------------

template <class Conv, class Test>
struct Kernel {
    static constexpr std::uint32_t kAllSlots = 0xFFFFFFFFu;

    // One pixel in the kernel's space. Returns the slots it may match (bit j:
    // enabled slot j): for Lab those its lightness leaves, and then only the
    // lightness of out is set when there are none; otherwise all.
    static std::uint32_t convertOne(const KeyPass& pass, float r, float g, float b,
                                    Pix<float>& out) noexcept {
        if constexpr (Conv::kLanewise) {
            const LabStart start = labStart(r, g, b);
            const std::uint32_t survivors = slotsThatMayMatch<Test>(pass, start.l);
            if (survivors != 0) out = Conv::finish(start, pass.maxKeyChroma);
            return survivors;
        } else {
            out = Conv::template apply<float>(r, g, b);
            return kAllSlots;
        }
    }

#if DOZ_KEY_PIXEL_FORM
    // One pixel: the slots are the lanes, four per step.
    template <class P>
    static void pixel(const KeyPass& pass, const P& src, P& dst) {
        using T = PixelTraits<P>;
        const P in = src;
        if (pass.count == 0) {  // no slot to test: nothing matches, no conversion needed
            dst = keyedPixel(pass, in, -1);
            return;
        }
        float r = T::toFloat(in.red), g = T::toFloat(in.green), b = T::toFloat(in.blue);
        if (pass.premultiplied) {
            const float a = T::toFloat(in.alpha);
            r = r * a;
            g = g * a;
            b = b * a;
        }
        if (pass.grid != nullptr) {
            const std::uint8_t code = keyGridLookup(pass.grid, r, g, b);
            if (code != kKeyGridUnsettled) {
                dst = keyedPixel(pass, in, code == kKeyGridNoMatch ? -1 : int{code});
                return;
            }
        }
        int matched = -1;
        Pix<float> p1;
        const std::uint32_t survivors = convertOne(pass, r, g, b, p1);
        if (survivors != 0) {
            const Pix<F4> p{F4(p1.c0), F4(p1.c1), F4(p1.c2), F4(p1.c3), F4(p1.c4), F4(p1.c5)};
            for (int j = 0; j < pass.count; j += KeyPass::kLanes) {
                if (((survivors >> j) & 15u) == 0) continue;
                const Slot<F4> k{F4::load(pass.key0 + j),   F4::load(pass.key1 + j),
                                 F4::load(pass.key2 + j),   F4::load(pass.keyChroma + j),
                                 F4::load(pass.keyHue + j), F4::load(pass.limit0 + j),
                                 F4::load(pass.limit1 + j), F4::load(pass.limit2 + j)};
                const int bits = simd::laneBits(Test::match(k, p)) & validLanes(pass.count - j);
                if (bits != 0) {
                    matched = j + std::countr_zero(static_cast<unsigned>(bits));
                    break;
                }
            }
        }
        dst = keyedPixel(pass, in, matched);
    }
#endif

    // A previous lane-wise conversion of the row, reused when the next pixel's
    // colour has the same bits.
    struct Memo {
        float rgb[3] = {};
        Pix<float> out{};
        std::uint32_t survivors = 0;
        bool valid = false;
    };

    // A group of pixels converted. Returns the slots that may match some of
    // them; lanes that no slot can match are added to settled.
    static std::uint32_t convertGroup(const KeyPass& pass, RowVec r, RowVec g, RowVec b, Pix<RowVec>& p,
                                      Memo& memo, int& settled) noexcept {
        if constexpr (!Conv::kLanewise) {
            p = Conv::template apply<RowVec>(r, g, b);
            return kAllSlots;
        } else {
            alignas(32) float rr[kRowLanes], gg[kRowLanes], bb[kRowLanes], o[6][kRowLanes];
            r.store(rr);
            g.store(gg);
            b.store(bb);
            std::uint32_t survivors = 0;
            for (int i = 0; i < kRowLanes; ++i) {
                const float rgb[3] = {rr[i], gg[i], bb[i]};
                if (!memo.valid || std::memcmp(rgb, memo.rgb, sizeof rgb) != 0) {
                    std::memcpy(memo.rgb, rgb, sizeof rgb);
                    memo.survivors = convertOne(pass, rr[i], gg[i], bb[i], memo.out);
                    memo.valid = true;
                }
                // A settled lane gets an infinite first component, which the
                // slot-level pruning of the Lab94 test rejects at once.
                const Pix<float>& q = memo.out;
                o[0][i] = memo.survivors != 0 ? q.c0 : std::numeric_limits<float>::infinity();
                o[1][i] = q.c1;
                o[2][i] = q.c2;
                o[3][i] = q.c3;
                o[4][i] = q.c4;
                o[5][i] = q.c5;
                survivors |= memo.survivors;
                if (memo.survivors == 0) settled |= 1 << i;
            }
            p = {RowVec::load(o[0]), RowVec::load(o[1]), RowVec::load(o[2]),
                 RowVec::load(o[3]), RowVec::load(o[4]), RowVec::load(o[5])};
            return survivors;
        }
    }

    // A group of pixels: the pixels are the lanes; slots are tested in order
    // until every lane has its first match.
    template <class P>
    DOZ_KEY_ALWAYS_INLINE static void group(const KeyPass& pass, const P* in, P* out, Memo& memo) {
        auto q = loadGroup(in);
        if (pass.premultiplied) {
            q.r = q.r * q.a;
            q.g = q.g * q.a;
            q.b = q.b * q.a;
        }
        Pix<RowVec> p;
        int matchedBits = 0, settled = 0;
        std::uint32_t slots = convertGroup(pass, q.r, q.g, q.b, p, memo, settled);
        if (pass.count < 32) slots &= (1u << pass.count) - 1u;
        constexpr int kAll = (1 << kRowLanes) - 1;
        if (!pass.anyReplace) {
            for (; slots != 0 && settled != kAll; slots &= slots - 1) {
                const int j = std::countr_zero(slots);
                const int bits = simd::laneBits(Test::match(broadcastSlot(pass.lanes[j]), p)) & ~settled;
                matchedBits |= bits;
                settled |= bits;
            }
            storeKept(in, out, matchedBits);
            return;
        }
        int first[kRowLanes];
        for (int& f : first) f = -1;
        for (; slots != 0 && settled != kAll; slots &= slots - 1) {
            const int j = std::countr_zero(slots);
            const int bits = simd::laneBits(Test::match(broadcastSlot(pass.lanes[j]), p)) & ~settled;
            if (bits != 0) {
                settled |= bits;
                for (int i = 0; i < kRowLanes; ++i) first[i] = (bits & (1 << i)) ? j : first[i];
            }
        }
        P result[kRowLanes];
        for (int i = 0; i < kRowLanes; ++i) result[i] = keyedPixel(pass, in[i], first[i]);
        std::memcpy(out, result, sizeof result);
    }

    // A row, one group of pixels per step. A group that repeats the previous
    // pixel bit for bit takes its result (a flat screen costs a compare).
    template <class P>
    static void row(const KeyPass& pass, const P* src, P* dst, std::int32_t count) {
        Memo memo;
        unsigned char lastIn[sizeof(P)] = {}, lastOut[sizeof(P)] = {};  // raw bytes: compared, copied
        bool haveLast = false;
        std::int32_t x = 0;
        for (; x + kRowLanes <= count; x += kRowLanes) {
            const P* in = src + x;
            if (haveLast && std::memcmp(in, lastIn, sizeof(P)) == 0) {
                bool flat = true;
                for (int i = 1; i < kRowLanes; ++i)
                    flat = flat && std::memcmp(in + i, lastIn, sizeof(P)) == 0;
                if (flat) {
                    for (int i = 0; i < kRowLanes; ++i) std::memcpy(dst + x + i, lastOut, sizeof(P));
                    continue;
                }
            }
            std::memcpy(lastIn, in + kRowLanes - 1, sizeof(P));
            group(pass, in, dst + x, memo);
            std::memcpy(lastOut, dst + x + kRowLanes - 1, sizeof(P));
            haveLast = true;
        }
        if (x < count) {
            const std::int32_t rest = count - x;
            P in[kRowLanes], out[kRowLanes];
            for (int i = 0; i < kRowLanes; ++i) in[i] = src[x + (i < rest ? i : rest - 1)];
            group(pass, in, out, memo);
            for (int i = 0; i < rest; ++i) dst[x + i] = out[i];
        }
    }
};

template <class Conv, class Test>
void installRows(KeyPass& pass) noexcept {
    using K = Kernel<Conv, Test>;
    pass.row8 = &K::template row<Pixel8>;
    pass.row16 = &K::template row<Pixel16>;
    pass.rowFloat = &K::template row<PixelF>;
}

#if DOZ_KEY_PIXEL_FORM
template <class Conv, class Test>
void installPixels(KeyPass& pass) noexcept {
    using K = Kernel<Conv, Test>;
    pass.pixel8 = &K::template pixel<Pixel8>;
    pass.pixel16 = &K::template pixel<Pixel16>;
    pass.pixelFloat = &K::template pixel<PixelF>;
}
#endif

// Installs the row functions (and, in the baseline instance, the per-pixel
// functions) of a kernel.
inline void install(KeyPass& pass, KeyKernel kernel) noexcept {
    switch (kernel) {
#if DOZ_KEY_PIXEL_FORM
#define DOZ_KEY_INSTALL(C, T) installRows<C, T>(pass), installPixels<C, T>(pass)
#else
#define DOZ_KEY_INSTALL(C, T) installRows<C, T>(pass)
#endif
        case KeyKernel::RGB_BOX: DOZ_KEY_INSTALL(ConvRgb, TestBox); break;
        case KeyKernel::RGB_SPHERE: DOZ_KEY_INSTALL(ConvRgb, TestSphere); break;
        case KeyKernel::HSV_BOX: DOZ_KEY_INSTALL(ConvHsv, TestHueBox); break;
        case KeyKernel::HSV_SPHERE: DOZ_KEY_INSTALL(ConvHsv, TestSphere); break;
        case KeyKernel::LAB_BOX: DOZ_KEY_INSTALL(ConvLabShifted, TestBox); break;
        case KeyKernel::LAB_SPHERE: DOZ_KEY_INSTALL(ConvLabShifted, TestSphere); break;
        case KeyKernel::LAB94_COLOR: DOZ_KEY_INSTALL(ConvLab94, TestLab94); break;
        case KeyKernel::YUV_BOX: DOZ_KEY_INSTALL(ConvYuv, TestBox); break;
        case KeyKernel::YCBCR_BOX: DOZ_KEY_INSTALL(ConvYCbCr, TestBox); break;
#undef DOZ_KEY_INSTALL
    }
}
