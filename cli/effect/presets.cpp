/*
 * Converts between preset files and the "NAME=VALUE" settings of the command line. Reading goes
 * through stages, each guarding the next: the bytes are fetched under a size limit, the nesting is
 * scanned, the JSON is parsed while repeated names are noted, and the members are turned into
 * text. Saving takes the host's current values, uses the run's settings to decide which defaults
 * are still worth writing, and adds the finishing settings after them.
 */
#include "presets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "exit_codes.h"
#include "file_kind.h"
#include "finish_settings.h"
#include "output_file.h"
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
    // From a count starting at 1 to an index starting at 0; a count of 0 stays at the first byte.
    const std::size_t at = byte == 0 ? 0 : byte - 1;
    // When nothing but white space is left, the text counts as ended, so the message speaks of the
    // missing rest rather than of a blank.
    if (at >= text.size() || text.find_first_not_of(" \t\r\n", at) == std::string::npos)
        return cat("the text ends at ", placeOf(text, text.size()), " before the JSON object does");
    const unsigned char c = static_cast<unsigned char>(text[at]);
    std::string what;
    if (c == '"' && at > 0) {
        // The reader stops at the end of a quoted text: name the text, where
        // it starts.
        std::size_t open = text.rfind('"', at - 1);
        // A quote after a backslash belongs to the text, so the search goes on to the left. In
        // {"a" "b"} the parser stops at index 7, the closing quote of "b"; the opening one is
        // found at 5 and the message names "b" at column 6.
        while (open != std::string::npos && open > 0 && text[open - 1] == '\\')
            open = text.rfind('"', open - 1);
        if (open != std::string::npos) {
            return cat("unexpected ", excerpt(std::string_view(text).substr(open, at + 1 - open)), " at ",
                       placeOf(text, open),
                       " (names and texts take double quotes; members are separated by commas)");
        }
    }
    if (c >= 0x20 && c < 0x7F) {
        what = cat("'", std::string(1, char(c)), "'");
    } else {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", unsigned(c));
        what = cat("the byte ", code);
    }
    return cat("unexpected ", what, " at ", placeOf(text, at),
               " (names and texts take double quotes; members are separated by commas)");
}

// Closes a descriptor however the function holding it ends.
struct Descriptor {
    // Negative when open() failed; the destructor then has nothing to close.
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The bytes of the preset at `path` (`where` names it): opened without
// blocking (a FIFO with no writer would wait forever), refused unless a
// regular file of at most kMaxPresetBytes, read whole.
std::string presetBytes(const std::filesystem::path& path, const std::string& where) {
    const auto fail = [&](const std::string& why) {
        return Failure(kExitInput, cat("cannot read ", where, ": ", why));
    };
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0) throw fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw fail(std::strerror(errno));
    const std::string limit =
        cat("a preset holds at most ", std::to_string(kMaxPresetBytes), " bytes (1 MiB)");
    // The kind is checked before the size, since st_size tells the length of the content for a
    // regular file but not for a pipe or a device.
    if (!S_ISREG(st.st_mode)) throw fail(cat("it is ", fileKindOf(st.st_mode), ", not a regular file"));
    if (std::uint64_t(st.st_size) > kMaxPresetBytes)
        throw fail(cat("it holds ", std::to_string(st.st_size), " bytes; ", limit));
    // Read up to one byte past the limit: the file may have grown since fstat().
    std::string bytes(kMaxPresetBytes + 1, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A read may return fewer bytes than asked, so the loop goes on until the end of the file
        // or a full buffer. A read interrupted by a signal is tried again.
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail(std::strerror(errno));
        if (n == 0) break;
        done += std::size_t(n);
    }
    // True when the extra byte was filled too, which means the file outgrew the limit after its
    // size was checked.
    if (done > kMaxPresetBytes)
        throw fail(cat("it holds more than ", std::to_string(kMaxPresetBytes), " bytes; ", limit));
    bytes.resize(done);
    return bytes;
}

}  // namespace

bool jsonNestsWithin(std::string_view text, int most) {
    // Brackets open at this point of the scan. With `most` 1, "[[1]]" is refused at its second
    // bracket. A stray closing bracket takes the count below zero; in readPreset() the parser then
    // refuses the text.
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;  // the escaped character, '"' among them
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            if (++depth > most) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::vector<std::string> readPreset(const std::filesystem::path& path) {
    const std::string where = cat("preset ", inQuotes(path));
    const std::string json = presetBytes(path, where);
    if (!jsonNestsWithin(json, kMaxJsonDepth))
        throw Failure(kExitInput, cat("cannot read ", where, ": its arrays and objects nest more than ",
                                      std::to_string(kMaxJsonDepth),
                                      " deep; a preset is one object of names and values"));
    // The members of the top-level object, as written, to refuse one named
    // twice (a JSON reader keeps only one of them).
    std::set<std::string> seen;
    std::string twice;
    const auto noteKey = [&](int depth, nlohmann::ordered_json::parse_event_t event,
                             nlohmann::ordered_json& parsed) {
        // Depth 1 is a key directly inside the outermost object. insert() reports false for a name
        // already seen, and the first such name is kept for the message.
        if (event == nlohmann::ordered_json::parse_event_t::key && depth == 1 && twice.empty() &&
            parsed.is_string() && !seen.insert(parsed.get<std::string>()).second)
            twice = parsed.get<std::string>();
        // True tells the parser to keep the element, so the callback watches without filtering.
        return true;
    };
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(json, noteKey);
    } catch (const nlohmann::json::parse_error& e) {
        throw Failure(kExitInput, cat("cannot read ", where, ": not JSON: ", parseProblem(json, e.byte)));
    } catch (const nlohmann::json::exception&) {
        throw Failure(kExitInput, cat("cannot read ", where, ": not JSON"));
    }
    if (!doc.is_object())
        throw Failure(kExitUsage, where + " must be a JSON object of parameter names and values");
    if (!twice.empty())
        throw Failure(kExitUsage, cat(where, " sets ", inQuotes(excerpt(twice)), " twice; keep one of them"));
    std::vector<std::string> settings;
    for (const auto& [name, value] : doc.items()) {
        // Checked first, so that the later messages can quote the name whole.
        if (name.size() > kMaxPresetText)
            throw Failure(kExitUsage, cat(where, ": unknown parameter ", inQuotes(excerpt(name)),
                                          " (a name of ", std::to_string(name.size()), " bytes)"));
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_boolean()) {
            // Written as a checkbox setting spells it, since the result is parsed again as
            // command-line text.
            text = value.get<bool>() ? "on" : "off";
        } else if (value.is_number_integer()) {
            text = std::to_string(value.get<long long>());
        } else if (value.is_number()) {
            char number[32];
            // 17 significant digits bring back the same double when read again; 0.1 becomes
            // 0.10000000000000001. The longest such text has 24 characters, so it fits the buffer.
            std::snprintf(number, sizeof number, "%.17g", value.get<double>());
            text = number;
        } else {
            // Reached by null, arrays and objects, which have no form as a setting.
            throw Failure(
                kExitUsage,
                cat(where, ": parameter ", inQuotes(name), " takes a text, a number, true or false, not ",
                    excerpt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))));
        }
        if (text.size() > kMaxPresetText)
            throw Failure(kExitUsage,
                          cat(where, ": parameter ", inQuotes(name), " takes a setting of at most ",
                              std::to_string(kMaxPresetText), " bytes, not ", inQuotes(excerpt(text)), " (",
                              std::to_string(text.size()), " bytes)"));
        settings.push_back(cat(name, "=", text));
    }
    return settings;
}

std::string presetText(const hostsim::Host& host, const ParamNames& names,
                       const std::vector<std::string>& settings) {
    // Holds the parameters themselves rather than their names, so a setting marks its parameter
    // whichever accepted spelling it used. Finishing names are left out because find() would
    // refuse them as unknown.
    std::set<const hostsim::ParamInfo*> named;
    for (const std::string& setting : settings) {
        if (const std::optional<NameValue> split = splitNameValue(setting);
            split && !finish::isFinishName(split->name))
            named.insert(&names.find(split->name));
    }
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
                // A colour held in floats is written without comparing it to the default, which is
                // stored in 8 bits.
                if (p->floatColor)
                    doc[name] = floatRgbText(*p->floatColor);
                else if (set || v.red != f.red || v.green != f.green || v.blue != f.blue)
                    doc[name] = hexText(v);
                break;
            }
            // Other kinds, such as group starts and ends, add no member.
            default: break;
        }
    }
    // The finishing stages after the parameters, by their own names, each
    // as last set; texts as given.
    for (const std::string& setting : settings) {
        const std::optional<NameValue> split = splitNameValue(setting);
        if (!split || !finish::isFinishName(split->name)) continue;
        std::string name(split->name);
        // Takes the declared spelling when the name matches ignoring case, so two spellings of one
        // setting land on the same member and the later value replaces the earlier.
        for (const std::string& known : finish::finishNames())
            if (known.size() == name.size() &&
                std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                name = known;
        doc[name] = std::string(split->value);
    }
    return doc.dump(2) + "\n";
}

std::string savePreset(const std::filesystem::path& path, const hostsim::Host& host,
                       const std::vector<std::string>& settings) {
    // Built before the disk is touched: if a name is refused here, no folder is made and an
    // existing preset stays as it was.
    std::string text = presetText(host, ParamNames(host.params()), settings);
    makeFolderFor(path);
    writeTextReplacing(path, text);
    return text;
}

}  // namespace dozkey
