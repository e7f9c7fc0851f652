/*
 * Backs an interactive preview of the effect on a still, a sequence or a clip. The constructor
 * settles the frame range and the starting settings; later calls give source images, rendered
 * frames, picked colours, presets and matching command lines. Renders run one at a time under
 * renderMutex_ on a host that is kept between them, and a newer request aborts the one under way.
 * imageMutex_ guards the cached frame and its 8-bit copy, activeMutex_ the pointer through which
 * another thread reaches the rendering host. Saving a preset or building a command opens a host of
 * its own, apart from the rendering one.
 */
#include "studio.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "effect.h"
#include "exit_codes.h"
#include "finish_settings.h"
#include "frame.h"
#include "frame_coords.h"
#include "info.h"
#include "param_values.h"
#include "plan.h"
#include "presets.h"
#include "sample_convert.h"
#include "settings.h"
#include "text.h"

namespace dozkey {
namespace {

// Indexed by downsample - 1, so 3 gives "third"; checkView() keeps the value within 1 to 4.
constexpr const char* kResolutionNames[] = {"full", "half", "third", "quarter"};

// Clears the rendering host's slot when its render ends.
class ActiveHost {
public:
    // The mutex is held only while the slot changes, not for the guard's lifetime, so other
    // threads can ask for an abort during the render.
    ActiveHost(std::mutex& mutex, hostsim::Host*& slot, hostsim::Host* host) : mutex_(mutex), slot_(slot) {
        const std::lock_guard lock(mutex_);
        slot_ = host;
    }
    ~ActiveHost() {
        // Waits for an abort request being made through the slot, so the host is not used through
        // it afterwards.
        const std::lock_guard lock(mutex_);
        slot_ = nullptr;
    }
    // A copy's destructor would empty the slot while the render still runs.
    ActiveHost(const ActiveHost&) = delete;
    ActiveHost& operator=(const ActiveHost&) = delete;

private:
    std::mutex& mutex_;
    hostsim::Host*& slot_;
};

// `image` (the host's ARGB at its depth) as 8-bit straight RGBA.
std::vector<unsigned char> rgba8(const HostImage& image) {
    std::vector<unsigned char> out(std::size_t(image.width) * std::size_t(image.height) * 4);
    hostToFile(image, SampleType::UInt8, out.data(), Alpha::Straight);
    return out;
}

// The files a studio reads (its frames, its presets) and the preset it
// saves, for refuseOverwrites().
std::vector<RunFile> filesOf(const StudioOptions& options, const std::optional<FramePattern>& pattern,
                             FrameRange range) {
    std::vector<RunFile> files;
    if (pattern) {
        // Counted in long long: the last frame may be the largest int.
        for (long long f = range.first; f <= range.last; ++f)
            files.push_back({pattern->path(int(f)), FileRole::Input});
    } else {
        // A clip comes here too, as it has no pattern.
        files.push_back({options.input, FileRole::Input});
    }
    for (const auto& p : options.presets) files.push_back({p, FileRole::Preset});
    // Both callers make sure first that a preset file was named.
    files.push_back({options.savePreset, FileRole::SavedPreset});
    return files;
}

}  // namespace

StudioSession::StudioSession(StudioOptions options) : options_(std::move(options)) {
    clip_ = isClipPath(options_.input);
    // A clip's name is not tried as a pattern, so at most one of clip_ and pattern_ is set; with
    // neither, the input is a still.
    pattern_ = clip_ ? std::nullopt : parseFramePattern(options_.input);
    if (clip_) {
        clipFrames_ = std::make_unique<ClipFrames>(options_.input);
        // Clip frames count from 0: with 100 frames the last is 99, and a range ending at 120 is
        // refused.
        const int last = clipFrames_->count() - 1;
        range_ = options_.frames.empty() ? FrameRange{0, last} : parseFrameRange(options_.frames);
        if (range_.last > last)
            throw Failure(kExitUsage,
                          cat("--frames ", options_.frames, " goes past the clip's last frame, ",
                              std::to_string(last), " (its frames are 0 to ", std::to_string(last), ")"));
    } else if (pattern_) {
        if (!options_.frames.empty()) {
            range_ = parseFrameRange(options_.frames);
        } else {
            // Without --frames the range runs from the first frame found to the last; front() and
            // back() need at least one, in rising order.
            const std::vector<int> found = discoverFrames(*pattern_, options_.input, true);
            range_ = FrameRange{found.front(), found.back()};
        }
    } else {
        if (!options_.frames.empty())
            throw Failure(kExitUsage,
                          cat("--frames takes a sequence pattern as the input (plate.####.png), not ",
                              inQuotes(options_.input)));
        // A still is frame 0 alone, and framePath() ignores the number.
        range_ = FrameRange{0, 0};
    }
    // Comes after the range is settled, since each frame in it is listed as an input.
    if (!options_.savePreset.empty()) refuseOverwrites(filesOf(options_, pattern_, range_));
    // Reads the first frame now, so that an unreadable input fails here and not at the first
    // request. The frame stays cached.
    image(range_.first);
    const std::unique_ptr<hostsim::Host> host = openEffect(options_.modulePath);
    // The page knows each parameter by the name --param takes, as declared.
    const ParamNames names(host->params());
    // This host serves only to resolve the presets into initial_ and is closed at the end;
    // render() opens its own.
    for (const std::string& s : gatherSettings(
             options_.presets, {}, [this] { return pickFrame(); }, *host)) {
        const std::optional<NameValue> split = splitNameValue(s);
        // Finishing settings, and text that does not split into a name and a value, are kept as
        // they stand, since they name no parameter of the effect.
        initial_.push_back(split && !finish::isFinishName(split->name)
                               ? cat(names.nameOf(names.find(split->name)), "=", std::string(split->value))
                               : s);
    }
}

std::filesystem::path StudioSession::framePath(int frame) const {
    return pattern_ ? std::filesystem::path(pattern_->path(frame)) : std::filesystem::path(options_.input);
}

// Colour picks in settings are read from the first frame of the range, whichever frame is viewed,
// so they give the same values throughout. It reads afresh, without the cache or clipFrames_, and
// so needs no lock.
FileImage StudioSession::pickFrame() const {
    if (clip_) return readClipFrame(options_.input, range_.first);
    return readImage(framePath(range_.first));
}

// Keeps one frame. The lock is held while reading, so two requests for the same frame read it once
// and clipFrames_ serves one thread at a time. A caller's shared pointer keeps its frame alive
// after another has replaced it here.
std::shared_ptr<const FileImage> StudioSession::image(int frame) {
    const std::lock_guard lock(imageMutex_);
    if (cached_ == nullptr || cachedFrame_ != frame) {
        cached_ = std::make_shared<const FileImage>(clip_ ? clipFrames_->frame(frame)
                                                          : readImage(framePath(frame)));
        // Set only after the read: if that throws, the old frame and its number still belong
        // together.
        cachedFrame_ = frame;
        // The 8-bit copy was made from the frame just replaced.
        cachedSource_ = nullptr;
    }
    return cached_;
}

// Both ends of the range are included. The region is not checked here.
void StudioSession::checkView(const StudioView& view) const {
    if (view.frame < range_.first || view.frame > range_.last)
        throw Failure(kExitUsage, cat("frame ", std::to_string(view.frame), " is not among the frames ",
                                      std::to_string(range_.first), " to ", std::to_string(range_.last)));
    if (view.downsample < 1 || view.downsample > 4)
        throw Failure(kExitUsage, cat("the resolution is 1 (full) to 4 (quarter), not ",
                                      std::to_string(view.downsample)));
}

// Passes no presets: their values are already in initial_, and adding them again could mix them
// with what the caller has changed since.
std::vector<std::string> StudioSession::resolved(const std::vector<std::string>& settings,
                                                 hostsim::Host& host) const {
    return gatherSettings(
        {}, settings, [this] { return pickFrame(); }, host);
}

std::string StudioSession::describeJson() const {
    using nlohmann::json;
    const FileImage& first = *const_cast<StudioSession*>(this)->image(range_.first);
    json doc;
    doc["input"] = std::filesystem::path(options_.input).filename().string();
    // The full image's size, which may differ from that of the stored pixels; source() gives those
    // with their offset in it.
    doc["width"] = first.spec.full_width;
    doc["height"] = first.spec.full_height;
    doc["type"] = sampleTypeName(first.type);
    doc["sequence"] = pattern_.has_value() || clip_;
    doc["clip"] = clip_;
    doc["first"] = range_.first;
    doc["last"] = range_.last;
    doc["settings"] = initial_;
    // Null when no preset file was named; otherwise the name goes out without its directory.
    doc["save_preset"] =
        options_.savePreset.empty() ? json(nullptr) : json(options_.savePreset.filename().string());
    doc["resolutions"] = kResolutionNames;
    // The input's name need not be UTF-8; the page shows U+FFFD for such bytes.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string StudioSession::controlsJson(const std::vector<std::string>& settings) const {
    std::ostringstream out;
    runInfo(options_.modulePath, true, settings, out);
    return out.str();
}

std::shared_ptr<const StudioImage> StudioSession::source(int frame) {
    // An otherwise empty view at full resolution, to reuse the check of the frame number.
    checkView(StudioView{{}, frame, 1, {}});
    const std::shared_ptr<const FileImage> img = image(frame);
    {
        const std::lock_guard lock(imageMutex_);
        // The lock was released after image(), so another thread may have changed the frame; the
        // copy is used only if it belongs to `img`.
        if (cachedSource_ != nullptr && cached_ == img) return cachedSource_;
    }
    const int w = img->spec.width, h = img->spec.height;
    // Converted without the lock, so other requests need not wait. Two threads may both convert
    // the same frame, and the later one's copy stays.
    std::vector<unsigned char> argb(std::size_t(w) * std::size_t(h) * 4);
    const HostImage host{argb.data(), w, h, std::ptrdiff_t(w) * 4, 8};
    fileToHost(img->pixels.data(), img->type, img->channels, img->alphaChannel, host, img->color);
    auto made = std::make_shared<const StudioImage>(StudioImage{
        w, h, img->spec.x - img->spec.full_x, img->spec.y - img->spec.full_y, 1, 0, 0, rgba8(host)});
    const std::lock_guard lock(imageMutex_);
    // If the cache has moved on to another frame, storing this copy would show the wrong picture
    // for that one.
    if (cached_ == img) cachedSource_ = made;
    return made;
}

// The flag is set before the slot is looked at. A render already in the slot is aborted; one that
// enters it later sees the flag in its check just after.
void StudioSession::stopRendering() {
    stopped_ = true;
    const std::lock_guard lock(activeMutex_);
    if (active_ != nullptr) active_->requestAbort();
}

// Gives no image when a newer request or stopRendering() overtakes this one. The view is checked
// before a ticket is taken, so a refused view does not cancel a render under way.
std::optional<StudioImage> StudioSession::render(const StudioView& view, std::ostream& warnings) {
    checkView(view);
    // Of requests 5, 6 and 7 coming while 5 renders, 5 is asked to abort, 6 finds latest_ at 7
    // once it has the mutex and returns, and 7 renders.
    const std::uint64_t ticket = ++latest_;
    {
        const std::lock_guard lock(activeMutex_);
        if (active_ != nullptr) active_->requestAbort();
    }
    const std::lock_guard one(renderMutex_);
    if (ticket != latest_ || stopped_) return std::nullopt;
    const std::shared_ptr<const FileImage> img = image(view.frame);
    // Opened by the first render and kept for the later ones, which is why its state is reset
    // below.
    if (renderer_.host == nullptr) renderer_.host = openEffect(options_.modulePath, renderHostOptions());
    hostsim::Host* const host = renderer_.host.get();
    // Drops an abort meant for an earlier render. It must come before the host enters the slot, or
    // it could wipe out one meant for this render.
    host->clearAbort();
    // Otherwise a parameter missing from this request would keep the value of the last one.
    host->resetParams();
    // The host logs every call it serves; renderEffect() clears the log after
    // a frame, but a render refused for its settings never gets there.
    host->clearCallLog();
    const std::vector<std::string> settings = resolved(view.settings, *host);
    renderer_.finish = finishPlanOf(*host, settings);
    // A newer request that came before this host was in the slot is seen
    // here; one that comes after asks the host to abort.
    const ActiveHost active(activeMutex_, active_, host);
    if (ticket != latest_ || stopped_) return std::nullopt;

    // renderImage() (frame.h) without --depth, --alpha-in or --legacy, which
    // the studio does not offer, and with the source world kept.
    const int depth = defaultDepth(img->type);
    // The source world is made again only for another image. Depth follows from the image's type,
    // so the image alone is key enough, and holding its shared pointer keeps its address from
    // being reused by a new frame.
    if (sourceWorldOf_ != img) {
        // Both are emptied first, so that if making the new world throws, no old world is left
        // paired with an image.
        sourceWorld_.reset();
        sourceWorldOf_ = nullptr;
        sourceWorld_ = sourceWorld(*host, *img, depth, img->color);
        sourceWorldOf_ = img;
    }
    FrameRenderOptions options;
    options.depth = depth;
    options.downsample = view.downsample;
    options.region = view.region;
    std::string note;  // that a region was clipped: the page shows the region itself
    const std::optional<EffectResult> rendered =
        renderEffect(renderer_, *sourceWorld_, img->spec, options, warnings, note);
    if (!rendered) return std::nullopt;

    const PF_LRect& part = rendered->part;
    // Must run before rgba8() below, which copies the pixels out for the page.
    finishResult(renderer_.finish, rendered->pixels, part, img->spec, view.downsample, view.frame,
                 renderer_.mattes);
    // The position is in reduced pixels, the last two offsets in source pixels. With n = 2, an
    // image starting at 100 and part.left = 10, the left edge is 100 / 2 + 10 = 60 and the offset
    // 10 * 2 = 20.
    const int n = view.downsample;
    return StudioImage{rendered->pixels.width,
                       rendered->pixels.height,
                       (img->spec.x - img->spec.full_x) / n + part.left,
                       (img->spec.y - img->spec.full_y) / n + part.top,
                       n,
                       part.left * n,
                       part.top * n,
                       rgba8(rendered->pixels)};
}

// Reads the file's own pixels, not the rendered ones. Colours with float values are given as
// floats, others as hex.
std::string StudioSession::pick(int frame, PickPoint point) {
    checkView(StudioView{{}, frame, 1, {}});
    const PickedColor color = pickColor(*image(frame), point);
    return color.floats ? floatRgbText(*color.floats) : hexText(color.bytes);
}

std::string StudioSession::savePreset(const std::vector<std::string>& settings, bool write) const {
    const std::unique_ptr<hostsim::Host> host = openEffect(options_.modulePath);
    const std::vector<std::string> set = resolved(settings, *host);
    // Without `write`, or with no preset file named, the preset is only returned as text and
    // nothing is written.
    if (!write || options_.savePreset.empty()) return presetText(*host, ParamNames(host->params()), set);
    // Checked again: the file may have become a link to an input, or a
    // FIFO, since the studio started.
    refuseOverwrites(filesOf(options_, pattern_, range_));
    // Qualified, because the member of the same name hides the free function.
    return dozkey::savePreset(options_.savePreset, *host, set);
}

// The output name must stay the last word, as command() replaces it there.
std::vector<std::string> StudioSession::commandStart() const {
    std::vector<std::string> words{"dozkey"};
    if (options_.moduleGiven) words.insert(words.end(), {"--module", options_.modulePath.string()});
    words.insert(words.end(), {"render", options_.input, "-o"});
    if (pattern_) {
        // The directory is dropped, so the output is named relative to where the command runs. A
        // head of "shots/plate." with padding 4 gives "plate.keyed.####.png"; an empty stem gives
        // "keyed.####.png".
        const std::string stem = std::filesystem::path(pattern_->head).filename().string();
        words.push_back(cat(stem, stem.empty() || stem.back() == '.' ? "" : ".", "keyed.",
                            std::string(std::size_t(std::max(pattern_->padding, 1)), '#'), ".png"));
    } else {
        // A clip's job writes a clip (ProRes 4444 with alpha, `render`'s
        // default for .mov).
        words.push_back(
            cat(std::filesystem::path(options_.input).stem().string(), "_keyed.", clip_ ? "mov" : "png"));
    }
    return words;
}

std::string StudioSession::commandLine(std::vector<std::string> words,
                                       const std::vector<std::string>& settings) const {
    // Picks resolved here, from the first frame of the studio's range, since
    // the command's own range may start elsewhere.
    const std::unique_ptr<hostsim::Host> host = openEffect(options_.modulePath);
    for (const std::string& s : resolved(settings, *host)) words.insert(words.end(), {"--param", s});
    std::string line;
    // Quoting comes last and covers each word, the resolved settings included.
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        line += shellWord(w);
    }
    return line;
}

// Builds the command for the one frame in view, with its resolution and region.
std::string StudioSession::command(const StudioView& view) const {
    checkView(view);
    std::vector<std::string> words = commandStart();
    // A clip's frame is written as a PNG, a sequence of one.
    if (clip_) words.back() = cat(std::filesystem::path(options_.input).stem().string(), "_keyed.####.png");
    // A range of one frame, as in "12-12". A still gets none, since --frames is refused for it.
    if (pattern_ || clip_)
        words.insert(words.end(),
                     {"--frames", cat(std::to_string(view.frame), "-", std::to_string(view.frame))});
    if (view.downsample != 1)
        words.insert(words.end(), {"--resolution", kResolutionNames[view.downsample - 1]});
    if (!view.region.empty()) {
        std::string region;
        for (int v : view.region) {
            if (!region.empty()) region += ',';
            region += std::to_string(v);
        }
        words.insert(words.end(), {"--region", region});
    }
    return commandLine(std::move(words), view.settings);
}

// Builds the command for the whole job, at full resolution and without a region. The range is
// repeated as it was given; without one, --frames is left out.
std::string StudioSession::jobCommand(const std::vector<std::string>& settings) const {
    std::vector<std::string> words = commandStart();
    if ((pattern_ || clip_) && !options_.frames.empty())
        words.insert(words.end(), {"--frames", options_.frames});
    return commandLine(std::move(words), settings);
}

// Quotes a word for a POSIX shell. The plain characters are listed, so one not thought of is
// quoted: "plate.####.png" is, for its '#'. An empty word becomes '' and is not lost.
std::string shellWord(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./:,=%+-@") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace dozkey
