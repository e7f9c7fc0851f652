#include "exit_codes.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "text.h"

namespace dozkey {

FailureReport reportOf(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const ResourceFailure& e) {
        return {e.code(), e.what(), true};
    } catch (const Failure& e) {
        return {e.code(), e.what()};
    } catch (const std::bad_alloc&) {
        return {kExitEffect, "out of memory", true};
    } catch (const std::filesystem::filesystem_error& e) {
        return {kExitEffect, e.what()};
    } catch (const std::system_error& e) {
        // What std::thread throws when the system will not start one: a
        // limit on tasks, or no address space left for its stack.
        if (e.code() == std::errc::resource_unavailable_try_again)
            return {kExitEffect, cat("cannot start a thread: ", e.code().message()), true};
        if (e.code() == std::errc::not_enough_memory) return {kExitEffect, "out of memory", true};
        return {kExitEffect, e.what()};
    } catch (const std::exception& e) {
        return {kExitEffect, e.what()};
    } catch (...) {
        return {kExitEffect, "an unknown exception ended the run"};
    }
}

}  // namespace dozkey
