// PNG pixels through libdeflate: the common files dozkey reads and writes
// (non-interlaced 8 and 16-bit grey, grey with alpha, RGB and RGBA) are
// inflated and deflated in one call each, which takes about half of
// libpng's time over zlib for a frame; OpenImageIO still reads every
// header and handles every other file.
//
// The files written hold what OpenImageIO's PNG writer writes for the same
// header (IHDR, oFFs with the data window's origin, IDAT, IEND), the rows
// filtered "up" (the first row unfiltered); only the compressed bytes
// differ, as one deflate implementation's do from another's at the same
// level.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dozkey {

// Whether encodePng() writes `spec`: 8 or 16-bit samples, 1 to 4 channels,
// a "png:compressionLevel" of 0 to 3 (the levels written with the "up"
// filter), and no attribute that OpenImageIO's writer would put in a chunk
// of its own (only "oiio:UnassociatedAlpha", "png:compressionLevel" and
// "png:filter").
bool pngEncodable(const OIIO::ImageSpec& spec);

// The whole PNG file of `pixels` (spec's width x height, its channels
// interleaved, of spec.format, rows top first), for a `spec` that
// pngEncodable() takes.
std::vector<unsigned char> encodePng(const OIIO::ImageSpec& spec, const void* pixels);

// Reads the pixels of the PNG file `bytes` into `out`: its first `channels`
// channels (1 to the file's), as native 8 or 16-bit samples
// (`sampleBytes`), interleaved, rows top first, as OpenImageIO reads them.
// False, with `out` untouched or partly written, for any file it does not
// take (interlaced, palette, a transparency chunk, other depths, a size or
// depth other than `width`, `height` and `sampleBytes`) or finds wrong (a
// chunk's CRC, the zlib stream's checksum, a stream short or long, an
// unknown row filter): the caller then reads the file the slow way, which
// reports what is wrong.
bool decodePng(std::vector<unsigned char> bytes, int width, int height, int channels, int sampleBytes,
               void* out);

}  // namespace dozkey
