/*
 * Reads the finishing stages' settings out of a mixed list of "NAME=VALUE" texts. Names are
 * recognised by prefix, looked up in one table, and their values parsed according to the stage
 * found there. The result starts from the defaults and is overwritten in list order. A bad name or
 * value throws at once, so a caller never gets a partly filled result. Mattes and the clean plate
 * are kept as text; nothing here opens an image.
 */
#include "finish_settings.h"

#include <algorithm>

#include "exit_codes.h"
#include "mattes.h"
#include "text.h"

namespace dozkey::finish {

namespace {

// Compares byte by byte after lowering each character, so "FINISH/SPILL" equals "Finish/Spill".
// Used for names and for keyword values alike.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A new stage needs an enumerator, a row in kStages and a case in finishSettingsOf(); the list of
// names in that function's error message is written out by hand and must be kept in step.
enum class Stage {
    Spill,
    SpillStrength,
    SpillLuminance,
    ScreenColor,
    Unmix,
    RefineEdges,
    GarbageMatte,
    HoldoutMatte,
    CleanPlate,
    View
};

struct Named {
    const char* name;
    Stage stage;
};

constexpr Named kStages[] = {
    {"Finish/Spill", Stage::Spill},
    {"Finish/Spill Strength", Stage::SpillStrength},
    {"Finish/Spill Luminance", Stage::SpillLuminance},
    {"Finish/Screen Color", Stage::ScreenColor},
    {"Finish/Unmix", Stage::Unmix},
    {"Finish/Refine Edges", Stage::RefineEdges},
    {"Finish/Garbage Matte", Stage::GarbageMatte},
    {"Finish/Holdout Matte", Stage::HoldoutMatte},
    {"Finish/Clean Plate", Stage::CleanPlate},
    {"Finish/View", Stage::View},
};

// An empty or unknown word gives no value, which is different from false: the caller refuses the
// one and stores the other.
std::optional<bool> parseSwitch(std::string_view v) {
    for (const char* on : {"on", "true", "1"})
        if (sameText(v, on)) return true;
    for (const char* off : {"off", "false", "0"})
        if (sameText(v, off)) return false;
    return std::nullopt;
}

}  // namespace

bool isFinishName(std::string_view name) {
    // Only the prefix is tested, so a misspelt "Finish/Spil" still counts as a finishing name and
    // is refused by finishSettingsOf() instead of being looked up as a parameter.
    return name.size() >= kPrefix.size() && sameText(name.substr(0, kPrefix.size()), kPrefix);
}

const std::vector<std::string>& finishNames() {
    // Built from kStages on the first call and kept for the program's life, so the returned
    // reference does not expire.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const Named& n : kStages) all.emplace_back(n.name);
        return all;
    }();
    return names;
}

// Takes three notations and scales them so that 1 is full. "#FF8000" gives 255, 128 and 0, each
// divided by 255: 1, about 0.502 and 0.
std::optional<std::array<float, 3>> parseScreenColor(std::string_view text) {
    std::array<float, 3> rgb{};
    if (text.size() == 7 && text.front() == '#') {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::string_view hex = text.substr(1 + 2 * c, 2);
            unsigned v = 0;
            const auto [end, error] = std::from_chars(hex.data(), hex.data() + 2, v, 16);
            // std::from_chars stops at the first character that is not a hex digit without
            // reporting an error, so the end is checked too; "1G" would otherwise pass as 1.
            if (error != std::errc() || end != hex.data() + 2) return std::nullopt;
            rgb[c] = float(v) / 255.0f;
        }
        return rgb;
    }
    // One decimal point anywhere makes all three parts floats: "1,0.5,0" has full red, while
    // "1,0,0" has red at 1/255.
    const bool floats = text.find('.') != std::string_view::npos;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t comma = text.find(',');
        // The first two parts must be followed by a comma and the third must not, so "1,2" fails
        // at the second part and "1,2,3,4" at the third.
        if ((comma == std::string_view::npos) != (c == 2)) return std::nullopt;
        const std::string_view part = text.substr(0, comma);
        if (floats) {
            const std::optional<double> v = parseNumber<double>(part);
            // Floats have no upper limit here, so a screen colour brighter than 1 is accepted,
            // unlike the whole-number form, which stops at 255.
            if (!v || *v < 0) return std::nullopt;
            rgb[c] = float(*v);
        } else {
            const std::optional<int> v = parseCount(part);
            if (!v || *v > 255) return std::nullopt;
            rgb[c] = float(*v) / 255.0f;
        }
        if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    return rgb;
}

FinishSettings finishSettingsOf(const std::vector<std::string>& settings) {
    FinishSettings out;
    for (const std::string& setting : settings) {
        const std::optional<NameValue> split = splitNameValue(setting);
        if (!split || !isFinishName(split->name)) continue;
        const auto named = std::find_if(std::begin(kStages), std::end(kStages),
                                        [&](const Named& n) { return sameText(n.name, split->name); });
        if (named == std::end(kStages))
            throw Failure(
                kExitUsage,
                cat("unknown finishing setting ", inQuotes(split->name), " (the stages take: ",
                    "Finish/Spill, Finish/Spill Strength, Finish/Spill Luminance, Finish/Screen Color, ",
                    "Finish/Unmix, Finish/Refine Edges, Finish/Garbage Matte, Finish/Holdout Matte, "
                    "Finish/Clean Plate, "
                    "Finish/View)"));
        const std::string_view v = split->value;
        // Builds the exception and leaves the throw to each case. The message uses the table's
        // spelling of the name, whatever the user typed.
        const auto refuse = [&](std::string_view takes) {
            return Failure(kExitUsage, cat(inQuotes(named->name), " takes ", takes, ", not ", inQuotes(v)));
        };
        switch (named->stage) {
            case Stage::Spill: {
                // "off" is a row with an empty limit, so it is told apart from an unknown word,
                // which finds no row. It therefore clears a limit set by an earlier setting.
                constexpr std::pair<const char*, std::optional<SpillLimit>> kLimits[] = {
                    {"off", std::nullopt},    {"average", SpillLimit::Average}, {"max", SpillLimit::Max},
                    {"red", SpillLimit::Red}, {"green", SpillLimit::Green},     {"blue", SpillLimit::Blue}};
                const auto limit = std::find_if(std::begin(kLimits), std::end(kLimits),
                                                [&](const auto& l) { return sameText(l.first, v); });
                if (limit == std::end(kLimits)) throw refuse("off, average, max, red, green or blue");
                out.spill = limit->second;
                break;
            }
            case Stage::SpillStrength: {
                const std::optional<double> s = parseNumber<double>(v);
                if (!s || *s < 0 || *s > 1) throw refuse("a number from 0 to 1");
                out.spillStrength = float(*s);
                break;
            }
            case Stage::SpillLuminance:
            case Stage::Unmix:
            case Stage::RefineEdges: {
                const std::optional<bool> on = parseSwitch(v);
                if (!on) throw refuse("on or off");
                (named->stage == Stage::Unmix         ? out.unmix
                 : named->stage == Stage::RefineEdges ? out.refine
                                                      : out.spillLuminance) = *on;
                break;
            }
            case Stage::ScreenColor:
                // An empty value takes back an earlier colour and returns to the default source,
                // the key's own colour.
                if (v.empty()) {
                    out.screen.reset();
                } else {
                    out.screen = parseScreenColor(v);
                    if (!out.screen)
                        throw refuse("#RRGGBB, R,G,B from 0 to 255, or R,G,B in floats (1 is full)");
                }
                break;
            case Stage::CleanPlate: out.cleanPlate = std::string(v); break;
            case Stage::View:
                if (!sameText(v, "result") && !sameText(v, "status")) throw refuse("result or status");
                out.status = sameText(v, "status");
                break;
            case Stage::GarbageMatte:
            case Stage::HoldoutMatte:
                // Only a value starting with "@" is held to the polygon syntax. Any other text is
                // stored as an image name without a check, and an empty one removes the matte.
                if (!v.empty() && v.front() == '@' && !parsePolygon(v))
                    throw refuse("a polygon of three corners or more, \"@X,Y @X,Y @X,Y\", or an image");
                (named->stage == Stage::GarbageMatte ? out.garbage : out.holdout) = std::string(v);
                break;
        }
    }
    return out;
}

}  // namespace dozkey::finish
