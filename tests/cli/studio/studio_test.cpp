// `dozkey studio`'s server, asked over HTTP as the page asks it: who is let
// in (token, Host, Origin), what is refused and with which message (the
// command line's own), the shape of each answer, and that what it shows is
// what `dozkey info`, `dozkey pick` and `dozkey render` give for the same
// settings; then renders superseded while they run.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/render_fixture.h"
#include "studio_server.h"
#include "studio_wire.h"

namespace {

namespace fs = std::filesystem;
using doztest::bytesOf;
using doztest::kDozkey;
using doztest::kExamples;
using doztest::runTool;
using doztest::ToolResult;
using nlohmann::json;

const std::string kSample = (kExamples / "lemur_greenscreen_composite_8bit.png").string();
const std::vector<std::string> kKey = {"Color 1=#00B140", "Color Space=YUV", "Threshold=0.25",
                                       "Edge Blur/Amount=5", "Edge Blur/Distance Type=Euclidean"};

// An image sent against the source (studio_wire.h) rebuilt as the page
// does, written here from the description of the layout alone: its RGBA
// bytes, or "" when the bytes are not such an image.
std::string rebuild(const std::string& body, int width, int height, const std::string& source,
                    int sourceWidth, int left, int top, int step) {
    const std::size_t n = std::size_t(width) * std::size_t(height);
    std::string rgba(n * 4, '\0');
    std::size_t at = 0;
    const auto byte = [&]() -> int {
        if (at >= body.size()) throw std::out_of_range("past the end");
        return static_cast<unsigned char>(body[at++]);
    };
    const auto number = [&] {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const int b = byte();
            v |= std::uint64_t(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return v;
        }
    };
    try {
        std::uint32_t colorBytes = 0;
        for (int i = 0; i < 4; ++i) colorBytes |= std::uint32_t(byte()) << (8 * i);
        std::size_t p = 0;
        while (p < n) {
            const std::uint64_t t = number();
            for (std::uint64_t k = 0; k < t / 2 + 1; ++k, ++p) {
                if (p >= n) return "";
                const std::size_t x = p % std::size_t(width), y = p / std::size_t(width);
                const std::size_t ref =
                    ((std::size_t(top) + y * std::size_t(step)) * std::size_t(sourceWidth) +
                     std::size_t(left) + x * std::size_t(step)) *
                    4;
                for (int c = 0; c < 3; ++c)
                    rgba[p * 4 + std::size_t(c)] =
                        t % 2 ? static_cast<char>(byte()) : source.at(ref + std::size_t(c));
            }
        }
        if (at != 4 + colorBytes) return "";
        p = 0;
        while (p < n) {
            const std::uint64_t t = number();
            const int value = t % 2 ? -1 : byte();
            for (std::uint64_t k = 0; k < t / 2 + 1; ++k, ++p) {
                if (p >= n) return "";
                rgba[p * 4 + 3] = static_cast<char>(value >= 0 ? value : byte());
            }
        }
    } catch (const std::out_of_range&) {
        return "";
    }
    return at == body.size() ? rgba : "";
}

// The differences from the source rebuild the image exactly, whatever it
// holds and wherever its reference lies; a key, where only alpha changes,
// travels in a small part of its size.
TEST(StudioWire, RebuildsTheImageExactly) {
    std::mt19937 random(7);
    const auto noise = [&](std::size_t bytes) {
        std::vector<unsigned char> v(bytes);
        for (unsigned char& b : v) b = static_cast<unsigned char>(random());
        return v;
    };
    dozkey::StudioImage source{301, 203, 0, 0, 1, 0, 0, noise(301 * 203 * 4)};
    const std::string sourceBytes(source.rgba.begin(), source.rgba.end());
    enum class Pixels { Key, Noise, Uniform };
    struct Case {
        const char* what;
        int width, height, left, top, step;
        Pixels pixels;
        double mostBytesPerPixel;  // of the answer (4 in RGBA); 0: no bound
    };
    const Case cases[] = {
        {"a key of the whole source", 301, 203, 0, 0, 1, Pixels::Key, 0.2},
        {"a key at 1/3, offset", 90, 60, 30, 21, 3, Pixels::Key, 1},
        {"a region's key to the last pixel", 41, 17, 260, 186, 1, Pixels::Key, 1},
        {"new colour everywhere", 301, 203, 0, 0, 1, Pixels::Noise, 0},
        {"one new colour, runs past 2^14 pixels", 300, 200, 1, 1, 1, Pixels::Uniform, 0},
        {"one pixel", 1, 1, 300, 202, 1, Pixels::Noise, 0},
        {"one column at 1/4", 1, 51, 7, 0, 4, Pixels::Key, 0},
        {"no pixels", 0, 0, 0, 0, 1, Pixels::Key, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dozkey::StudioImage image{c.width, c.height, 0, 0, c.step, c.left, c.top, {}};
        image.rgba = noise(std::size_t(c.width) * std::size_t(c.height) * 4);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                unsigned char* px = &image.rgba[(std::size_t(y) * std::size_t(c.width) + std::size_t(x)) * 4];
                const unsigned char* ref =
                    &source.rgba[(std::size_t(c.top + y * c.step) * 301 + std::size_t(c.left + x * c.step)) *
                                 4];
                if (c.pixels == Pixels::Uniform) {
                    px[0] = 10, px[1] = 200, px[2] = 30, px[3] = 255;
                } else if (c.pixels == Pixels::Key) {
                    // The colour kept but where a few pixels were painted; a
                    // hole in the matte with a ramp at its edge.
                    std::memcpy(px, ref, 3);
                    if ((x * 7 + y * 3) % 97 == 0) px[1] = static_cast<unsigned char>(ref[1] + 1);
                    const int d = std::abs(x - c.width / 2) + std::abs(y - c.height / 2);
                    px[3] = static_cast<unsigned char>(std::clamp((d - c.height / 3) * 40, 0, 255));
                }
            }
        }
        const dozkey::SourceReference reference{&source, c.left, c.top, c.step};
        ASSERT_TRUE(dozkey::referenceFits(reference, c.width, c.height));
        const std::string body = dozkey::encodeAgainstSource(image, reference);
        const std::string expected(image.rgba.begin(), image.rgba.end());
        EXPECT_TRUE(rebuild(body, c.width, c.height, sourceBytes, 301, c.left, c.top, c.step) == expected);
        if (c.mostBytesPerPixel > 0) {
            EXPECT_LE(double(body.size()), c.mostBytesPerPixel * c.width * c.height) << body.size();
        }
    }
    // A reference past the source's edge is refused.
    dozkey::StudioImage wide{2, 1, 0, 0, 1, 300, 0, std::vector<unsigned char>(8)};
    EXPECT_FALSE(dozkey::referenceFits({&source, 300, 0, 1}, 2, 1));
    EXPECT_FALSE(dozkey::referenceFits({&source, 0, 101, 2}, 1, 52));
    EXPECT_TRUE(dozkey::referenceFits({&source, 0, 100, 2}, 1, 52));
    EXPECT_THROW(dozkey::encodeAgainstSource(wide, {&source, 300, 0, 1}), std::invalid_argument);
}

// A studio served on a free loopback port from a thread, stopped and
// joined however the test ends.
class Studio : public doztest::DozkeyRender {
protected:
    void start(const std::string& input, const fs::path& savePreset = {}) {
        dozkey::StudioOptions options;
        options.modulePath = DOZ_MODULE_PATH;
        options.input = input;
        options.savePreset = savePreset;
        session_ = std::make_unique<dozkey::StudioSession>(options);
        server_ = std::make_unique<dozkey::StudioServer>(*session_, dozkey::StudioServerOptions{}, log_);
        thread_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
        EXPECT_EQ(log_.str().find("warning"), std::string::npos) << log_.str();
        DozkeyRender::TearDown();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server_->port());
        c.set_read_timeout(120);
        return c;
    }
    httplib::Headers withToken(httplib::Headers h = {}) const {
        h.emplace("X-Dozkey-Token", server_->token());
        return h;
    }
    httplib::Result post(const std::string& path, const json& body) const {
        return client().Post(path, withToken(), body.dump(), "application/json");
    }
    // The answer's error message; the test fails unless it is `status`.
    std::string refusal(const httplib::Result& r, int status) const {
        EXPECT_TRUE(r) << "no answer";
        if (!r) return "";
        EXPECT_EQ(r->status, status) << r->body;
        const json body = json::parse(r->body, nullptr, false);
        return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : r->body;
    }
    // The RGBA bytes of a render or source answer.
    static std::string pixelsOf(const httplib::Result& r) {
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r && r->status == 200 ? r->body : std::string();
    }
    // The RGBA bytes of an 8-bit PNG (full alpha when it has none).
    static std::string pngPixels(const fs::path& p) {
        const doztest::Image img = doztest::readImage(p);
        const std::size_t channels = std::size_t(img.spec.nchannels);
        std::string bytes;
        for (std::size_t i = 0; i < img.samples.size(); ++i) {
            bytes.push_back(static_cast<char>(static_cast<unsigned char>(img.samples[i])));
            if (channels == 3 && i % 3 == 2) bytes.push_back(static_cast<char>(255));
        }
        return bytes;
    }

    std::ostringstream log_;
    std::unique_ptr<dozkey::StudioSession> session_;
    std::unique_ptr<dozkey::StudioServer> server_;
    std::thread thread_;
};

// What each kind of request needs to be let in, and the cookie the page sets.
TEST_F(Studio, AdmitsOnlyItsOwnAddressWithTheToken) {
    start(kSample);
    const std::string port = std::to_string(server_->port());
    const std::string token = server_->token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(server_->address(), "http://127.0.0.1:" + port + "/?token=" + token);
    const std::string cookie = "dozkey_studio_" + port + "=" + token;
    struct Case {
        const char* what;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"api without token", "/api/session", {}, 403},
        {"api with another token", "/api/session", {{"X-Dozkey-Token", std::string(64, 'a')}}, 403},
        {"api with a prefix of the token", "/api/session", {{"X-Dozkey-Token", token.substr(0, 32)}}, 403},
        {"api with the token in the address", "/api/session?token=" + token, {}, 403},
        {"api with the cookie alone", "/api/session", {{"Cookie", cookie}}, 403},
        {"api with the token", "/api/session", {{"X-Dozkey-Token", token}}, 200},
        {"api as localhost", "/api/session", {{"X-Dozkey-Token", token}, {"Host", "localhost:" + port}}, 200},
        {"a rebound name",
         "/api/session",
         {{"X-Dozkey-Token", token}, {"Host", "evil.example:" + port}},
         403},
        {"another port", "/api/session", {{"X-Dozkey-Token", token}, {"Host", "127.0.0.1:1"}}, 403},
        {"another site's page",
         "/api/session",
         {{"X-Dozkey-Token", token}, {"Origin", "http://evil.example"}},
         403},
        {"its own page",
         "/api/session",
         {{"X-Dozkey-Token", token}, {"Origin", "http://127.0.0.1:" + port}},
         200},
        {"page without token", "/", {}, 403},
        {"page with the token", "/?token=" + token, {}, 200},
        {"page with the cookie", "/", {{"Cookie", "other=1; " + cookie}}, 200},
        {"page with a rebound name", "/?token=" + token, {{"Host", "evil.example:" + port}}, 403},
        {"script without token", "/studio.js", {}, 403},
        {"script with the cookie", "/studio.js", {{"Cookie", cookie}}, 200},
        {"a module of the script without token", "/render.js", {}, 403},
        {"a module of the script with the cookie", "/render.js", {{"Cookie", cookie}}, 200},
    };
    for (const Case& c : cases) {
        const httplib::Result r = client().Get(c.path, c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    }
    const httplib::Result page = client().Get("/?token=" + token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Set-Cookie"), cookie + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_NE(page->body.find(token), std::string::npos) << "the page holds the token for its requests";
    EXPECT_EQ(page->body.find("{{TOKEN}}"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
}

// Bad requests are answered 400 with the message the command line gives for
// the same mistake, a body over the limit 413 and an unknown path 404, each
// with its message in JSON, and the server goes on serving.
TEST_F(Studio, RefusesBadRequestsWithTheCommandLinesMessage) {
    start(kSample);
    const fs::path out = path("out.png");
    // The message dozkey prints for a command line, without "dozkey: ".
    auto cliMessage = [](std::vector<std::string> args) {
        const ToolResult r = runTool(kDozkey, args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        std::string err = r.err;
        if (err.rfind("dozkey: ", 0) == 0) err.erase(0, 8);
        while (!err.empty() && err.back() == '\n') err.pop_back();
        return err;
    };
    struct Case {
        const char* path;
        json body;
        std::vector<std::string> cli;  // the command line making the same mistake
    };
    const Case cases[] = {
        {"/api/render",
         {{"settings", {"Threshold=7"}}},
         {"render", kSample, "-o", out, "--param", "Threshold=7"}},
        {"/api/render",
         {{"settings", {"Treshold=0.2"}}},
         {"render", kSample, "-o", out, "--param", "Treshold=0.2"}},
        {"/api/render",
         {{"settings", {"Color Space=Lab2000"}}},
         {"render", kSample, "-o", out, "--param", "Color Space=Lab2000"}},
        {"/api/render",
         {{"settings", json::array()}, {"region", {600, 0, 200, 10}}},
         {"render", kSample, "-o", out, "--region", "600,0,200,10"}},
        {"/api/controls",
         {{"settings", {"Number of Colors=26"}}},
         {"info", "--param", "Number of Colors=26"}},
        {"/api/command",
         {{"settings", {"Edge Blur/Amount=x"}}},
         {"render", kSample, "-o", out, "--param", "Edge Blur/Amount=x"}},
        {"/api/pick", {{"x", 680}, {"y", 0}}, {"pick", kSample, "680,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(refusal(post(c.path, c.body), 400), cliMessage(c.cli));
    }
    // Malformed requests, and values the page alone sends.
    const std::pair<const char*, std::string> bad[] = {
        {"/api/render", "{\"settings\": [\"Threshold=0.2\""},
        {"/api/render", "[1, 2]"},
        {"/api/render", R"({"settings": "Threshold=0.2"})"},
        {"/api/render", R"({"settings": [0.2]})"},
        {"/api/render", R"({"frame": 1})"},
        {"/api/render", R"({"frame": "0"})"},
        {"/api/render", R"({"resolution": 5})"},
        {"/api/render", R"({"resolution": 1e300})"},
        {"/api/render", R"({"region": [1, 2, 3]})"},
        {"/api/render", R"({"region": [-1, 0, 3, 3]})"},
        {"/api/render", R"({"against_source": 1})"},
        {"/api/pick", R"({"x": 1})"},
        {"/api/pick", R"({"x": 1, "y": 1, "radius": 10001})"},
        {"/api/preset", R"({"settings": ["Color 1=#00B14"]})"},
    };
    for (const auto& [where, body] : bad) {
        const httplib::Result r = client().Post(where, withToken(), body, "application/json");
        const std::string message = refusal(r, 400);
        EXPECT_FALSE(message.empty()) << body;
    }
    EXPECT_EQ(refusal(client().Get("/api/source?frame=x", withToken()), 400),
              "frame takes a whole number, not 'x'");
    const std::string huge = json{{"settings", {std::string(dozkey::kMaxBody, 'a')}}}.dump();
    const httplib::Result tooBig = client().Post("/api/render", withToken(), huge, "application/json");
    EXPECT_EQ(refusal(tooBig, 413), "a request body takes at most 65536 bytes");
    // Nesting as deep as that size allows is refused before it is parsed,
    // and never quoted back.
    const std::string deep = R"({"settings": [)" + std::string(30000, '[') + std::string(30000, ']') + "]}";
    const httplib::Result nested = client().Post("/api/render", withToken(), deep, "application/json");
    EXPECT_EQ(refusal(nested, 400), "the request nests arrays and objects more than 100 deep");
    // What the HTTP library refuses before any handler is answered in JSON too.
    EXPECT_EQ(refusal(client().Get("/api/nothing", withToken()), 404), "no such request");
    EXPECT_EQ(client().Get("/api/session", withToken())->status, 200) << "still serving";
    EXPECT_FALSE(fs::exists(out));
}

// Each answer has its shape, and says what the command line says: the
// controls as `dozkey info --json`, the pick as `dozkey pick`, the image as
// `dozkey render` (whole, at half resolution, a region), the preset as
// --save-preset, and the command writes the very image shown.
TEST_F(Studio, AnswersAsTheCommandLineDoes) {
    start(kSample, path("saved.json"));
    const json session = json::parse(client().Get("/api/session", withToken())->body);
    EXPECT_EQ(session["input"], "lemur_greenscreen_composite_8bit.png");
    EXPECT_EQ(session["width"], 680);
    EXPECT_EQ(session["height"], 440);
    EXPECT_EQ(session["sequence"], false);
    EXPECT_EQ(session["save_preset"], "saved.json");
    EXPECT_EQ(session["settings"], json::array());

    const ToolResult info = runTool(kDozkey, {"info", "--json", "--param", "Number of Colors=3"});
    // Sent as it is, though the browser accepts compressed answers: on a
    // loopback connection compressing costs time and saves none.
    const httplib::Result controls =
        client().Post("/api/controls", withToken({{"Accept-Encoding", "gzip, deflate, br"}}),
                      json{{"settings", {"Number of Colors=3"}}}.dump(), "application/json");
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->body, info.out);
    EXPECT_EQ(controls->get_header_value("Content-Encoding"), "");

    const ToolResult pick = runTool(kDozkey, {"pick", kSample, "10,10", "2"});
    EXPECT_EQ(json::parse(post("/api/pick", {{"x", 10}, {"y", 10}, {"radius", 2}})->body)["value"]
                      .get<std::string>() +
                  "\n",
              pick.out.substr(0, pick.out.find('\n') + 1));

    const httplib::Result source = client().Get("/api/source", withToken());
    EXPECT_EQ(source->get_header_value("X-Width"), "680");
    EXPECT_EQ(pixelsOf(source), pngPixels(kSample));

    // A render with other settings first: those below start from the
    // defaults all the same.
    pixelsOf(post("/api/render", {{"settings",
                                   {"Color Keep=on", "Number of Colors=3", "Color 2=0.2,0.5,0.3",
                                    "Edge Thin/Amount=2", "Color Space=Lab94", "Threshold=0.6"}}}));

    struct View {
        int resolution;
        json region;
        std::vector<std::string> args;
        int width, height, left, top;
    };
    std::vector<std::string> full{"render", kSample, "-o", path("cli-full.png").string()};
    for (const std::string& s : kKey) full.insert(full.end(), {"--param", s});
    ASSERT_EQ(runTool(kDozkey, full).exitCode, 0);
    const View views[] = {
        {1, nullptr, {}, 680, 440, 0, 0},
        {2, nullptr, {"--resolution", "half"}, 340, 220, 0, 0},
        {1, {301, 17, 120, 90}, {"--region", "301,17,120,90"}, 120, 90, 301, 17},
        {2, {301, 17, 120, 90}, {"--region", "301,17,120,90", "--resolution", "half"}, 61, 46, 150, 8},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.region.dump() + " at 1/" + std::to_string(v.resolution));
        const json body{{"settings", kKey}, {"resolution", v.resolution}, {"region", v.region}};
        const httplib::Result shown = post("/api/render", body);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->get_header_value("X-Width"), std::to_string(v.width));
        EXPECT_EQ(shown->get_header_value("X-Height"), std::to_string(v.height));
        EXPECT_EQ(shown->get_header_value("X-Left"), std::to_string(v.left));
        EXPECT_EQ(shown->get_header_value("X-Top"), std::to_string(v.top));
        EXPECT_EQ(shown->get_header_value("X-Downsample"), std::to_string(v.resolution));
        std::vector<std::string> args{"render", kSample, "-o", path("cli.png").string()};
        args.insert(args.end(), v.args.begin(), v.args.end());
        for (const std::string& s : kKey) args.insert(args.end(), {"--param", s});
        ASSERT_EQ(runTool(kDozkey, args).exitCode, 0);
        EXPECT_EQ(pixelsOf(shown), pngPixels(path("cli.png")));
        // Sent against the source the page holds, it rebuilds the same bytes.
        json against = body;
        against["against_source"] = true;
        const httplib::Result sent = post("/api/render", against);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->get_header_value("X-Encoding"), "against-source");
        EXPECT_LT(sent->body.size(), shown->body.size() / 4);
        EXPECT_TRUE(rebuild(sent->body, v.width, v.height, source->body, 680,
                            std::stoi(sent->get_header_value("X-Source-Left")),
                            std::stoi(sent->get_header_value("X-Source-Top")), v.resolution) == shown->body);

        // The view's command, run where the studio runs.
        json ofView = body;
        ofView["view"] = true;
        const std::string line = json::parse(post("/api/command", ofView)->body)["command"];
        EXPECT_EQ(line.rfind("dozkey render ", 0), 0u) << line;
        const fs::path bin = fs::path(kDozkey).parent_path();
        const ToolResult run = runTool("/bin/sh", {"-c", "cd '" + path("").string() + "' && PATH='" +
                                                             bin.string() + "':\"$PATH\" " + line});
        ASSERT_EQ(run.exitCode, 0) << line << "\n" << run.err;
        EXPECT_EQ(pixelsOf(shown), pngPixels(path("lemur_greenscreen_composite_8bit_keyed.png"))) << line;

        // The job's command, whatever the view: the whole picture at full
        // resolution.
        const std::string job = json::parse(post("/api/command", body)->body)["command"];
        EXPECT_EQ(job.find("--region"), std::string::npos) << job;
        EXPECT_EQ(job.find("--resolution"), std::string::npos) << job;
        const ToolResult jobRun = runTool("/bin/sh", {"-c", "cd '" + path("").string() + "' && PATH='" +
                                                                bin.string() + "':\"$PATH\" " + job});
        ASSERT_EQ(jobRun.exitCode, 0) << job << "\n" << jobRun.err;
        EXPECT_EQ(pngPixels(path("lemur_greenscreen_composite_8bit_keyed.png")),
                  pngPixels(path("cli-full.png")))
            << job;
    }

    // The preset, downloaded and saved, is what --save-preset writes.
    std::vector<std::string> args{
        "render", kSample, "-o", path("cli.png").string(), "--save-preset", path("cli.json").string()};
    for (const std::string& s : kKey) args.insert(args.end(), {"--param", s});
    ASSERT_EQ(runTool(kDozkey, args).exitCode, 0);
    const json downloaded = json::parse(post("/api/preset", {{"settings", kKey}})->body);
    EXPECT_EQ(downloaded["preset"], bytesOf(path("cli.json")));
    EXPECT_EQ(downloaded["saved"], nullptr);
    EXPECT_FALSE(fs::exists(path("saved.json")));
    const json saved = json::parse(post("/api/preset", {{"settings", kKey}, {"save", true}})->body);
    EXPECT_EQ(saved["saved"], "saved.json");
    EXPECT_EQ(bytesOf(path("saved.json")), bytesOf(path("cli.json")));
}

// A file name is bytes, not text: one that is not UTF-8 is shown with U+FFFD
// in its place, and neither the session nor the command line fails on it.
TEST_F(Studio, AnswersForAnInputWhoseNameIsNotUtf8) {
    const fs::path input = path("plate\xff.png");
    fs::copy_file(kSample, input);
    start(input.string());
    const httplib::Result session = client().Get("/api/session", withToken());
    ASSERT_TRUE(session);
    ASSERT_EQ(session->status, 200) << session->body;
    EXPECT_EQ(json::parse(session->body)["input"], "plate\xef\xbf\xbd.png");
    const httplib::Result command = post("/api/command", {{"settings", kKey}});
    ASSERT_TRUE(command);
    EXPECT_EQ(command->status, 200) << command->body;
}

// A sequence: the session names its frames, each frame renders as
// `dozkey render --frames N-N` writes it, and the command names the frame.
TEST_F(Studio, RendersTheFramesOfASequence) {
    fs::create_directories(path("plates"));
    for (int f = 7; f <= 9; ++f) {
        OIIO::ImageSpec spec(40, 30, 3);
        std::vector<double> samples(40 * 30 * 3);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 3 == 1 ? 177 : double((i * std::size_t(f) * 13) % 256 * (i % 7 == 0));
        doztest::writeImage(path("plates") / ("plate." + std::to_string(1000 + f).substr(1) + ".png"), spec,
                            OIIO::TypeDesc::UINT8, samples);
    }
    const std::string pattern = (path("plates") / "plate.###.png").string();
    start(pattern);
    const json session = json::parse(client().Get("/api/session", withToken())->body);
    EXPECT_EQ(session["sequence"], true);
    EXPECT_EQ(session["first"], 7);
    EXPECT_EQ(session["last"], 9);
    EXPECT_EQ(session["input"], "plate.###.png");

    const std::vector<std::string> key = {"Color 1=0,177,0", "Threshold=0.3"};
    const json view{{"settings", key}, {"frame", 8}};
    const std::string shown = pixelsOf(post("/api/render", view));
    std::vector<std::string> args{"render",   pattern, "-o", (path("cli") / "k.###.png").string(),
                                  "--frames", "7-9"};
    for (const std::string& s : key) args.insert(args.end(), {"--param", s});
    ASSERT_EQ(runTool(kDozkey, args).exitCode, 0);
    EXPECT_EQ(shown, pngPixels(path("cli") / "k.008.png"));
    EXPECT_NE(shown, pixelsOf(post("/api/render", {{"settings", key}, {"frame", 9}}))) << "another frame";
    EXPECT_EQ(pixelsOf(client().Get("/api/source?frame=8", withToken())),
              pngPixels(path("plates") / "plate.008.png"));

    json ofView = view;
    ofView["view"] = true;
    const std::string line = json::parse(post("/api/command", ofView)->body)["command"];
    EXPECT_NE(line.find("-o 'plate.keyed.###.png' --frames 8-8"), std::string::npos) << line;
    const fs::path bin = fs::path(kDozkey).parent_path();
    const ToolResult run = runTool(
        "/bin/sh", {"-c", "cd '" + path("").string() + "' && PATH='" + bin.string() + "':\"$PATH\" " + line});
    ASSERT_EQ(run.exitCode, 0) << line << "\n" << run.err;
    EXPECT_EQ(shown, pngPixels(path("plate.keyed.008.png")));
    fs::remove(path("plate.keyed.008.png"));
    // The job's command renders every frame on disk, as the studio found them.
    const std::string job = json::parse(post("/api/command", view)->body)["command"];
    EXPECT_EQ(job.find("--frames"), std::string::npos) << job;
    const ToolResult jobRun = runTool(
        "/bin/sh", {"-c", "cd '" + path("").string() + "' && PATH='" + bin.string() + "':\"$PATH\" " + job});
    ASSERT_EQ(jobRun.exitCode, 0) << job << "\n" << jobRun.err;
    for (int f = 7; f <= 9; ++f) {
        const std::string frame = std::to_string(1000 + f).substr(1);
        EXPECT_EQ(pngPixels(path("plate.keyed." + frame + ".png")),
                  pngPixels(path("cli") / ("k." + frame + ".png")))
            << "frame " << f;
    }
    EXPECT_EQ(refusal(post("/api/render", {{"settings", key}, {"frame", 10}}), 400),
              "frame 10 is not among the frames 7 to 9");
}

// A clip: its frames scrubbed from 0, each read as `dozkey render` reads it
// (the colours of its BT.709 limited-range tags, which an image reader's
// movie decoding would not give), picked, rendered and written by the
// commands the page copies as `render` does.
TEST_F(Studio, ScrubsAClipAsRenderReadsIt) {
    const auto ffmpeg = [](const std::vector<std::string>& args) {
        std::vector<std::string> all{"-loglevel", "error", "-y"};
        all.insert(all.end(), args.begin(), args.end());
        return runTool(doztest::onPath("ffmpeg"), all);
    };
    // A ramp moving from frame to frame on the left, flat green on the right,
    // 64x48, 4 frames.
    const fs::path clip = path("cam.mp4");
    ASSERT_EQ(
        ffmpeg(
            {"-f",
             "lavfi",
             "-i",
             "color=c=black:size=32x48:rate=25,format=gbrp,geq=r='mod(X*8+N*40,256)':g='mod(Y*5,256)':b=128",
             "-f",
             "lavfi",
             "-i",
             "color=c=0x00B140:size=32x48:rate=25",
             "-filter_complex",
             "[0][1]hstack,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
             "-frames:v",
             "4",
             "-c:v",
             "libx264",
             "-qp",
             "0",
             "-colorspace",
             "bt709",
             "-color_range",
             "tv",
             "-color_primaries",
             "bt709",
             "-color_trc",
             "bt709",
             clip.string()})
            .exitCode,
        0);
    // The green's code values as stored, and their RGB by BT.709's limited
    // range equations, worked here.
    const ToolResult yuv =
        ffmpeg({"-i", clip.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    ASSERT_EQ(yuv.out.size(), 64u * 48 * 3 / 2);
    const auto code = [&](std::size_t at) { return double(static_cast<unsigned char>(yuv.out[at])); };
    const double y = (code(20 * 64 + 48) - 16) / 219, cb = (code(64 * 48 + 10 * 32 + 24) - 128) / 224,
                 cr = (code(64 * 48 * 5 / 4 + 10 * 32 + 24) - 128) / 224;
    const double expected[3] = {y + 1.5748 * cr, y - 0.187324 * cb - 0.468124 * cr, y + 1.8556 * cb};

    start(clip.string());
    const json session = json::parse(client().Get("/api/session", withToken())->body);
    EXPECT_EQ(session["sequence"], true);
    EXPECT_EQ(session["clip"], true);
    EXPECT_EQ(session["first"], 0);
    EXPECT_EQ(session["last"], 3);
    EXPECT_EQ(session["width"], 64);

    const auto source = [&](int frame) {
        return pixelsOf(client().Get("/api/source?frame=" + std::to_string(frame), withToken()));
    };
    // `dozkey render`'s own reading of a frame: keyed with no colour slot, the
    // output is the input.
    const auto rendered = [&](int frame, const std::vector<std::string>& settings) {
        const std::string f = std::to_string(frame);
        std::vector<std::string> args{"render",   clip.string(), "-o", path("cli.####.png").string(),
                                      "--frames", f + "-" + f,   "-q"};
        for (const std::string& s : settings) args.insert(args.end(), {"--param", s});
        EXPECT_EQ(runTool(kDozkey, args).exitCode, 0);
        return pngPixels(path("cli." + std::to_string(10000 + frame).substr(1) + ".png"));
    };
    const std::string frame2 = source(2);
    ASSERT_EQ(frame2.size(), 64u * 48 * 4);
    EXPECT_TRUE(frame2 == rendered(2, {"Number of Colors=0"}));
    for (int c = 0; c < 3; ++c) {
        const double v = static_cast<unsigned char>(frame2[(20 * 64 + 48) * 4 + std::size_t(c)]);
        EXPECT_NEAR(v, std::clamp(expected[c], 0.0, 1.0) * 255, 1.0) << "channel " << c;
    }
    // Scrubbed back, and another frame than the one before.
    const std::string frame1 = source(1);
    EXPECT_TRUE(frame1 == rendered(1, {"Number of Colors=0"}));
    EXPECT_TRUE(frame1 != frame2);

    // The pick is `dozkey pick`'s, from the same decoded pixels.
    const std::string picked =
        json::parse(post("/api/pick", {{"frame", 0}, {"x", 48}, {"y", 20}, {"radius", 1}})->body)["value"];
    const ToolResult pick = runTool(kDozkey, {"pick", clip.string(), "48,20", "1"});
    EXPECT_EQ(picked + "\n", pick.out.substr(0, pick.out.find('\n') + 1));
    // ... which are the source's: the green is flat, so the mean is the pixel.
    const std::string frame0 = source(0);
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", static_cast<unsigned char>(frame0[(20 * 64 + 48) * 4]),
                  static_cast<unsigned char>(frame0[(20 * 64 + 48) * 4 + 1]),
                  static_cast<unsigned char>(frame0[(20 * 64 + 48) * 4 + 2]));
    EXPECT_EQ(picked, hex);

    // A key of frame 2 as render keys it, and the commands the page copies.
    const std::vector<std::string> key = {"Color 1=" + picked, "Threshold=0.2"};
    const json view{{"settings", key}, {"frame", 2}};
    const std::string shown = pixelsOf(post("/api/render", view));
    EXPECT_TRUE(shown == rendered(2, key));
    const fs::path bin = fs::path(kDozkey).parent_path();
    const auto runLine = [&](const std::string& line) {
        return runTool("/bin/sh", {"-c", "cd '" + path("").string() + "' && PATH='" + bin.string() +
                                             "':\"$PATH\" " + line});
    };
    json ofView = view;
    ofView["view"] = true;
    const std::string line = json::parse(post("/api/command", ofView)->body)["command"];
    const ToolResult viewRun = runLine(line);
    ASSERT_EQ(viewRun.exitCode, 0) << line << "\n" << viewRun.err;
    EXPECT_TRUE(shown == pngPixels(path("cam_keyed.0002.png"))) << line;
    const std::string job = json::parse(post("/api/command", view)->body)["command"];
    EXPECT_NE(job.find("-o cam_keyed.mov"), std::string::npos) << job;
    const ToolResult jobRun = runLine(job);
    ASSERT_EQ(jobRun.exitCode, 0) << job << "\n" << jobRun.err;
    const ToolResult frames = runTool(
        doztest::onPath("ffprobe"), {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                                     "-of", "csv=p=0", path("cam_keyed.mov").string()});
    EXPECT_EQ(frames.out, "4\n") << job;
}

// A render asked for while another runs takes its place: the one running is
// abandoned through the host's abort (409), the newer one is answered in
// full, and the effect leaves nothing outstanding (the log holds no warning,
// TearDown checks).
TEST_F(Studio, ANewerRenderAbandonsTheOneRunning) {
    // A frame slow enough to be caught running.
    const int w = 1920, h = 1080;
    OIIO::ImageSpec spec(w, h, 3);
    std::vector<double> samples(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double* px = &samples[(std::size_t(y) * w + std::size_t(x)) * 3];
            const bool subject = (x - 960) * (x - 960) + (y - 540) * (y - 540) < 300 * 300;
            px[0] = subject ? (x * 7) % 256 : 0;
            px[1] = subject ? (y * 5) % 256 : 177;
            px[2] = subject ? 200 : 64;
        }
    }
    doztest::writeImage(path("big.png"), spec, OIIO::TypeDesc::UINT8, samples);
    start(path("big.png").string());
    const std::vector<std::string> slow = {"Color 1=#00B140", "Color Space=Lab94", "Edge Blur/Amount=40",
                                           "Edge Blur/Distance Type=Euclidean"};
    const std::vector<std::string> fast = {"Color 1=#00B140"};
    const std::string expected = pixelsOf(post("/api/render", {{"settings", fast}}));
    bool abandoned = false;
    for (int delayMs = 1; delayMs <= 1024 && !abandoned; delayMs *= 2) {
        int firstStatus = 0;
        std::thread first([&] {
            const httplib::Result r = post("/api/render", {{"settings", slow}});
            firstStatus = r ? r->status : -1;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const httplib::Result second = post("/api/render", {{"settings", fast}});
        first.join();
        EXPECT_TRUE(firstStatus == 200 || firstStatus == 409) << firstStatus;
        abandoned = firstStatus == 409;
        if (second && second->status == 409) {
            // On a busy machine the thread's request may reach the server
            // last: then it is the newer one, and the other gives way.
            EXPECT_EQ(firstStatus, 200);
            continue;
        }
        EXPECT_TRUE(pixelsOf(second) == expected) << "the newer render differs from a render of its own";
    }
    EXPECT_TRUE(abandoned);
}

// The finishing stages as settings of the page: the shown image is what
// `dozkey render` makes with the same stages given as its options, the
// copied command and the preset carry them.
TEST_F(Studio, FinishesTheKeyAsTheCommandLineDoes) {
    start(kSample, path("saved.json"));
    std::vector<std::string> settings = kKey;
    settings.insert(settings.end(), {"Finish/Refine Edges=on", "Finish/Unmix=on", "Finish/Spill=max",
                                     "Finish/Garbage Matte=@40,20 @640,20 @640,420 @40,420"});
    for (const int resolution : {1, 2}) {
        SCOPED_TRACE(resolution);
        const json body{{"settings", settings}, {"resolution", resolution}, {"region", nullptr}};
        const httplib::Result shown = post("/api/render", body);
        ASSERT_TRUE(shown);
        std::vector<std::string> args{"render",
                                      kSample,
                                      "-o",
                                      path("cli.png").string(),
                                      "--refine-edges",
                                      "--unmix",
                                      "--spill",
                                      "max",
                                      "--garbage",
                                      "@40,20 @640,20 @640,420 @40,420",
                                      "--resolution",
                                      resolution == 1 ? "full" : "half"};
        for (const std::string& s : kKey) args.insert(args.end(), {"--param", s});
        const ToolResult r = runTool(kDozkey, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(pixelsOf(shown), pngPixels(path("cli.png")));

        json ofView = body;
        ofView["view"] = true;
        const std::string line = json::parse(post("/api/command", ofView)->body)["command"];
        const fs::path bin = fs::path(kDozkey).parent_path();
        const ToolResult run = runTool("/bin/sh", {"-c", "cd '" + path("").string() + "' && PATH='" +
                                                             bin.string() + "':\"$PATH\" " + line});
        ASSERT_EQ(run.exitCode, 0) << line << "\n" << run.err;
        EXPECT_EQ(pixelsOf(shown), pngPixels(path("lemur_greenscreen_composite_8bit_keyed.png"))) << line;
    }
    const json preset = json::parse(
        json::parse(post("/api/preset", {{"settings", settings}})->body)["preset"].get<std::string>());
    EXPECT_EQ(preset.value("Finish/Spill", ""), "max");
    EXPECT_EQ(preset.value("Finish/Garbage Matte", ""), "@40,20 @640,20 @640,420 @40,420");
}

}  // namespace
