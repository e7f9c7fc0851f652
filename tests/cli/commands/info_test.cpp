// `dozkey info` as a user runs it: texts, the table read from the module, exit codes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/run_tool.h"

namespace {

using doztest::runTool;
using nlohmann::json;

// DOZKEY_PATH is a macro this file does not define, so the build has to supply it as a string
// literal.
const std::string kDozkey = DOZKEY_PATH;

// The exit status is asserted before parsing because json::parse throws on text that is not JSON,
// which would hide what stderr said.
TEST(DozkeyInfo, JsonListsEveryDeclaredParameter) {
    const auto r = runTool(kDozkey, {"info", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json doc = json::parse(r.out);
    // rfind with position 0 can only match at the start, so this is a prefix test. The JSON keeps
    // the carriage return that ends the title, where the text form prints a newline.
    EXPECT_EQ(doc["about"].get<std::string>().rfind("Doz Color Key v2.30\r", 0), 0u);
    // The version as dozkey --version prints its own (module and tool are
    // released together).
    EXPECT_EQ(doc["version"], "2.3.0");
    EXPECT_EQ(runTool(kDozkey, {"--version"}).out, "dozkey " + doc["version"].get<std::string>() + "\n");
    const json& params = doc["parameters"];
    // Asserted, not just expected, because the fixed indices below rely on it. The count fits 24
    // entries followed by 25 blocks of 8, one block per colour: 24 + 25 * 8 = 224.
    ASSERT_EQ(params.size(), 224u);

    EXPECT_EQ(params[0]["type"], "layer");
    EXPECT_FALSE(params[0].contains("id"));

    const json& space = params[5];
    EXPECT_EQ(space["id"], 5);
    EXPECT_EQ(space["name"], "Color Space");
    EXPECT_EQ(space["group"], "Threshold Parameters");
    EXPECT_EQ(space["type"], "popup");
    EXPECT_EQ(space["default"], 1);
    // The braces build a JSON array, so the order of the choices is compared as well as their
    // names.
    EXPECT_EQ(space["choices"], json({"RGB", "HSV", "Lab76", "Lab94", "YUV", "YCrCb"}));
    EXPECT_FALSE(space.contains("valid_min"));

    const json& blur = params[18];
    EXPECT_EQ(blur["name"], "Amount");
    EXPECT_EQ(blur["group"], "Edge Blur");
    EXPECT_EQ(blur["valid_max"], 4000.0);
    EXPECT_EQ(blur["slider_max"], 100.0);
    EXPECT_EQ(blur["precision"], 1);
    EXPECT_EQ(blur["flags"], 0);

    const json& colors = params[22];
    // The key must be there with a null value: looking up an absent key in a const json is not
    // allowed.
    EXPECT_EQ(colors["group"], nullptr);
    EXPECT_EQ(colors["valid_max"], 25);
    // The slider may reach past the valid maximum, 30 against 25, so neither field can stand in
    // for the other.
    EXPECT_EQ(colors["slider_max"], 30);
    EXPECT_EQ(colors["flags"], 64);

    // Blocks count from zero, so colour 10 is block 9 and starts at 24 + 72 = 96; its entry at
    // offset 2 is parameter 98.
    const json& use = params[24 + 8 * 9];
    EXPECT_EQ(use["name"], "Use Color 10");
    EXPECT_EQ(use["box_text"], "Use Color");
    EXPECT_EQ(use["default"], true);
    EXPECT_EQ(params[24 + 8 * 9 + 2]["default"], "#000000");
}

TEST(DozkeyInfo, TextShowsAboutAndTable) {
    const auto r = runTool(kDozkey, {"info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Doz Color Key v2.30\nKey or Keep the selected color from the source.\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("\nModule version 2.3.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Threshold(B,V,b,V,Cb) 25"), std::string::npos);
    EXPECT_NE(r.out.find("Number of Colors"), std::string::npos);
}

// Every parameter carries its control's state; index by name.
std::map<std::string, const json*> byName(const json& params) {
    // The map borrows pointers into `params`, so the document must outlive it. If a name repeats,
    // the last entry wins, and a name looked up must match the table exactly, since operator[]
    // gives a null pointer for an absent one.
    std::map<std::string, const json*> out;
    for (const json& p : params) {
        EXPECT_TRUE(p.at("visible").is_boolean()) << p;
        EXPECT_TRUE(p.at("enabled").is_boolean()) << p;
        out[p["name"].get<std::string>()] = &p;
    }
    return out;
}

TEST(DozkeyInfo, JsonShowsWhichControlsTheSettingsShowAndEnable) {
    {
        const auto r = runTool(kDozkey, {"info", "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json doc = json::parse(r.out);
        const json& layer = doc["parameters"][0];
        EXPECT_EQ(layer["visible"], true);
        EXPECT_EQ(layer["enabled"], true);
        auto p = byName(doc["parameters"]);
        // The first state: one colour, no replacing, global threshold.
        EXPECT_EQ((*p["Color 1"])["visible"], true);
        EXPECT_EQ((*p["Color 2"])["visible"], false);
        EXPECT_EQ((*p["Replace Color 1"])["visible"], false);
        EXPECT_EQ((*p["Threshold 1"])["visible"], false);
        EXPECT_EQ((*p["Threshold(R,H,L,Y,Y)"])["visible"], false);
        EXPECT_EQ((*p["Threshold"])["enabled"], true);
    }
    // Two colours with the second switched off separate the two states: Color 2 is within the
    // count, so visible, yet disabled, while Color 3 is beyond it and hidden.
    const auto r = runTool(
        kDozkey, {"info", "--json", "--param", "Number of Colors=2", "--param", "Per Color=on", "--param",
                  "Enable Replace=on", "--param", "Use Replace Color 1=on", "--param", "Use Color 2=off"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["parameters"].size(), 224u);
    auto p = byName(doc["parameters"]);
    EXPECT_EQ((*p["Color 2"])["visible"], true);
    EXPECT_EQ((*p["Color 3"])["visible"], false);
    EXPECT_EQ((*p["Replace Color 1"])["visible"], true);
    EXPECT_EQ((*p["Replace Color 2"])["visible"], false);  // its "Use Replace Color" is off
    EXPECT_EQ((*p["Threshold 1"])["visible"], true);
    EXPECT_EQ((*p["Threshold(R,H,L,Y,Y) 1"])["visible"], false);
    EXPECT_EQ((*p["Threshold"])["enabled"], false);
    EXPECT_EQ((*p["Color 2"])["enabled"], false);
    EXPECT_EQ((*p["Use Replace Color 2"])["enabled"], false);
    // The checkbox that switches the colour off stays enabled itself, or the colour could not be
    // switched on again.
    EXPECT_EQ((*p["Use Color 2"])["enabled"], true);
    EXPECT_EQ((*p["Color 1"])["enabled"], true);
    EXPECT_EQ(doc["parameters"][0]["visible"], true);
}

TEST(DozkeyInfo, TextShowsEachControlsState) {
    const auto r = runTool(kDozkey, {"info", "--param", "Use Color 1=off"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The row whose name column holds `name`, padded on both sides.
    auto lineOf = [&](const std::string& name) {
        // Two spaces on each side keep "Color 1" from matching inside "Use Color 1", which has one
        // space before it, or "Color 10", where a digit follows.
        const std::size_t at = r.out.find("  " + name + "  ");
        if (at == std::string::npos) return std::string();
        return r.out.substr(at, r.out.find('\n', at) - at);
    };
    EXPECT_NE(r.out.find(" ui "), std::string::npos);
    EXPECT_NE(lineOf("Color 1").find("visible,disabled"), std::string::npos) << lineOf("Color 1");
    EXPECT_NE(lineOf("Color 2").find("hidden"), std::string::npos) << lineOf("Color 2");
    // A row that is not found gives an empty string, which fails here; without this check the next
    // one would pass on a missing row.
    EXPECT_NE(lineOf("Color Keep").find("visible"), std::string::npos) << lineOf("Color Keep");
    EXPECT_EQ(lineOf("Color Keep").find("disabled"), std::string::npos) << lineOf("Color Keep");

    // 26 is one past the valid maximum of 25, though still within the slider's 30: the valid range
    // decides, and the error must name the parameter.
    const auto bad = runTool(kDozkey, {"info", "--param", "Number of Colors=26"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("Number of Colors"), std::string::npos) << bad.err;
}

// Status 2 covers command line mistakes, an unknown option or no command at all; a module that
// cannot be loaded gives 4, and the message must name its path.
TEST(DozkeyInfo, ExitCodes) {
    EXPECT_EQ(runTool(kDozkey, {"--version"}).exitCode, 0);
    EXPECT_EQ(runTool(kDozkey, {"info", "--bogus"}).exitCode, 2);
    EXPECT_EQ(runTool(kDozkey, {}).exitCode, 2);
    const auto missing = runTool(kDozkey, {"--module", "/nonexistent/VozIvuzuViz.so", "info"});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_NE(missing.err.find("/nonexistent/VozIvuzuViz"), std::string::npos) << missing.err;
}

}  // namespace
