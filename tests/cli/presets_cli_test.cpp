// `dozkey render` with presets: a table of command lines (the files a saved
// preset may not replace, presets that cannot be read as meant), each with
// the exit code, a fragment of the message and the files it must (and must
// not) leave; then a preset saved over an earlier one, whose values equal to
// the defaults must still override it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/render_fixture.h"

namespace {

namespace fs = std::filesystem;
using doztest::bytesOf;
using doztest::DozkeyRender;
using doztest::kExamples;
using doztest::runTool;
using doztest::ToolResult;

const fs::path kSample = kExamples / "lemur_greenscreen_composite_8bit.png";

class DozkeyPresets : public DozkeyRender {
protected:
    std::string p(const std::string& name) const { return path(name).string(); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
    }
};

TEST_F(DozkeyPresets, RefusedAndAcceptedCommandLines) {
    const std::string in = tinyPng8().string();
    const std::string inBytes = bytesOf(in);
    write("key.json", R"({"Color 1": "#00B140", "Threshold": 0.25})");
    write("twice.json", "{\"Threshold\": 0.25,\n \"Threshold\": 0.5}");
    write("spelled.json", "{\"Threshold\": 0.25,\n \"threshold\": 0.5}");
    write("comma.json", "{\"Threshold\": 0.25,\n \"Color Space\": \"YUV\"\n \"Color 1\": \"#00B140\"}");
    write("cut.json", "{\"Threshold\": 0.25,\n");
    write("typo.json", R"({"Treshold": 0.25})");
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string messageHas;
        std::vector<std::string> made, notMade;
    };
    const std::vector<Row> rows = {
        // The preset to save may not replace an output, the sheet or an input.
        {{in, "-o", p("a.png"), "--save-preset", p("a.png")}, 2, "is also the output", {}, {"a.png"}},
        {{in, "-o", p("b.png"), "--save-preset", p("./b.png")}, 2, "is also the output", {}, {"b.png"}},
        {{in, "-o", p("c.png"), "--sheet", p("s.png"), "--save-preset", p("./s.png")},
         2,
         "is also the contact sheet",
         {},
         {"c.png", "s.png"}},
        {{in, "--save-preset", in}, 2, "is the input", {}, {}},
        // Nor may the sheet, however spelled, replace the output.
        {{in, "-o", p("d.png"), "--sheet", p("./d.png")}, 2, "is also the output", {}, {"d.png"}},
        // Saving back to the preset loaded is allowed: it is read first.
        {{in, "-o", p("e.png"), "--preset", p("key.json"), "--param", "Threshold=0.5", "--save-preset",
          p("key.json")},
         0,
         "",
         {"e.png", "key.json"},
         {}},
        // Presets that cannot be read as meant.
        {{in, "-o", p("f.png"), "--preset", p("twice.json")}, 2, "sets 'Threshold' twice", {}, {"f.png"}},
        {{in, "-o", p("f.png"), "--preset", p("spelled.json")},
         2,
         "sets 'Threshold' twice, as 'Threshold' and 'threshold'",
         {},
         {"f.png"}},
        {{in, "-o", p("f.png"), "--preset", p("comma.json")},
         3,
         "not JSON: unexpected \"Color 1\" at line 3, column 2",
         {},
         {"f.png"}},
        {{in, "-o", p("f.png"), "--preset", p("cut.json")}, 3, "ends at line 2, column 1", {}, {"f.png"}},
        {{in, "-o", p("f.png"), "--preset", p("typo.json")},
         2,
         "unknown parameter 'Treshold'; did you mean 'Threshold'?",
         {},
         {"f.png"}},
        {{in, "-o", p("f.png"), "--param", "Colour 1=#00B140"},
         2,
         "unknown parameter 'Colour 1'; did you mean 'Color 1'?",
         {},
         {"f.png"}},
        {{in, "-o", p("f.png"), "--param", "Bogus=1"}, 2, "unknown parameter 'Bogus' (", {}, {"f.png"}},
    };
    for (const Row& row : rows) {
        const std::string what = ::testing::PrintToString(row.args);
        const ToolResult r = render(row.args);
        EXPECT_EQ(r.exitCode, row.code) << what << "\n" << r.err;
        EXPECT_NE(r.err.find(row.messageHas), std::string::npos) << what << "\n" << r.err;
        // Our words, not the JSON library's.
        EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << what << "\n" << r.err;
        for (const std::string& f : row.made) EXPECT_TRUE(fs::exists(path(f))) << what << ": " << f;
        for (const std::string& f : row.notMade) EXPECT_FALSE(fs::exists(path(f))) << what << ": " << f;
    }
    EXPECT_EQ(bytesOf(in), inBytes);
    EXPECT_EQ(nlohmann::json::parse(bytesOf(path("key.json"))),
              nlohmann::json::parse(R"({"Color 1": "#00B140", "Threshold": 0.5})"));
}

TEST_F(DozkeyPresets, ValuesBackAtTheirDefaultsOverrideAnEarlierPreset) {
    const std::string in = kSample.string();
    write("green.json",
          R"({"Color 1": "#00B140", "Color Space": "YUV", "Threshold": 0.25, "Color Keep": true})");
    // Threshold, Color Keep and Color Space set back to their defaults.
    ASSERT_EQ(render({in, "--preset", p("green.json"), "--param", "Threshold=0", "--param", "Color Keep=off",
                      "--param", "Color Space=1", "--save-preset", p("back.json")})
                  .exitCode,
              0);
    const nlohmann::json back = nlohmann::json::parse(bytesOf(path("back.json")));
    EXPECT_EQ(back.at("Threshold"), 0.0) << back;
    EXPECT_EQ(back.at("Color Keep"), false) << back;
    EXPECT_TRUE(back.contains("Color Space")) << back;

    // The saved preset after the first gives what the --param flags gave.
    ASSERT_EQ(render({in, "-o", p("direct.png"), "--preset", p("green.json"), "--param", "Threshold=0",
                      "--param", "Color Keep=off", "--param", "Color Space=1"})
                  .exitCode,
              0);
    ASSERT_EQ(render({in, "-o", p("chained.png"), "--preset", p("green.json"), "--preset", p("back.json")})
                  .exitCode,
              0);
    ASSERT_EQ(render({in, "-o", p("first.png"), "--preset", p("green.json")}).exitCode, 0);
    EXPECT_EQ(bytesOf(path("chained.png")), bytesOf(path("direct.png")));
    EXPECT_NE(bytesOf(path("chained.png")), bytesOf(path("first.png")));
}

}  // namespace
