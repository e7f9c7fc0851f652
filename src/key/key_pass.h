// The pixel key pass: for every pixel, find the first enabled key colour it
// matches and write a keep matte.
//
// A KeyPass is one render's key settings turned, once, into what the
// per-pixel functions need (prepareKeyPass). The host reaches it through the
// iterate suite's per-pixel callbacks (key_callbacks.h), which hand it to
// keyPixel as their reference constant.
//
// What keyPixel computes, at all three depths alike: colour channels are the
// source's, or the matched slot's replacement colour when colorKeep,
// enableReplace and the slot's slotUseReplace are all on; alpha is the source
// alpha when a slot matched, else 0 (+0.0 for floats). The decision is the
// one the plain reference definitions make (color_convert.h, and the tests'
// support/reference_color.h), bit for bit: scale the pixel to floats (8-bit times 0.003921569, 16-bit times
// 2^-15, float as is), multiply its colour by its alpha when premultiplied,
// convert pixel and key colours into the chosen space, pick thresholds (per
// slot when perColor; else the global triple when perComponent; else the
// global threshold three times when it is above 0, else zeros), and test the
// enabled slots among the first numColors in order; the first that accepts
// wins. A colorSpace outside 1..6 keys in RGB; numColors is clamped to 0..25.
// Float channels are not clamped; NaN and infinities are keyed as the
// reference keys them.
//
// Replacement channels are stored as value * full (single precision),
// truncated toward zero, low 8 or 16 bits kept; NaN, infinities and values
// beyond 2^63 in magnitude store 0 (see replacementChannel).
//
// Threads: a KeyPass is plain data with no pointers into the settings. It is
// read only while pixels are keyed (the grid too), so any number of threads
// may call keyPixel with one KeyPass at once. The per-pixel functions keep no
// state between calls.
//
// Memory: prepareKeyPass and keyPixel take no memory at all; the KeyPass
// lives where its caller puts it (the render call's stack). The optional
// decision grid is the caller's, in host memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "common/pixel.h"
#include "key/key_settings.h"

namespace doz {

struct KeyPass;

// Keys one pixel: reads src, then writes every channel of dst (dst may be src).
template <class P>
using KeyPixelFn = void (*)(const KeyPass& pass, const P& src, P& dst);

// The kernel a KeyPass uses: conversion and test.
enum class KeyKernel : std::uint8_t {
    RGB_BOX,      // RGB per component
    RGB_SPHERE,   // RGB per colour
    HSV_BOX,      // HSV per component, hue along the shorter arc
    HSV_SPHERE,   // HSV per colour
    LAB_BOX,      // Lab76 and Lab94 per component, on shifted a and b
    LAB_SPHERE,   // Lab76 per colour, on shifted a and b
    LAB94_COLOR,  // Lab94 per colour: CIE94-style distance
    YUV_BOX,      // YUV, both modes
    YCBCR_BOX,    // YCrCb, both modes
};

// Slots are tested kKeySlotLanes at a time, so the slot arrays of a KeyPass
// hold MAX_COLOR_SLOTS rounded up to whole groups of lanes: kKeySlotCapacity.
inline constexpr int kKeySlotLanes = 4;
inline constexpr int kKeySlotCapacity = (MAX_COLOR_SLOTS + kKeySlotLanes - 1) / kKeySlotLanes * kKeySlotLanes;

// One render's key pass, prepared once. Plain data, about 2 KB: keep it on
// the stack of the render call and pass it by reference (or as the iterate
// suite's reference constant). Fields are filled by prepareKeyPass only.
struct KeyPass {
    KeyKernel kernel = KeyKernel::RGB_BOX;
    bool premultiplied = false;
    std::int32_t count = 0;     // enabled slots below numColors, in slot order
    float maxKeyChroma = 0.0f;  // LAB94_COLOR: largest key chroma (NaN if any is NaN)

    KeyPixelFn<Pixel8> pixel8 = nullptr;
    KeyPixelFn<Pixel16> pixel16 = nullptr;
    KeyPixelFn<PixelF> pixelFloat = nullptr;
    // The same with the decision grid consulted first (used while grid is set).
    KeyPixelFn<Pixel8> gridPixel8 = nullptr;
    KeyPixelFn<Pixel16> gridPixel16 = nullptr;
    KeyPixelFn<PixelF> gridPixelFloat = nullptr;

    // Entry j < count describes the j-th enabled slot; entries past count are
    // zero and never reported as a match.
    alignas(16) float key0[kKeySlotCapacity] = {};  // key colour in the kernel's space
    alignas(16) float key1[kKeySlotCapacity] = {};
    alignas(16) float key2[kKeySlotCapacity] = {};
    alignas(16) float keyChroma[kKeySlotCapacity] = {};  // LAB94_COLOR only
    alignas(16) float keyHue[kKeySlotCapacity] = {};     // LAB94_COLOR only, degrees
    // Box kernels: the three limits. Sphere kernels and LAB94_COLOR: limit0 is
    // the largest squared distance that matches (NaN when nothing does).
    alignas(16) float limit0[kKeySlotCapacity] = {};
    alignas(16) float limit1[kKeySlotCapacity] = {};
    alignas(16) float limit2[kKeySlotCapacity] = {};
    // LAB94_COLOR: the largest t with fl(t * t) <= limit0, the farthest a hue
    // difference may reach and still match (hue pruning); NaN with limit0.
    alignas(16) float reach[kKeySlotCapacity] = {};
    std::int8_t slot[kKeySlotCapacity] = {};  // index into the KeySettings slot arrays
    bool replace[kKeySlotCapacity] = {};      // a match takes this slot's replacement colour
    Pixel8 replace8[kKeySlotCapacity] = {};
    Pixel16 replace16[kKeySlotCapacity] = {};
    PixelF replaceFloat[kKeySlotCapacity] = {};

    // Optional decision grid (key_grid.h) the per-pixel functions consult
    // first; null for none. Not filled by prepareKeyPass: the render driver
    // builds it in host memory and sets it before the pass.
    const std::uint8_t* grid = nullptr;
};

// Builds the key pass of one render from its settings. Pure.
KeyPass prepareKeyPass(const KeySettings& settings) noexcept;

// The three components the kernel's test compares, of a colour already scaled
// (and premultiplied): for the box and sphere kernels of the RGB, YUV and
// YCrCb spaces these are affine in r, g and b, which the decision grid
// (key_grid.h) relies on. Pure.
void kernelComponents(KeyKernel kernel, float r, float g, float b, float (&out)[3]) noexcept;

namespace detail {
template <class P>
inline constexpr bool kIsPixel =
    std::is_same_v<P, Pixel8> || std::is_same_v<P, Pixel16> || std::is_same_v<P, PixelF>;
}

// The per-pixel function of this pass at depth P, chosen by prepareKeyPass; for
// an iterate-suite callback that receives the KeyPass as reference constant.
template <class P>
KeyPixelFn<P> selectKeyPixel(const KeyPass& pass) noexcept {
    static_assert(detail::kIsPixel<P>, "no key pass for this pixel type");
    if constexpr (std::is_same_v<P, Pixel8>)
        return pass.grid != nullptr ? pass.gridPixel8 : pass.pixel8;
    else if constexpr (std::is_same_v<P, Pixel16>)
        return pass.grid != nullptr ? pass.gridPixel16 : pass.pixel16;
    else
        return pass.grid != nullptr ? pass.gridPixelFloat : pass.pixelFloat;
}

// Keys one pixel with the chosen per-pixel function.
template <class P>
inline void keyPixel(const KeyPass& pass, const P& src, P& dst) noexcept {
    selectKeyPixel<P>(pass)(pass, src, dst);
}

// A replacement channel as stored at depth P: value * full (single precision)
// truncated toward zero, low 8 or 16 bits of the integer kept (so -1.0 / 255 is
// 255 at 8 bits); floats are copied. NaN, infinities and magnitudes of 2^63 and
// beyond store 0: such values are multiples of 2^40, whose low bits are 0.
template <class P>
typename PixelTraits<P>::Channel replacementChannel(float value) noexcept {
    using Traits = PixelTraits<P>;
    using Channel = typename Traits::Channel;
    if constexpr (std::is_floating_point_v<Channel>) {
        return value;
    } else {
        const float scaled = value * Traits::kFromFloat;
        if (!(std::fabs(scaled) < 0x1p63f)) return Channel{0};
        return static_cast<Channel>(static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled)));
    }
}

}  // namespace doz
