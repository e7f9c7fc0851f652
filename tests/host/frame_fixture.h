// Frames rendered through the module: test pictures written into host
// worlds at any depth, and pixels read back as floats.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "host/params.h"
#include "module_fixture.h"

namespace doztest {

// An 8-bit picture: A, R, G, B per pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;
    std::uint8_t* at(int x, int y) { return &argb[std::size_t(4 * (y * width + x))]; }
};

// A pixel channel of any depth as a float on the 0..1 scale.
struct Sample {
    float a, r, g, b;
};

inline PF_EffectWorld* worldOf(hostsim::Host& host, const Picture& pic, int depth) {
    PF_EffectWorld* w = host.makeHostWorld(pic.width, pic.height, depth);
    for (int y = 0; y < pic.height; ++y) {
        auto* row = reinterpret_cast<unsigned char*>(w->data) + std::ptrdiff_t(y) * w->rowbytes;
        for (int x = 0; x < pic.width; ++x) {
            const std::uint8_t* p = &pic.argb[std::size_t(4 * (y * pic.width + x))];
            for (int c = 0; c < 4; ++c) {
                if (depth == 8) {
                    row[4 * x + c] = p[c];
                } else if (depth == 16) {
                    // The host's 16-bit scale: v * 32768 / 255, rounded half up.
                    const auto v = static_cast<std::uint16_t>((p[c] * 32768u * 2 + 255) / 510);
                    std::memcpy(row + 8 * x + 2 * c, &v, 2);
                } else {
                    const float v = float(p[c]) / 255.0f;
                    std::memcpy(row + 16 * x + 4 * c, &v, 4);
                }
            }
        }
    }
    return w;
}

inline Sample sampleAt(const PF_EffectWorld& w, int depth, int x, int y) {
    const auto* row = reinterpret_cast<const unsigned char*>(w.data) + std::ptrdiff_t(y) * w.rowbytes;
    float v[4];
    for (int c = 0; c < 4; ++c) {
        if (depth == 8) {
            v[c] = float(row[4 * x + c]) / 255.0f;
        } else if (depth == 16) {
            std::uint16_t s;
            std::memcpy(&s, row + 8 * x + 2 * c, 2);
            v[c] = float(s) / 32768.0f;
        } else {
            std::memcpy(&v[c], row + 16 * x + 4 * c, 4);
        }
    }
    return Sample{v[0], v[1], v[2], v[3]};
}

// The pixel bytes of a world's rows, padding left out.
inline std::vector<unsigned char> pixelBytes(const PF_EffectWorld& w, int depth) {
    const std::size_t rowBytes = std::size_t(w.width) * std::size_t(depth == 8 ? 4 : depth == 16 ? 8 : 16);
    std::vector<unsigned char> out;
    for (int y = 0; y < w.height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(w.data) + std::ptrdiff_t(y) * w.rowbytes;
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

class FrameTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
        ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    }

    void set(int index, double value) { host->setParamValue(index, value); }
    void setKeyColor(int slot, PF_Pixel c) {
        host->setColorValue(doz::slotParam(slot, doz::PARAM_SLOT_COLOR), c);
    }

    // Renders `pic` and hands the output to `check`; the host is clean after.
    hostsim::RenderedFrame render(const Picture& pic, hostsim::RenderOptions options) {
        PF_EffectWorld* source = worldOf(*host, pic, options.depth);
        hostsim::RenderedFrame frame = host->render(*source, options);
        host->disposeHostWorld(source);
        return frame;
    }
    std::vector<unsigned char> renderBytes(const Picture& pic, hostsim::RenderOptions options) {
        hostsim::RenderedFrame frame = render(pic, options);
        EXPECT_EQ(frame.err, PF_Err_NONE);
        if (frame.output == nullptr) return {};
        std::vector<unsigned char> bytes = pixelBytes(*frame.output, options.depth);
        host->disposeHostWorld(frame.output);
        expectClean();
        return bytes;
    }
};

}  // namespace doztest
