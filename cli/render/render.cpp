#include "render.h"

#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "clip_reader.h"
#include "clip_render.h"
#include "clip_writer.h"
#include "effect.h"
#include "exit_codes.h"
#include "image_io.h"
#include "output_file.h"
#include "param_values.h"
#include "plan.h"
#include "presets.h"
#include "schedule.h"
#include "sequence.h"
#include "settings.h"
#include "stop_signals.h"
#include "text.h"

namespace dozkey {

namespace {

// Throws for `input` given with a clip output: an image is refused (exit 2),
// a file that is neither an image nor a clip cannot be read (exit 3).
void refuseAsClipInput(const std::filesystem::path& input) {
    std::error_code ec;
    if (!std::filesystem::exists(input, ec))
        throw Failure(kExitInput, cat("cannot read ", inQuotes(input), ": no such file"));
    if (!OIIO::ImageInput::open(input.string()))
        throw Failure(kExitInput, cat("cannot read ", inQuotes(input),
                                      ": it is neither a clip the FFmpeg libraries read nor an image "
                                      "OpenImageIO reads"));
    throw Failure(kExitUsage, cat("the input ", inQuotes(input),
                                  " is one image; a clip (.mov, .mkv, .webm) is made from a clip or an image "
                                  "sequence (frame.####.png), an image is written as .png, .tif or .exr"));
}

}  // namespace

ExitCode runRender(const RenderRequest& request, std::ostream& log) {
    // A stop signal ends a sequence's run and a clip's alike.
    const StopSignals stopSignals;
    // A clip, or an image sequence made into one.
    if (isClipPath(request.input) ||
        (isClipOutputPath(request.output) && parseFramePattern(request.input.string())))
        return renderClip(request, log);
    // A clip output of an input that is neither a clip nor a sequence: said
    // of the input, before the output's name is judged.
    if (isClipOutputPath(request.output)) refuseAsClipInput(request.input);
    if (!request.rate.empty())
        throw Failure(kExitUsage, "--rate takes an image-sequence input written as a clip (-o keyed.mov)");
    if (request.separateFields || request.dropAudio)
        throw Failure(kExitUsage,
                      cat(request.separateFields ? "--fields" : "--audio", " takes a clip input"));
    const Plan plan = planRender(request);
    std::unique_ptr<hostsim::Host> host = openEffect(request.modulePath, renderHostOptions());
    const std::vector<std::string> settings =
        gatherSettings(request.presets, request.params, plan.pickFrom, *host, request.alphaIn);

    // Said once the run has done its work: a failure ends with its own line.
    const std::vector<std::string> notes =
        request.quiet ? std::vector<std::string>{} : settingNotes(*host, settings);
    const auto done = [&](ExitCode code) {
        if (code == kExitOk) {
            for (const std::string& note : notes) log << "dozkey: note: " << note << "\n";
        }
        return code;
    };

    // The command is sound: make the folders of what it writes, and clear
    // what a killed run left of its outputs.
    std::set<std::filesystem::path> folders;
    for (const auto& p : plan.written) {
        if (!p.empty() && folders.insert(p.parent_path()).second) makeFolderFor(p);
    }
    if (const int removed = removeStaleTemporaries(plan.written); removed > 0 && !request.quiet)
        log << "dozkey: removed " << removed << " temporary file" << (removed == 1 ? "" : "s")
            << " that a stopped render left\n";

    if (!plan.gapsNote.empty() && !request.output.empty() && !request.quiet)
        log << "dozkey: note: " << plan.gapsNote << "\n";
    if (!request.savePreset.empty()) savePreset(request.savePreset, *host, settings);
    if (plan.emptyChunk) {
        if (plan.sequence && !request.quiet && (!request.output.empty() || !request.sheet.empty()))
            log << "dozkey: chunk " << request.chunk << " of frames " << plan.range.first << "-"
                << plan.range.last << " holds no frames; nothing to render\n";
        return done(kExitOk);
    }
    if (plan.jobs.empty()) {
        if (!request.quiet) {
            if (plan.sequence)
                log << "dozkey: nothing to render: "
                    << (plan.skipped == 1
                            ? "the output of its 1 frame exists"
                            : cat("the outputs of all ", std::to_string(plan.skipped), " frames exist"))
                    << " (--skip-existing)\n";
            else
                log << "dozkey: " << inQuotes(request.output.empty() ? request.sheet : request.output)
                    << " exists; not rendered again (--skip-existing)\n";
        }
        return done(kExitOk);
    }
    if (plan.missing.empty()) return done(renderFrames(request, plan, std::move(host), settings, log));
    // Frames missing with --frames: said before the others render, and the
    // run fails as for an unreadable frame (unless another failure came first).
    log << "dozkey: " << plan.missingNote << "; the other " << plan.jobs.size()
        << (plan.jobs.size() == 1 ? " frame is" : " frames are")
        << " rendered, then the run fails (with --frames A-B every frame of the range is required)\n";
    const ExitCode code = renderFrames(request, plan, std::move(host), settings, log);
    if (code != kExitOk) return code;
    log << "dozkey: " << plan.missing.size() << " of " << plan.missing.size() + plan.jobs.size()
        << " frames failed: " << plan.missingList << " (missing)\n";
    return kExitInput;
}

}  // namespace dozkey
