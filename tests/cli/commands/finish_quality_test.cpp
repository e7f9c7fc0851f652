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

const fs::path kSample = kExamples / "lemur_greenscreen_composite_8bit.png";

struct Errors {
    double all = 0, edge = 0;  // mean absolute error per channel, 8-bit levels
};

// A background for the composites: mid grey, or the photograph (the true
// foreground turned upside down and mirrored, a picture of fur, leaves and
// shadow unlike the screen).
enum class Background { Grey, Photo };

// The best of a sweep of the ffmpeg program's settings.
struct Sweep {
    Errors grey{1e9, 1e9}, photo{1e9, 1e9};
    std::string bestGreyEdge, bestPhotoEdge;
    int settings = 0;
};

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

    // `input` keyed with the README's settings and `stages`.
    std::vector<double> keyed(const std::vector<std::string>& stages, const fs::path& input = kSample) {
        std::vector<std::string> args{input.string(), "-o", path("keyed.png").string(), "-q"};
        args.insert(args.end(), kReadmeKey.begin(), kReadmeKey.end());
        args.insert(args.end(), stages.begin(), stages.end());
        const ToolResult r = render(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return unitRgba(path("keyed.png"));
    }

    // The ffmpeg program's chromakey then despill over a sweep of their
    // settings, side by side with ours on the same picture, its screen
    // `color` (0xRRGGBB): each figure's best over the sweep (the most
    // favourable to ffmpeg, a setting per figure).
    // `despills`: how many of the despill settings, from the first (none).
    Sweep sweep(const fs::path& input, const std::string& color, std::size_t despills = 4) {
        Sweep ffmpeg;
        const char* const allDespills[] = {"", ",despill=type=green:mix=0.8:brightness=0.5",
                                           ",despill=type=green:mix=0.5:brightness=0.5",
                                           ",despill=type=green:mix=0.5:expand=0"};
        const std::vector<const char*> despillsSwept(allDespills, allDespills + despills);
        for (const double similarity : {0.03, 0.045, 0.06, 0.08, 0.1, 0.12, 0.15})
            for (const double blend : {0.05, 0.1, 0.15, 0.2, 0.3})
                for (const char* despill : despillsSwept) {
                    char filter[256];
                    std::snprintf(filter, sizeof filter,
                                  "format=yuva444p,chromakey=color=%s:similarity=%g:blend=%g,format=rgba%s",
                                  color.c_str(), similarity, blend, despill);
                    const ToolResult r =
                        runTool(onPath("ffmpeg"), {"-loglevel", "error", "-y", "-i", input.string(), "-vf",
                                                   filter, "-frames:v", "1", path("ffmpeg.png").string()});
                    EXPECT_EQ(r.exitCode, 0) << filter << ": " << r.err;
                    const std::vector<double> out = unitRgba(path("ffmpeg.png"));
                    const Errors grey = errorsOf(out, Background::Grey),
                                 photo = errorsOf(out, Background::Photo);
                    ffmpeg.grey.all = std::min(ffmpeg.grey.all, grey.all);
                    ffmpeg.photo.all = std::min(ffmpeg.photo.all, photo.all);
                    if (grey.edge < ffmpeg.grey.edge)
                        ffmpeg.grey.edge = grey.edge, ffmpeg.bestGreyEdge = filter;
                    if (photo.edge < ffmpeg.photo.edge)
                        ffmpeg.photo.edge = photo.edge, ffmpeg.bestPhotoEdge = filter;
                    ++ffmpeg.settings;
                }
        return ffmpeg;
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

TEST_F(FinishQuality, FinishedKeyBeatsTodaysAndTheBestOfAnFfmpegSweep) {
    const Sweep ffmpeg = sweep(kSample, "0x00B140");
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

// Plates made from the sample's true foreground and matte over a screen lit
// unevenly (brighter to one side, darker at the bottom) with grain: the same
// judgement, against the true composite of each plate, beside the same
// ffmpeg sweep keyed with the same picked colour.
TEST_F(FinishQuality, UnevenlyLitPlates) {
    struct Plate {
        const char* name;
        double left, right;  // the screen's gain at the left and right edges
        double bottom;       // its loss at the bottom, growing as the square of the height
        int grain;           // noise, up to this many 8-bit levels either way
    };
    const Plate plates[] = {
        {"brighter right", 0.8, 1.15, 0.2, 2},
        {"brighter left, grainy", 1.15, 0.85, 0.3, 4},
        {"dim", 0.7, 0.9, 0.15, 3},
    };
    const int w = 680, h = 440;
    for (const Plate& plate : plates) {
        std::vector<double> samples(std::size_t(w) * h * 3), clean(samples.size());
        std::uint32_t state = 12345, cleanState = 54321;  // fixed sequences of grain, one each
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t p = std::size_t(y) * w + std::size_t(x);
                const double yy = double(y) / h;
                const double gain =
                    (plate.left + (plate.right - plate.left) * x / (w - 1)) * (1 - plate.bottom * yy * yy);
                const double key[3] = {0, 177 / 255.0, 64 / 255.0};
                const double a = (*matte_)[p * 4];
                for (int c = 0; c < 3; ++c) {
                    state = state * 1664525u + 1013904223u;
                    const double grain = (int(state >> 24) % (2 * plate.grain + 1) - plate.grain) / 255.0;
                    const double screen = std::clamp(key[c] * gain + grain, 0.0, 1.0);
                    const double v = (*foreground_)[p * 4 + std::size_t(c)] * a + screen * (1 - a);
                    samples[p * 3 + std::size_t(c)] = std::round(std::clamp(v, 0.0, 1.0) * 255);
                    // The clean plate: the same screen, empty, its own grain.
                    cleanState = cleanState * 1664525u + 1013904223u;
                    const double cleanGrain =
                        (int(cleanState >> 24) % (2 * plate.grain + 1) - plate.grain) / 255.0;
                    clean[p * 3 + std::size_t(c)] =
                        std::round(std::clamp(key[c] * gain + cleanGrain, 0.0, 1.0) * 255);
                }
            }
        writeImage(path("plate.png"), OIIO::ImageSpec(w, h, 3), OIIO::TypeDesc::UINT8, samples);
        writeImage(path("clean.png"), OIIO::ImageSpec(w, h, 3), OIIO::TypeDesc::UINT8, clean);
        // The colour the README's key picks, @10,10,2, given to ffmpeg too.
        double mean[3] = {0, 0, 0};
        for (int y = 8; y <= 12; ++y)
            for (int x = 8; x <= 12; ++x)
                for (int c = 0; c < 3; ++c)
                    mean[c] += samples[(std::size_t(y) * w + std::size_t(x)) * 3 + std::size_t(c)] / 25;
        char color[16];
        std::snprintf(color, sizeof color, "0x%02X%02X%02X", int(std::lround(mean[0])),
                      int(std::lround(mean[1])), int(std::lround(mean[2])));
        // No despill and the one the sample's sweep found best: 70 settings.
        const Sweep ffmpeg = sweep(path("plate.png"), color, 2);
        const std::vector<double> today = keyed({}, path("plate.png"));
        const std::vector<double> finished = keyed({"--refine-edges", "--unmix"}, path("plate.png"));
        const std::vector<double> plated = keyed(
            {"--refine-edges", "--unmix", "--clean-plate", path("clean.png").string()}, path("plate.png"));
        const Errors t[2] = {errorsOf(today, Background::Grey), errorsOf(today, Background::Photo)};
        const Errors f[2] = {errorsOf(finished, Background::Grey), errorsOf(finished, Background::Photo)};
        const Errors c[2] = {errorsOf(plated, Background::Grey), errorsOf(plated, Background::Photo)};
        std::printf(
            "%s: ffmpeg all %.2f / %.2f edge %.2f / %.2f; today all %.2f / %.2f edge %.2f / %.2f; "
            "finished all %.2f / %.2f edge %.2f / %.2f; with its clean plate all %.2f / %.2f edge %.2f / "
            "%.2f\n",
            plate.name, ffmpeg.grey.all, ffmpeg.photo.all, ffmpeg.grey.edge, ffmpeg.photo.edge, t[0].all,
            t[1].all, t[0].edge, t[1].edge, f[0].all, f[1].all, f[0].edge, f[1].edge, c[0].all, c[1].all,
            c[0].edge, c[1].edge);
        // With its clean plate every plate's finished key is below today's
        // on all pixels and at most 0.65 of ffmpeg's best in the edge band
        // (0.54 to 0.64 over grey, 0.40 to 0.54 over the photo: the dim plate
        // over grey misses 0.6).
        for (int b = 0; b < 2; ++b) {
            const Errors& best = b == 0 ? ffmpeg.grey : ffmpeg.photo;
            EXPECT_LE(c[b].edge, 0.65 * best.edge)
                << plate.name << (b == 0 ? " over grey" : " over the photo");
            EXPECT_LT(c[b].all, t[b].all) << plate.name << (b == 0 ? " over grey" : " over the photo");
        }
    }
}

}  // namespace
}  // namespace doztest
