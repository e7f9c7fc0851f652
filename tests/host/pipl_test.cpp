// The property list: its bytes against a table written out by hand, and the
// host's refusal of a module whose list is damaged.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/module_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A file that can't be opened gives an empty vector rather than an error, so it shows up as a
// failed comparison with the table.
Bytes readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Bytes of a text, without its terminator.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes raw(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<unsigned char>(x));
    return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One property: vendor "8BIM" and the key stored with their characters
// reversed, id 0, the length, then the data as it lies in the file.
Bytes property(const std::string& reversedKey, int length, const Bytes& data) {
    // The length fills a single byte here, so it must stay below 256. It is passed apart from the
    // data because it leaves out padding: "FNIe" states 2 but takes four bytes in the file.
    return text("MIB8") + text(reversedKey) + raw({0, 0, 0, 0}) + raw({length, 0, 0, 0}) + data;
}

// The header holds the property count, 12, at offset 6. Names and the category are a length byte,
// the characters and zeros up to a multiple of four (1 + 13 + 2 = 16); the entry point has no
// length byte and just ends in zeros.
Bytes expectedPropertyList() {
    return raw({1, 0, 0, 0, 0, 0, 12, 0, 0, 0}) + property("dnik", 4, text("TKFe")) +
           property("eman", 16, raw({13}) + text("Doz Color Key") + raw({0, 0})) +
           property("gtac", 16, raw({12}) + text("Doz Plug-ins") + raw({0, 0, 0})) +
           property("4668", 16, text("entryPointFunc") + raw({0, 0})) +
           property("RVPe", 4, raw({2, 0, 0, 0})) + property("RVSe", 4, raw({13, 0, 14, 0})) +
           property("REVe", 4, raw({0x00, 0x80, 0x11, 0x00})) + property("FNIe", 2, raw({0, 0, 0, 0})) +
           property("OLGe", 4, raw({0x40, 0x00, 0x00, 0x02})) +
           property("2LGe", 4, raw({0x00, 0x14, 0x00, 0x00})) +
           property("ANMe", 16, raw({13}) + text("Doz Color Key") + raw({0, 0})) +
           property("LFea", 4, raw({0, 0, 0, 0}));
}

TEST(PropertyList, MatchesTheRegistrationDataByteForByte) {
    const Bytes expected = expectedPropertyList();
    // Ten header bytes, four properties of 32 and eight of 20: 10 + 128 + 160.
    ASSERT_EQ(expected.size(), 298u);
    EXPECT_EQ(readAll(DOZ_PIPL_PATH), expected);
}

TEST(PropertyList, ParsesToTheEffectsIdentity) {
    const hostsim::PropertyList p = hostsim::parsePropertyList(expectedPropertyList());
    EXPECT_EQ(p.name, "Doz Color Key");
    EXPECT_EQ(p.category, "Doz Plug-ins");
    EXPECT_EQ(p.matchName, "Doz Color Key");
    EXPECT_EQ(p.entryPoint, "entryPointFunc");
    // Numbers lie low byte first: 00 80 11 00 reads as 0x00118000.
    EXPECT_EQ(p.version, 0x118000u);
    EXPECT_EQ(p.outFlags, 0x02000040u);
    EXPECT_EQ(p.outFlags2, 0x00001400u);
    EXPECT_EQ(p.specVersionMajor, 13);
    EXPECT_EQ(p.specVersionMinor, 14);
}

struct Damage {
    const char* what;
    std::size_t offset;
    int value;
};

TEST(PropertyList, DamagedListsAreRefused) {
    // The first property begins at 10, so its length field is at 10 + 12 = 22 and its data, the
    // kind, at 26.
    const Damage cases[] = {
        {"header version", 0, 2},       {"property count too large", 6, 13},    {"vendor code", 10, 'X'},
        {"kind is no effect", 26, 'X'}, {"data length past the end", 22, 0xFF},
    };
    for (const Damage& d : cases) {
        Bytes b = expectedPropertyList();
        b[d.offset] = static_cast<unsigned char>(d.value);
        EXPECT_THROW(hostsim::parsePropertyList(b), hostsim::LoadError) << d.what;
    }
    Bytes truncated = expectedPropertyList();
    // Cuts the eighth property, which spans 186 to 206, in the middle of its length field at 198.
    truncated.resize(200);
    EXPECT_THROW(hostsim::parsePropertyList(truncated), hostsim::LoadError);
    Bytes trailing = expectedPropertyList() + raw({0, 0, 0, 0});
    EXPECT_THROW(hostsim::parsePropertyList(trailing), hostsim::LoadError);
}

class ModuleCopy : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("doz_pipl_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        module = dir / "VozIvuzuViz.so";
        std::filesystem::copy_file(doztest::modulePath(), module);
    }
    // copy_file throws when its target exists, so a directory left behind could make a later SetUp
    // fail.
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The list goes beside the module under the same stem. The stream closes on return, so the
    // bytes are written before a test constructs its Host.
    void writeList(const Bytes& b) {
        std::ofstream out(dir / "VozIvuzuViz.pipl", std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    std::filesystem::path dir, module;
};

TEST_F(ModuleCopy, TheHostRefusesAModuleWithoutAPropertyList) {
    // The variable needs its name: "hostsim::Host(module);" would declare a new variable called
    // module instead of loading the file.
    EXPECT_THROW(hostsim::Host host(module), hostsim::LoadError);
}

TEST_F(ModuleCopy, TheHostRefusesAnEntryPointTheModuleLacks) {
    Bytes b = expectedPropertyList();
    // Comes to 110: header, kind, name, category, then the 16 bytes before the entry point's own
    // data. The list stays well formed, so the refusal has to come from looking up the name.
    const std::size_t at = 10 + 20 + 32 + 32 + 16;  // the entry point's name
    b[at] = 'E';
    writeList(b);
    try {
        hostsim::Host host(module);
        FAIL() << "loaded";
    } catch (const hostsim::LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("EntryPointFunc"), std::string::npos) << e.what();
    }
}

TEST_F(ModuleCopy, TheHostLoadsAnIntactCopy) {
    writeList(expectedPropertyList());
    hostsim::Host host(module);
    EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
}

}  // namespace
