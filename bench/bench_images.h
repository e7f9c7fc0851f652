// The bundled green-screen sample for the benchmarks, read once and scaled bilinearly to the
// frame size a benchmark needs.
#pragma once

// The sample is read with libpng rather than OpenImageIO, so that bench_frame
// links no OpenImageIO and runs under valgrind (which cannot run the timer
// instruction of a library OpenImageIO loads).
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace dozbench {

// An 8-bit image, `channels` interleaved values per pixel.
struct SampleImage {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> values;
};

// The sample as 8-bit RGB.
inline SampleImage readSample() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, DOZ_EXAMPLES_DIR "/lemur_greenscreen_composite_8bit.png") == 0)
        throw std::runtime_error("cannot read the lemur sample");
    image.format = PNG_FORMAT_RGB;
    SampleImage s;
    s.width = int(image.width), s.height = int(image.height), s.channels = 3;
    s.values.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, s.values.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        throw std::runtime_error("cannot read the lemur sample");
    }
    return s;
}

// The sample's first three channels scaled bilinearly to width x height, pixel centres aligned and
// edges clamped: out(x, y, c) for c in 0..2 is handed to put(x, y, c, v), where v interpolates
// value(byte) of the four nearest sample pixels.
template <class Value, class Put>
void upscaleBilinear(const SampleImage& s, int width, int height, Value&& value, Put&& put) {
    const int w = s.width, h = s.height, nc = s.channels;
    for (int y = 0; y < height; ++y) {
        const float fy = std::max(0.0f, (float(y) + 0.5f) * float(h) / float(height) - 0.5f);
        const int y0 = std::min(int(fy), h - 1), y1 = std::min(y0 + 1, h - 1);
        const float ty = fy - float(y0);
        for (int x = 0; x < width; ++x) {
            const float fx = std::max(0.0f, (float(x) + 0.5f) * float(w) / float(width) - 0.5f);
            const int x0 = std::min(int(fx), w - 1), x1 = std::min(x0 + 1, w - 1);
            const float tx = fx - float(x0);
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int xx, int yy) {
                    return value(s.values[std::size_t((yy * w + xx) * nc + c)]);
                };
                put(x, y, c,
                    (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) +
                        (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty);
            }
        }
    }
}

// The sample as 8-bit RGB scaled bilinearly to width x height.
inline std::vector<unsigned char> scaledSample(int width, int height) {
    std::vector<unsigned char> rgb(std::size_t(width) * std::size_t(height) * 3);
    upscaleBilinear(
        readSample(), width, height, [](unsigned char v) { return float(v); },
        [&](int x, int y, int c, float v) {
            rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c)] =
                static_cast<unsigned char>(std::lround(v));
        });
    return rgb;
}

// 8-bit RGB `rgb` of width x height moved `shift` pixels right, wrapping, so
// that pictures made from one sample differ.
inline std::vector<unsigned char> shiftedRight(const std::vector<unsigned char>& rgb, int width, int height,
                                               int shift) {
    std::vector<unsigned char> out(rgb.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                out[(std::size_t(y) * std::size_t(width) + std::size_t((x + shift) % width)) * 3 +
                    std::size_t(c)] =
                    rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c)];
    return out;
}

// Frame `frame` of the numbered sequence `dir`/STEM.####.png.
inline std::string framePath(const std::filesystem::path& dir, const char* stem, int frame) {
    char name[64];
    std::snprintf(name, sizeof name, "%s.%04d.png", stem, frame);
    return (dir / name).string();
}

}  // namespace dozbench
