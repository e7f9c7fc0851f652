// Helpers for tests that drive the effect's host glue (linked into the test) through the
// simulated host's call(): a fixture with a fresh host, the outcome of one run whether it returned
// or threw, and the numbering of a call log for fault sweeps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/host_suites.h"
#include "hostsim/host.h"
#include "support/module_fixture.h"

namespace doztest {

// The pixel at column x, row y of `world`, whose pixels are of type P (host or kernel pixel
// types, const-qualified for reading); the offset is formed in 64 bits. The caller keeps x and y
// inside the world.
template <class P>
P* pixelAt(const PF_EffectWorld& world, A_long x, A_long y) noexcept {
    using Byte = std::conditional_t<std::is_const_v<P>, const unsigned char, unsigned char>;
    Byte* base = reinterpret_cast<Byte*>(world.data);
    return reinterpret_cast<P*>(base + std::int64_t{y} * std::int64_t{world.rowbytes} +
                                std::int64_t{x} * std::int64_t{sizeof(P)});
}

// How one run of glue code under a host ended.
struct Outcome {
    PF_Err returned = PF_Err_NONE;  // what the body returned, when it did
    bool threw = false;             // left by a doz::HostError
    PF_Err thrown = PF_Err_NONE;    // that error's code
};

using Body = std::function<PF_Err(PF_InData&)>;

// Runs `body` as the module's handler of a render command would run.
inline Outcome runAsRender(hostsim::Host& host, const Body& body) {
    Outcome o;
    try {
        o.returned = host.call(PF_Cmd_RENDER, [&](PF_InData& in, PF_OutData&) { return body(in); });
    } catch (const doz::HostError& e) {
        o.threw = true;
        o.thrown = e.code();
    }
    return o;
}

// A host call as failCall names it: the function and its 1-based ordinal among calls of that name.
struct NumberedCall {
    std::string name;
    int nth = 0;
    std::size_t position = 0;  // index in the log
};

inline std::vector<NumberedCall> numberCalls(const std::vector<std::string>& log) {
    std::vector<NumberedCall> calls;
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < log.size(); ++i) calls.push_back({log[i], ++seen[log[i]], i});
    return calls;
}

inline int countOf(const std::vector<std::string>& log, const std::string& name) {
    int n = 0;
    for (const std::string& s : log) n += s == name ? 1 : 0;
    return n;
}

inline std::unique_ptr<hostsim::Host> makeHost() {
    hostsim::HostOptions options;
    options.iterateThreads = 1;
    options.checkWorldsAtEveryCall = true;  // the images are small: a stray write shows at the next call
    return std::make_unique<hostsim::Host>(modulePath(), options);
}

class HostGlueTest : public ::testing::Test {
protected:
    void SetUp() override { host = makeHost(); }
    void TearDown() override { expectClean(*host); }

    Outcome run(const Body& body) { return runAsRender(*host, body); }

    std::unique_ptr<hostsim::Host> host;
};

}  // namespace doztest
