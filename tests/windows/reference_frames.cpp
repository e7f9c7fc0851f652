// Renders a fixed set of reference frames through the module as a host does
// and either writes their output bytes or compares them with bytes written
// before. The Linux build writes, the Windows build (under Wine) compares:
// the two modules must give the same bytes for every frame.
//
//   reference_frames write   MODULE DIR   renders and writes DIR/<frame>.raw and DIR/commands.txt
//   reference_frames compare MODULE DIR   renders and compares with them; exit 1 on any difference
//
// Before the frames: global setup, parameter setup, about and the
// update-parameters-UI command, whose results (error codes, parameter count,
// the about text) are compared as well. The frames cover each colour space,
// each precision mode, each depth, per-colour and per-component thresholds,
// keep and replace, edge thin and edge blur with each distance type and
// direction, preview resolutions and the older render command. The picture
// is made here from a fixed seed; at 32 bits it also holds values outside
// 0..1, a NaN and infinities. A differing frame is reported with its first
// differing pixel.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/params.h"
#include "hostsim/host.h"
#include "support/picture.h"

namespace {

using namespace doz;

constexpr int kWidth = 67, kHeight = 45;

struct Value {
    int index;
    double value;
    template <class T>
    Value(int i, T v) : index(i), value(static_cast<double>(v)) {}
};
struct Color {
    int index;
    PF_Pixel pixel;  // alpha, red, green, blue
};
struct Frame {
    std::string name;
    int depth = 8;
    bool legacy = false;
    int downsample = 1;
    std::vector<Value> values;
    std::vector<Color> colors;
};

int slot(int i, int offset) {
    return slotParam(i, offset);
}

// Three key colours: the green of the background, a blue and a skin tone,
// each with its own thresholds and replacement colour, in colour space `cs`.
// Thresholds are scaled per colour space so that each keys part of the
// picture and leaves many pixels near a limit.
std::vector<Value> keySlots(int cs) {
    static constexpr double kScale[] = {1.0, 0.7, 0.3, 0.1, 0.6, 0.6};
    const double k = kScale[cs - 1];
    return {{PARAM_COLOR_SPACE, cs},
            {PARAM_NUM_COLORS, 3},
            {PARAM_THRESHOLD, 0.22 * k},
            {slot(0, PARAM_SLOT_USE_COLOR), 1},
            {slot(1, PARAM_SLOT_USE_COLOR), 1},
            {slot(2, PARAM_SLOT_USE_COLOR), 1},
            {slot(0, PARAM_SLOT_THRESHOLD), 0.3 * k},
            {slot(1, PARAM_SLOT_THRESHOLD), 0.12 * k},
            {slot(2, PARAM_SLOT_THRESHOLD), 0.08 * k},
            {slot(0, PARAM_SLOT_THRESHOLD_1), 0.15 * k},
            {slot(0, PARAM_SLOT_THRESHOLD_2), 0.25 * k},
            {slot(0, PARAM_SLOT_THRESHOLD_3), 0.35 * k},
            {slot(1, PARAM_SLOT_THRESHOLD_1), 0.05 * k},
            {slot(1, PARAM_SLOT_THRESHOLD_2), 0.1 * k},
            {slot(1, PARAM_SLOT_THRESHOLD_3), 0.2 * k},
            {PARAM_THRESHOLD_1, 0.12 * k},
            {PARAM_THRESHOLD_2, 0.2 * k},
            {PARAM_THRESHOLD_3, 0.3 * k}};
}
std::vector<Color> keyColors() {
    return {{slot(0, PARAM_SLOT_COLOR), PF_Pixel{255, 40, 178, 66}},
            {slot(1, PARAM_SLOT_COLOR), PF_Pixel{255, 30, 70, 200}},
            {slot(2, PARAM_SLOT_COLOR), PF_Pixel{255, 222, 170, 140}},
            {slot(0, PARAM_SLOT_REPLACE_COLOR), PF_Pixel{255, 250, 20, 10}},
            {slot(1, PARAM_SLOT_REPLACE_COLOR), PF_Pixel{255, 10, 240, 250}}};
}

std::vector<Frame> frames() {
    const char* spaces[] = {"rgb", "hsv", "lab76", "lab94", "yuv", "ycrcb"};
    const int depths[] = {8, 16, 32};
    std::vector<Frame> out;
    auto add = [&](std::string name, int depth, int cs, std::vector<Value> extra, bool legacy = false,
                   int downsample = 1) {
        Frame f{std::move(name), depth, legacy, downsample, keySlots(cs), keyColors()};
        f.values.insert(f.values.end(), extra.begin(), extra.end());
        out.push_back(std::move(f));
    };
    // Each colour space at each depth, global threshold; then per colour and per component.
    for (int cs = 1; cs <= 6; ++cs) {
        for (int depth : depths) {
            const std::string base = std::string(spaces[cs - 1]) + "_" + std::to_string(depth);
            add(base, depth, cs, {});
            add(base + "_per_color", depth, cs, {{PARAM_PER_COLOR, 1}});
            add(base + "_per_component", depth, cs, {{PARAM_PER_COMPONENT, 1}});
            add(base + "_per_color_component", depth, cs, {{PARAM_PER_COLOR, 1}, {PARAM_PER_COMPONENT, 1}});
        }
        // Forced lower precision (16bit, 8bit) where it changes something: above 8 bits.
        for (int precision = 2; precision <= 3; ++precision) {
            for (int depth : {16, 32})
                add(std::string(spaces[cs - 1]) + "_" + std::to_string(depth) + "_precision" +
                        std::to_string(precision),
                    depth, cs, {{PARAM_PRECISION, precision}});
        }
    }
    // Keep, with and without replacement colours, and premultiplied colour.
    for (int depth : depths) {
        const std::string d = std::to_string(depth);
        add("keep_" + d, depth, 4, {{PARAM_COLOR_KEEP, 1}});
        add("keep_replace_" + d, depth, 3,
            {{PARAM_COLOR_KEEP, 1},
             {PARAM_ENABLE_REPLACE, 1},
             {slot(0, PARAM_SLOT_USE_REPLACE), 1},
             {slot(1, PARAM_SLOT_USE_REPLACE), 1}});
        add("premultiplied_" + d, depth, 2, {{PARAM_PREMULTIPLIED, 1}});
    }
    // Edge thin, growing and shrinking, and edge blur in each direction, with each distance type.
    const char* types[] = {"box", "approximate", "euclidean"};
    const char* directions[] = {"inside", "around", "outside"};
    for (int type = 1; type <= 3; ++type) {
        for (int amount : {3, -2}) {
            const int depth = depths[(type + (amount < 0 ? 1 : 0)) % 3];
            add(std::string("thin_") + types[type - 1] + (amount < 0 ? "_shrink_" : "_grow_") +
                    std::to_string(depth),
                depth, 5, {{PARAM_EDGE_THIN_AMOUNT, amount}, {PARAM_EDGE_THIN_DISTANCE, type}});
        }
        for (int dir = 1; dir <= 3; ++dir) {
            const int depth = depths[(type + dir) % 3];
            add(std::string("blur_") + types[type - 1] + "_" + directions[dir - 1] + "_" +
                    std::to_string(depth),
                depth, 4,
                {{PARAM_EDGE_BLUR_AMOUNT, 6.5},
                 {PARAM_EDGE_BLUR_DISTANCE, type},
                 {PARAM_EDGE_BLUR_DIRECTION, dir}});
        }
    }
    // Both refinements at once, at preview resolutions and through the older render command.
    const std::vector<Value> refine = {{PARAM_EDGE_THIN_AMOUNT, 1},
                                       {PARAM_EDGE_THIN_DISTANCE, 3},
                                       {PARAM_EDGE_BLUR_AMOUNT, 4.25},
                                       {PARAM_EDGE_BLUR_DISTANCE, 3},
                                       {PARAM_EDGE_BLUR_DIRECTION, 2}};
    for (int depth : depths) add("refine_" + std::to_string(depth), depth, 4, refine);
    add("refine_half_16", 16, 4, refine, false, 2);
    add("refine_third_32", 32, 4, refine, false, 3);
    add("refine_quarter_8", 8, 4, refine, false, 4);
    add("legacy_8", 8, 4, refine, true);
    add("legacy_16", 16, 4, refine, true);
    add("legacy_lab76_16", 16, 3, {}, true);
    return out;
}

// The picture, 8-bit A, R, G, B: a green screen with noise, a blue patch, a
// skin-toned disc, a hue ramp along the top and a soft alpha ramp at the bottom.
doztest::Picture picture() {
    doztest::Picture pic{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(4) * kWidth * kHeight)};
    std::vector<std::uint8_t>& p = pic.argb;
    std::uint32_t seed = 20261216u;
    auto noise = [&seed](int spread) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 24) % std::uint32_t(2 * spread + 1)) - spread;
    };
    auto clamp = [](int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* px = &p[std::size_t(4) * std::size_t(y * kWidth + x)];
            int a = 255, r = 40 + noise(20), g = 178 + noise(30), b = 66 + noise(20);
            const int dx = x - 40, dy = y - 22;
            if (dx * dx + dy * dy < 120) {
                r = 222 + noise(12), g = 170 + noise(12), b = 140 + noise(12);
            } else if (x >= 6 && x < 22 && y >= 14 && y < 32) {
                r = 30 + noise(25), g = 70 + noise(25), b = 200 + noise(25);
            } else if (y < 5) {
                const int h = (x * 6 * 256) / kWidth, f = h % 256;  // hue ramp through six sextants
                const int rgb[6][3] = {{255, f, 0},       {255 - f, 255, 0}, {0, 255, f},
                                       {0, 255 - f, 255}, {f, 0, 255},       {255, 0, 255 - f}};
                r = rgb[h / 256][0], g = rgb[h / 256][1], b = rgb[h / 256][2];
            }
            if (y >= kHeight - 4) a = 255 - 60 * (kHeight - y);
            px[0] = clamp(a), px[1] = clamp(r), px[2] = clamp(g), px[3] = clamp(b);
        }
    }
    return pic;
}

// The picture in a host world of `depth` bits. Float pictures reach outside 0..1, and a few
// pixels are not numbers at all.
hostsim::HostWorld sourceWorld(hostsim::Host& host, int depth) {
    hostsim::HostWorld w = doztest::worldOf(host, picture(), depth);
    if (depth != 32) return w;
    for (int y = 0; y < kHeight; ++y) {
        auto* row =
            static_cast<unsigned char*>(static_cast<void*>(w->data)) + std::ptrdiff_t(y) * w->rowbytes;
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 4; ++c) {
                float v;
                std::memcpy(&v, row + 16 * x + 4 * c, 4);
                if (c > 0 && (x + 3 * y) % 17 == 0) v = v * 1.75f - 0.125f;
                if (x == 1 && y == 7 && c == 2) v = std::numeric_limits<float>::quiet_NaN();
                if (x == 2 && y == 7 && c == 1) v = std::numeric_limits<float>::infinity();
                if (x == 3 && y == 7 && c == 3) v = -std::numeric_limits<float>::infinity();
                std::memcpy(row + 16 * x + 4 * c, &v, 4);
            }
        }
    }
    return w;
}

std::string pixelText(const unsigned char* p, int depth) {
    std::ostringstream s;
    for (int c = 0; c < 4; ++c) {
        if (c > 0) s << ", ";
        if (depth == 8) {
            s << int(p[c]);
        } else if (depth == 16) {
            std::uint16_t v;
            std::memcpy(&v, p + 2 * c, 2);
            s << v;
        } else {
            float v;
            std::uint32_t bits;
            std::memcpy(&v, p + 4 * c, 4);
            std::memcpy(&bits, p + 4 * c, 4);
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", unsigned(bits));
            s << v << " (0x" << hex << ")";
        }
    }
    return s.str();
}

std::vector<unsigned char> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Everything a host would notice about the module, frame after frame.
class Problems {
public:
    void add(const std::string& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        ++count_;
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

void checkClean(hostsim::Host& host, const std::string& after, Problems& problems) {
    if (host.outstanding().total() != 0)
        problems.add(after + ": left outstanding " + host.outstanding().describe());
    for (const std::string& v : host.violations()) problems.add(after + ": " + v);
}

int run(bool write, const std::filesystem::path& module, const std::filesystem::path& dir) {
    Problems problems;
    hostsim::HostOptions options;
    options.layerWidth = kWidth;
    options.layerHeight = kHeight;
    options.iterateThreads = 2;
    hostsim::Host host(module, options);

    // The commands before any frame, summarised for comparison.
    std::ostringstream commands;
    commands << "global_setup " << host.globalSetup() << "\n";
    commands << "params_setup " << host.paramsSetup() << " params " << host.params().size() << "\n";
    commands << "about " << host.about() << " text " << host.aboutText() << "\n";
    {
        std::vector<PF_ParamDef> defs;
        for (const auto& p : host.params()) defs.push_back(p->def);
        std::vector<PF_ParamDef*> list;
        for (PF_ParamDef& d : defs) list.push_back(&d);
        commands << "update_params_ui " << host.send(PF_Cmd_UPDATE_PARAMS_UI, list.data()) << "\n";
    }
    checkClean(host, "the commands before the frames", problems);

    const std::string commandText = commands.str();
    const std::vector<unsigned char> commandBytes(commandText.begin(), commandText.end());
    if (write) {
        writeBytes(dir / "commands.txt", commandBytes);
    } else if (readBytes(dir / "commands.txt") != commandBytes) {
        problems.add("the commands before the frames answered otherwise than in the reference:\n" +
                     commandText);
    }

    const std::vector<Frame> all = frames();
    int differing = 0;
    for (const Frame& f : all) {
        for (const Value& v : f.values) host.setParamValue(v.index, v.value);
        for (const Color& c : f.colors) host.setColorValue(c.index, c.pixel);
        std::vector<unsigned char> bytes;
        int width = 0;
        {
            // The source and the output go back, and are checked, before the check below.
            const hostsim::HostWorld source = sourceWorld(host, f.depth);
            hostsim::RenderOptions ro;
            ro.depth = f.depth;
            ro.legacy = f.legacy;
            ro.downsampleX = ro.downsampleY = f.downsample;
            const hostsim::RenderedFrame rendered = host.render(*source, ro);
            if (rendered.err != PF_Err_NONE)
                problems.add(f.name + ": the render failed with error " + std::to_string(rendered.err));
            if (rendered.output != nullptr) {
                bytes = doztest::pixelBytes(*rendered.output, f.depth);
                width = rendered.output->width;
            }
        }
        checkClean(host, f.name, problems);

        // Every frame starts from the parameters' defaults again.
        host.paramsSetup();

        const std::filesystem::path file = dir / (f.name + ".raw");
        if (write) {
            writeBytes(file, bytes);
            continue;
        }
        const std::vector<unsigned char> reference = readBytes(file);
        if (reference == bytes) continue;
        ++differing;
        if (reference.size() != bytes.size()) {
            problems.add(f.name + ": " + std::to_string(bytes.size()) + " bytes, the reference has " +
                         std::to_string(reference.size()));
            continue;
        }
        const std::size_t pixel = f.depth == 8 ? 4 : f.depth == 16 ? 8 : 16;
        std::size_t at = 0;
        while (reference[at] == bytes[at]) ++at;
        const std::size_t index = at / pixel;
        const int x = width > 0 ? int(index % std::size_t(width)) : 0,
                  y = width > 0 ? int(index / std::size_t(width)) : 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < bytes.size(); i += pixel)
            if (std::memcmp(&bytes[i], &reference[i], pixel) != 0) ++count;
        problems.add(f.name + ": " + std::to_string(count) + " pixels differ; the first at (" +
                     std::to_string(x) + ", " + std::to_string(y) + "): A, R, G, B here " +
                     pixelText(&bytes[index * pixel], f.depth) + ", in the reference " +
                     pixelText(&reference[index * pixel], f.depth));
    }
    std::printf("%s %zu reference frames: %d differ, %d problems\n", write ? "wrote" : "compared", all.size(),
                differing, problems.count());
    return problems.count() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "write" && mode != "compare") {
        std::fprintf(stderr, "usage: reference_frames write|compare MODULE DIR\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[3];
        if (mode == "write") std::filesystem::create_directories(dir);
        return run(mode == "write", argv[2], dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reference_frames: %s\n", e.what());
        return 1;
    }
}
