// The check every host test makes after a command: nothing borrowed is left out and the
// simulated host saw no protocol breach.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "hostsim/host.h"

namespace doztest {

// `after` names what ran, for the failure message. Returns whether the host is clean, for sweeps
// that stop at the first fault.
inline bool expectClean(const hostsim::Host& host, const std::string& after = {}) {
    const std::string at = after.empty() ? std::string() : after + ": ";
    const bool nothingOut = host.outstanding().total() == 0;
    const bool noBreach = host.violations().empty();
    EXPECT_TRUE(nothingOut) << at << "left outstanding " << host.outstanding().describe();
    EXPECT_TRUE(noBreach) << at << host.violations().front();
    return nothingOut && noBreach;
}

}  // namespace doztest
