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
    // With --frames, the frames of this run whose inputs are not on disk
    // (taken out of `jobs`: they fail as unreadable without being tried), the
    // first runs of them ("3, 5-6") and the message naming them.
    std::vector<int> missing;
    std::string missingList, missingNote;
    bool emptyChunk = false;  // this run's chunk holds no frames
    int skipped = 0;          // frames whose outputs exist (--skip-existing)
};

// The plan of `request`. Throws Failure: kExitUsage for an output format
// other than PNG, TIFF or EXR (a contact sheet other than PNG), no output
// at all, --legacy with --depth 32, frame patterns that do not match, bad
// --frames or --chunk, files that refuseOverwrites() refuses; kExitInput
// when no file matches a sequence without --frames, and with --frames when
// none of the frames this run renders is on disk, or some are not and
// request.failFast (one message naming how many and the first runs of them,
// before anything is rendered); kExitOutput for an output that is not a
// regular file.
Plan planRender(const RenderRequest& request);

// What a file is to the run that reads or writes it.
enum class FileRole {
    Input,       // an image, a frame or a clip read
    Preset,      // a preset read (--preset)
    Output,      // an image, frame or clip written (the matte too, which is the output)
    Sheet,       // the contact sheet
    SavedPreset  // --save-preset
};
struct RunFile {
    std::filesystem::path path;
    FileRole role;
};

// The one check of what a run writes, used by every path (images,
// sequences, clips, the studio): refuses, before anything is written, a
// file written that is a file read (the preset to save excepted, which may
// replace a preset loaded: that was read first) or another file written,
// compared by identity when it exists (through symbolic and hard links) and
// else by its path with "..", "." and the links of its folders resolved.
// Throws Failure(kExitUsage) naming both files. A file written that exists
// and is a device (such as /dev/null), a FIFO or a socket, or a symbolic
// link to one, is refused with kExitOutput: outputs are written by renaming
// a new file over the name, which would replace it. (A folder cannot be
// renamed over: writing there fails with kExitOutput when it comes to it.) A
// symbolic link to a regular file that is no input is replaced by the file
// written, the file it pointed to left as it was.
void refuseOverwrites(const std::vector<RunFile>& files);

// What a render of `request` reads and writes, for refuseOverwrites():
// `inputs` (the image, the frames or the clip) and `outputs` (images,
// frames or the clip), with the request's presets, contact sheet and the
// preset it saves. The one list of a run's files, for images, sequences and
// clips alike.
std::vector<RunFile> runFiles(const RenderRequest& request, const std::vector<std::filesystem::path>& inputs,
                              const std::vector<std::filesystem::path>& outputs);

}  // namespace dozkey
