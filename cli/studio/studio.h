// `dozkey studio`'s work, apart from the web server that serves it: the
// input and its frames (an image, a sequence or a clip, whose frames are
// read as `dozkey render` reads them: clip_frames.h), the effect's controls for a set of settings, frames
// rendered for the page, colours picked, presets and the `dozkey render`
// command that gives the image shown.
//
// Settings are "NAME=VALUE" texts, as --param takes them; the page holds
// them and sends them with every request, so each answer depends on the
// request alone. Renders run on one simulated host with the effect loaded,
// its parameters put back to their defaults before the settings are applied
// as `dozkey render` applies them (the effect keeps no state between
// commands); the frame is rendered by the same function (frame.h), so the
// image shown is byte for byte what `dozkey render` writes for those
// settings (8-bit inputs; others are shown converted to 8 bits).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clip_frames.h"
#include "frame.h"
#include "hostsim/host.h"
#include "image_io.h"
#include "pick.h"
#include "sequence.h"

namespace dozkey {

struct StudioOptions {
    std::filesystem::path modulePath;
    bool moduleGiven = false;                    // --module was given: the command names it too
    std::string input;                           // an image, a sequence pattern or a clip, as typed
    std::string frames;                          // "A-B" of a sequence; empty: the frames on disk
    std::vector<std::filesystem::path> presets;  // applied in order to start with
    std::filesystem::path savePreset;            // where "Save preset" writes; empty: downloaded
};

// What the page asks to see.
struct StudioView {
    std::vector<std::string> settings;  // "NAME=VALUE", applied in order
    int frame = 0;                      // of a sequence (its number) or a clip (from 0); 0 for an image
    int downsample = 1;                 // preview resolution: 1 full to 4 quarter
    std::vector<int> region;            // X,Y,W,H in frame coordinates; empty: the whole frame
};

// An image for the page: 8-bit straight RGBA rows, top first; its top-left
// pixel lies at column `left`, row `top` of the frame as rendered (at
// 1/downsample of full size; the frame's display window at 0,0). A render
// read its pixel (x, y) from the source image's (StudioSession::source)
// pixel at column sourceLeft + x * downsample, row sourceTop + y * downsample.
struct StudioImage {
    int width = 0, height = 0;
    int left = 0, top = 0;
    int downsample = 1;
    int sourceLeft = 0, sourceTop = 0;
    std::vector<unsigned char> rgba;
};

class StudioSession {
public:
    // Finds the frames, reads the first one, loads the effect and reads the
    // presets. Throws Failure as `dozkey render` does for the same input,
    // frames and presets; refuses a --save-preset as refuseOverwrites() does.
    explicit StudioSession(StudioOptions options);
    StudioSession(const StudioSession&) = delete;
    StudioSession& operator=(const StudioSession&) = delete;

    // The page's starting point as JSON: the input's name (without its
    // folder), the frame's size, the frames of a sequence or clip ("sequence"
    // true for both: the page scrubs them; "clip" says which), the settings the
    // presets gave, whether presets are saved or downloaded, and the
    // resolutions.
    std::string describeJson() const;
    // `dozkey info --json --param ...` for `settings`: every parameter with
    // its range, default, and the visible and enabled states the effect's
    // update-parameters-UI command leaves. Throws Failure(kExitUsage) for a
    // bad setting, with the message --param would give.
    std::string controlsJson(const std::vector<std::string>& settings) const;
    // The source frame as the effect is handed it (straight colour); kept
    // until another frame is asked for.
    std::shared_ptr<const StudioImage> source(int frame);
    // Renders `view`. A render already running is abandoned first: its host
    // is asked to abort, as a host interrupts a frame the user moved on from.
    // Nothing when this render was abandoned in turn by a newer one. Throws
    // Failure as `dozkey render` would for the same settings and region.
    // Bookkeeping warnings of the module go to `warnings`.
    std::optional<StudioImage> render(const StudioView& view, std::ostream& warnings);
    // Abandons the render under way, if any, and every one that starts.
    void stopRendering();
    // The colour at `point` (frame coordinates) of `frame`, as a colour
    // value: "#RRGGBB", or R,G,B in floats for a half or float picture.
    std::string pick(int frame, PickPoint point);
    // The preset `dozkey render --save-preset` writes for `settings`;
    // written to --save-preset when given. Returns the text.
    std::string savePreset(const std::vector<std::string>& settings, bool write) const;
    bool savesPresets() const { return !options_.savePreset.empty(); }
    // The file name (without its folder) of --save-preset.
    std::string savePresetName() const { return options_.savePreset.filename().string(); }
    int firstFrame() const { return range_.first; }
    // The `dozkey render` command line that writes the image `view` shows,
    // quoted for a POSIX shell, to be run where the studio was started: its
    // frame, resolution and region.
    std::string command(const StudioView& view) const;
    // The command line of the whole job with `settings`: every frame the
    // studio opened (a sequence's --frames as given, else the frames on disk)
    // at full resolution, the whole picture.
    std::string jobCommand(const std::vector<std::string>& settings) const;

private:
    std::filesystem::path framePath(int frame) const;
    // "dozkey [--module M] render INPUT -o OUTPUT", OUTPUT beside where the
    // studio runs, named after the input.
    std::vector<std::string> commandStart() const;
    // `words`, then a --param for each of `settings` (picks resolved), as one
    // line quoted for a POSIX shell.
    std::string commandLine(std::vector<std::string> words, const std::vector<std::string>& settings) const;
    void checkView(const StudioView& view) const;
    std::shared_ptr<const FileImage> image(int frame);
    // `settings` checked, and picks among them resolved from the first frame.
    std::vector<std::string> resolved(const std::vector<std::string>& settings, hostsim::Host& host) const;
    // The frame a pick reads from: the first of the range.
    FileImage pickFrame() const;

    StudioOptions options_;
    std::optional<FramePattern> pattern_;
    bool clip_ = false;  // the input is a clip (clip_reader.h's isClipPath())
    FrameRange range_;
    std::vector<std::string> initial_;  // the presets' settings

    std::mutex imageMutex_;
    int cachedFrame_ = -1;
    std::shared_ptr<const FileImage> cached_;
    std::shared_ptr<const StudioImage> cachedSource_;  // of cachedFrame_, made when first asked for
    std::unique_ptr<ClipFrames> clipFrames_;           // of a clip, under imageMutex_

    // One render at a time (each uses every processor), on one host kept
    // from render to render, so that its memory pool is warm as a host's
    // is: its parameters are put back to their defaults before each.
    std::mutex renderMutex_;
    Worker renderer_;
    // The frame converted into a world of renderer_'s host, as a host keeps
    // a layer's pixels between renders: made again only for another frame.
    // Declared after renderer_, so that it goes back before the host goes.
    hostsim::HostWorld sourceWorld_;
    std::shared_ptr<const FileImage> sourceWorldOf_;
    std::mutex activeMutex_;
    hostsim::Host* active_ = nullptr;  // the host rendering now, under activeMutex_
    std::atomic<std::uint64_t> latest_{0};
    std::atomic<bool> stopped_{false};
};

// A word for a POSIX shell: as it is when it holds only characters no shell
// treats specially, else in single quotes.
std::string shellWord(const std::string& word);

}  // namespace dozkey
