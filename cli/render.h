// `dozkey render`: keys one image file, or a sequence of them frame-parallel,
// with the effect module and writes the results with alpha.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "exit_codes.h"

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
    // --region X,Y,W,H: render only this rectangle of the input (its pixels,
    // from the top-left), as a host's viewer asks for a part of the frame;
    // for a sequence, the same rectangle of every frame. Empty: the whole
    // frame.
    std::vector<int> region;
};

// Checks the command (output formats, patterns, outputs that would replace
// an input), loads the module, sets the parameters (presets, then --param;
// colour picks read from the first frame of the range), saves the preset,
// then renders each frame through a simulated host and writes the output at
// the input's bit depth where its format holds it, keyed over the input's
// data window. With a region, the host renders only that part (at the
// preview resolution, the render pixels that cover it) and the output (or
// matte) holds just that part, its data window placed where the part lies in
// the frame; the contact sheet shows the part's source beside its result.
//
// A single file: throws Failure on any failure (kExitUsage for the command
// line, an output format other than PNG, TIFF or EXR, an output that is the
// input, --legacy at depth 32, a bad parameter or a region that is empty or
// not inside the input; kExitInput when the input
// cannot be read; kExitEffect when the module cannot be loaded or the effect
// returns an error (named with its code); kExitOutput when the output cannot
// be written). No output file is touched unless the frame rendered.
//
// A sequence: frames render several at once, one simulated host (each with
// the module loaded) per frame in flight, as many as there are threads. A
// frame that fails is reported on `log` with its number and the others go
// on (unless failFast); the result is then the exit code of the
// lowest-numbered failed frame, else kExitOk. Failures of the whole command
// are thrown as for a single file.
//
// The folders of the outputs, the contact sheet and the preset are made
// when missing (kExitOutput when they cannot be). Temporary files of this
// run's outputs that a killed render left behind are removed first. With
// skipExisting, a frame whose output (and contact sheet, if it writes one)
// exists is not rendered again: outputs are written whole by rename, so an
// existing one is complete.
//
// On SIGINT or SIGTERM (see StopSignals), no frame is started any more, the
// frames in flight finish, and the result is kExitInterrupted or
// kExitTerminated, whatever else failed.
//
// Writes warnings to `log` when the module left host resources outstanding
// or breached the host's protocol, and progress for a sequence.
ExitCode runRender(const RenderRequest& request, std::ostream& log);

}  // namespace dozkey
