// A fresh simulated host with the built module loaded, for host-level tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "hostsim/host.h"
#include "support/expect_clean.h"

namespace doztest {

inline const char* modulePath() {
    return DOZ_MODULE_PATH;
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { host = std::make_unique<hostsim::Host>(modulePath()); }

    // After every command: nothing borrowed is left out, no protocol breach.
    void expectClean() { doztest::expectClean(*host); }

    std::unique_ptr<hostsim::Host> host;
};

}  // namespace doztest
