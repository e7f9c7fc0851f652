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

// The ffmpeg program's chromakey then despill over a sweep of their
// settings, side by side with ours on the same sample: each figure's best
// over the sweep (the most favourable to ffmpeg, a setting per figure).
struct Sweep {
    Errors grey{1e9, 1e9}, photo{1e9, 1e9};
    std::string bestGreyEdge, bestPhotoEdge;
    int settings = 0;
};

TEST_F(FinishQuality, FinishedKeyBeatsTodaysAndTheBestOfAnFfmpegSweep) {
    Sweep ffmpeg;
    const char* despills[] = {"", ",despill=type=green:mix=0.5:expand=0",
                              ",despill=type=green:mix=0.5:brightness=0.5",
                              ",despill=type=green:mix=0.8:brightness=0.5"};
    for (const double similarity : {0.03, 0.045, 0.06, 0.08, 0.1, 0.12, 0.15})
        for (const double blend : {0.05, 0.1, 0.15, 0.2, 0.3})
            for (const char* despill : despills) {
                char filter[256];
                std::snprintf(filter, sizeof filter,
                              "format=yuva444p,chromakey=color=0x00B140:similarity=%g:blend=%g,format=rgba%s",
                              similarity, blend, despill);
                const ToolResult r =
                    runTool(onPath("ffmpeg"), {"-loglevel", "error", "-y", "-i",
                                               (kExamples / "lemur_greenscreen_composite_8bit.png").string(),
                                               "-vf", filter, "-frames:v", "1", path("ffmpeg.png").string()});
                ASSERT_EQ(r.exitCode, 0) << filter << ": " << r.err;
                const std::vector<double> out = unitRgba(path("ffmpeg.png"));
                const Errors grey = errorsOf(out, Background::Grey), photo = errorsOf(out, Background::Photo);
                ffmpeg.grey.all = std::min(ffmpeg.grey.all, grey.all);
                ffmpeg.photo.all = std::min(ffmpeg.photo.all, photo.all);
                if (grey.edge < ffmpeg.grey.edge) ffmpeg.grey.edge = grey.edge, ffmpeg.bestGreyEdge = filter;
                if (photo.edge < ffmpeg.photo.edge)
                    ffmpeg.photo.edge = photo.edge, ffmpeg.bestPhotoEdge = filter;
                ++ffmpeg.settings;
            }
    std::printf(
        "ffmpeg, best of %d settings: all %.2f / %.2f   edge %.2f / %.2f\n  best edge (grey): %s\n"
        "  best edge (photo): %s\n",
        ffmpeg.settings, ffmpeg.grey.all, ffmpeg.photo.all, ffmpeg.grey.edge, ffmpeg.photo.edge,
        ffmpeg.bestGreyEdge.c_str(), ffmpeg.bestPhotoEdge.c_str());

    // Ours, the stages one by one and together; the README's table.
    const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
        {"today", {}},
        {"--spill average", {"--spill", "average"}},
        {"--spill max", {"--spill", "max"}},
        {"--spill average --spill-luminance off", {"--spill", "average", "--spill-luminance", "off"}},
        {"--unmix", {"--unmix"}},
        {"--unmix --spill max", {"--unmix", "--spill", "max"}},
        {"--refine-edges --unmix", {"--refine-edges", "--unmix"}},
        {"--refine-edges --unmix --spill max", {"--refine-edges", "--unmix", "--spill", "max"}},
    };
    std::vector<std::pair<Errors, Errors>> figures;
    for (const auto& [name, stages] : keys) {
        const std::vector<double> out = keyed(stages);
        figures.emplace_back(errorsOf(out, Background::Grey), errorsOf(out, Background::Photo));
        std::printf("%-40s all %.2f / %.2f   edge %.2f / %.2f\n", name.c_str(), figures.back().first.all,
                    figures.back().second.all, figures.back().first.edge, figures.back().second.edge);
    }
    const auto& [todayGrey, todayPhoto] = figures.front();
    const auto& [finishedGrey, finishedPhoto] = figures[6];
    EXPECT_LT(finishedGrey.all, todayGrey.all);
    EXPECT_LT(finishedPhoto.all, todayPhoto.all);
    EXPECT_LE(finishedGrey.edge, 0.6 * ffmpeg.grey.edge);
    EXPECT_LE(finishedPhoto.edge, 0.6 * ffmpeg.photo.edge);
    // Screen subtraction alone already takes most of the edge error away.
    EXPECT_LT(figures[4].first.edge, 0.6 * todayGrey.edge);
}

}  // namespace
}  // namespace doztest
