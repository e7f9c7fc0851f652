/*
 * Turns presets and command-line texts into one ordered list of settings and sets them on a host
 * along the way. Each batch, a preset or the command line's texts, has its picks turned into plain
 * colours before it is applied, and joins the list only once the host and the finishing stages
 * have accepted it. One lazily read image serves the picks of all batches. Settings whose names
 * start with the finishing prefix travel in the same list but are kept from the host. A second
 * path asks the effect for its control states and reports settings that have no effect.
 */
#include "settings.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "effect.h"
#include "exit_codes.h"
#include "finish_settings.h"
#include "image_io.h"
#include "param_values.h"
#include "pick.h"
#include "presets.h"
#include "text.h"

namespace dozkey {
namespace {

// The image picks read from, read when the first pick needs it.
class PickSource {
public:
    // The reader is only stored here, so a run without picks never opens the image and cannot fail
    // on it.
    PickSource(std::function<FileImage()> read, std::optional<Alpha> alpha)
        : read_(std::move(read)), alpha_(alpha) {}
    // Reads on the first call and returns the cached image afterwards. If the reader throws,
    // nothing is cached and the exception passes to the caller. The reference stays good for as
    // long as this object lives.
    const FileImage& image() {
        if (!image_) {
            image_ = read_();
            // The override is written into the cached image, so every later pick sees the same
            // interpretation of its colour.
            if (alpha_) image_->color = *alpha_;
        }
        return *image_;
    }

private:
    std::function<FileImage()> read_;
    std::optional<Alpha> alpha_;
    std::optional<FileImage> image_;
};

// Whether `a` and `b` are the same name, in any case.
bool sameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
    // The casts are needed because std::tolower is undefined for negative char values other than
    // EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Rewrites the "NAME=@X,Y[,R]" among `settings` into "NAME=R,G,B".
void resolvePicks(std::vector<std::string>& settings, const ParamNames& names, PickSource& source) {
    // Works in place and keeps the order. Texts without a name and value, or whose value does not
    // begin with "@", stay as they are, for apply() to judge.
    for (std::string& setting : settings) {
        const std::optional<NameValue> split = splitNameValue(setting);
        if (!split) continue;
        const std::string_view value = split->value;
        if (value.empty() || value.front() != '@') continue;
        if (finish::isFinishName(split->name)) {
            // The screen colour of the stages is picked as a key colour is;
            // the mattes' "@X,Y" corners are a polygon, not a pick.
            if (!sameName(split->name, "Finish/Screen Color")) continue;
            const std::optional<PickPoint> point = parsePickPoint(value.substr(1));
            if (!point)
                throw Failure(kExitUsage, cat(inQuotes(split->name), " takes a pick as @X,Y or @X,Y,R, not ",
                                              inQuotes(value)));
            try {
                setting = cat("Finish/Screen Color=", colorValueText(pickColor(source.image(), *point)));
            } catch (const Failure& e) {
                throw Failure(kExitUsage, cat(inQuotes("Finish/Screen Color"), ": ", e.what()));
            }
            continue;
        }
        const hostsim::ParamInfo& param = names.find(split->name);
        const std::string name = names.nameOf(param);
        // Checked before the point is parsed and before the image is asked for, so a pick on a
        // slider is refused without reading any file.
        if (param.def.param_type != PF_Param_COLOR)
            throw Failure(kExitUsage, cat("parameter ", inQuotes(name),
                                          " is not a colour; only colours take @X,Y picks"));
        const std::optional<PickPoint> point = parsePickPoint(value.substr(1));
        if (!point)
            throw Failure(kExitUsage, cat("parameter ", inQuotes(name),
                                          " takes a pick as @X,Y or @X,Y,R, not ", inQuotes(value)));
        // Fetched outside the try block, so a failure to read the image keeps its own exit code.
        // Only what pickColor() throws is turned into a usage error naming the parameter.
        const FileImage& image = source.image();
        try {
            setting = cat(name, "=", colorValueText(pickColor(image, *point)));
        } catch (const Failure& e) {
            throw Failure(kExitUsage, cat("parameter ", inQuotes(name), ": ", e.what()));
        }
    }
}

// Refuses a preset that sets one parameter twice under two spellings
// ("Threshold" and "threshold"): which one wins would depend on the order.
void refuseTwice(const ParamNames& names, const std::vector<std::string>& settings) {
    // Keyed by the parameter's address, which is the same however the name was spelled; the value
    // is the spelling met first, kept for the message.
    std::map<const hostsim::ParamInfo*, std::string> seen;
    for (const std::string& setting : settings) {
        const std::optional<NameValue> split = splitNameValue(setting);
        // Finishing names are not parameters, so names.find() must not see them. Repeating one is
        // allowed, and the later value replaces the earlier.
        if (!split || finish::isFinishName(split->name)) continue;
        // With "Threshold=1" then "threshold=2", the first emplace inserts and the second finds
        // the same key, so `fresh` is false and both spellings go into the message.
        const auto [it, fresh] = seen.emplace(&names.find(split->name), std::string(split->name));
        if (!fresh)
            throw Failure(kExitUsage,
                          cat("sets ", inQuotes(names.nameOf(*it->first)), " twice, as ",
                              inQuotes(it->second), " and ", inQuotes(split->name), "; keep one of them"));
    }
}

// Expects picks to be resolved already. Settings reach the host one by one, so when one throws,
// those before it remain set.
void apply(hostsim::Host& host, const ParamNames& names, const std::vector<std::string>& settings) {
    for (const std::string& setting : settings) {
        // The finishing stages' settings act on the output, not on the effect.
        if (const std::optional<NameValue> split = splitNameValue(setting);
            split && finish::isFinishName(split->name))
            continue;
        applyParamSetting(host, names, setting);
    }
    // Checked here, with the effect's, so that a bad one fails before anything renders.
    (void)finish::finishSettingsOf(settings);
}

}  // namespace

// Wraps the path in a reader and hands over to the other overload. Capturing by reference is
// enough because the reader is used only during this call.
std::vector<std::string> gatherSettings(const std::vector<std::filesystem::path>& presets,
                                        const std::vector<std::string>& params,
                                        const std::filesystem::path& pickFrom, hostsim::Host& host,
                                        std::optional<Alpha> pickAlpha) {
    return gatherSettings(
        presets, params, [&pickFrom] { return readImage(pickFrom); }, host, pickAlpha);
}

// Presets go first and `params` last, both on the host and in the returned list, so a command-line
// value replaces a preset's.
std::vector<std::string> gatherSettings(const std::vector<std::filesystem::path>& presets,
                                        const std::vector<std::string>& params,
                                        const std::function<FileImage()>& pickFrom, hostsim::Host& host,
                                        std::optional<Alpha> pickAlpha) {
    const ParamNames names(host.params());
    // Shared by all presets and the command line, so the image is read at most once however many
    // settings pick from it.
    PickSource source(pickFrom, pickAlpha);
    std::vector<std::string> all;
    for (const auto& preset : presets) {
        // Outside the try block: what readPreset() throws goes up without the preset prefix added
        // below.
        std::vector<std::string> settings = readPreset(preset);
        try {
            // Runs before the picks are resolved, because resolvePicks() rewrites names to the
            // parameter's own spelling and the message should quote what the preset says.
            refuseTwice(names, settings);
            resolvePicks(settings, names, source);
            apply(host, names, settings);
        } catch (const Failure& e) {
            // Only usage errors are reworded; others, such as an unreadable image, keep their code
            // and text.
            if (e.code() != kExitUsage) throw;
            const std::string what = e.what();
            // The text from refuseTwice() starts with "sets " and reads on as a sentence after the
            // preset's name; other messages are set off by a colon.
            throw Failure(kExitUsage,
                          cat("preset ", inQuotes(preset), what.starts_with("sets ") ? " " : ": ", what));
        }
        all.insert(all.end(), settings.begin(), settings.end());
    }
    // Copied because the picks are rewritten in place. There is no refuseTwice() here, so a
    // repeated --param is accepted and the last one holds.
    std::vector<std::string> given = params;
    resolvePicks(given, names, source);
    apply(host, names, given);
    all.insert(all.end(), given.begin(), given.end());
    return all;
}

std::vector<std::string> settingNotes(hostsim::Host& host, const std::vector<std::string>& settings) {
    // The controls' states as the effect sets them for these settings, not as
    // the last supervised change (or the defaults) left them: the same answer
    // `dozkey info --param` and the studio show.
    if (PF_Err err = host.updateParamsUi())
        throw Failure(kExitEffect,
                      cat("the effect failed the update-parameters-UI command with ", errorName(err)));
    const ParamNames names(host.params());
    // Each parameter once, in the order first named, so the notes follow the user's order and a
    // preset value overridden later gives one note, not two.
    std::vector<const hostsim::ParamInfo*> named;
    for (const std::string& setting : settings) {
        const std::optional<NameValue> split = splitNameValue(setting);
        if (!split || finish::isFinishName(split->name)) continue;
        const hostsim::ParamInfo* param = &names.find(split->name);
        if (std::find(named.begin(), named.end(), param) == named.end()) named.push_back(param);
    }
    std::vector<std::string> notes;
    for (const hostsim::ParamInfo* param : named) {
        if (!param->hidden() && !param->disabled()) continue;
        // A control that is both hidden and disabled is reported as hidden.
        notes.push_back(cat(inQuotes(names.nameOf(*param)), " is set, but the effect ",
                            param->hidden() ? "hides" : "disables",
                            " it for these settings, so it does not act ('dozkey info' with the same --param "
                            "settings shows which controls act)"));
    }
    // Slot 1 keys its colour whether or not one was given: black by default.
    const auto isKeyColor = [](const hostsim::ParamInfo* p) {
        return p->def.param_type == PF_Param_COLOR && p->name.starts_with("Color ");
    };
    const hostsim::ParamInfo& count = names.find("Number of Colors");
    const hostsim::ParamInfo& use = names.find("Use Color 1");
    const hostsim::ParamInfo& color = names.find("Color 1");
    // The note needs all of these: no key colour named, at least one colour in use, slot 1
    // switched on and its control showing. Naming "Color 2" alone is enough to silence it.
    if (std::none_of(named.begin(), named.end(), isKeyColor) && count.def.u.sd.value >= 1 &&
        use.def.u.bd.value != 0 && !color.hidden()) {
        notes.push_back(cat("no key colour was set: ", inQuotes(names.nameOf(color)), " keys its default, ",
                            hexText(color.def.u.cd.value),
                            " (set one with --param \"Color 1=#RRGGBB\" or pick one with @X,Y)"));
    }
    return notes;
}

void applySettings(hostsim::Host& host, const std::vector<std::string>& settings) {
    // The temporary name table lives until the end of the full expression, so it outlasts the
    // call.
    apply(host, ParamNames(host.params()), settings);
}

}  // namespace dozkey
