// Joining texts for messages.
#pragma once

#include <string>
#include <string_view>

namespace dozkey {

// Joins texts; GCC 12 misreads chains of string operator+ as overlapping
// copies (-Werror=restrict), so messages are built with this instead.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string s;
    (s.append(std::string_view(parts)), ...);
    return s;
}

}  // namespace dozkey
