// The simulated host is as strict as a real one: a module built to break one
// rule at a time (faulty/faulty_module.cpp) makes each breach, and the host
// reports it as a violation. The same module, playing by the rules, makes
// none, so no rule fires on sound use.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "faulty/faulty_cases.h"
#include "hostsim/host.h"
#include "support/expect_clean.h"

namespace {

using SetCase = void (*)(int, std::uint32_t, std::uint32_t, std::uint32_t);

struct Rule {
    FaultCase fault;
    const char* reported;  // a part of the violation the host records
};

const Rule kRules[] = {
    {FAULT_ITERATE_AREA_DESTINATION, "iterate8 over an area outside its worlds"},
    {FAULT_ITERATE_AREA_SOURCE, "iterate8 over an area outside its worlds"},
    {FAULT_ITERATE_PROGRESS, "iterate8 with progress 0 to 9, not 0 to 6"},
    {FAULT_ITERATE_NULL_SOURCE, "iterate8 with a null world"},
    {FAULT_COPY_NULL, "copy with a null world"},
    {FAULT_NULL_OUT_POINTER, "checkout_layer_pixels with nowhere to put the world"},
    {FAULT_CHECKIN_TWICE, "checkin_param of a record that is not checked out"},
    {FAULT_CHECKIN_STRANGER, "checkin_param of a record that is not checked out"},
    {FAULT_CHECKOUT_OTHER_TIME, "checkout_param at time 1, step 1, scale 30, not the command's"},
    {FAULT_CHECKOUT_IN_GLOBAL_SETUP, "checkout_param before the parameters exist"},
    {FAULT_COPY_SIZES, "copy between areas of different sizes"},
    {FAULT_OUTPUT_FIRST, "checkout_output before any input was checked out"},
    {FAULT_PIXELS_TWICE, "checkout_layer_pixels of id 0 a second time"},
    {FAULT_WRITE_BEFORE_FIRST_ROW, "pixels were written outside a world of 7 x 6"},
    {FAULT_WRITE_PAST_ROW_END, "pixels were written outside a world of 7 x 6"},
    {FAULT_WRITE_AFTER_LAST_ROW, "pixels were written outside a world of 7 x 6"},
    {FAULT_WRITE_MENDED_AFTER_A_CALL, "pixels were written outside a world of 7 x 6"},
    {FAULT_CHECKOUT_IN_UI, "checkout_param during the update-parameters-UI command"},
};

class Strictness : public ::testing::Test {
protected:
    void SetUp() override { open(true); }
    // A fresh host and module; `everyCall`: the host checks every world's
    // canaries at every host function, not only after commands and at disposal.
    void open(bool everyCall) {
        hostsim::HostOptions options;
        options.checkWorldsAtEveryCall = everyCall;
        host = std::make_unique<hostsim::Host>(DOZ_FAULTY_MODULE_PATH, options);
        // The host has the module open; this finds the same instance.
        library = dlopen(DOZ_FAULTY_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr);
        setCase = reinterpret_cast<SetCase>(dlsym(library, "faultySetCase"));
        ASSERT_NE(setCase, nullptr);
    }
    void TearDown() override {
        if (library != nullptr) dlclose(library);
        library = nullptr;
        host.reset();
    }

    // Global setup, a region of an 8-bit frame, then the update-parameters-UI
    // command, with `fault` committed.
    void run(FaultCase fault) {
        const hostsim::PropertyList& pipl = host->propertyList();
        setCase(fault, pipl.version, pipl.outFlags, pipl.outFlags2);
        EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
        {
            // Both worlds go back, and are checked, before the next command.
            const hostsim::HostWorld source = host->makeHostWorld(12, 10, 8);
            hostsim::RenderOptions options;
            options.depth = 8;
            options.region = PF_LRect{3, 2, 10, 8};
            const hostsim::RenderedFrame frame = host->render(*source, options);
        }
        host->updateParamsUi();
    }

    bool reported(const std::string& what) const {
        for (const std::string& v : host->violations())
            if (v.find(what) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string text;
        for (const std::string& v : host->violations()) text += "\n  " + v;
        return text;
    }

    std::unique_ptr<hostsim::Host> host;
    void* library = nullptr;
    SetCase setCase = nullptr;
};

TEST_F(Strictness, ASoundModuleBreaksNoRule) {
    run(FAULT_NONE);
    doztest::expectClean(*host);
}

TEST_F(Strictness, EveryBreachIsReported) {
    for (const Rule& rule : kRules) {
        TearDown();  // a fresh host and module for each rule
        SetUp();
        run(rule.fault);
        EXPECT_TRUE(reported(rule.reported))
            << "fault " << rule.fault << " should report \"" << rule.reported << "\"; reported:" << all();
    }
}

// Without the checks at every call (dozkey's host), a stray write is still
// reported, after the command or at disposal; only one put right before
// either goes unseen.
TEST_F(Strictness, StrayWritesAreReportedWithoutChecksAtEveryCall) {
    for (const Rule& rule : kRules) {
        if (std::string(rule.reported).find("pixels were written outside") == std::string::npos) continue;
        TearDown();
        open(false);
        run(rule.fault);
        EXPECT_EQ(reported(rule.reported), rule.fault != FAULT_WRITE_MENDED_AFTER_A_CALL)
            << "fault " << rule.fault << "; reported:" << all();
    }
}

// A stray write is reported once per world, whichever check sees it first:
// an explicit checkWorld, the checks after a command, or the disposal.
TEST_F(Strictness, AStrayWriteIsReportedOncePerWorld) {
    hostsim::HostWorld world = host->makeHostWorld(7, 6, 8);
    reinterpret_cast<unsigned char*>(world->data)[-1] ^= 0xFF;
    host->checkWorld(world.get());
    host->checkWorld(world.get());
    EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
    world.reset();
    int reports = 0;
    for (const std::string& v : host->violations()) reports += v.find("outside a world") != std::string::npos;
    EXPECT_EQ(reports, 1) << all();
}

}  // namespace
