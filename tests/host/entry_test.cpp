// The entry point's dispatch and its two small commands, about and global
// setup, through the simulated host.
#include <cstring>
#include <functional>
#include <string>

#include "support/module_fixture.h"

namespace {

using doztest::ModuleTest;

TEST_F(ModuleTest, CommandsWithoutAHandlerSucceedAndWriteNothing) {
    for (PF_Cmd cmd : {2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 25, 34, 99, 1000}) {
        PF_OutData before;
        std::memset(&host->outData(), 0xA5, sizeof(PF_OutData));
        std::memcpy(&before, &host->outData(), sizeof before);
        EXPECT_EQ(host->send(cmd), PF_Err_NONE) << "command " << cmd;
        EXPECT_EQ(std::memcmp(&before, &host->outData(), sizeof before), 0) << "command " << cmd;
        EXPECT_TRUE(host->callLog().empty()) << "command " << cmd << " called " << host->callLog().front();
        expectClean();
    }
}

TEST_F(ModuleTest, AboutTextNamesTheEffectAndItsVersion) {
    ASSERT_EQ(host->about(), PF_Err_NONE);
    const std::string text = host->aboutText();
    EXPECT_EQ(text.rfind("Doz Color Key v2.30\r", 0), 0u) << text;
    EXPECT_NE(text.find("\rKey or Keep the selected color from the source.\r"), std::string::npos) << text;
    const std::string notice = text.substr(text.find_last_of('\r') + 1);
    EXPECT_FALSE(notice.empty());
    EXPECT_EQ(notice.find('\n'), std::string::npos);
    expectClean();
}

TEST_F(ModuleTest, AboutWithoutTheAnsiSuiteFailsAndLeavesTheMessage) {
    host->setSuiteMissing("PF ANSI Suite");
    std::strcpy(host->outData().return_msg, "untouched");
    EXPECT_EQ(host->about(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_STREQ(host->outData().return_msg, "untouched");
    expectClean();
}

TEST_F(ModuleTest, GlobalSetupReportsVersionFlagsAndRegisters) {
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    const PF_OutData& out = host->outData();
    EXPECT_EQ(out.my_version, 0x118000u);
    EXPECT_EQ(out.out_flags, 0x02000040);
    EXPECT_EQ(out.out_flags2, 0x00001400);
    EXPECT_NE(host->registeredPluginId(), 0);
    EXPECT_EQ(host->registeredName(), "Doz Color Key");
    expectClean();  // includes: out_data agrees with the property list
}

TEST_F(ModuleTest, GlobalSetupWithoutTheUtilitySuiteKeepsItsFlags) {
    host->setSuiteMissing("AEGP Utility Suite");
    EXPECT_EQ(host->globalSetup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host->outData().my_version, 0x118000u);
    EXPECT_EQ(host->outData().out_flags, 0x02000040);
    EXPECT_EQ(host->outData().out_flags2, 0x00001400);
    EXPECT_EQ(host->registeredPluginId(), 0);
    expectClean();
}

// Every exception that leaves a handler reaches the host as
// PF_Err_INTERNAL_STRUCT_DAMAGED, whatever it carried: the missing-suite
// failure carries PF_Err_BAD_CALLBACK_PARAM, and a suite the host refuses
// with an error of its own raises the same failure. An error a handler
// returns, by contrast, reaches the host as it is.
TEST_F(ModuleTest, AnExceptionLeavingAHandlerReturnsInternalStructDamaged) {
    using Step = std::function<PF_Err(hostsim::Host&)>;
    const Step about = [](hostsim::Host& h) { return h.about(); };
    const Step globalSetup = [](hostsim::Host& h) { return h.globalSetup(); };
    const Step paramsSetup = [](hostsim::Host& h) { return h.paramsSetup(); };
    const Step paramsUi = [](hostsim::Host& h) { return h.updateParamsUi(); };
    const Step setUp = [](hostsim::Host& h) {
        const PF_Err err = h.globalSetup();
        return err != PF_Err_NONE ? err : h.paramsSetup();
    };
    const Step nothing = [](hostsim::Host&) { return PF_Err_NONE; };
    const auto missing = [](const char* suite) {
        return [=](hostsim::Host& h) { h.setSuiteMissing(suite); };
    };
    const auto refused = [](const char* suite, PF_Err err) {
        return [=](hostsim::Host& h) { h.failCall(std::string("AcquireSuite:") + suite, 1, err); };
    };
    struct Case {
        const char* what;
        Step before;  // runs cleanly first
        std::function<void(hostsim::Host&)> fault;
        Step command;
        PF_Err expected;
    };
    const Case cases[] = {
        {"about, ANSI suite missing", nothing, missing("PF ANSI Suite"), about,
         PF_Err_INTERNAL_STRUCT_DAMAGED},
        {"about, ANSI suite refused out of memory", nothing, refused("PF ANSI Suite", PF_Err_OUT_OF_MEMORY),
         about, PF_Err_INTERNAL_STRUCT_DAMAGED},
        {"global setup, utility suite missing", nothing, missing("AEGP Utility Suite"), globalSetup,
         PF_Err_INTERNAL_STRUCT_DAMAGED},
        {"global setup, utility suite refused as a bad parameter", nothing,
         refused("AEGP Utility Suite", PF_Err_BAD_CALLBACK_PARAM), globalSetup,
         PF_Err_INTERNAL_STRUCT_DAMAGED},
        {"parameter setup, ANSI suite missing", globalSetup, missing("PF ANSI Suite"), paramsSetup,
         PF_Err_INTERNAL_STRUCT_DAMAGED},
        {"parameter setup, ANSI suite refused out of memory", globalSetup,
         refused("PF ANSI Suite", PF_Err_OUT_OF_MEMORY), paramsSetup, PF_Err_INTERNAL_STRUCT_DAMAGED},
        {"parameters UI, effect suite missing", setUp, missing("AEGP Effect Suite"), paramsUi,
         PF_Err_INTERNAL_STRUCT_DAMAGED},
        {"parameters UI, stream suite refused out of memory", setUp,
         refused("AEGP Stream Suite", PF_Err_OUT_OF_MEMORY), paramsUi, PF_Err_INTERNAL_STRUCT_DAMAGED},
        // Returned, not thrown: the host's own error comes back unchanged.
        {"parameter setup, a slot refused", globalSetup,
         [](hostsim::Host& h) { h.failCall("add_param", 1, PF_Err_INVALID_INDEX); }, paramsSetup,
         PF_Err_INVALID_INDEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hostsim::Host h(doztest::modulePath());
        ASSERT_EQ(c.before(h), PF_Err_NONE);
        h.clearCallLog();
        c.fault(h);
        EXPECT_EQ(c.command(h), c.expected);
        doztest::expectClean(h, c.what);
    }
}

TEST_F(ModuleTest, AFailedRegistrationIsNotAnError) {
    host->failCall("AEGP_RegisterWithAEGP", 1, A_Err_GENERIC);
    EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
    EXPECT_EQ(host->registeredPluginId(), 0);
    expectClean();
}

// The version the module registers with and the one its about text shows are
// written in different places (the packed number, the text's format): the
// packed number, unpacked, must read as the text does, and the property
// list must carry the same number.
TEST_F(ModuleTest, TheRegisteredVersionReadsAsTheAboutTextShowsIt) {
    ASSERT_EQ(host->about(), PF_Err_NONE);
    const std::string text = host->aboutText();
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    const A_u_long v = host->outData().my_version;
    const std::string shown = " v" + std::to_string((v >> PF_Vers_VERS_SHIFT) & 7u) + "." +
                              std::to_string((v >> PF_Vers_SUBVERS_SHIFT) & 15u) +
                              std::to_string((v >> PF_Vers_BUGFIX_SHIFT) & 15u) + "\r";
    EXPECT_NE(text.find(shown), std::string::npos) << text << " does not show" << shown;
    EXPECT_EQ(host->propertyList().version, v);
    expectClean();
}

}  // namespace
