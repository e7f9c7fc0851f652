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
#include "finish.h"
#include "finish_settings.h"
#include "frame_coords.h"
#include "hostsim/host.h"
#include "image_io.h"
#include "plan.h"
#include "request.h"

namespace dozkey {

// The finishing stages a run's settings ask for (finish_settings.h), with
// the screen colour they subtract and limit: the one given, else the key's
// "Color 1" as the settings left it.
struct FinishPlan {
    finish::FinishSettings settings;
    std::array<float, 3> screen{};
};

// The plan of `settings` as set on `host`. Throws Failure(kExitUsage) for a
// spill limit that is the screen's own channel.
FinishPlan finishPlanOf(const hostsim::Host& host, const std::vector<std::string>& settings);

// A garbage or holdout matte image as the stages read it: kept by a worker
// while the frames use the same file.
struct CachedMatte {
    std::string path;
    finish::MatteImage matte;
    finish::PlateImage plate;  // of a clean plate
};

// Runs `plan`'s stages over `result`, the rendered `part` (at 1/downsample
// resolution) of frame number `frame` whose file header is `spec`; nothing
// when the plan has none. Matte images are read through `cache` (two
// entries: the garbage matte's, the holdout matte's, the clean plate's). Throws Failure
// (kExitInput) for a matte image or clean plate that cannot be read.
void finishResult(const FinishPlan& plan, const HostImage& result, const PF_LRect& part,
                  const OIIO::ImageSpec& spec, int downsample, int frame, CachedMatte (&cache)[3]);

// One simulated host with the module loaded and the settings applied; a
// sequence has one per frame in flight.
struct Worker {
    std::unique_ptr<hostsim::Host> host;
    std::size_t violationsReported = 0;
    // Seconds this worker spent on its frames' three stages.
    double reading = 0, rendering = 0, writing = 0;
    // The finishing stages of its frames, and the matte images they read.
    FinishPlan finish;
    CachedMatte mattes[3];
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

// A frame's pixels in a world of `host` at `depth` (8, 16 or 32), its
// colour taken as `colour` relates to alpha: what the effect is handed.
// Kept by a caller that renders the same frame again (the studio).
hostsim::HostWorld sourceWorld(hostsim::Host& host, const FileImage& image, int depth, Alpha color);

// How a frame is rendered: the host's depth, the legacy render command or
// the smart one, the resolution (1/downsample) and --region X,Y,W,H in frame
// coordinates (empty: the whole frame).
struct FrameRenderOptions {
    int depth = 8;
    bool legacy = false;
    int downsample = 1;
    std::vector<int> region;
};

// What the effect made of a frame: the output world (lent by the host until
// this goes), the part of it that was asked for, and that part's pixels.
struct EffectResult {
    hostsim::RenderedFrame frame;
    PF_LRect part{};
    HostImage pixels;
};

// Renders `source` (a world of worker.host holding the frame described by
// `spec`) through the effect, as `options` asks. Warnings of the module's
// bookkeeping go to `warnings`; that a region was clipped is added to
// `note`. Nothing when the host was asked to abort and the effect stopped
// for it (Host::requestAbort()). Throws Failure for what the host cannot
// render, the effect's errors and a missing output.
std::optional<EffectResult> renderEffect(Worker& worker, const PF_EffectWorld& source,
                                         const OIIO::ImageSpec& spec, const FrameRenderOptions& options,
                                         std::ostream& warnings, std::string& note);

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
