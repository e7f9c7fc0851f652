/*
 * Rethrows a captured exception so that ordinary catch clauses can sort it by type, Failure ahead
 * of its base std::exception, into an exit code and message.
 */
#include "exit_codes.h"

#include <new>

namespace dozkey {

FailureReport reportOf(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const Failure& e) {
        return {e.code(), e.what()};
    } catch (const std::bad_alloc&) {
        return {kExitEffect, "out of memory"};
    } catch (const std::exception& e) {
        return {kExitEffect, e.what()};
    } catch (...) {
        return {kExitEffect, "an unknown exception ended the run"};
    }
}

}  // namespace dozkey
