// The record-by-record ledger of checked-out parameters (checkouts.h).
#include "checkouts.h"

namespace hostsim {

bool ParamCheckouts::add(const PF_ParamDef* record, PF_ParamIndex index) {
    return out_.emplace(record, index).second;
}

bool ParamCheckouts::remove(const PF_ParamDef* record) {
    return out_.erase(record) == 1;
}

}  // namespace hostsim
