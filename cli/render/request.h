// What `dozkey render` is asked to do, as main() reads it off the command
// line; every later step (settings, plan, frames, outputs) reads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sample_convert.h"

namespace dozkey {

struct RenderRequest {
    std::filesystem::path modulePath;
    std::filesystem::path input;      // a file, or a sequence's pattern ("plate.####.exr", "plate.%04d.exr")
    std::filesystem::path output;     // .png, .tif, .tiff or .exr, a pattern for a sequence; empty: none
    std::vector<std::string> params;  // "NAME=VALUE", applied in order after the presets
    std::vector<std::filesystem::path> presets;  // JSON presets, applied in order
    std::filesystem::path savePreset;            // where to save the settings; empty: not saved
    int depth = 0;                // 8, 16 or 32; 0: from the input file (8, 16, or 32 for floats)
    int downsample = 1;           // preview resolution: 1 full, 2 half, 3 third, 4 quarter
    bool legacy = false;          // the non-smart render command, 8 and 16 bits only
    int threads = 0;              // threads in all; 0: one per processor
    std::string frames;           // "A-B" of a sequence; empty: the frames on disk
    std::string chunk;            // "I/N": this run renders the I-th of N parts of the frames; empty: all
    int pngLevel = 1;             // zlib level of PNG outputs, 0 to 9 (see setPngCompression())
    bool matte = false;           // write the output's alpha as a grey image instead of RGBA
    std::filesystem::path sheet;  // contact sheet of the first frame (PNG); empty: none
    bool quiet = false;           // no progress
    bool failFast = false;        // stop starting frames after the first failure
    bool terminal = false;        // the log is a terminal: progress as a bar redrawn in place
    bool timings = false;         // report the time spent reading, rendering and writing
    bool skipExisting = false;    // frames whose output files all exist are not rendered again
    // --region X,Y,W,H: render only this rectangle of the frame (in frame
    // coordinates, frame_coords.h), clipped to the data window, as a host's
    // viewer asks for a part of the frame; for a sequence, the same rectangle
    // of every frame. Empty: the whole frame.
    std::vector<int> region;
    // --alpha-in: how the inputs' colour relates to alpha, overriding what
    // the files say (image_io.h); --alpha-out: how the outputs hold it,
    // overriding the format's own convention (outputAlpha()). Nothing: as
    // the files and formats say.
    std::optional<Alpha> alphaIn, alphaOut;
    // Clips (clip_render.h): --codec of a clip output (empty: the
    // container's default); --input-matrix "bt601"|"bt709" and --input-range
    // "limited"|"full" over the stream's tags (empty: as tagged); --alpha,
    // how a clip output holds its colour (straight unless said).
    std::string codec, inputMatrix, inputRange;
    // --rate: frames a second of an image-sequence input written as a clip
    // (empty: kDefaultSequenceRate).
    std::string rate;
    std::optional<Alpha> clipAlpha;
    // --fields separate: each field of a clip's frame keyed apart, as an
    // image of its own, into a clip output (false: frames keyed whole).
    bool separateFields = false;
    // --audio drop: a clip output holds no audio (false: copied or converted).
    bool dropAudio = false;
};

}  // namespace dozkey
