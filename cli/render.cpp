#include "render.h"

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "effect.h"
#include "exit_codes.h"
#include "image_io.h"
#include "param_values.h"
#include "sample_convert.h"

namespace dozkey {
namespace {

int defaultDepth(SampleType type) {
    switch (type) {
        case SampleType::UInt8:
            return 8;
        case SampleType::UInt16:
            return 16;
        default:
            return 32;
    }
}

HostImage hostImageOf(const PF_EffectWorld& world, int depth) {
    return HostImage{world.data, world.width, world.height, world.rowbytes, depth};
}

// What the module still holds of the host's after the frame, and the
// protocol breaches the host saw: module bugs, reported but not fatal.
void reportBookkeeping(const hostsim::Host& host, std::ostream& warnings) {
    const hostsim::Outstanding held = host.outstanding();
    if (held.total() != 0)
        warnings << "dozkey: warning: the effect left host resources outstanding: " << held.describe()
                 << "\n";
    for (const std::string& v : host.violations())
        warnings << "dozkey: warning: host protocol breach: " << v << "\n";
}

}  // namespace

void runRender(const RenderRequest& request, std::ostream& warnings) {
    const std::optional<OutputFormat> format = outputFormatFor(request.output);
    if (!format)
        throw Failure(kExitUsage, "cannot write " + request.output.string() +
                                      ": the output must end in .png, .tif, .tiff or .exr");
    if (request.legacy && request.depth == 32)
        throw Failure(kExitUsage, "--legacy renders at 8 or 16 bits, not at --depth 32");

    const FileImage image = readImage(request.input);
    const int depth = request.depth != 0 ? request.depth : defaultDepth(image.type);
    if (request.legacy && depth == 32)
        throw Failure(kExitUsage, "--legacy renders at 8 or 16 bits; this " +
                                      std::string(sampleTypeName(image.type)) +
                                      " input renders at 32 unless --depth 8 or --depth 16 is given");

    hostsim::HostOptions options;
    options.layerWidth = image.spec.width;
    options.layerHeight = image.spec.height;
    const std::unique_ptr<hostsim::Host> host = openEffect(request.modulePath, options);
    if (request.threads > 0) host->setIterateThreads(request.threads);
    const ParamNames names(host->params());
    for (const std::string& setting : request.params) applyParamSetting(*host, names, setting);

    PF_EffectWorld* source = host->makeHostWorld(image.spec.width, image.spec.height, depth);
    fileToHost(image.pixels.data(), image.type, image.spec.nchannels, image.alphaChannel,
               hostImageOf(*source, depth));

    hostsim::RenderOptions render;
    render.depth = depth;
    render.legacy = request.legacy;
    render.downsampleX = render.downsampleY = request.downsample;
    hostsim::RenderedFrame frame;
    try {
        frame = host->render(*source, render);
    } catch (const std::invalid_argument& e) {
        throw Failure(kExitUsage, std::string("the host cannot render this: ") + e.what());
    }
    if (frame.output != nullptr) host->checkWorld(frame.output);
    reportBookkeeping(*host, warnings);
    if (frame.err != PF_Err_NONE) throw Failure(kExitEffect, "the effect returned " + errorName(frame.err));
    if (frame.output == nullptr) throw Failure(kExitEffect, "the host made no output for the frame");

    const PF_EffectWorld& result = *frame.output;
    const SampleType outType = outputSampleType(*format, image.type);
    const OIIO::ImageSpec spec = outputSpec(image.spec, result.width, result.height, request.downsample,
                                            request.downsample, outType, *format);
    std::vector<unsigned char> pixels(std::size_t(result.width) * std::size_t(result.height) * 4 *
                                      sampleBytes(outType));
    hostToFile(hostImageOf(result, depth), outType, pixels.data());
    host->disposeHostWorld(frame.output);
    host->disposeHostWorld(source);

    writeImageReplacing(request.output, *format, spec, pixels.data());
}

}  // namespace dozkey
