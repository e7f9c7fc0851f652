// Reading and writing image files with OpenImageIO, values as stored.
//
// Files are read and written with unassociated alpha, so colour values pass
// through untouched (OpenImageIO would otherwise premultiply PNG and TIFF
// pixels on reading and divide them on writing). No colour management.
#pragma once

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "sample_convert.h"

namespace dozkey {

// One image as a file holds it.
struct FileImage {
    OIIO::ImageSpec spec;  // data window (x, y, width, height), display window (full_*), channels
    SampleType type = SampleType::UInt8;
    int alphaChannel = -1;              // index of the alpha channel, -1 when there is none
    std::vector<unsigned char> pixels;  // the data window: interleaved channels, rows top first
};

// Reads the first image of `path`. 8 and 16-bit unsigned, half and float
// samples are kept as they are; other sample types (signed or 32-bit
// integers, doubles) are read as floats on which 1 is full. Throws
// Failure(kExitInput) naming the file and the reason.
FileImage readImage(const std::filesystem::path& path);

enum class OutputFormat { Png, Tiff, Exr };

// The format an output path asks for by its extension (.png, .tif, .tiff,
// .exr, any case), or nothing.
std::optional<OutputFormat> outputFormatFor(const std::filesystem::path& path);

// The sample type an output of `format` is written in for an input of
// `input`: the input's own where the format holds it. PNG holds 8 and 16
// bits, so half and float inputs become 16-bit PNG; OpenEXR holds half and
// float, so 8 and 16-bit inputs become float EXR; TIFF (as OpenImageIO writes
// it) holds 8 and 16 bits and float, so a half input becomes float TIFF.
SampleType outputSampleType(OutputFormat format, SampleType input);

// The header of an RGBA output `width` x `height` of `type`, rendered from
// `input` at 1/downX by 1/downY of its size: the data and display windows
// are the input's, scaled by the downsampling (both unchanged at full size;
// a display window equal to the data window stays equal to it).
OIIO::ImageSpec outputSpec(const OIIO::ImageSpec& input, int width, int height, int downX, int downY,
                           SampleType type, OutputFormat format);

// Writes interleaved RGBA `pixels` (spec's data window, of spec.format) to
// `path`: into a new temporary file beside it, renamed over `path` only once
// complete, so a failure leaves neither a partial file nor a clobbered one.
// Throws Failure(kExitOutput) naming the file and the reason.
void writeImageReplacing(const std::filesystem::path& path, OutputFormat format, const OIIO::ImageSpec& spec,
                         const void* pixels);

}  // namespace dozkey
