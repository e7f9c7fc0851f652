// Reading and writing image files with OpenImageIO, values as stored.
//
// Files are read and written with OpenImageIO's "oiio:UnassociatedAlpha",
// so colour values pass through untouched (OpenImageIO would otherwise
// premultiply PNG and unassociated TIFF pixels on reading and divide PNG
// pixels on writing). What the values mean is recorded instead: a file
// read holds straight colour when OpenImageIO marks it unassociated (PNG
// always, TIFF by its "unassociated alpha" marking) and premultiplied
// colour otherwise (OpenEXR, TIFF marked associated or not marked), which
// is OpenImageIO's own reading of each format. No colour management.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sample_convert.h"

namespace dozkey {

// One image as a file holds it.
struct FileImage {
    OIIO::ImageSpec spec;  // data window (x, y, width, height), display window (full_*), channels
    SampleType type = SampleType::UInt8;
    int alphaChannel = -1;              // index of the alpha channel, -1 when there is none
    int channels = 0;                   // channels in `pixels`: the file's first ones, up to the last keyed
    std::vector<unsigned char> pixels;  // the data window: interleaved channels, rows top first
    Alpha color = Alpha::Straight;      // how the colour samples relate to alpha (straight without alpha)
    std::string note;                   // what was left out of a file of more than four channels
};

// Reads the first image of `path`. 8 and 16-bit unsigned, half and float
// samples are kept as they are; other sample types (signed or 32-bit
// integers, doubles) are read as floats on which 1 is full. Of a file with
// more than four channels, the colour channels and alpha (as
// colorChannels() chooses them) are read, and `note` says so. Throws
// Failure(kExitInput) naming the file and the reason: unreadable, truncated
// or corrupt, holding no pixels, or larger than kMaxImagePixels or
// kMaxImageSide by its header.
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

// PNG compression: the zlib level (0 to 9) and libpng's row filters, "up"
// alone at the fast levels 0 to 3, else every filter tried per row (about
// a sixth smaller on photographs, and several times slower). The default,
// level 1 with "up", writes a 1920x1080 RGBA frame about five times faster
// than level 6 for a file about a quarter larger.
inline constexpr int kDefaultPngLevel = 1;
void setPngCompression(OIIO::ImageSpec& spec, int level);

// The header of an RGBA output `width` x `height` of `type`, rendered from
// `input` at 1/downX by 1/downY of its size: the data and display windows
// are the input's, scaled by the downsampling (both unchanged at full size;
// a display window equal to the data window stays equal to it). PNG gets
// kDefaultPngLevel. A TIFF is marked as holding `colour` (unassociated or
// associated alpha); PNG and OpenEXR have no marking. No time of writing is
// stamped in the file: the same inputs and settings give the same bytes.
OIIO::ImageSpec outputSpec(const OIIO::ImageSpec& input, int width, int height, int downX, int downY,
                           SampleType type, OutputFormat format, Alpha color);

// The convention an output of `format` holds its colour in, for an input
// whose colour is `input`: the format's own, premultiplied for OpenEXR and
// straight for PNG; a TIFF, which marks either, keeps the input's.
Alpha outputAlpha(OutputFormat format, Alpha input);

// Writes interleaved `pixels` (spec's data window and channels, of
// spec.format) to `path`: into a new temporary file beside it, renamed over `path` only once
// complete, so a failure leaves neither a partial file nor a clobbered one.
// The writer writes through the temporary's descriptor, every write checked:
// one that failed (a full disk, a quota, a file size limit) fails the file
// even where the format's library carries on. Throws Failure(kExitOutput)
// naming the file and the reason, the system's where a write failed
// ("No space left on device").
void writeImageReplacing(const std::filesystem::path& path, OutputFormat format, const OIIO::ImageSpec& spec,
                         const void* pixels);

}  // namespace dozkey
