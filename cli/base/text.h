// The small text tools every part of dozkey uses: joining and quoting texts
// for messages, and reading the numbers and NAME=VALUE settings a user
// types.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace dozkey {

// Joins texts; GCC 12 misreads chains of string operator+ as overlapping
// copies (-Werror=restrict), so messages are built with this instead.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string s;
    (s.append(std::string_view(parts)), ...);
    return s;
}

// 'text', as messages name what the user gave (a path as it was written).
std::string inQuotes(std::string_view text);
template <class Path>
requires std::same_as<Path, std::filesystem::path> std::string inQuotes(const Path& path) {
    return inQuotes(std::string_view(path.native()));
}

// The start of `text` for a message that quotes what a user gave: at most
// `most` bytes (never cutting a UTF-8 character short), "..." after when
// cut, so that a hostile value of megabytes is not echoed whole.
std::string excerpt(std::string_view text, std::size_t most = 40);

// `text` without the spaces and tabs around it.
std::string_view trim(std::string_view text);

// Equal letter for letter, ASCII case ignored.
bool equalNoCase(std::string_view a, std::string_view b);

// Whether the name of `path` ends in one of `extensions` (".png", any case),
// as std::filesystem::path::extension() reads it: the last dot and what
// follows, not a leading dot (".png" is a hidden file with no extension).
bool hasExtension(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions);

// A number as the shortest text that reads back as it ("0.25", "1e+06").
std::string numberText(double value);

// The whole of `text` as a number of type T, with one optional sign, or
// nothing (spaces, other text around it, a float that is not finite).
template <class T>
std::optional<T> parseNumber(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == ' ' || (plus && text.front() == '-'))
        return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

// The whole of `text` as a count: decimal digits only, no sign; nothing
// for another text or one beyond int.
std::optional<int> parseCount(std::string_view text);

// "NAME=VALUE" split at its first '=', each side trimmed; nothing without
// an '='.
struct NameValue {
    std::string_view name, value;
};
std::optional<NameValue> splitNameValue(std::string_view setting);

}  // namespace dozkey
