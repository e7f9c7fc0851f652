// ParamCheckouts: the one owner of parameter values the effect checks out of
// the host. Every command that borrows parameters (gathering a render's
// settings, smart pre-render, and the UI command, should it ever need one)
// holds them here, so that each is given back exactly once: by checkin()
// where the command wants the host's answer, else by the destructor, also
// while an exception unwinds the command.
#pragma once

#include <cstdint>

#include "host/host_api.h"
#include "host/params.h"

namespace doz {

class ParamCheckouts {
public:
    // Binds the owner to the command's in_data; holds nothing; no host call.
    explicit ParamCheckouts(PF_InData* in_data) noexcept;
    // Gives back whatever is still out, the last taken first; the host's
    // answers have nowhere to go here.
    ~ParamCheckouts();
    ParamCheckouts(const ParamCheckouts&) = delete;
    ParamCheckouts& operator=(const ParamCheckouts&) = delete;

    // Checks out parameter `index` at the command's time and returns the
    // host's answer. A failed checkout holds nothing and reads as all zero.
    PF_Err checkout(int index);
    // The value checked out for `index`; all zero when it is not out.
    const PF_ParamDef& operator[](int index) const noexcept { return defs_[index]; }
    // Gives parameter `index` back if it is out and returns the host's
    // answer; PF_Err_NONE, with no host call, when it is not out.
    PF_Err checkin(int index);
    // Gives back everything still out, the last taken first; returns the
    // first error.
    PF_Err checkinAll();

private:
    PF_InData* in_;
    int count_ = 0;                    // entries of taken_ in use
    std::int16_t taken_[kParamCount];  // indices out, in the order taken
    bool out_[kParamCount] = {};
    PF_ParamDef defs_[kParamCount];
};

}  // namespace doz
