// The fuzz targets' inputs replayed through their doors (fuzz/doors.h): the
// seed corpora, which must pass as they did when they were chosen, and every
// input a fuzzer once found at fault, kept in fuzz/regressions/DOOR/ with a
// name that says what it broke. A door reports a fault as text; a crash or a
// sanitizer finding ends the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "doors.h"

namespace {

using Door = std::string (*)(const std::uint8_t*, std::size_t);

struct Replay {
    std::string door;  // image, text, effect, studio or clip
    std::filesystem::path file;
    std::string name;  // for the test's name: door, folder and file, letters, digits and '_' only
};

Door doorNamed(const std::string& door) {
    if (door == "image") return dozfuzz::imageDoor;
    if (door == "text") return dozfuzz::textDoor;
    if (door == "studio") return dozfuzz::studioDoor;
    if (door == "clip") return dozfuzz::clipDoor;
    return dozfuzz::effectDoor;
}

std::vector<Replay> replays() {
    std::vector<Replay> all;
    for (const char* door : {"image", "text", "effect", "studio", "clip"}) {
        for (const char* folder : {"corpus", "regressions"}) {
            const std::filesystem::path dir = std::filesystem::path(DOZ_FUZZ_DIR) / folder / door;
            if (!std::filesystem::is_directory(dir)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                std::string name = std::string(door) + "_" + folder + "_" + entry.path().filename().string();
                std::replace_if(
                    name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
                all.push_back({door, entry.path(), name});
            }
        }
    }
    std::sort(all.begin(), all.end(), [](const Replay& a, const Replay& b) { return a.name < b.name; });
    return all;
}

// Names the input in gtest's messages, not its bytes.
void PrintTo(const Replay& r, std::ostream* out) {
    *out << r.file;
}

class FuzzReplay : public ::testing::TestWithParam<Replay> {};

TEST_P(FuzzReplay, DoorHandlesItCleanly) {
    const Replay& r = GetParam();
    std::ifstream in(r.file, std::ios::binary);
    ASSERT_TRUE(in) << r.file;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string fault =
        doorNamed(r.door)(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(fault, "") << r.file;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplay, ::testing::ValuesIn(replays()),
                         [](const ::testing::TestParamInfo<Replay>& input) { return input.param.name; });

// The replay covers every door and has found the corpora: an empty table
// would pass without testing anything.
TEST(FuzzReplayTable, HoldsEveryDoorsCorpus) {
    for (const char* door : {"image", "text", "effect", "studio", "clip"}) {
        const std::vector<Replay> all = replays();
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Replay& r) { return r.door == door; }))
            << door;
    }
}

}  // namespace
