// Shared by the end-to-end tests of `dozkey render`: a scratch folder per
// test, and image files written and read back with OpenImageIO, values as
// stored (unassociated alpha, no colour conversion).
#pragma once

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace doztest {

namespace fs = std::filesystem;

inline const std::string kDozkey = DOZKEY_PATH;
inline const fs::path kExamples = DOZ_EXAMPLES_DIR;

// The sample's green keyed with an edge blur: every frame gets soft edges.
inline const std::vector<std::string> kGreenKey = {
    "--param", "Color 1=0,177,64",
    "--param", "Color Space=YUV",
    "--param", "Threshold=0.25",
    "--param", "Edge Blur/Amount=5",
    "--param", "Edge Blur/Distance Type=Euclidean",
};

// A file's whole contents; empty when it cannot be read.
inline std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An image as a file holds it, samples widened to double for comparison.
struct Image {
    OIIO::ImageSpec spec;
    std::vector<double> samples;  // interleaved, in the file's own scale (0..255, 0..65535, floats)
};

inline Image readImage(const fs::path& path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.string(), &config);
    if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + OIIO::geterror());
    Image img{in->spec(), {}};
    const std::size_t n = img.spec.image_pixels() * std::size_t(img.spec.nchannels);
    img.samples.resize(n);
    const OIIO::TypeDesc type = img.spec.format;
    if (type == OIIO::TypeDesc::UINT8 || type == OIIO::TypeDesc::UINT16) {
        // Read at the stored width so the values stay integers of the file's scale.
        std::vector<unsigned char> bytes(n * type.size());
        in->read_image(0, 0, 0, img.spec.nchannels, type, bytes.data());
        for (std::size_t i = 0; i < n; ++i)
            img.samples[i] =
                type == OIIO::TypeDesc::UINT8 ? bytes[i] : reinterpret_cast<std::uint16_t*>(bytes.data())[i];
    } else {
        std::vector<float> f(n);
        in->read_image(0, 0, 0, img.spec.nchannels, OIIO::TypeDesc::FLOAT, f.data());
        for (std::size_t i = 0; i < n; ++i) img.samples[i] = f[i];
    }
    return img;
}

// Writes `samples` (file scale) as `type`; `spec` gives size, channels and windows.
inline void writeImage(const fs::path& path, OIIO::ImageSpec spec, OIIO::TypeDesc type,
                       const std::vector<double>& samples) {
    spec.set_format(type);
    spec.attribute("oiio:UnassociatedAlpha", 1);
    std::vector<float> f(samples.size());
    const double scale = type == OIIO::TypeDesc::UINT8    ? 255.0
                         : type == OIIO::TypeDesc::UINT16 ? 65535.0
                                                          : 1.0;
    for (std::size_t i = 0; i < samples.size(); ++i) f[i] = float(samples[i] / scale);
    auto out = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(out && out->open(path.string(), spec) && out->write_image(OIIO::TypeDesc::FLOAT, f.data()) &&
                out->close())
        << OIIO::geterror();
}

class DozkeyRender : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dozkey_render_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }
    // The names in the work folder, to see that nothing was left behind.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    ToolResult render(std::vector<std::string> args) {
        args.insert(args.begin(), "render");
        return runTool(kDozkey, args);
    }

    // A small RGBA 8-bit picture: every value 0..255 on some channel,
    // varied alpha, non-square so that rows and columns cannot be confused.
    fs::path tinyPng8() {
        OIIO::ImageSpec spec(7, 5, 4);
        std::vector<double> s(7 * 5 * 4);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = double((i * 37 + 11) % 256);
        s[0] = 0, s[1] = 255, s[2] = 128, s[3] = 255;
        const fs::path p = path("tiny8.png");
        writeImage(p, spec, OIIO::TypeDesc::UINT8, s);
        return p;
    }

    fs::path dir_;
};

// Settings that key nothing: with no colour slot the output is the input.
inline const std::vector<std::string> kKeyNothing = {"--param", "Number of Colors=0"};

}  // namespace doztest
