/*
 * Turns the command line's texts for frame sequences into values and finds which frames exist as
 * files. A path is split around its one frame mark into head, tail and padding; path() joins them
 * again for a given frame, and the folder search runs the same split backwards over file names.
 * Ranges and chunks are parsed separately, then chunkOf() cuts a range into parts that different
 * runs can render without overlap. Bad text throws a usage failure, while a pattern that matches
 * no file is an input failure.
 */
#include "sequence.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "exit_codes.h"
#include "text.h"

namespace dozkey {
namespace {

// A frame mark at `at` in `path`: its length and padding, or nothing.
struct Mark {
    std::size_t at, length;
    // Fewest digits the number is written with; 0 asks for no zeros.
    int padding;
};

// "####" gives length 4 and padding 4, "%04d" the same, "%d" length 2 and padding 0. A '%' that is
// not followed by optional digits and a 'd' is ordinary text of the path.
std::optional<Mark> markAt(std::string_view path, std::size_t at) {
    if (path[at] == '#') {
        std::size_t end = at;
        while (end < path.size() && path[end] == '#') ++end;
        return Mark{at, end - at, int(end - at)};
    }
    if (path[at] != '%') return std::nullopt;
    std::size_t end = at + 1;
    while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
    if (end >= path.size() || path[end] != 'd') return std::nullopt;
    const std::string_view digits = path.substr(at + 1, end - at - 1);
    int padding = 0;
    if (!digits.empty()) {
        // "%4d" pads with spaces, which no frame file does: refused rather
        // than read as one file of that name.
        if (digits.front() != '0')
            throw Failure(kExitUsage, cat(inQuotes(path), " pads the frame number with spaces (%",
                                          std::string(digits), "d); frame files pad it with zeros: write %0",
                                          std::string(digits), "d, or one '#' per digit"));
        // The leading zero counts here, so "%099d" is the widest mark taken and "%0100d" is left
        // as plain text.
        if (digits.size() > 3) return std::nullopt;
        padding = parseCount(digits.substr(1)).value_or(0);
    }
    return Mark{at, end + 1 - at, padding};
}

}  // namespace

std::string FramePattern::path(int frame) const {
    std::string number = std::to_string(frame);
    // Padding never cuts: with 4, frame 12 becomes 0012 and frame 12345 stays as it is.
    if (int(number.size()) < padding) number.insert(0, std::size_t(padding) - number.size(), '0');
    return head + number + tail;
}

std::optional<FramePattern> parseFramePattern(std::string_view path) {
    std::optional<Mark> found;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const std::optional<Mark> m = markAt(path, i);
        if (!m) continue;
        if (found)
            throw Failure(kExitUsage, cat(inQuotes(path),
                                          " holds two frame numbers ('#' runs or %0Nd); a path takes one"));
        found = m;
        // Moves to the mark's last character, and the loop steps past it. Without this the second
        // '#' of "####" would count as another mark and be refused.
        i += m->length - 1;
    }
    if (!found) return std::nullopt;
    return FramePattern{std::string(path.substr(0, found->at)),
                        std::string(path.substr(found->at + found->length)), found->padding};
}

FrameRange parseFrameRange(std::string_view text) {
    const auto bad = [&] {
        return Failure(kExitUsage,
                       cat("--frames takes FIRST-LAST or one frame, numbers from 0 with FIRST <= LAST, not ",
                           inQuotes(text)));
    };
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        const auto v = parseCount(text);
        if (!v) throw bad();
        return {*v, *v};
    }
    const auto a = parseCount(text.substr(0, dash)), b = parseCount(text.substr(dash + 1));
    if (!a || !b || *b < *a) throw bad();
    // The difference is one less than the number of frames, so a range of exactly kMaxFrames
    // passes.
    if (*b - *a >= kMaxFrames)
        throw Failure(kExitUsage, cat("--frames covers at most ", std::to_string(kMaxFrames), " frames, not ",
                                      inQuotes(text)));
    return {*a, *b};
}

Chunk parseChunk(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        const auto i = parseCount(text.substr(0, slash)), n = parseCount(text.substr(slash + 1));
        // N of at least 1 also keeps chunkOf() from dividing by zero.
        if (i && n && *n >= 1 && *i >= 1 && *i <= *n) return {*i, *n};
    }
    throw Failure(kExitUsage,
                  cat("--chunk takes I/N, the I-th of N parts with I from 1 to N, not ", inQuotes(text)));
}

// Frames 1-10 in 3 parts start at 1, 4 and 7, with 11 one past the end: 1-3, 4-6, 7-10. With more
// parts than frames some are empty and end one before they start: part 1 of 3 of frames 1-2 is 1
// to 0.
FrameRange chunkOf(FrameRange range, Chunk chunk) {
    const long long frames = range.count();
    // Part i (0-based) starts at floor(i * frames / N): contiguous, and the
    // parts' lengths differ by one at most.
    // In long long: the part after the last one starts one past the last
    // frame, which may be the largest int. Every chunk's own frames fit.
    const auto start = [&](long long i) { return range.first + i * frames / chunk.count; };
    return {int(start(chunk.index - 1)), int(start(chunk.index) - 1)};
}

// A folder that cannot be listed ends the search without an error, so the caller sees only the
// frames found until then, perhaps none.
std::vector<int> framesOnDisk(const FramePattern& pattern) {
    namespace fs = std::filesystem;
    const fs::path head(pattern.head);
    // The folder and the start of the file name come from the head; a mark
    // inside a folder's name is not looked for.
    const std::string headName =
        pattern.head.empty() || pattern.head.back() == '/' ? "" : head.filename().string();
    const fs::path folder =
        pattern.head.empty() || pattern.head.back() == '/' ? fs::path(pattern.head) : head.parent_path();
    if (pattern.tail.find('/') != std::string::npos) return {};
    std::vector<int> frames;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test leaves at least one character for the number and keeps head and tail
        // from sharing any: "a.png" starts with "a." and ends with ".png", but has no room for a
        // frame between them.
        if (name.size() <= headName.size() + pattern.tail.size() || name.rfind(headName, 0) != 0 ||
            name.compare(name.size() - pattern.tail.size(), pattern.tail.size(), pattern.tail) != 0)
            continue;
        const std::string_view digits = std::string_view(name).substr(
            headName.size(), name.size() - headName.size() - pattern.tail.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const auto frame = parseCount(digits);
        // The name must be the one path() would write: with padding 4, "0012" is frame 12 but "12"
        // and "00012" are passed over. So a frame is listed once at most, and path() leads back to
        // its file.
        if (frame && pattern.path(*frame) == pattern.head + std::string(digits) + pattern.tail)
            frames.push_back(*frame);
    }
    // Directory entries come in no set order, and discoverFrames() takes the first and last
    // elements as the lowest and highest frame.
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::vector<int> discoverFrames(const FramePattern& pattern, std::string_view given, bool framesOption) {
    std::vector<int> found = framesOnDisk(pattern);
    if (found.empty())
        throw Failure(kExitInput,
                      cat("no file matches ", inQuotes(given), framesOption ? " (give --frames A-B)" : ""));
    // The limit is on the span, not on the number of files: two files far enough apart are refused
    // too. Gaps within an accepted span stay out of the list.
    if (found.back() - found.front() >= kMaxFrames)
        throw Failure(kExitUsage, cat("the files of ", inQuotes(given), " span frames ",
                                      std::to_string(found.front()), " to ", std::to_string(found.back()),
                                      framesOption ? "; give --frames A-B"
                                                   : cat(", more than the ", std::to_string(kMaxFrames),
                                                         " frames one run takes")));
    return found;
}

}  // namespace dozkey
