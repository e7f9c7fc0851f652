#include "plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <variant>

#include "exit_codes.h"
#include "file_kind.h"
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
                          cat("--frames and --chunk take a sequence: an input with a frame number as "
                              "#### or %04d, not ",
                              inQuotes(request.input)));
        if (out)
            throw Failure(kExitUsage,
                          cat("the output ", inQuotes(request.output), " has a frame number but the input ",
                              inQuotes(request.input), " is one file"));
        if (!request.output.empty() || !request.sheet.empty())
            plan.jobs.push_back({0, request.input, request.output, !request.sheet.empty()});
        plan.allInputs.push_back(request.input);
        plan.pickFrom = request.input;
        return;
    }
    if (!request.output.empty() && !out)
        throw Failure(kExitUsage, cat("the input ", inQuotes(request.input),
                                      " is a sequence; the output needs a frame number too (#### or %04d), "
                                      "not ",
                                      inQuotes(request.output)));
    plan.sequence = true;
    std::optional<std::set<int>> onDisk;  // without --frames: the frames found
    if (!request.frames.empty()) {
        plan.range = parseFrameRange(request.frames);
    } else {
        const std::vector<int> found = discoverFrames(*in, request.input.native(), true);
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

// "3, 5-6, 9": the runs of `frames` (in order), the first few of them, then
// how many more.
std::string runsText(const std::vector<int>& frames) {
    constexpr int kListed = 4;
    std::string list;
    int runs = 0;
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        if (++runs <= kListed)
            list = cat(list, list.empty() ? "" : ", ", std::to_string(frames[i]),
                       j > i ? cat("-", std::to_string(frames[j])) : std::string());
        i = j + 1;
    }
    if (runs > kListed) list = cat(list, " and ", std::to_string(runs - kListed), " more runs");
    return list;
}

// Takes the frames whose inputs are not on disk out of `plan`'s jobs, found
// before anything is rendered: a range of a million missing frames is
// reported in one message, not tried one by one. With --fail-fast, or when
// no frame of the run is on disk, throws Failure(kExitInput) at once.
void takeOutMissing(const RenderRequest& request, Plan& plan) {
    std::error_code ec;
    const auto gone = std::remove_if(plan.jobs.begin(), plan.jobs.end(), [&](const FrameJob& job) {
        if (std::filesystem::exists(job.input, ec)) return false;
        plan.missing.push_back(job.number);
        return true;
    });
    plan.jobs.erase(gone, plan.jobs.end());
    if (plan.missing.empty()) return;
    plan.missingList = runsText(plan.missing);
    const bool one = plan.missing.size() == 1;
    plan.missingNote = cat(one ? "frame " : "frames ", plan.missingList, " of ", inQuotes(request.input),
                           one ? " is" : " are", " missing (", std::to_string(plan.missing.size()),
                           one ? " frame" : " frames", ")");
    if (plan.jobs.empty() || request.failFast)
        throw Failure(kExitInput,
                      cat(plan.missingNote, "; with --frames A-B every frame of the range is required",
                          plan.jobs.empty() ? "" : " (--fail-fast: none rendered)"));
}

// Every file the frame writes exists already.
bool alreadyWritten(const FrameJob& job, const RenderRequest& request) {
    std::error_code ec;
    return (job.output.empty() || std::filesystem::exists(job.output, ec)) &&
           (!job.sheet || std::filesystem::exists(request.sheet, ec));
}

// What tells an existing file from every other: its device and inode, the
// same through symbolic links, other spellings of the path and hard links.
struct FileId {
    unsigned long long device = 0, inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// What tells files apart: an existing file by its identity (device and
// inode: the same through links and hard links), a file not yet made by its
// path with the folders above it resolved ("..", ".", links).
using FileKey = std::variant<FileId, std::string>;

// The keys of paths, resolving each folder once: the outputs of a sequence
// share one.
class FileKeys {
public:
    // The key of `path`; `mode` gets the type of the file there (0: none).
    FileKey of(const std::filesystem::path& path, mode_t* mode = nullptr) {
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        if (mode != nullptr) *mode = exists ? st.st_mode : 0;
        if (exists)
            return FileId{static_cast<unsigned long long>(st.st_dev),
                          static_cast<unsigned long long>(st.st_ino)};
        std::filesystem::path name = path.filename(), folder = path.parent_path();
        if (name.empty() || name == "." || name == "..") name.clear(), folder = path;
        auto it = folders_.find(folder);
        if (it == folders_.end()) {
            // Made absolute first: of a relative path none of whose parts
            // exists, weakly_canonical() returns the path as it is.
            std::error_code ec;
            std::filesystem::path resolved =
                std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
            if (ec) resolved = std::filesystem::absolute(folder, ec).lexically_normal();
            it = folders_.emplace(folder, resolved).first;
        }
        return (it->second / name).string();
    }

private:
    std::map<std::filesystem::path, std::filesystem::path> folders_;
};

const char* roleName(FileRole role) {
    switch (role) {
        case FileRole::Input: return "the input";
        case FileRole::Preset: return "the preset";
        case FileRole::Output: return "the output";
        case FileRole::Sheet: return "the contact sheet";
        case FileRole::SavedPreset: return "the preset to save";
    }
    return "the file";
}

}  // namespace

void refuseOverwrites(const std::vector<RunFile>& files) {
    FileKeys keys;
    std::map<FileKey, const RunFile*> read, written;
    for (const RunFile& f : files) {
        if (f.role == FileRole::Input || f.role == FileRole::Preset) read.emplace(keys.of(f.path), &f);
    }
    for (const RunFile& f : files) {
        if (f.role == FileRole::Input || f.role == FileRole::Preset) continue;
        mode_t mode = 0;
        const FileKey key = keys.of(f.path, &mode);
        // The preset to save may be one the run loads: presets are read
        // before the new one replaces it whole.
        if (const auto it = read.find(key);
            it != read.end() && !(f.role == FileRole::SavedPreset && it->second->role == FileRole::Preset))
            throw Failure(kExitUsage, cat(roleName(f.role), " ", inQuotes(f.path), " is ",
                                          roleName(it->second->role), " ", inQuotes(it->second->path),
                                          it->second->role == FileRole::Preset ? " that this run reads" : "",
                                          "; refusing to write over it"));
        if (const auto [it, fresh] = written.emplace(key, &f); !fresh)
            throw Failure(kExitUsage, cat(roleName(f.role), " ", inQuotes(f.path), " is also ",
                                          roleName(it->second->role), " ", inQuotes(it->second->path),
                                          "; give it a name of its own"));
        // A file is written by renaming a new one over its name: a device,
        // FIFO or socket there would be replaced, never written to. A folder
        // cannot be renamed over: writing it fails (kExitOutput) as for any
        // unwritable output, the frame's own failure in a sequence.
        if (mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode))
            throw Failure(kExitOutput,
                          cat("cannot write ", roleName(f.role), " ", inQuotes(f.path), ": it is ",
                              fileKindOf(mode), ", not a regular file; refusing to replace it"));
    }
}

std::vector<RunFile> runFiles(const RenderRequest& request, const std::vector<std::filesystem::path>& inputs,
                              const std::vector<std::filesystem::path>& outputs) {
    std::vector<RunFile> files;
    for (const auto& p : inputs) files.push_back({p, FileRole::Input});
    for (const auto& p : request.presets) files.push_back({p, FileRole::Preset});
    for (const auto& p : outputs) files.push_back({p, FileRole::Output});
    if (!request.sheet.empty()) files.push_back({request.sheet, FileRole::Sheet});
    if (!request.savePreset.empty()) files.push_back({request.savePreset, FileRole::SavedPreset});
    return files;
}

Plan planRender(const RenderRequest& request) {
    Plan plan;
    if (!request.output.empty()) {
        plan.format = outputFormatFor(request.output);
        if (!plan.format)
            throw Failure(kExitUsage, cat("cannot write ", request.output.native(),
                                          ": the output must end in .png, .tif, .tiff or .exr"));
    }
    if (!request.sheet.empty() && outputFormatFor(request.sheet) != OutputFormat::Png)
        throw Failure(kExitUsage, cat("the contact sheet ", inQuotes(request.sheet), " must end in .png"));
    if (request.output.empty() && request.sheet.empty() && request.savePreset.empty())
        throw Failure(kExitUsage, "--output is required (unless --sheet or --save-preset is given)");
    if (request.legacy && request.depth == 32)
        throw Failure(kExitUsage, "--legacy renders at 8 or 16 bits, not at --depth 32");

    planFrames(request, plan);
    std::vector<std::filesystem::path> outputs;
    for (const FrameJob& job : plan.jobs) {
        if (!job.output.empty()) outputs.push_back(job.output);
    }
    refuseOverwrites(runFiles(request, plan.allInputs, outputs));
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
    if (plan.sequence && !request.frames.empty()) takeOutMissing(request, plan);
    return plan;
}

}  // namespace dozkey
