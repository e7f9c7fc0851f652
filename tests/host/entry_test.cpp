// The entry point's dispatch and its two small commands, about and global
// setup, through the simulated host.
#include <cstring>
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
    EXPECT_EQ(host->about(), PF_Err_BAD_CALLBACK_PARAM);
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
    EXPECT_EQ(host->globalSetup(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host->outData().my_version, 0x118000u);
    EXPECT_EQ(host->outData().out_flags, 0x02000040);
    EXPECT_EQ(host->outData().out_flags2, 0x00001400);
    EXPECT_EQ(host->registeredPluginId(), 0);
    expectClean();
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
