// Frame sequences: file names with a frame number in them, the frame range
// a run covers, and the part of it one task of a render farm takes.
//
// A pattern marks the frame number by a run of '#' (one digit each, zero
// padded: "plate.####.exr" names frame 7 "plate.0007.exr") or by a printf
// field "%d" / "%0Nd" ("plate.%04d.exr" is the same). A number wider than
// the padding is written in full. A path holds at most one such mark; "%4d",
// which pads with spaces, is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dozkey {

struct FramePattern {
    std::string head;  // text before the frame number
    std::string tail;  // text after it
    int padding = 0;   // digits at least; 0 for "%d"

    std::string path(int frame) const;  // the file of `frame`
};

// The pattern in `path`, or nothing when it names a single file. Throws
// Failure(kExitUsage) for a path with two frame marks or a "%Nd" mark
// padding with spaces.
std::optional<FramePattern> parseFramePattern(std::string_view path);

// An inclusive range of frame numbers; empty when last < first.
struct FrameRange {
    int first = 0;
    int last = -1;

    int count() const { return last < first ? 0 : last - first + 1; }
};

// The frame rate of an image sequence read as a clip unless told (--rate).
inline constexpr const char* kDefaultSequenceRate = "25";

// The most frames one run covers.
inline constexpr int kMaxFrames = 1000000;

// "A-B" (A <= B, at most kMaxFrames frames) or "A", frame numbers from 0.
// Throws Failure(kExitUsage).
FrameRange parseFrameRange(std::string_view text);

// "I/N": the I-th (1 to N) of N parts. Throws Failure(kExitUsage).
struct Chunk {
    int index = 1;
    int count = 1;
};
Chunk parseChunk(std::string_view text);

// The frames of chunk I/N: the I-th of N contiguous parts of `range`, the
// parts differing in length by one at most, the longer ones last. Together
// the N chunks cover the range exactly once; a chunk of a range shorter than
// N frames may be empty.
FrameRange chunkOf(FrameRange range, Chunk chunk);

// The frame numbers of the files on disk that `pattern` matches (a number
// wider than the padding counts only when it does not start with 0), in
// order. Empty when the folder cannot be read.
std::vector<int> framesOnDisk(const FramePattern& pattern);

// The frames on disk of a run that takes every file `pattern` matches (a
// render or the studio without --frames, a sequence made into a clip), in
// order: the one discovery every path makes. Throws Failure naming `given`,
// the pattern as the user wrote it: kExitInput when no file matches,
// kExitUsage when the files span more than kMaxFrames frames, more than one
// run covers. With `framesOption`, both messages point to --frames A-B.
std::vector<int> discoverFrames(const FramePattern& pattern, std::string_view given, bool framesOption);

}  // namespace dozkey
