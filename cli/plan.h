// Planning a render: the command checked before anything is loaded or
// written (formats, frame patterns, outputs that would replace an input),
// and the frames this run renders with the files each writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image_io.h"
#include "request.h"
#include "sequence.h"

namespace dozkey {

// One frame to render: its number (0 for a single file), input and output.
struct FrameJob {
    int number = 0;
    std::filesystem::path input;
    std::filesystem::path output;  // empty: none (only the contact sheet)
    bool sheet = false;            // also write the contact sheet from this frame
};

// The frames this run renders, and the inputs of the whole range (which no
// output may replace, whichever chunk writes it).
struct Plan {
    std::optional<OutputFormat> format;  // of the outputs; nothing without one
    bool sequence = false;
    FrameRange range;            // of the whole sequence (without --frames: first to last found)
    std::vector<FrameJob> jobs;  // to render: without those skipped (--skip-existing) or not found
    std::vector<std::filesystem::path> allInputs;
    std::filesystem::path pickFrom;  // where @X,Y colours are picked: the first frame of the range
    // Every file this run may write, skipped frames' too (their stale
    // temporaries are this run's to clear); empty paths among them.
    std::vector<std::filesystem::path> written;
    // Without --frames, the frames missing between the first and the last
    // found on disk, as a note; empty when there are none.
    std::string gapsNote;
    bool emptyChunk = false;  // this run's chunk holds no frames
    int skipped = 0;          // frames whose outputs exist (--skip-existing)
};

// The plan of `request`. Throws Failure: kExitUsage for an output format
// other than PNG, TIFF or EXR (a contact sheet other than PNG), no output
// at all, --legacy with --depth 32, frame patterns that do not match, bad
// --frames or --chunk, an output, sheet or preset that would replace an
// input, a sheet or preset to save naming an output, a preset to save naming
// the sheet; kExitInput when no file matches a sequence without --frames.
Plan planRender(const RenderRequest& request);

}  // namespace dozkey
