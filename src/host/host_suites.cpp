#include "host/host_suites.h"

#include <cstring>

namespace doz {

HostSuites::HostSuites(const PF_InData* in_data)
    : basic_(in_data != nullptr ? in_data->pica_basicP : nullptr), held_{} {
    if (basic_ == nullptr) throw HostError(PF_Err_BAD_CALLBACK_PARAM);
}

HostSuites::~HostSuites() {
    // Release in reverse order of acquisition; a release error has nowhere to go.
    while (count_ > 0) {
        const Held& h = held_[--count_];
        basic_->ReleaseSuite(h.name, h.version);
    }
}

const void* HostSuites::acquire(const char* name, int32 version) noexcept {
    for (int i = 0; i < count_; ++i) {
        if (held_[i].version == version && std::strcmp(held_[i].name, name) == 0) return held_[i].suite;
    }
    if (count_ == kMaxHeld) return nullptr;
    const void* suite = nullptr;
    const SPErr err = basic_->AcquireSuite(name, version, &suite);
    if (err != 0) return nullptr;
    if (suite == nullptr) {
        // The host claims success but gives nothing: give the name back.
        basic_->ReleaseSuite(name, version);
        return nullptr;
    }
    held_[count_++] = Held{name, version, suite};
    return suite;
}

}  // namespace doz
