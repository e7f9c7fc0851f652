/*
 * Builds the strings messages are made of, and cuts, compares and reads text a user typed. Nothing
 * here keeps state. trim() and splitNameValue() return views into the caller's text, which must
 * outlive them.
 */
#include "text.h"

#include <algorithm>
#include <sstream>

namespace dozkey {

std::string inQuotes(std::string_view text) {
    return cat("'", text, "'");
}

std::string excerpt(std::string_view text, std::size_t most) {
    if (text.size() <= most) return std::string(text);
    // The result can reach `most` + 3 bytes. If a two-byte character sits at bytes 39 and 40 and
    // `most` is 40, `end` backs off to 39 and the character is dropped whole.
    std::size_t end = most;
    // Not inside a character: back off UTF-8 continuation bytes (10xxxxxx).
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return cat(text.substr(0, end), "...");
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    // Sizes are compared first because std::equal reads as many characters from `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool hasExtension(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions) {
    const std::string ext = path.extension().string();
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](std::string_view e) { return equalNoCase(ext, e); });
}

std::string numberText(double value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

std::optional<int> parseCount(std::string_view text) {
    // parseNumber() would take a sign, so "+5" and "-5" are stopped here; "12x" is left for it to
    // refuse.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    return parseNumber<int>(text);
}

std::optional<NameValue> splitNameValue(std::string_view setting) {
    const std::size_t eq = setting.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // "a = b=c" gives the name "a" and the value "b=c"; "=x" gives an empty name, not nothing.
    return NameValue{trim(setting.substr(0, eq)), trim(setting.substr(eq + 1))};
}

}  // namespace dozkey
