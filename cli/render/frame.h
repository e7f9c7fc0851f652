// One frame of a render: read from its file, rendered by the effect on a
// simulated host, and handed to frame_output.h to be written.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "frame_coords.h"
#include "hostsim/host.h"
#include "image_io.h"
#include "plan.h"
#include "request.h"

namespace dozkey {

// One simulated host with the module loaded and the settings applied; a
// sequence has one per frame in flight.
struct Worker {
    std::unique_ptr<hostsim::Host> host;
    std::size_t violationsReported = 0;
    // Seconds this worker spent on its frames' three stages.
    double reading = 0, rendering = 0, writing = 0;
};

// The depth a frame of `type` renders at when no --depth is given: 8 and 16
// bits as they are, half and float at 32.
int defaultDepth(SampleType type);

// The part of the data window that --region X,Y,W,H (frame coordinates)
// covers, as the render pixels that cover it at 1/downsample resolution.
PF_LRect regionAtResolution(const DataRect& r, int downsample);

// A worker on a new host of the module at request.modulePath, `settings`
// applied (settings.h), its pixel loops split over `iterateThreads`.
Worker openWorker(const RenderRequest& request, const std::vector<std::string>& settings, int iterateThreads);

// The contact sheet could not be written, the frame's output (if any) was:
// reported as the sheet's failure, not the frame's.
class SheetFailure : public Failure {
public:
    using Failure::Failure;
};

// Reads, renders and writes one frame on `worker`: at the request's depth
// (else the input's), resolution and region, its files as `format` (the
// plan's; nothing when the job writes only the contact sheet). Warnings of
// the module's bookkeeping go to `warnings`; `note` gets what the reading
// left out of the file, and that a region was clipped. Throws Failure;
// SheetFailure when only the contact sheet could not be written.
void renderFrame(Worker& worker, const RenderRequest& request, const FrameJob& job,
                 std::optional<OutputFormat> format, std::ostream& warnings, std::string& note);

// Where a rendered result goes instead of job.output's file (a clip's
// encoder): handed the part of the output asked for, and how the input's
// colour related to alpha; called on the worker's thread.
using ResultSink = std::function<void(const HostImage& result, Alpha inputAlpha)>;

// renderFrame() for an image already read (a clip's frame): rendered and
// written, or handed to `sink` when one is given.
void renderImage(Worker& worker, const RenderRequest& request, const FrameJob& job, const FileImage& image,
                 std::optional<OutputFormat> format, std::ostream& warnings, std::string& note,
                 const ResultSink& sink = {});

}  // namespace dozkey
