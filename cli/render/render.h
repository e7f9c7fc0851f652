// `dozkey render`: keys one image file, or a sequence of them frame-parallel,
// with the effect module and writes the results with alpha. A request goes
// its way in this order: the plan (plan.h: the command checked, the frames
// and files it makes), the settings (settings.h: presets, --param and
// picks, which read the plan's first frame), the frames spread over hosts
// (schedule.h), each frame rendered (frame.h) and its files written
// (frame_output.h).
#pragma once

#include <iosfwd>

#include "exit_codes.h"
#include "request.h"

namespace dozkey {

// Checks the command (output formats, patterns, outputs that would replace
// an input), loads the module, sets the parameters (presets, then --param;
// colour picks read from the first frame of the range), saves the preset,
// then renders each frame through a simulated host and writes the output at
// the input's bit depth where its format holds it, keyed over the input's
// data window. Picks and the region are in frame coordinates
// (frame_coords.h). With a region, the host renders only that part (at the
// preview resolution, the render pixels that cover it) and the output (or
// matte) holds just that part, its data window placed where the part lies in
// the frame; the contact sheet shows the part's source beside its result.
//
// A single file: throws Failure on any failure (kExitUsage for the command
// line, an output format other than PNG, TIFF or EXR, an output that is the
// input, --legacy at depth 32, a bad parameter, a region that is empty, not
// inside the frame or missing the data window; kExitInput when the input
// cannot be read; kExitEffect when the module cannot be loaded or the effect
// returns an error (named with its code); kExitOutput when the output cannot
// be written). No output file is touched unless the frame rendered.
//
// A sequence: without --frames, the frames found on disk (a note lists the
// gaps); with it, every frame of the range. Frames render several at once, one simulated host (each with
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
