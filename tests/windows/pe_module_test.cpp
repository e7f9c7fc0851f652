// The Windows module as a host sees it, read from the built file: a 64-bit
// DLL that exports entryPointFunc alone, imports only Windows system DLLs
// (the C and C++ runtimes are linked in), and carries the property list as
// resource "PIPL" 16000 in US English, byte for byte the Linux build's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "windows/pe_image.h"

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// DLLs every Windows installation has. The UCRT's api sets count too, for a
// toolchain that targets it instead of msvcrt.
bool isSystemDll(const std::string& name) {
    static const std::array<const char*, 8> kSystem = {"kernel32.dll", "msvcrt.dll",   "ntdll.dll",
                                                       "user32.dll",   "advapi32.dll", "ucrtbase.dll",
                                                       "bcrypt.dll",   "ws2_32.dll"};
    const std::string n = lower(name);
    return std::find(kSystem.begin(), kSystem.end(), n) != kSystem.end() || n.rfind("api-ms-win-", 0) == 0;
}

class WindowsModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image_ = new doz::pe::Image(doz::pe::readImage(DOZ_WINDOWS_MODULE)); }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
    }
    static const doz::pe::Image& image() { return *image_; }

private:
    static doz::pe::Image* image_;
};
doz::pe::Image* WindowsModule::image_ = nullptr;

TEST_F(WindowsModule, IsA64BitDll) {
    EXPECT_EQ(image().machine, 0x8664);
    EXPECT_TRUE(image().pe32Plus);
    EXPECT_NE(image().characteristics & 0x2000, 0) << "not a DLL";
}

TEST_F(WindowsModule, ExportsEntryPointFuncAloneUnmangled) {
    ASSERT_EQ(image().exportedFunctions, 1u);
    ASSERT_EQ(image().exportNames.size(), 1u);
    EXPECT_EQ(image().exportNames[0], "entryPointFunc");
    EXPECT_TRUE(image().rvaIsCode(image().exportRvas[0])) << "the export does not point into code";
}

TEST_F(WindowsModule, ImportsOnlyWindowsSystemDlls) {
    ASSERT_FALSE(image().importedDlls.empty());
    EXPECT_NE(std::find_if(image().importedDlls.begin(), image().importedDlls.end(),
                           [](const std::string& d) { return lower(d) == "kernel32.dll"; }),
              image().importedDlls.end());
    for (const std::string& dll : image().importedDlls) {
        EXPECT_TRUE(isSystemDll(dll)) << "imports " << dll;
        const std::string n = lower(dll);
        for (const char* runtime : {"libgcc", "libstdc++", "libwinpthread", "mingw"})
            EXPECT_EQ(n.find(runtime), std::string::npos) << "imports the MinGW runtime DLL " << dll;
    }
    EXPECT_TRUE(image().delayImportedDlls.empty());
}

TEST_F(WindowsModule, CarriesThePropertyListAsResourcePipl16000InUsEnglish) {
    std::ifstream in(DOZ_PIPL_PATH, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << DOZ_PIPL_PATH;
    const std::vector<unsigned char> linux(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(linux.size(), 298u);

    ASSERT_EQ(image().resources.size(), 1u);
    const doz::pe::Resource& r = image().resources[0];
    EXPECT_EQ(r.type, doz::pe::ResourceKey(std::string("PIPL")));
    EXPECT_EQ(r.name, doz::pe::ResourceKey(std::uint16_t(16000)));
    EXPECT_EQ(r.language, 1033);
    EXPECT_EQ(r.bytes, linux);
}

}  // namespace
