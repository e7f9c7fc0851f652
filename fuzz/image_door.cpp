#include <algorithm>
#include <exception>
#include <memory>
#include <sstream>
#include <string_view>

#include "door_support.h"
#include "doors.h"
#include "effect.h"
#include "exit_codes.h"
#include "frame.h"
#include "image_io.h"
#include "settings.h"

namespace dozfuzz {
namespace {

using dozkey::Worker;

// The extension a user's file of these bytes would most likely have.
const char* extensionFor(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG")) return ".png";
    if (bytes.starts_with("II*") || bytes.starts_with("MM\0*")) return ".tif";
    if (bytes.starts_with("\x76\x2f\x31\x01")) return ".exr";
    return ".img";
}

// The key every accepted image gets: one colour, and both edge stages, so
// the distance fields run too.
Worker& keyWorker() {
    static Worker worker = [] {
        Worker w;
        w.host = dozkey::openEffect(modulePath(), dozkey::renderHostOptions());
        w.host->setIterateThreads(1);
        dozkey::applySettings(*w.host, {"Color 1=#00B140", "Threshold=0.3", "Edge Thin/Amount=-1",
                                        "Edge Blur/Amount=2", "Edge Blur/Distance Type=Euclidean"});
        return w;
    }();
    return worker;
}

}  // namespace

std::string imageDoor(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = scratchFolder() / (std::string("input") + extensionFor(bytes));
    writeBytes(file, bytes);

    Worker& worker = keyWorker();
    dozkey::RenderRequest request;
    request.modulePath = modulePath();
    request.input = file;
    dozkey::FrameJob job;
    job.input = file;
    std::ostringstream warnings;
    std::string note;
    const std::size_t violationsBefore = worker.host->violations().size();
    try {
        // A large picture is keyed in a corner only: the door is the reading,
        // the key shows that what was read is what the host takes.
        const dozkey::FileImage image = dozkey::readImage(file);
        const OIIO::ImageSpec& spec = image.spec;
        constexpr int kSide = 48;
        if (spec.width > kSide || spec.height > kSide)
            request.region = {std::max(0, spec.x - spec.full_x), std::max(0, spec.y - spec.full_y), kSide,
                              kSide};
        dozkey::renderFrame(worker, request, job, std::nullopt, warnings, note);
    } catch (const dozkey::Failure& e) {
        // The input unreadable, or a region the frame cannot give: refusals.
        // An effect error on a picture that was read is the effect's fault.
        if (e.code() != dozkey::kExitInput && e.code() != dozkey::kExitUsage)
            return std::string("refused with exit status ") + std::to_string(e.code()) + ": " + e.what();
    } catch (const std::exception& e) {
        return std::string("escaped as an exception that is not a Failure: ") + e.what();
    }
    // A warning about the picture (alpha 0 everywhere over colour that holds
    // one) answers the input; what the effect did to the host is judged here.
    return hostFaults(*worker.host, violationsBefore);
}

}  // namespace dozfuzz
