/*
 * Draws a render set-up, parameter values and pixels from one input's bytes, renders the frame
 * twice through the loaded effect and returns the first fault found as text, or "". The bytes are
 * read in a fixed order: shape and resolution, frame size and region, parameters, and last the
 * pixels, which take whatever is left. One host serves every call, so breaches are counted from
 * the call's start and the parameters are put back at its end. Each stage runs only while no fault
 * has been found.
 */
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "door_support.h"
#include "doors.h"

namespace dozfuzz {
namespace {

// The tests' strictest host: new worlds hold garbage (NaN at float), every
// world's guards are checked at every host call.
hostsim::Host& strictHost() {
    // Built at the first call and shared by all later ones. If the set-up throws, the static stays
    // uninitialised and the next call tries again.
    static const std::unique_ptr<hostsim::Host> host = [] {
        hostsim::HostOptions options;
        options.checkWorldsAtEveryCall = true;
        options.iterateThreads = 2;
        auto h = std::make_unique<hostsim::Host>(modulePath(), options);
        if (h->globalSetup() != PF_Err_NONE || h->paramsSetup() != PF_Err_NONE)
            throw std::runtime_error("the effect failed its set-up");
        return h;
    }();
    return *host;
}

// A value the host delivers for `param`: inside the control's valid range,
// its ends and its default among the likelier ones.
void setFromBytes(hostsim::Host& host, const hostsim::ParamInfo& param, ByteReader& in) {
    const PF_ParamDef& d = param.def;
    const std::uint8_t how = in.byte();
    switch (d.param_type) {
        case PF_Param_CHECKBOX: host.setParamValue(param.index, how & 1); break;
        // Popup values count from 1: with 3 choices, a byte of 5 gives 1 + 5 % 3 = 3.
        case PF_Param_POPUP: host.setParamValue(param.index, 1 + how % d.u.pd.num_choices); break;
        case PF_Param_SLIDER: {
            const long long lo = d.u.sd.valid_min, hi = d.u.sd.valid_max;
            // Half of the byte's values pick an end of the range; the others read four more bytes
            // for a value anywhere in it.
            const long long v = how % 4 == 0 ? lo : how % 4 == 1 ? hi : in.between(lo, hi);
            host.setParamValue(param.index, double(v));
            break;
        }
        case PF_Param_FLOAT_SLIDER: {
            const double lo = d.u.fs_d.valid_min, hi = d.u.fs_d.valid_max;
            // The divisor is the largest 32-bit number, so the fraction runs from 0 to 1 with both
            // ends included. The four bytes are used up even when an end replaces the value below.
            double v = lo + (hi - lo) * (in.u32() / 4294967295.0);
            if (how % 4 == 0) v = lo;
            if (how % 4 == 1) v = hi;
            // Rounding in the sum above could land just outside the range, so the value is
            // clamped.
            host.setParamValue(param.index, std::fmin(std::fmax(v, lo), hi));
            break;
        }
        case PF_Param_COLOR:
            if (how & 1) {
                // Floats as a float colour picker keeps them: any finite
                // value from 0, HDR values above 1 included.
                PF_PixelFloat c{1.0f, 0, 0, 0};
                for (float* channel : {&c.red, &c.green, &c.blue}) {
                    const float f = std::fabs(in.rawFloat());
                    *channel = std::isfinite(f) ? f : 0.0f;
                }
                host.setFloatColorValue(param.index, c);
            } else {
                // Starts from the definition's colour so that alpha, which no byte chooses, keeps
                // its value there.
                PF_Pixel c = d.u.cd.value;
                c.red = in.byte(), c.green = in.byte(), c.blue = in.byte();
                host.setColorValue(param.index, c);
            }
            break;
        default: break;
    }
}

int pixelBytes(int depth) {
    return depth == 8 ? 4 : depth == 16 ? 8 : 16;
}

// Fills `world` from the input's bytes: 8 bits as they come, 16 bits from 0
// to 32768, floats any bit pattern (NaN, infinities and negatives, as other
// effects upstream may leave them), repeating once the bytes run out.
void fillWorld(PF_EffectWorld& world, int depth, ByteReader& in) {
    // Takes all that is left of the input, so every other choice must have been read before this
    // call.
    const std::string_view bytes = in.rest();
    std::size_t k = 0;
    const auto next = [&]() -> std::uint8_t {
        // With no bytes left the pixels follow a fixed pattern, 0, 37, 74 and so on modulo 256, so
        // they vary and yet repeat from run to run.
        if (bytes.empty()) return std::uint8_t(k++ * 37u);
        return std::uint8_t(bytes[k++ % bytes.size()]);
    };
    for (int y = 0; y < world.height; ++y) {
        // The offset is signed, so a world with negative rowbytes is walked correctly too.
        auto* row = reinterpret_cast<std::uint8_t*>(world.data) + std::ptrdiff_t(y) * world.rowbytes;
        for (int x = 0; x < world.width * 4; ++x) {
            if (depth == 8) {
                row[x] = next();
            } else if (depth == 16) {
                // The remainder keeps the value within 0 to 32768: bytes FF FF make 65535, which
                // becomes 32766.
                const unsigned v = (unsigned(next()) << 8 | next()) % 32769u;
                const std::uint16_t s = std::uint16_t(v);
                std::memcpy(row + 2 * x, &s, 2);
            } else {
                // A braced list is evaluated left to right, so the bytes keep the input's order;
                // copying them raw preserves every bit pattern.
                std::uint8_t b[4] = {next(), next(), next(), next()};
                std::memcpy(row + 4 * x, b, 4);
            }
        }
    }
}

// The rows of `world`'s pixels, without its padding.
std::vector<std::uint8_t> pixelsOf(const PF_EffectWorld& world, int depth) {
    std::vector<std::uint8_t> out;
    // Counts pixel bytes only: 5 pixels at 8 bits give 20, whatever rowbytes is. Padding could
    // differ between two equal pictures.
    const std::size_t rowBytes = std::size_t(world.width) * std::size_t(pixelBytes(depth));
    for (int y = 0; y < world.height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint8_t*>(world.data) + std::ptrdiff_t(y) * world.rowbytes;
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

// Keeps its own copy of the pixels, so the first render can still be compared after the second has
// run.
struct Rendering {
    PF_Err err = PF_Err_NONE;
    std::vector<std::uint8_t> pixels;
    PF_LRect request{}, resultRect{};
    A_long originX = 0, originY = 0, width = 0, height = 0;
    bool operator==(const Rendering& o) const {
        const auto same = [](const PF_LRect& a, const PF_LRect& b) {
            return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
        };
        // Pixels are compared as bytes, so a NaN equals the same NaN, which a float comparison
        // would deny.
        return err == o.err && pixels == o.pixels && same(request, o.request) &&
               same(resultRect, o.resultRect) && originX == o.originX && originY == o.originY &&
               width == o.width && height == o.height;
    }
};

Rendering renderOnce(hostsim::Host& host, const PF_EffectWorld& source,
                     const hostsim::RenderOptions& options) {
    const hostsim::RenderedFrame frame = host.render(source, options);
    Rendering r;
    r.err = frame.err;
    r.request = frame.request;
    r.resultRect = frame.resultRect;
    // Without an output the pixels stay empty and the geometry zero.
    if (frame.output != nullptr) {
        r.pixels = pixelsOf(*frame.output, options.depth);
        r.originX = frame.output->origin_x;
        r.originY = frame.output->origin_y;
        r.width = frame.output->width;
        r.height = frame.output->height;
    }
    return r;
}

}  // namespace

std::string effectDoor(const std::uint8_t* data, std::size_t size) {
    hostsim::Host& host = strictHost();
    ByteReader in(data, size);
    const std::size_t before = host.violations().size();

    hostsim::RenderOptions options;
    const std::uint8_t shape = in.byte();
    // The same byte gives the depth by remainder and the flags by bits: 0x1C is 28, so 16 bits,
    // legacy and bottom-up, and legacy then rules out outputJustRequest.
    options.depth = shape % 3 == 0 ? 8 : shape % 3 == 1 ? 16 : 32;
    options.legacy = options.depth != 32 && (shape & 0x04) != 0;
    options.bottomUp = (shape & 0x08) != 0;
    options.outputJustRequest = !options.legacy && (shape & 0x10) != 0;
    const std::uint8_t resolution = in.byte();
    options.downsampleX = 1 + resolution % 4;
    // The top bit lets the two factors differ: 0x87 gives 4 across and 2 down.
    options.downsampleY = (resolution & 0x80) != 0 ? 1 + (resolution >> 2) % 4 : options.downsampleX;
    const int width = int(in.between(1, 24)), height = int(in.between(1, 24));
    // Rounds up, so the reduced size is at least 1: 5 pixels at factor 2 make 3.
    const int w = (width + options.downsampleX - 1) / options.downsampleX;
    const int h = (height + options.downsampleY - 1) / options.downsampleY;
    if ((shape & 0x20) != 0) {
        // Left and top stop one short of the reduced size, which leaves room for a region at least
        // one pixel wide and high.
        const A_long left = A_long(in.between(0, w - 1)), top = A_long(in.between(0, h - 1));
        options.region = PF_LRect{left, top, A_long(in.between(left + 1, w)), A_long(in.between(top + 1, h))};
    }

    std::string fault;
    try {
        // Parameter values: a count, then each as an index and its value.
        const auto& params = host.params();
        const int count = in.byte() % 32;
        for (int i = 0; i < count; ++i) {
            // Skips index 0, the effect's input layer. An index may come up more than once; the
            // later value is then set over the earlier.
            const std::size_t index = 1 + in.byte() % (params.size() - 1);
            setFromBytes(host, *params[index], in);
        }
        // Checked before rendering, so a fault in setting parameters is not put down to the
        // render.
        fault = hostFaults(host, before);

        if (fault.empty()) {
            const hostsim::HostWorld source = host.makeHostWorld(width, height, options.depth);
            fillWorld(*source, options.depth, in);
            const Rendering first = renderOnce(host, *source, options);
            fault = hostFaults(host, before);
            if (fault.empty() && first.err != PF_Err_NONE)
                fault = "the render returned " + std::to_string(first.err);
            if (fault.empty()) {
                const Rendering second = renderOnce(host, *source, options);
                fault = hostFaults(host, before);
                // The first render succeeded if this is reached, so an error from the second also
                // shows up as a difference.
                if (fault.empty() && !(second == first)) fault = "the same frame rendered twice differs";
            }
        }
    } catch (const std::exception& e) {
        fault = std::string("the host refused: ") + e.what();
    }
    // Reached after a fault or a caught exception as well, so this input's settings do not carry
    // over to the next.
    resetHost(host);
    return fault;
}

}  // namespace dozfuzz
