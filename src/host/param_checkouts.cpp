/*
 * Borrows parameter values from the host and returns them, with out_ marking what is held and
 * taken_ recording the order. A checkin clears only the flag, so its entry stays in taken_ until
 * checkinAll pops it.
 */
#include "host/param_checkouts.h"

#include <cstring>

namespace doz {

ParamCheckouts::ParamCheckouts(PF_InData* in_data) noexcept : in_(in_data), taken_{} {
    std::memset(defs_, 0, sizeof defs_);
}

ParamCheckouts::~ParamCheckouts() {
    checkinAll();
}

PF_Err ParamCheckouts::checkout(int index) {
    // Refusing an index already out protects the definition still owed to the host.
    if (index < 0 || index >= kParamCount || out_[index]) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Err err = in_->inter.checkout_param(in_->effect_ref, index, in_->current_time, in_->time_step,
                                                 in_->time_scale, &defs_[index]);
    if (err != PF_Err_NONE) {
        std::memset(&defs_[index], 0, sizeof defs_[index]);
        return err;
    }
    out_[index] = true;
    taken_[count_++] = static_cast<std::int16_t>(index);
    return PF_Err_NONE;
}

PF_Err ParamCheckouts::checkin(int index) {
    if (index < 0 || index >= kParamCount || !out_[index]) return PF_Err_NONE;
    // Marked given back before the host is called: once, whatever it answers.
    out_[index] = false;
    return in_->inter.checkin_param(in_->effect_ref, &defs_[index]);
}

PF_Err ParamCheckouts::checkinAll() {
    PF_Err first = PF_Err_NONE;
    while (count_ > 0) {
        // After checkouts of 3 and 5 and a checkin(3), 5 goes back and 3 passes without a host
        // call.
        const PF_Err err = checkin(taken_[--count_]);
        if (first == PF_Err_NONE) first = err;
    }
    return first;
}

}  // namespace doz
