// The finishing stages judged by the composite: the sample keyed by dozkey,
// composited over a mid grey and over a photograph, against the true
// composite of the sample's own foreground and matte
// (fg × alpha + bg × (1 − alpha)). The mean error is in 8-bit levels, over
// every pixel and over the edge band (0 < true alpha < 1), where a key is
// won or lost.
#include <gtest/gtest.h>

#include <cstdio>

#include "render_fixture.h"

namespace doztest {
namespace {

// Interleaved 0..1 values of an 8-bit file, `channels` per pixel (grey
// widened to three, alpha added as 1).
std::vector<double> unitRgba(const fs::path& path) {
    const Image img = readImage(path);
    const int n = img.spec.nchannels;
    std::vector<double> out;
    out.reserve(img.spec.image_pixels() * 4);
    for (std::size_t p = 0; p < img.spec.image_pixels(); ++p) {
        const double* s = &img.samples[p * std::size_t(n)];
        const double scale = img.spec.format == OIIO::TypeDesc::UINT16 ? 65535.0 : 255.0;
        const double r = s[0] / scale, g = (n >= 3 ? s[1] : s[0]) / scale, b = (n >= 3 ? s[2] : s[0]) / scale;
        const double a = n == 4 ? s[3] / scale : n == 2 ? s[1] / scale : 1.0;
        out.insert(out.end(), {r, g, b, a});
    }
    return out;
}

struct Errors {
    double all = 0, edge = 0;  // mean absolute error per channel, 8-bit levels
};

// A background for the composites: mid grey, or the photograph (the true
// foreground turned upside down and mirrored, a picture of fur, leaves and
// shadow unlike the screen).
enum class Background { Grey, Photo };

class FinishQuality : public DozkeyRender {
protected:
    static void SetUpTestSuite() {
        foreground_ = new std::vector<double>(unitRgba(kExamples / "lemur_foreground_estimate.png"));
        matte_ = new std::vector<double>(unitRgba(kExamples / "lemur_alpha_estimate.png"));
    }
    static void TearDownTestSuite() {
        delete foreground_;
        delete matte_;
    }

    static double background(Background bg, std::size_t pixel, int c) {
        if (bg == Background::Grey) return 0.5;
        const std::size_t n = foreground_->size() / 4;
        return (*foreground_)[(n - 1 - pixel) * 4 + std::size_t(c)];
    }

    // The keyed output `keyed` (straight RGBA) over `bg`, against the truth.
    static Errors errorsOf(const std::vector<double>& keyed, Background bg) {
        Errors e;
        double all = 0, edge = 0;
        std::size_t edgePixels = 0;
        const std::size_t n = keyed.size() / 4;
        for (std::size_t p = 0; p < n; ++p) {
            const double trueAlpha = (*matte_)[p * 4];
            const double alpha = keyed[p * 4 + 3];
            double sum = 0;
            for (int c = 0; c < 3; ++c) {
                const double b = background(bg, p, c);
                const double truth = (*foreground_)[p * 4 + std::size_t(c)] * trueAlpha + b * (1 - trueAlpha);
                const double ours = keyed[p * 4 + std::size_t(c)] * alpha + b * (1 - alpha);
                sum += std::abs(ours - truth) * 255;
            }
            all += sum / 3;
            if (trueAlpha > 0 && trueAlpha < 1) edge += sum / 3, ++edgePixels;
        }
        e.all = all / double(n);
        e.edge = edge / double(edgePixels);
        return e;
    }

    // The sample keyed with the README's settings and `stages`.
    std::vector<double> keyed(const std::vector<std::string>& stages) {
        std::vector<std::string> args{(kExamples / "lemur_greenscreen_composite_8bit.png").string(), "-o",
                                      path("keyed.png").string(), "-q"};
        args.insert(args.end(), kReadmeKey.begin(), kReadmeKey.end());
        args.insert(args.end(), stages.begin(), stages.end());
        const ToolResult r = render(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return unitRgba(path("keyed.png"));
    }

    static inline const std::vector<std::string> kReadmeKey = {
        "--param", "Color 1=@10,10,2",
        "--param", "Color Space=YUV",
        "--param", "Threshold=0.25",
        "--param", "Edge Blur/Amount=5",
        "--param", "Edge Blur/Distance Type=Euclidean",
    };
    static inline std::vector<double>* foreground_ = nullptr;
    static inline std::vector<double>* matte_ = nullptr;
};

TEST_F(FinishQuality, Figures) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
        {"today", {}},
        {"unmix", {"--unmix"}},
        {"spill average", {"--spill", "average"}},
        {"spill max", {"--spill", "max"}},
        {"unmix + spill average", {"--unmix", "--spill", "average"}},
        {"unmix + spill max", {"--unmix", "--spill", "max"}},
        {"unmix + spill average, no luminance",
         {"--unmix", "--spill", "average", "--spill-luminance", "off"}},
    };
    for (const auto& [name, stages] : keys) {
        const std::vector<double> out = keyed(stages);
        const Errors grey = errorsOf(out, Background::Grey), photo = errorsOf(out, Background::Photo);
        std::printf("%-40s all %.2f / %.2f   edge %.2f / %.2f\n", name.c_str(), grey.all, photo.all,
                    grey.edge, photo.edge);
    }
}

}  // namespace
}  // namespace doztest
