// The door every host function the module calls comes in by. The module is C
// code: an exception that left a host function would unwind through its
// frames, which it cannot survive. The host's own bookkeeping (the call log,
// the maps of live worlds, handles, suites and checkouts) takes memory from
// the process heap at nearly every call, so any call may run short. Entered
// through served<F>, a host function that runs short answers as a host out of
// memory does (PF_Err_OUT_OF_MEMORY, which is also A_Err_ALLOC; a null
// pointer; a size of 0; nothing at all) and records the shortfall
// (Host::shortfall()). Any other exception is a fault of the host's that has
// no answer; noexcept ends the process there rather than in the module.
//
// What the function took before it ran short it gives back itself
// (makeWorld and the new-handle callback do); served<F> only answers.
#pragma once

#include <new>
#include <type_traits>

#include "host_impl.h"

namespace hostsim {

template <class R>
R shortAnswer() noexcept {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_signed_v<R>) {
        static_assert(int(PF_Err_OUT_OF_MEMORY) == int(A_Err_ALLOC));
        return PF_Err_OUT_OF_MEMORY;
    } else {
        return R{};
    }
}

template <auto F>
struct Served;

template <class R, class... Args, R (*F)(Args...)>
struct Served<F> {
    static R call(Args... args) noexcept {
        try {
            return F(args...);
        } catch (const std::bad_alloc&) {
            if (Host::Impl* h = activeHost()) h->ranShort("out of memory for the host's own records");
            return shortAnswer<R>();
        }
    }
};

// The function pointer to hand the module in place of F.
template <auto F>
inline constexpr auto served = &Served<F>::call;

}  // namespace hostsim
