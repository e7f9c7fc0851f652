// A fresh simulated host with the built module loaded, for host-level tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "hostsim/host.h"

namespace doztest {

inline const char* modulePath() {
    return DOZ_MODULE_PATH;
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { host = std::make_unique<hostsim::Host>(modulePath()); }

    // After every command: nothing borrowed is left out, no protocol breach.
    void expectClean() {
        EXPECT_EQ(host->outstanding().total(), 0) << host->outstanding().describe();
        EXPECT_TRUE(host->violations().empty()) << host->violations().front();
    }

    std::unique_ptr<hostsim::Host> host;
};

}  // namespace doztest
