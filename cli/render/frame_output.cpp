/*
 * Turns a rendered part into an in-memory file and, separately, writes the contact sheet. The
 * header is built for the whole frame at the reduced resolution, then narrowed to the part, and
 * the pixels are converted to match it. Nothing is kept between calls.
 */
#include "frame_output.h"

#include "views.h"
#include "whole_division.h"

namespace dozkey {
namespace {

// The spec of a grey image holding `rgba`'s alpha.
OIIO::ImageSpec matteSpec(OIIO::ImageSpec spec) {
    spec.nchannels = 1;
    spec.channelnames = {"Y"};
    spec.alpha_channel = -1;
    // Per-channel formats would still describe the old channels, not the single one left.
    spec.channelformats.clear();
    return spec;
}

}  // namespace

OutputFile outputFileOf(const HostImage& result, const PF_LRect& part, const OIIO::ImageSpec& input,
                        SampleType inputType, OutputFormat format, Alpha color,
                        const RenderRequest& request) {
    const SampleType outType = outputSampleType(format, inputType);
    OutputFile file;
    file.spec =
        outputSpec(input, ceilDiv(input.width, request.downsample), ceilDiv(input.height, request.downsample),
                   request.downsample, request.downsample, outType, format, color);
    OIIO::ImageSpec& spec = file.spec;
    // Added, not assigned, so a data window offset set by outputSpec survives: x 10 with part.left
    // 100 gives 110.
    spec.x += part.left;
    spec.y += part.top;
    spec.width = result.width;
    spec.height = result.height;
    if (format == OutputFormat::Png) setPngCompression(spec, request.pngLevel);
    // Must precede the resize below, which takes its channel count from spec: one for a matte.
    if (request.matte) spec = matteSpec(spec);
    file.pixels.resize(std::size_t(result.width) * std::size_t(result.height) * std::size_t(spec.nchannels) *
                       sampleBytes(outType));
    if (request.matte)
        hostAlphaToFile(result, outType, file.pixels.data());
    else
        hostToFile(result, outType, file.pixels.data(), color);
    return file;
}

void writeFrameSheet(const RenderRequest& request, const HostImage& source, const PF_LRect& part,
                     const HostImage& result) {
    // The source panel shows the same part of the input as the result.
    const int left = part.left * request.downsample, top = part.top * request.downsample;
    // At downsample 2, part.left 100 starts the crop at source column 200.
    writeContactSheet(request.sheet, crop(source, left, top, source.width - left, source.height - top),
                      request.downsample, result);
}

}  // namespace dozkey
