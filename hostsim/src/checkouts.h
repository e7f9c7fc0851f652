// The parameters a module has checked out and not yet checked in, record by
// record: a check-in must name a record that a checkout filled and that has
// not been checked in since, so that checking one record in twice and
// another never is caught, and so is a record that never came from a
// checkout.
#pragma once

#include <map>

#include "host_interface.h"

namespace hostsim {

class ParamCheckouts {
public:
    // Registers the loan of parameter `index` into `record`; false when the
    // record is already on loan (its first loan can then never be returned).
    bool add(const PF_ParamDef* record, PF_ParamIndex index);
    // Ends the loan of `record`; false when it is not on loan.
    bool remove(const PF_ParamDef* record);
    int count() const { return static_cast<int>(out_.size()); }

private:
    std::map<const PF_ParamDef*, PF_ParamIndex> out_;
};

}  // namespace hostsim
