// Pixel layouts, per-depth traits and plain image views shared by every kernel.
//
// Kernels never see a host record: they work on ImageView<P> (pointer, width,
// height, row stride in bytes) over one of the three pixel types below, whose
// layouts equal the host's PF_Pixel, PF_Pixel16 and PF_PixelFloat (the host
// adapters assert that). Channels are in memory order alpha, red, green, blue.
//
// PixelTraits<P> is the one place that knows a depth's numbers (full value,
// scale to and from working floats); kernels hold no 255 or 32768 of their own.
// The primary template is left undefined, so a kernel instantiated for an
// unknown pixel type fails to compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace doz {

struct Pixel8 {
    std::uint8_t alpha, red, green, blue;
};
struct Pixel16 {
    std::uint16_t alpha, red, green, blue;  // full intensity is 32768, not 65535
};
struct PixelF {
    float alpha, red, green, blue;  // 1.0 is full intensity; never clamped
};

template <class P>
struct PixelTraits;  // no definition: unknown depths do not compile

template <>
struct PixelTraits<Pixel8> {
    using Channel = std::uint8_t;
    static constexpr int kDepth = 8;
    static constexpr Channel kFull = 255;
    // 1/255 rounded to float; channels are scaled by multiplying with it.
    static constexpr float kToFloat = 0.003921569f;
    static constexpr float kFromFloat = 255.0f;
    static float toFloat(Channel c) noexcept { return static_cast<float>(c) * kToFloat; }
    static bool isZero(Channel c) noexcept { return c == 0; }
    static float alphaAsFloat(Channel c) noexcept { return static_cast<float>(c); }
};

template <>
struct PixelTraits<Pixel16> {
    using Channel = std::uint16_t;
    static constexpr int kDepth = 16;
    static constexpr Channel kFull = 32768;
    static constexpr float kToFloat = 1.0f / 32768.0f;  // exactly 2^-15
    static constexpr float kFromFloat = 32768.0f;
    static float toFloat(Channel c) noexcept { return static_cast<float>(c) * kToFloat; }
    static bool isZero(Channel c) noexcept { return c == 0; }
    static float alphaAsFloat(Channel c) noexcept { return static_cast<float>(c); }
};

template <>
struct PixelTraits<PixelF> {
    using Channel = float;
    static constexpr int kDepth = 32;
    static constexpr Channel kFull = 1.0f;
    static float toFloat(Channel c) noexcept { return c; }
    static bool isZero(Channel c) noexcept { return c == 0.0f; }  // -0.0 counts as zero
    static float alphaAsFloat(Channel c) noexcept { return c; }
};

// A rectangular image in memory: row y starts `rowBytes` bytes after row y - 1.
// `rowBytes` may exceed width * sizeof(P). Offsets are formed in 64 bits.
template <class P>
struct ImageView {
    P* data = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t rowBytes = 0;

    P* row(std::int32_t y) const noexcept {
        using Byte = std::conditional_t<std::is_const_v<P>, const unsigned char, unsigned char>;
        return reinterpret_cast<P*>(reinterpret_cast<Byte*>(data) +
                                    static_cast<std::ptrdiff_t>(y) * rowBytes);
    }
};

}  // namespace doz
