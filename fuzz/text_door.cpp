#include <OpenImageIO/imageio.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "door_support.h"
#include "doors.h"
#include "effect.h"
#include "exit_codes.h"
#include "frame_coords.h"
#include "image_io.h"
#include "pick.h"
#include "plan.h"
#include "sequence.h"
#include "settings.h"
#include "text.h"

namespace dozfuzz {
namespace {

using dozkey::Failure;

// The picture picks read from: a float OpenEXR whose 6 x 5 data window lies
// at 2,1 of a 10 x 8 frame, values above 1 and alpha below 1 among them, so
// a point may miss the frame, miss the data window or average HDR colour.
const std::filesystem::path& pickImage() {
    // The file is written once per process. If the lambda throws, the static stays uninitialised
    // and the next call tries again.
    static const std::filesystem::path path = [] {
        const std::filesystem::path p = scratchFolder() / "pick.exr";
        OIIO::ImageSpec spec(6, 5, 4, OIIO::TypeDesc::FLOAT);
        spec.x = 2;
        spec.y = 1;
        spec.full_x = spec.full_y = 0;
        spec.full_width = 10;
        spec.full_height = 8;
        std::vector<float> pixels(6 * 5 * 4);
        // Seven values, 0 to 2.25, cycle over four channels, so pixels differ: the first is 0,
        // 0.375, 0.75, 1.125 and the second 1.5, 1.875, 2.25, 0.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i % 7) * 0.375f;
        auto out = OIIO::ImageOutput::create(p.string());
        if (!out || !out->open(p.string(), spec) || !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) ||
            !out->close())
            throw std::runtime_error("cannot write " + p.string());
        return p;
    }();
    return path;
}

// Loads the module on the first call only and lends the same host to every later one, so values
// set for one input would still be there for the next.
hostsim::Host& settingsHost() {
    static const std::unique_ptr<hostsim::Host> host = dozkey::openEffect(modulePath());
    return *host;
}

// Settings as a run gathers them (presets, then --param texts, picks taken
// from pickImage()): refused with a Failure, or set on the host, which
// refuses any value outside a parameter's range by throwing.
std::string settingsDoor(const std::vector<std::filesystem::path>& presets,
                         const std::vector<std::string>& params) {
    hostsim::Host& host = settingsHost();
    // The host outlives this input, so the count taken here separates earlier violations from
    // those this input causes.
    const std::size_t before = host.violations().size();
    std::string fault;
    try {
        dozkey::gatherSettings(presets, params, pickImage(), host);
    } catch (const Failure& e) {
        // Bad text may end in a usage or an input refusal; any other exit status is reported as a
        // fault.
        if (e.code() != dozkey::kExitUsage && e.code() != dozkey::kExitInput)
            fault = "refused with exit status " + std::to_string(e.code()) + ": " + e.what();
    }
    if (fault.empty()) fault = hostFaults(host, before);
    // Comes after hostFaults has looked at the host, and on the refused path as well as the
    // accepted one.
    resetHost(host);
    return fault;
}

// --frames and --chunk as a sequence's plan takes them. A plan of many
// frames is only parsed: the door is the text, and a plan of a million
// frames takes a second.
std::string framesDoor(std::string_view text) {
    const std::size_t newline = text.find('\n');
    dozkey::RenderRequest request;
    request.frames = std::string(text.substr(0, newline));
    if (newline != std::string_view::npos) request.chunk = std::string(text.substr(newline + 1));
    const dozkey::FrameRange range = dozkey::parseFrameRange(request.frames);
    if (range.count() < 1 || range.count() > dozkey::kMaxFrames || range.first < 0)
        return "--frames " + request.frames + " gave frames " + std::to_string(range.first) + " to " +
               std::to_string(range.last);
    dozkey::FrameRange run = range;
    if (!request.chunk.empty()) {
        const dozkey::Chunk chunk = dozkey::parseChunk(request.chunk);
        const dozkey::FrameRange part = dozkey::chunkOf(range, chunk);
        run = part;
        if (part.count() > 0 && (part.first < range.first || part.last > range.last))
            return "--chunk " + request.chunk + " reaches outside --frames " + request.frames;
    }
    constexpr int kPlannedFrames = 4096;
    if (range.count() > kPlannedFrames) return "";
    // One frame of the run on disk, so that the plan is made: a run none
    // of whose frames exist is refused before any is planned.
    const std::filesystem::path folder = scratchFolder() / "frames";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    request.input = folder / "in.####.png";
    request.output = folder / "out.####.png";
    if (const std::optional<dozkey::FramePattern> pattern = dozkey::parseFramePattern(request.input.string());
        pattern && run.count() > 0)
        writeBytes(pattern->path(run.first), "");
    const dozkey::Plan plan = dozkey::planRender(request);
    std::vector<int> planned = plan.missing;
    for (const dozkey::FrameJob& job : plan.jobs) planned.push_back(job.number);
    for (const int number : planned) {
        if (number < range.first || number > range.last)
            return "the plan of --frames " + request.frames + " takes frame " + std::to_string(number);
    }
    return "";
}

// Text that is no frame pattern passes at once. A parsed pattern must name each sample frame with
// its head in front, its tail behind and room for the number between them.
std::string patternDoor(std::string_view text) {
    const std::optional<dozkey::FramePattern> pattern = dozkey::parseFramePattern(text);
    if (!pattern) return "";
    // The samples run from one digit to the largest int, so numbers both shorter and longer than a
    // pattern's padding are likely to occur.
    for (const int frame : {0, 7, 1001, dozkey::kMaxFrames, 2147483647}) {
        const std::string path = pattern->path(frame);
        // The length test stops head and tail from sharing characters: with head "a" and tail "a",
        // the name "a" would pass the first two tests. Frame 1001 needs at least four characters
        // more than head and tail together; padding may add to that.
        if (!path.starts_with(pattern->head) || !path.ends_with(pattern->tail) ||
            path.size() < pattern->head.size() + pattern->tail.size() + std::to_string(frame).size())
            return "frame " + std::to_string(frame) + " of " + std::string(text) + " is named " + path;
    }
    return "";
}

// --region as the command line reads it (four numbers split at commas),
// then placed on frames of several shapes.
std::string regionDoor(std::string_view text) {
    CLI::App app;
    std::vector<int> region;
    app.add_option("--region", region)->delimiter(',')->expected(4);
    std::vector<std::string> args{std::string(text), "--region"};  // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError&) {
        // Text the command line itself rejects never reaches regionInData, so it counts as
        // handled.
        return "";
    }
    OIIO::ImageSpec whole(40, 30, 4, OIIO::TypeDesc::UINT8);
    OIIO::ImageSpec inside = whole;
    inside.x = 10, inside.y = 2, inside.width = 5, inside.height = 3;
    OIIO::ImageSpec beyond = whole;
    // This window spans x -20 to 79 and y 25 to 34, past the 40 x 30 frame on the left, right and
    // bottom.
    beyond.x = -20, beyond.y = 25, beyond.width = 100, beyond.height = 10;
    for (const OIIO::ImageSpec& spec : {whole, inside, beyond}) {
        // The try sits inside the loop so that a usage refusal for one shape still lets the others
        // be tested.
        try {
            const dozkey::DataRect r = dozkey::regionInData(spec, region);
            // The rectangle is counted from the data window's own corner, not the frame's: for the
            // 5 x 3 window at 10,2 the largest one allowed is 0,0,5,3.
            if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || r.x + r.width > spec.width ||
                r.y + r.height > spec.height)
                return "--region " + std::string(text) + " gave " + std::to_string(r.x) + "," +
                       std::to_string(r.y) + "," + std::to_string(r.width) + "," + std::to_string(r.height) +
                       " of a data window " + std::to_string(spec.width) + " x " +
                       std::to_string(spec.height);
            // The returned note is dropped; the call is made only to run its code on a clipped
            // region.
            if (r.clipped) dozkey::clippedRegionNote(spec, region);
        } catch (const Failure& e) {
            if (e.code() != dozkey::kExitUsage) return std::string("refused as ") + e.what();
        }
    }
    return "";
}

// Checks only how picking ends: the colour text is built and thrown away, and a Failure other than
// a usage refusal is the fault.
std::string pickDoor(std::string_view text) {
    const std::optional<dozkey::PickPoint> point = dozkey::parsePickPoint(text);
    if (!point) return "";
    static const dozkey::FileImage image = dozkey::readImage(pickImage());
    try {
        dozkey::colorValueText(dozkey::pickColor(image, *point));
    } catch (const Failure& e) {
        if (e.code() != dozkey::kExitUsage) return std::string("refused as ") + e.what();
    }
    return "";
}

}  // namespace

std::string textDoor(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    constexpr std::string_view kDoors = "pjfrcgk";
    std::uint8_t door = in.byte();
    // A byte that is one of the letters is used as it is, so a corpus file can name its door; any
    // other is folded onto one. Byte 9 gives 9 % 7 = 2, which is 'f'.
    if (kDoors.find(char(door)) == std::string_view::npos) door = std::uint8_t(kDoors[door % kDoors.size()]);
    const std::string_view text = in.rest();
    try {
        switch (door) {
            case 'p': return settingsDoor({}, {std::string(text)});
            case 'j': {
                // gatherSettings takes presets as paths, so the text has to pass through a file.
                // The name is the same for every input.
                const std::filesystem::path preset = scratchFolder() / "preset.json";
                writeBytes(preset, text);
                return settingsDoor({preset}, {});
            }
            case 'f': return patternDoor(text);
            case 'r': return framesDoor(text);
            // The fixed first line ends in the newline framesDoor splits at, so the whole text
            // becomes the chunk, even when it holds newlines.
            case 'c': return framesDoor(dozkey::cat("1-100\n", text));
            case 'g': return regionDoor(text);
            case 'k': return pickDoor(text);
        }
        // Every letter in kDoors has a case that returns; a letter added there without one would
        // end up here and pass untested.
        return "";
    } catch (const Failure& e) {
        if (e.code() != dozkey::kExitUsage)
            return "refused with exit status " + std::to_string(e.code()) + ": " + e.what();
        return "";
    } catch (const std::exception& e) {
        // settingsDoor catches only Failure, so the host's exception for a value out of range
        // arrives here and is reported.
        return std::string("escaped as an exception that is not a Failure: ") + e.what();
    }
}

}  // namespace dozfuzz
