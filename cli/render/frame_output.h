// The files of one rendered frame: its output (or the output's matte) and
// the contact sheet, from the part of the output world the request asked for.
#pragma once

#include <OpenImageIO/imageio.h>

#include <vector>

#include "hostsim/host.h"
#include "image_io.h"
#include "request.h"
#include "sample_convert.h"

namespace dozkey {

// An output as its file holds it: header and interleaved pixels.
struct OutputFile {
    OIIO::ImageSpec spec;
    std::vector<unsigned char> pixels;
};

// The output of `result`, the rendered `part` of a frame read from a file
// of `input`'s header and sample type: at the input's depth where `format`
// holds it, its data window where the part lies in the frame (at the
// preview resolution), the matte alone with request.matte, PNG at
// request.pngLevel, its colour held as `colour` (straight or premultiplied).
OutputFile outputFileOf(const HostImage& result, const PF_LRect& part, const OIIO::ImageSpec& input,
                        SampleType inputType, OutputFormat format, Alpha color, const RenderRequest& request);

// Writes request.sheet: the same part of the full-resolution `source` beside
// the matte and the result (views.h).
void writeFrameSheet(const RenderRequest& request, const HostImage& source, const PF_LRect& part,
                     const HostImage& result);

}  // namespace dozkey
