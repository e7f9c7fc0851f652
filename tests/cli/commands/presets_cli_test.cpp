// `dozkey render` with presets: a table of command lines (the files a saved
// preset may not replace, presets that cannot be read as meant, messages
// that say what was meant), each with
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
        // Messages that say what was meant and where the help is.
        {{in, "-o", p("g.png"), "--threads", "abc"},
         2,
         "--threads: takes a whole number from 1 to 1024, not 'abc' (see dozkey render --help)",
         {},
         {"g.png"}},
        {{in, "-o", p("g.png"), "--param", "Color", "1=#00B140"},
         2,
         "needs quotes: --param \"Color 1=#00B140\" (see dozkey render --help)",
         {},
         {"g.png"}},
        {{in, "-o", p("g.png"), "--param", "Color"},
         2,
         "quoted whole: --param \"Color 1=#00B140\"",
         {},
         {"g.png"}},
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

// Settings that cannot act are noted, and so is the key left at its default
// black; settings that act are not.
TEST_F(DozkeyPresets, NotesForSettingsThatCannotAct) {
    const std::string in = tinyPng8().string();
    write("hidden.json", R"({"Color 1": "#00B140", "Color 3": "#FF0000"})");
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> notes;     // fragments that must be in the notes
        std::vector<std::string> notNoted;  // fragments that must not be
    };
    const std::string hides = "is set, but the effect hides it";
    const std::string black = "no key colour was set: 'Color 1' keys its default, #000000";
    const std::vector<Row> rows = {
        {{"--param", "Color 1=#00B140", "--param", "Color 2=#FF0000"}, {"'Color 2' " + hides}, {black}},
        {{"--param", "Number of Colors=2", "--param", "Color 1=#00B140", "--param", "Color 2=#FF0000"},
         {},
         {hides, black}},
        {{"--preset", p("hidden.json")}, {"'Color 3' " + hides}, {"'Color 1' " + hides, black}},
        {{"--param", "Threshold=0.1"}, {black}, {hides}},
        {{"--param", "Color 1=@0,0"}, {}, {black}},
        {{"--param", "Number of Colors=0"}, {}, {black, hides}},
        {{"--param", "Use Replace Color 1=on"}, {"'Use Replace Color 1' " + hides}, {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {in, "-o", p("n.png")};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const std::string what = ::testing::PrintToString(row.args);
        const ToolResult r = render(args);
        EXPECT_EQ(r.exitCode, 0) << what << "\n" << r.err;
        for (const std::string& note : row.notes)
            EXPECT_NE(r.err.find("dozkey: note: " + note), std::string::npos) << what << "\n" << r.err;
        for (const std::string& note : row.notNoted)
            EXPECT_EQ(r.err.find(note), std::string::npos) << what << "\n" << r.err;
        // -q leaves the notes out.
        args.push_back("-q");
        EXPECT_EQ(render(args).err, "") << what;
    }
}

// The notes follow the controls' states for the settings given, and a
// setting is noted exactly when it does not act: rendered with and without
// it, the sprites come out the same when it is noted and differ when it is
// not. Cases: the README's sprite recolouring, each threshold mode with the
// thresholds it shows and the one it disables, a slot switched off, and
// controls hidden by the defaults.
TEST_F(DozkeyPresets, NotesNameExactlyTheSettingsThatDoNotAct) {
    const std::string in = (kExamples / "sprites.png").string();
    // "'NAME' is set" for the setting "NAME=VALUE".
    const auto setNote = [](const std::string& setting) {
        std::string text = "'";
        text.append(setting, 0, setting.find('='));
        text.append("' is set");
        return text;
    };
    const std::vector<std::string> sprite = {
        "Color Keep=on",     "Number of Colors=2",     "Color 1=#E02020", "Color 2=#F0C040",
        "Enable Replace=on", "Use Replace Color 1=on", "Threshold=0.1"};
    struct Row {
        std::vector<std::string> settings;
        std::string probe;  // the setting whose note is looked for
        std::string note;   // "hides" or "disables"; empty: it acts, and is not noted
    };
    // Threshold probes key #C02020 (red but 32 levels off in red alone) so that
    // the threshold decides whether the sprites' red #E02020 is keyed.
    const std::vector<Row> rows = {
        {sprite, "Replace Color 1=#2050F0", ""},
        {sprite, "Color 2=#40F040", ""},
        {{"Color 1=#C02020", "Per Color=on"}, "Threshold 1=0.3", ""},
        {{"Color 1=#C02020", "Per Color=on"}, "Threshold=0.3", "disables"},
        {{"Color 1=#C02020", "Per Component=on"}, "Threshold(R,H,L,Y,Y)=0.3", ""},
        {{"Color 1=#C04020", "Per Component=on", "Threshold(R,H,L,Y,Y)=0.3"},
         "Threshold(G,S,a,U,Cr)=0.3",
         ""},
        {{"Color 1=#C02020", "Per Component=on"}, "Threshold=0.3", "disables"},
        {{"Color 1=#C02020", "Per Color=on", "Per Component=on"}, "Threshold(R,H,L,Y,Y) 1=0.3", ""},
        {{"Color 1=#C02020", "Per Color=on", "Per Component=on"}, "Threshold 1=0.3", "hides"},
        {{"Color 1=#C02020"}, "Threshold=0.3", ""},
        {{"Color 1=#C02020"}, "Threshold(R,H,L,Y,Y)=0.3", "hides"},
        {{"Color 1=#E02020", "Number of Colors=2", "Use Color 2=off"}, "Color 2=#F0C040", "disables"},
        {{"Color 1=#E02020", "Number of Colors=2"}, "Color 2=#F0C040", ""},
        {{"Color 1=#E02020"}, "Color 2=#F0C040", "hides"},
        {{"Color 1=#E02020", "Color Keep=on"}, "Replace Color 1=#2050F0", "hides"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> without = {in, "-o", p("without.png")};
        for (const std::string& s : row.settings) without.insert(without.end(), {"--param", s});
        std::vector<std::string> with = without;
        with[2] = p("with.png");
        with.insert(with.end(), {"--param", row.probe});
        const std::string what = ::testing::PrintToString(with);
        ASSERT_EQ(render(without).exitCode, 0) << what;
        const ToolResult r = render(with);
        ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.err;
        const std::string noted = setNote(row.probe) + ", but the effect ";
        if (row.note.empty()) {
            EXPECT_EQ(r.err.find(noted), std::string::npos) << what << "\n" << r.err;
            EXPECT_TRUE(bytesOf(path("with.png")) != bytesOf(path("without.png")))
                << what << ": acts on nothing";
        } else {
            EXPECT_NE(r.err.find(noted + row.note + " it"), std::string::npos) << what << "\n" << r.err;
            EXPECT_TRUE(bytesOf(path("with.png")) == bytesOf(path("without.png"))) << what << ": acts";
        }
        // No other setting of the row is noted: each of them acts.
        for (const std::string& s : row.settings)
            EXPECT_EQ(r.err.find(setNote(s)), std::string::npos) << what;
    }
}

// A float picture's HDR colour (green at 2.5) keyed by a colour given in
// floats: typed, picked or from a saved preset, the same pixels are keyed,
// which the colour clamped to 8 bits does not key.
TEST_F(DozkeyPresets, FloatColorsKeyHdrValues) {
    OIIO::ImageSpec spec(4, 2, 4);
    std::vector<double> s;
    for (int i = 0; i < 8; ++i) {
        const bool hdr = i % 2 == 0;
        for (const double v :
             hdr ? std::vector<double>{0.2, 2.5, 0.3, 1} : std::vector<double>{0.2, 1, 0.3, 1})
            s.push_back(v);
    }
    const std::string in = p("hdr.exr");
    doztest::writeImage(in, spec, OIIO::TypeDesc::FLOAT, s);

    const ToolResult pick = runTool(doztest::kDozkey, {"pick", in, "0,0"});
    EXPECT_EQ(pick.exitCode, 0) << pick.err;
    EXPECT_EQ(pick.out, "#33FF4D\n51,255,77\n0.2,2.5,0.3\n");

    const auto alphas = [&](const std::string& name) {
        std::vector<double> a;
        const doztest::Image out = doztest::readImage(path(name));
        for (std::size_t i = 3; i < out.samples.size(); i += 4) a.push_back(out.samples[i]);
        return a;
    };
    const std::vector<std::string> key = {"--param", "Threshold=0.01"};
    const auto keyed = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> args = {in, "-o", p(out)};
        args.insert(args.end(), key.begin(), key.end());
        args.insert(args.end(), more.begin(), more.end());
        const ToolResult r = render(args);
        EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(more) << "\n" << r.err;
        return r;
    };
    keyed("typed.exr", {"--param", "Color 1=0.2,2.5,0.3", "--save-preset", p("hdr.json")});
    EXPECT_EQ(alphas("typed.exr"), std::vector<double>({0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(nlohmann::json::parse(bytesOf(path("hdr.json"))).at("Color 1"), "0.2,2.5,0.3");
    keyed("picked.exr", {"--param", "Color 1=@0,0"});
    keyed("preset.exr", {"--preset", p("hdr.json")});
    EXPECT_EQ(bytesOf(path("picked.exr")), bytesOf(path("typed.exr")));
    EXPECT_EQ(bytesOf(path("preset.exr")), bytesOf(path("typed.exr")));
    // Clamped to 8 bits, the colour matches the other pixels instead.
    keyed("clamped.exr", {"--param", "Color 1=#33FF4D"});
    EXPECT_EQ(alphas("clamped.exr"), std::vector<double>({1, 0, 1, 0, 1, 0, 1, 0}));

    // At 8 or 16 bits the values above 1 are clipped: a note says so.
    const ToolResult clipped = keyed("clipped.png", {"--param", "Color 1=0.2,2.5,0.3", "--depth", "16"});
    EXPECT_NE(clipped.err.find("holds colour values above 1 (up to 2.5), which --depth 16 clips to 1"),
              std::string::npos)
        << clipped.err;
    EXPECT_EQ(keyed("float.exr", {"--param", "Color 1=0.2,2.5,0.3"}).err.find("above 1"), std::string::npos);

    const ToolResult negative = render({in, "-o", p("bad.exr"), "--param", "Color 1=0.2,-1,0.3"});
    EXPECT_EQ(negative.exitCode, 2);
    EXPECT_NE(negative.err.find("'Color 1' takes a colour in floats as R,G,B"), std::string::npos)
        << negative.err;
}

}  // namespace
