// What each kind of exception means to the user: the exit status, the line
// printed, and whether the system ran short (which stops a sequence). A
// thread the system will not start and memory it will not give are exit 4
// with their own words; a file system error that happens to carry EAGAIN is
// not taken for a thread, and an FFmpeg error of no memory is never worded
// as a damaged file.
#include "exit_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "clip_reader.h"

namespace {

using dozkey::FailureReport;

FailureReport reportOfThrown(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        return dozkey::reportOf(std::current_exception());
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

std::system_error systemError(int code) {
    return std::system_error(std::make_error_code(std::errc(code)));
}

TEST(ExitCodes, EachExceptionHasItsStatusAndItsLine) {
    const struct {
        const char* name;
        std::function<void()> thrower;
        dozkey::ExitCode code;
        std::string message;
        bool resources;
    } cases[] = {
        {"a failure", [] { throw dozkey::Failure(dozkey::kExitInput, "cannot read 'a.png'"); },
         dozkey::kExitInput, "cannot read 'a.png'", false},
        {"a resource failure",
         [] { throw dozkey::ResourceFailure("cannot start a thread for the vp9 decoder"); },
         dozkey::kExitEffect, "cannot start a thread for the vp9 decoder", true},
        {"no memory", [] { throw std::bad_alloc(); }, dozkey::kExitEffect, "out of memory", true},
        {"a thread refused", [] { throw systemError(EAGAIN); }, dozkey::kExitEffect,
         "cannot start a thread: Resource temporarily unavailable", true},
        {"no memory for a thread", [] { throw systemError(ENOMEM); }, dozkey::kExitEffect, "out of memory",
         true},
        {"another system error", [] { throw systemError(EPERM); }, dozkey::kExitEffect,
         systemError(EPERM).what(), false},
        {"a file system error",
         [] {
             throw std::filesystem::filesystem_error("cannot list", "/some/where",
                                                     std::make_error_code(std::errc(EAGAIN)));
         },
         dozkey::kExitEffect,
         std::filesystem::filesystem_error("cannot list", "/some/where",
                                           std::make_error_code(std::errc(EAGAIN)))
             .what(),
         false},
        {"a library's exception", [] { throw std::runtime_error("bad zip"); }, dozkey::kExitEffect, "bad zip",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FailureReport r = reportOfThrown(c.thrower);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.resources, c.resources);
    }
    // Other FFmpeg errors stay words for the message that names the file;
    // so does its AVERROR(ENOMEM) (the negated errno) while memory is to be
    // had: a damaged file claiming a size beyond FFmpeg's bound. The same
    // code with the process short of memory ends as out of memory, exit 4
    // (Limited.* runs dozkey so).
    EXPECT_EQ(dozkey::ffmpegError(-EAGAIN), "Resource temporarily unavailable");
    EXPECT_EQ(dozkey::ffmpegError(-ENOMEM), "Cannot allocate memory");
}

}  // namespace
