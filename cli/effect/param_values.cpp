/*
 * Turns a NAME=VALUE text into a value set on the simulated host. applyParamSetting splits the
 * text, resolves the name through ParamNames, parses the value by the parameter's declared type
 * and limits, and calls the host setter that fits the result. ParamNames keeps pointers into the
 * parameter list it was built from, so that list must outlive it. Bad names and values end in
 * Failure(kExitUsage), an error from the effect in Failure(kExitEffect). The colour text functions
 * go the other way and write forms that parseParamValue reads back.
 */
#include "param_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "effect.h"
#include "exit_codes.h"
#include "text.h"

namespace dozkey {
namespace {

// "R,G,B" in floats, 1 being full intensity, when one of them has a decimal
// point; each finite and from 0 (above 1 for HDR pictures).
std::optional<PF_PixelFloat> parseFloatColor(std::string_view text) {
    float rgb[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',');
        // A comma must follow the first two numbers and must not follow the third, so both
        // "0.1,0.2" and "0.1,0.2,0.3,0.4" are refused.
        if ((comma == std::string_view::npos) != (i == 2)) return std::nullopt;
        const auto v = parseNumber<float>(trim(text.substr(0, comma)));
        if (!v || *v < 0) return std::nullopt;
        rgb[i] = *v;
        if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    PF_PixelFloat color{};
    color.alpha = 1;
    color.red = rgb[0];
    color.green = rgb[1];
    color.blue = rgb[2];
    return color;
}

// `color` comes in by value to supply what the text does not give: its alpha is returned unchanged
// and the other channels are replaced. "#00B140" gives 0, 177, 64.
std::optional<PF_Pixel> parseColor(std::string_view text, PF_Pixel color) {
    std::uint8_t rgb[3];
    if (!text.empty() && text.front() == '#') {
        if (text.size() != 7) return std::nullopt;
        for (int i = 0; i < 3; ++i) {
            unsigned v = 0;
            const char* first = text.data() + 1 + 2 * i;
            const auto [end, ec] = std::from_chars(first, first + 2, v, 16);
            // from_chars stops quietly at the first character that is no hex digit, so the end is
            // checked too: "0G" would otherwise pass as 0.
            if (ec != std::errc() || end != first + 2) return std::nullopt;
            rgb[i] = std::uint8_t(v);
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            const std::size_t comma = text.find(',');
            if ((comma == std::string_view::npos) != (i == 2)) return std::nullopt;
            const auto v = parseNumber<int>(trim(text.substr(0, comma)));
            // The range is checked on the int, before the cast to 8 bits, where 256 would wrap to
            // 0.
            if (!v || *v < 0 || *v > 255) return std::nullopt;
            rgb[i] = std::uint8_t(*v);
            if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
        }
    }
    color.red = rgb[0];
    color.green = rgb[1];
    color.blue = rgb[2];
    return color;
}

// Letters to change, add or remove to make `a` into `b`, ASCII case ignored.
std::size_t editDistance(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // One row of the usual edit distance table is enough: row[j] holds the distance from the part
    // of `a` read so far to the first j letters of `b`. It starts as 0, 1, 2, ..., the cost of
    // adding j letters to an empty text.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Overwriting the row in place would lose the previous row's value at j - 1, which a
        // changed or equal letter needs, so it is carried along in `diagonal`.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) != lower(b[j - 1]))});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Being noreturn, it can end a case in parseParamValue without a break or a return after it.
[[noreturn]] void refuse(const std::string& name, const std::string& takes, std::string_view text) {
    throw Failure(kExitUsage, cat("parameter ", inQuotes(name), " takes ", takes, ", not ", inQuotes(text)));
}

}  // namespace

// Gives each parameter the names it can be set by. A name declared once is entered bare and, if it
// has a group, as "group/name" too; a repeated name gets the group form alone. With "Size" in
// groups "A" and "B", the entries are "A/Size" and "B/Size", and "Size" goes to repeated_. The
// bare form is entered first because nameOf returns the first entry it meets.
ParamNames::ParamNames(const ParamList& params) {
    std::map<std::string, int> count;
    for (const auto& p : params) {
        if (!p->name.empty()) ++count[p->name];
    }
    for (const auto& [name, n] : count) {
        if (n > 1) repeated_.push_back(name);
    }
    for (const auto& p : params) {
        if (p->name.empty()) continue;
        if (count[p->name] == 1) entries_.push_back({p->name, p.get()});
        if (!p->group.empty()) entries_.push_back({cat(p->group, "/", p->name), p.get()});
    }
}

// Tries the exact spelling first, so that names differing in case alone can still be told apart,
// then repeated names, then any case. It returns a parameter or throws; there is no result for
// "not found".
const hostsim::ParamInfo& ParamNames::find(std::string_view name) const {
    for (const Entry& e : entries_) {
        if (e.name == name) return *e.param;
    }
    // A repeated name has no bare entry, so without this step it would be reported as unknown. The
    // message lists the group forms that do work.
    for (const std::string& r : repeated_) {
        if (!equalNoCase(r, name)) continue;
        std::string forms;
        for (const Entry& e : entries_) {
            if (e.param->name != r) continue;
            forms += cat(forms.empty() ? "" : " or ", inQuotes(e.name));
        }
        throw Failure(kExitUsage,
                      cat("parameter ", inQuotes(name), " is declared more than once; write ", forms));
    }
    // Parameters are gathered rather than the first one taken: if two differ in case alone, a
    // third spelling fits both and is refused as ambiguous.
    std::set<const hostsim::ParamInfo*> found;
    for (const Entry& e : entries_) {
        if (equalNoCase(e.name, name)) found.insert(e.param);
    }
    if (found.size() == 1) return **found.begin();
    if (found.size() > 1)
        throw Failure(kExitUsage,
                      cat("parameter name ", inQuotes(name), " is ambiguous; write it as declared"));
    throw Failure(kExitUsage, cat("unknown parameter ", inQuotes(name), nearestNames(name),
                                  " ('dozkey info' lists the names)"));
}

std::string ParamNames::nearestNames(std::string_view name) const {
    // The names closest to `name`, when close enough to be a slip: at most a
    // third of its letters off, and at least one may always be.
    const std::size_t limit = std::max<std::size_t>(1, name.size() / 3);
    std::size_t best = limit + 1;
    std::vector<std::string> nearest;
    for (const Entry& e : entries_) {
        const std::size_t d = editDistance(name, e.name);
        if (d > best) continue;
        // A closer name discards those gathered so far, while names equally close stay together in
        // entry order.
        if (d < best) best = d, nearest.clear();
        // Two parameters with the same group and name give equal entries; the text is suggested
        // once.
        if (std::find(nearest.begin(), nearest.end(), e.name) == nearest.end()) nearest.push_back(e.name);
    }
    if (nearest.empty()) return "";
    std::string list;
    for (std::size_t i = 0; i < nearest.size(); ++i)
        list += cat(i == 0 ? "" : i + 1 == nearest.size() ? " or " : ", ", inQuotes(nearest[i]));
    return cat("; did you mean ", list, "?");
}

// Compares addresses, so `param` must come from the list this object was built from; for another
// one, or one without an entry, the plain declared name is returned.
std::string ParamNames::nameOf(const hostsim::ParamInfo& param) const {
    for (const Entry& e : entries_) {
        if (e.param == &param) return e.name;
    }
    return param.name;
}

std::string hexText(const PF_Pixel& color) {
    // Exactly "#RRGGBB" and the closing zero: 8-bit channels print as two digits each.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
    return text;
}

std::string rgbText(const PF_Pixel& color) {
    return cat(std::to_string(color.red), ",", std::to_string(color.green), ",", std::to_string(color.blue));
}

std::string floatRgbText(const PF_PixelFloat& color) {
    // Shortest texts that read back as the same floats; a decimal point in
    // each, so that the text reads back as floats, not 0..255.
    const auto text = [](float v) {
        char digits[64];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed);
        std::string t(digits, ec == std::errc() ? end : digits);
        // A float of 1 prints as "1". Without the added ".0", white would come out as "1,1,1",
        // which parseParamValue reads as bytes, nearly black.
        if (t.find('.') == std::string::npos) t += ".0";
        return t;
    };
    return cat(text(color.red), ",", text(color.green), ",", text(color.blue));
}

// The result's type tells the caller which setter to use: a double for checkboxes, popups and
// sliders, a PF_Pixel or PF_PixelFloat for colours. `name` serves the error messages alone.
ParamValue parseParamValue(const hostsim::ParamInfo& param, const std::string& name, std::string_view text) {
    const PF_ParamDef& d = param.def;
    switch (d.param_type) {
        case PF_Param_CHECKBOX: {
            for (const char* on : {"on", "true", "1"}) {
                if (equalNoCase(text, on)) return 1.0;
            }
            for (const char* off : {"off", "false", "0"}) {
                if (equalNoCase(text, off)) return 0.0;
            }
            refuse(name, "on, off, true, false, 1 or 0", text);
        }
        case PF_Param_POPUP: {
            const int n = static_cast<int>(param.choices.size());
            // Choice names are tried before numbers, so a choice that is itself called "2" wins
            // over the second position. Either way the result counts from 1, as the host's popup
            // values do.
            for (int i = 0; i < n; ++i) {
                if (equalNoCase(text, param.choices[std::size_t(i)])) return double(i + 1);
            }
            if (const auto v = parseNumber<int>(text); v && *v >= 1 && *v <= n) return double(*v);
            std::string list;
            for (const std::string& c : param.choices) list += cat(list.empty() ? "" : ", ", c);
            refuse(name, cat("one of ", list, " (or its number, 1 to ", std::to_string(n), ")"), text);
        }
        case PF_Param_SLIDER: {
            const auto v = parseNumber<long long>(text);
            if (!v || *v < d.u.sd.valid_min || *v > d.u.sd.valid_max)
                refuse(name,
                       cat("an integer from ", std::to_string(d.u.sd.valid_min), " to ",
                           std::to_string(d.u.sd.valid_max)),
                       text);
            return double(*v);
        }
        case PF_Param_FLOAT_SLIDER: {
            const auto v = parseNumber<double>(text);
            // Both limits are themselves allowed. Text that is no number and a number out of range
            // get the same message, which states the range.
            if (!v || *v < d.u.fs_d.valid_min || *v > d.u.fs_d.valid_max)
                refuse(name,
                       cat("a number from ", numberText(d.u.fs_d.valid_min), " to ",
                           numberText(d.u.fs_d.valid_max)),
                       text);
            return *v;
        }
        case PF_Param_COLOR: {
            // One decimal point anywhere makes the whole colour floats: "1.0,1,1" is full white,
            // while "1,1,1" is 1 out of 255 in each channel.
            if (text.find('.') != std::string_view::npos) {
                const auto f = parseFloatColor(text);
                if (!f) refuse(name, "a colour in floats as R,G,B, each a number from 0 (1 is full)", text);
                return *f;
            }
            // The parameter's current colour is passed in for its alpha, which the text cannot
            // give.
            const auto c = parseColor(text, d.u.cd.value);
            if (!c)
                refuse(name, "a colour as #RRGGBB or R,G,B, each from 0 to 255, or in floats as 0.2,0.7,0.25",
                       text);
            return *c;
        }
        case PF_Param_GROUP_START:
        case PF_Param_GROUP_END:
            throw Failure(kExitUsage, cat("parameter ", inQuotes(name), " is a group and takes no value"));
        default:
            throw Failure(kExitUsage,
                          cat("parameter ", inQuotes(name), " cannot be set from the command line"));
    }
}

void applyParamSetting(hostsim::Host& host, const ParamNames& names, std::string_view setting) {
    const std::optional<NameValue> split = splitNameValue(setting);
    if (!split)
        throw Failure(kExitUsage, cat("--param takes NAME=VALUE, not ", inQuotes(setting),
                                      " (a name with a space is quoted whole: --param \"Color 1=#00B140\")"));
    const hostsim::ParamInfo& param = names.find(split->name);
    // From here on messages use the declared name, not the spelling typed, which may differ in
    // case.
    const std::string name = names.nameOf(param);
    const ParamValue value = parseParamValue(param, name, split->value);
    PF_Err err = PF_Err_NONE;
    try {
        // Colours have setters of their own; what is neither kind of pixel must be the double, so
        // std::get cannot fail here.
        if (const PF_Pixel* color = std::get_if<PF_Pixel>(&value))
            err = host.setColorValue(param.index, *color);
        else if (const PF_PixelFloat* floats = std::get_if<PF_PixelFloat>(&value))
            err = host.setFloatColorValue(param.index, *floats);
        else
            err = host.setParamValue(param.index, std::get<double>(value));
    } catch (const std::invalid_argument& e) {
        // The host's refusal of a value counts as a usage error, unlike an error code the effect
        // returns, which is handled after the try block.
        throw Failure(kExitUsage, cat("parameter ", inQuotes(name), ": ", e.what()));
    }
    // The effect answers a change of a parameter it supervises; its error
    // is the effect's failure, not the user's.
    if (err != PF_Err_NONE)
        throw Failure(kExitEffect,
                      cat("the effect returned ", errorName(err), " when ", inQuotes(name), " was set"));
}

}  // namespace dozkey
