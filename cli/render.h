// `dozkey render`: keys one image file with the effect module and writes the
// result with alpha.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace dozkey {

struct RenderRequest {
    std::filesystem::path modulePath;
    std::filesystem::path input;
    std::filesystem::path output;     // .png, .tif, .tiff or .exr
    std::vector<std::string> params;  // "NAME=VALUE", applied in order
    int depth = 0;                    // 8, 16 or 32; 0: from the input file (8, 16, or 32 for floats)
    int downsample = 1;               // preview resolution: 1 full, 2 half, 3 third, 4 quarter
    bool legacy = false;              // the non-smart render command, 8 and 16 bits only
    int threads = 0;                  // threads of the host's iterate suites; 0: one per processor
    // --region X,Y,W,H: render only this rectangle of the input (its pixels,
    // from the top-left), as a host's viewer asks for a part of the frame.
    // Empty: the whole frame.
    std::vector<int> region;
};

// Checks the output format, reads the input, loads the module with a layer
// of the input's size, sets the parameters, renders one frame through the
// simulated host and writes the output at the input's bit depth where its
// format holds it. The frame is keyed over the input's data window. With a
// region, the host renders only that part (at the preview resolution, the
// render pixels that cover it) and the output holds just that part, its data
// window placed where the part lies in the frame.
//
// Throws Failure: kExitUsage for an output format other than PNG, TIFF or
// EXR (before anything is read), --legacy at depth 32, a bad parameter, or a
// region that is empty or not inside the input;
// kExitInput when the input cannot be read; kExitEffect when the module
// cannot be loaded or the effect returns an error (named with its code);
// kExitOutput when the output cannot be written. No output file is touched
// unless the frame rendered.
//
// Writes a warning to `warnings` when the module left host resources
// outstanding or breached the host's protocol during the frame.
void runRender(const RenderRequest& request, std::ostream& warnings);

}  // namespace dozkey
