#include "plan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "exit_codes.h"
#include "text.h"

namespace dozkey {
namespace {

// The note that lists the frames missing between the first and the last of
// `found` (in order), or nothing when there is no gap: "frames 3, 5-6 of
// 'plate.####.png' are not on disk; rendering the 4 found from 1 to 7 (with
// --frames A-B every frame is required)". Long lists are cut short.
std::string gapsNote(const std::filesystem::path& pattern, const std::vector<int>& found) {
    constexpr int kListed = 8;  // runs of missing frames named
    std::string list;
    int runs = 0, missing = 0;
    for (std::size_t i = 1; i < found.size(); ++i) {
        const int a = found[i - 1] + 1, b = found[i] - 1;
        if (b < a) continue;
        missing += b - a + 1;
        if (++runs <= kListed)
            list = cat(list, list.empty() ? "" : ", ", std::to_string(a),
                       b > a ? cat("-", std::to_string(b)) : std::string());
    }
    if (runs == 0) return {};
    if (runs > kListed) list = cat(list, " and ", std::to_string(runs - kListed), " more gaps");
    return cat(missing == 1 ? "frame " : "frames ", list, " of ", inQuotes(pattern),
               missing == 1 ? " is" : " are", " not on disk; rendering the ", std::to_string(found.size()),
               " found from ", std::to_string(found.front()), " to ", std::to_string(found.back()),
               " (with --frames A-B every frame is required)");
}

// The frames of `request` into `plan`: one for a single file; of a
// sequence, those of its range (--frames, else the files found on disk, the
// gaps between them left out) that this run's chunk holds and that write
// something.
void planFrames(const RenderRequest& request, Plan& plan) {
    const std::optional<FramePattern> in = parseFramePattern(request.input.string());
    const std::optional<FramePattern> out =
        request.output.empty() ? std::nullopt : parseFramePattern(request.output.string());
    if (!in) {
        if (!request.frames.empty() || !request.chunk.empty())
            throw Failure(kExitUsage,
                          "--frames and --chunk take a sequence: an input with a frame number as "
                          "#### or %04d, not " +
                              inQuotes(request.input));
        if (out)
            throw Failure(kExitUsage, "the output " + inQuotes(request.output) +
                                          " has a frame number but the input " + inQuotes(request.input) +
                                          " is one file");
        if (!request.output.empty() || !request.sheet.empty())
            plan.jobs.push_back({0, request.input, request.output, !request.sheet.empty()});
        plan.allInputs.push_back(request.input);
        plan.pickFrom = request.input;
        return;
    }
    if (!request.output.empty() && !out)
        throw Failure(kExitUsage, "the input " + inQuotes(request.input) +
                                      " is a sequence; the output needs a frame number too (#### or %04d), "
                                      "not " +
                                      inQuotes(request.output));
    plan.sequence = true;
    std::optional<std::set<int>> onDisk;  // without --frames: the frames found
    if (!request.frames.empty()) {
        plan.range = parseFrameRange(request.frames);
    } else {
        const std::vector<int> found = framesOnDisk(*in);
        if (found.empty())
            throw Failure(kExitInput, "no file matches " + inQuotes(request.input) + " (give --frames A-B)");
        if (found.back() - found.front() >= kMaxFrames)
            throw Failure(kExitUsage, cat("the files of ", inQuotes(request.input), " span frames ",
                                          std::to_string(found.front()), " to ", std::to_string(found.back()),
                                          "; give --frames A-B"));
        plan.range = {found.front(), found.back()};
        onDisk = std::set<int>(found.begin(), found.end());
        plan.gapsNote = gapsNote(request.input, found);
    }
    // Without --frames only the frames found on disk are rendered; with it,
    // every frame of the range, a missing one failing as unreadable.
    const auto wanted = [&](int f) { return !onDisk || onDisk->contains(f); };
    const FrameRange run =
        request.chunk.empty() ? plan.range : chunkOf(plan.range, parseChunk(request.chunk));
    // Counted in long long: the last frame may be the largest int, past
    // which an int counter cannot step.
    for (long long n = plan.range.first; n <= plan.range.last; ++n) {
        const int f = int(n);
        if (wanted(f)) plan.allInputs.emplace_back(in->path(f));
    }
    plan.pickFrom = plan.allInputs.front();
    for (long long n = run.first; n <= run.last; ++n) {
        const int f = int(n);
        const bool sheet = !request.sheet.empty() && f == plan.range.first;
        if ((!out && !sheet) || !wanted(f)) continue;
        plan.jobs.push_back({f, in->path(f), out ? std::filesystem::path(out->path(f)) : "", sheet});
    }
}

// The two paths name the same file: the same file on disk when both exist,
// else the same path once links, "." and ".." are resolved.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto idA = fileIdOf(a), idB = fileIdOf(b);
    if (idA && idB) return *idA == *idB;
    // Made absolute first: of a relative path none of whose parts exists,
    // weakly_canonical() returns the path as it is ("s.png" but not "./s.png").
    std::error_code ecA, ecB;
    const auto canonA = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ecA), ecA);
    const auto canonB = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ecB), ecB);
    return !ecA && !ecB && canonA == canonB;
}

// Refuses a command that would write over one of its inputs: an output or
// the contact sheet naming an input file or a preset (compared by
// identity), the preset to save naming an input image; and a command whose
// files would write over each other: the contact sheet or the preset to
// save naming an output, the preset to save naming the contact sheet. The
// preset to save may name a preset the run loads: it is read before the
// new one replaces it whole.
void refuseOverwrites(const RenderRequest& request, const Plan& plan) {
    std::map<FileId, std::filesystem::path> inputs;
    for (const auto& p : plan.allInputs) {
        if (const auto id = fileIdOf(p)) inputs.emplace(*id, p);
    }
    const auto refuseIfInput = [&](const std::filesystem::path& written, const char* what) {
        const auto id = fileIdOf(written);
        if (!id) return;
        const auto it = inputs.find(*id);
        if (it == inputs.end()) return;
        throw Failure(kExitUsage, std::string(what) + " " + inQuotes(written) + " is the input " +
                                      inQuotes(it->second) + "; refusing to write over it");
    };
    if (!request.savePreset.empty()) refuseIfInput(request.savePreset, "the preset to save");
    for (const auto& p : request.presets) {
        if (const auto id = fileIdOf(p)) inputs.emplace(*id, p);
    }
    for (const FrameJob& job : plan.jobs) {
        if (!job.output.empty()) refuseIfInput(job.output, "the output");
    }
    if (!request.sheet.empty()) refuseIfInput(request.sheet, "the contact sheet");
    const auto refuseIfOutput = [&](const std::filesystem::path& written, const char* what) {
        for (const FrameJob& job : plan.jobs) {
            if (!job.output.empty() && sameFile(written, job.output))
                throw Failure(kExitUsage, cat(what, " ", inQuotes(written), " is also the output ",
                                              inQuotes(job.output), "; give it a name of its own"));
        }
    };
    if (!request.sheet.empty()) refuseIfOutput(request.sheet, "the contact sheet");
    if (!request.savePreset.empty()) {
        refuseIfOutput(request.savePreset, "the preset to save");
        if (!request.sheet.empty() && sameFile(request.savePreset, request.sheet))
            throw Failure(kExitUsage, cat("the preset to save ", inQuotes(request.savePreset),
                                          " is also the contact sheet; give it a name of its own"));
    }
}

// Every file the frame writes exists already.
bool alreadyWritten(const FrameJob& job, const RenderRequest& request) {
    std::error_code ec;
    return (job.output.empty() || std::filesystem::exists(job.output, ec)) &&
           (!job.sheet || std::filesystem::exists(request.sheet, ec));
}

}  // namespace

Plan planRender(const RenderRequest& request) {
    Plan plan;
    if (!request.output.empty()) {
        plan.format = outputFormatFor(request.output);
        if (!plan.format)
            throw Failure(kExitUsage, "cannot write " + request.output.string() +
                                          ": the output must end in .png, .tif, .tiff or .exr");
    }
    if (!request.sheet.empty() && outputFormatFor(request.sheet) != OutputFormat::Png)
        throw Failure(kExitUsage, "the contact sheet " + inQuotes(request.sheet) + " must end in .png");
    if (request.output.empty() && request.sheet.empty() && request.savePreset.empty())
        throw Failure(kExitUsage, "--output is required (unless --sheet or --save-preset is given)");
    if (request.legacy && request.depth == 32)
        throw Failure(kExitUsage, "--legacy renders at 8 or 16 bits, not at --depth 32");

    planFrames(request, plan);
    refuseOverwrites(request, plan);
    plan.written.push_back(request.savePreset);
    for (const FrameJob& job : plan.jobs) {
        plan.written.push_back(job.output);
        if (job.sheet) plan.written.push_back(request.sheet);
    }
    plan.emptyChunk = plan.jobs.empty();
    if (request.skipExisting) {
        const auto done = std::remove_if(plan.jobs.begin(), plan.jobs.end(),
                                         [&](const FrameJob& job) { return alreadyWritten(job, request); });
        plan.skipped = int(plan.jobs.end() - done);
        plan.jobs.erase(done, plan.jobs.end());
    }
    return plan;
}

}  // namespace dozkey
