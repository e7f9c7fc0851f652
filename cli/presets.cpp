/*
 * Turns a preset's JSON text into "NAME=VALUE" settings, and a host's current parameter values
 * back into JSON text. Reading takes the whole file into memory first, so that a parse error,
 * which gives only a byte position, can be turned into a line and column with the offending text.
 * Writing walks the host's parameters and takes the values from their definitions; the settings
 * passed in decide only which values are written although they equal their defaults. Both use an
 * ordered JSON type, since the plain one would sort members by name.
 */
#include "presets.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "exit_codes.h"
#include "param_values.h"
#include "text.h"

namespace dozkey {

namespace {

// Where byte `offset` (from 0) of `text` lies, as "line L, column C" from 1.
std::string placeOf(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') ++line, lineStart = i + 1;
    }
    return cat("line ", std::to_string(line), ", column ", std::to_string(offset - lineStart + 1));
}

// What is wrong at a parse error that stopped after `byte` bytes (from 1), in
// words: the text ending early, or the character where it went wrong.
std::string parseProblem(const std::string& text, std::size_t byte) {
    const std::size_t at = byte == 0 ? 0 : byte - 1;
    if (at >= text.size() || text.find_first_not_of(" \t\r\n", at) == std::string::npos)
        return cat("the text ends at ", placeOf(text, text.size()), " before the JSON object does");
    const unsigned char c = static_cast<unsigned char>(text[at]);
    std::string what;
    if (c == '"' && at > 0) {
        // The reader stops at the end of a quoted text: name the text, where
        // it starts.
        std::size_t open = text.rfind('"', at - 1);
        // A quote after a backslash belongs to the text, so the search goes on towards the one
        // that opens it. For {"a" "b"} the reader stops at offset 7, the search finds offset 5,
        // and the message names "b" at column 6.
        while (open != std::string::npos && open > 0 && text[open - 1] == '\\')
            open = text.rfind('"', open - 1);
        if (open != std::string::npos) {
            return cat("unexpected ", text.substr(open, at + 1 - open), " at ", placeOf(text, open),
                       " (names and texts take double quotes; members are separated by commas)");
        }
    }
    if (c >= 0x20 && c < 0x7F) {
        what = cat("'", std::string(1, char(c)), "'");
    } else {
        // A control byte or a single byte of a UTF-8 sequence would not print as a character, so
        // it is given in hex.
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", unsigned(c));
        what = cat("the byte ", code);
    }
    return cat("unexpected ", what, " at ", placeOf(text, at),
               " (names and texts take double quotes; members are separated by commas)");
}

}  // namespace

std::vector<std::string> readPreset(const std::filesystem::path& path) {
    const std::string where = cat("preset ", inQuotes(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(kExitInput, "cannot read " + where);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) throw Failure(kExitInput, "cannot read " + where);
    const std::string json = bytes.str();
    // The members of the top-level object, as written, to refuse one named
    // twice (a JSON reader keeps only one of them).
    std::set<std::string> seen;
    std::string twice;
    const auto noteKey = [&](int depth, nlohmann::ordered_json::parse_event_t event,
                             nlohmann::ordered_json& parsed) {
        // Depth 1 is a key of the outermost object; a name repeated inside a nested one does not
        // count. Only the first repeated name is kept for the message.
        if (event == nlohmann::ordered_json::parse_event_t::key && depth == 1 && twice.empty() &&
            parsed.is_string() && !seen.insert(parsed.get<std::string>()).second)
            twice = parsed.get<std::string>();
        // Returning false would drop the member from the result.
        return true;
    };
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(json, noteKey);
    } catch (const nlohmann::json::parse_error& e) {
        throw Failure(kExitInput, cat("cannot read ", where, ": not JSON: ", parseProblem(json, e.byte)));
    } catch (const nlohmann::json::exception&) {
        // Errors that carry no position, such as a number too large for a double.
        throw Failure(kExitInput, cat("cannot read ", where, ": not JSON"));
    }
    if (!doc.is_object())
        throw Failure(kExitUsage, where + " must be a JSON object of parameter names and values");
    if (!twice.empty())
        throw Failure(kExitUsage, cat(where, " sets ", inQuotes(twice), " twice; keep one of them"));
    std::vector<std::string> settings;
    for (const auto& [name, value] : doc.items()) {
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_boolean()) {
            text = value.get<bool>() ? "on" : "off";
        } else if (value.is_number_integer()) {
            text = std::to_string(value.get<long long>());
        } else if (value.is_number()) {
            char number[32];
            // 17 significant digits give back the same double when read again; 0.1 becomes
            // 0.10000000000000001. Integers do not get here, as the branch above takes them.
            std::snprintf(number, sizeof number, "%.17g", value.get<double>());
            text = number;
        } else {
            throw Failure(kExitUsage, cat(where, ": parameter ", inQuotes(name),
                                          " takes a text, a number, true or false, not ", value.dump()));
        }
        settings.push_back(name + "=" + text);
    }
    return settings;
}

std::string presetText(const hostsim::Host& host, const ParamNames& names,
                       const std::vector<std::string>& settings) {
    std::set<const hostsim::ParamInfo*> named;
    for (const std::string& setting : settings) {
        // Matched by address below, so `names` must refer to the entries of host.params()
        // themselves.
        if (const std::optional<NameValue> split = splitNameValue(setting))
            named.insert(&names.find(split->name));
    }
    // Made an object from the start: left null, it would be saved as null when no parameter is
    // written, and readPreset() refuses that.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& p : host.params()) {
        const PF_ParamDef& d = p->def;
        const std::string name = names.nameOf(*p);
        const bool set = named.count(p.get()) != 0;
        switch (d.param_type) {
            case PF_Param_CHECKBOX:
                if (set || d.u.bd.value != d.u.bd.dephault) doc[name] = d.u.bd.value != 0;
                break;
            case PF_Param_POPUP:
                // Popup values count from 1, the choices from 0: value 2 writes choices[1]. A
                // value outside the list makes at() throw.
                if (set || d.u.pd.value != d.u.pd.dephault)
                    doc[name] = p->choices.at(std::size_t(d.u.pd.value - 1));
                break;
            case PF_Param_SLIDER:
                if (set || d.u.sd.value != d.u.sd.dephault) doc[name] = d.u.sd.value;
                break;
            case PF_Param_FLOAT_SLIDER:
                if (set || d.u.fs_d.value != d.u.fs_d.dephault) doc[name] = d.u.fs_d.value;
                break;
            case PF_Param_COLOR: {
                const PF_Pixel& v = d.u.cd.value;
                const PF_Pixel& f = d.u.cd.dephault;
                // A colour held in floats is written without a comparison with the default. An
                // 8-bit one is compared by red, green and blue; its alpha plays no part.
                if (p->floatColor)
                    doc[name] = floatRgbText(*p->floatColor);
                else if (set || v.red != f.red || v.green != f.green || v.blue != f.blue)
                    doc[name] = hexText(v);
                break;
            }
            default: break;
        }
    }
    return doc.dump(2) + "\n";
}

}  // namespace dozkey
