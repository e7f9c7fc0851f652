// `dozkey render` of a clip: its frames decoded in order (clip_reader.h),
// keyed several at once, one simulated host per frame in flight as for
// image sequences, and written in frame order to a clip (clip_writer.h) or
// as an image sequence with the image writers.
//
// Three kinds of thread share the work: one decodes, as many as there are
// frames in flight key (and encode, for the intra-only codecs: ProRes and
// PNG), and the calling thread writes the clip in frame order (encoding the
// other codecs' frames) and draws the progress. A frame holds one of a fixed number of
// places from its decoding until it is written, so the frames in memory
// stay bounded (two per frame in flight, and two more) however the stages'
// speeds differ.
#pragma once

#include <iosfwd>

#include "exit_codes.h"
#include "request.h"

namespace dozkey {

// Renders the clip request.input. Frames are numbered from 0; --frames A-B
// selects some, --chunk I/N (image-sequence outputs only) a part of them.
// A clip output is written whole or not at all: a temporary file renamed
// at the end, removed on any failure. The preset (--save-preset) is saved as
// for an image, its folder made when missing; with no output it is all the
// run writes, nothing rendered. --matte writes each frame's alpha as grey,
// into a clip as into images (ClipWriteSetup::matte). Throws Failure: kExitUsage for a
// command that does not fit a clip (an output that is the input, a codec
// or container that would lose alpha, --chunk, --region, --resolution or
// --sheet with a clip output, an output of one image,
// frames beyond the clip); kExitInput for a clip that cannot be read or
// decoded (naming the frame), BT.2020 or HDR without --input-matrix;
// kExitEffect, kExitOutput as for images. A stop signal (while the caller
// holds StopSignals, as runRender() does) ends the run with
// kExitInterrupted or kExitTerminated, no clip written.
ExitCode renderClip(const RenderRequest& request, std::ostream& log);

}  // namespace dozkey
