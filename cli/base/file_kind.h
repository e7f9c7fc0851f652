// What a path names when it is not a regular file, in words for messages.
#pragma once

#include <sys/stat.h>

namespace dozkey {

// "a folder", "a FIFO", "a character device" ... for a file of `mode` (as
// stat() gives it) that is not a regular file.
inline const char* fileKindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

}  // namespace dozkey
