// The README's commands and the examples of `dozkey render --help` run as
// written, in a temporary copy of the repository with the built tools on
// PATH, as a new user would paste them: each must succeed and write what it
// says (every -o, --sheet and --save-preset file, each frame of a sequence,
// and what a "# prints ..." comment promises on stdout).
//
// Every fenced block of the README is run as a bash script (```sh), unless
// the line before it marks it:
//   <!-- not run: WHY -->    a block on paper (the set-up commands, a
//                            Kubernetes Job);
//   <!-- file: PATH WHY -->  the block is the repository's file PATH, byte
//                            for byte (the Slurm job that
//                            scripts/farm-check.sh submits).
// A block neither sh nor marked fails the test, so none escapes unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/render_fixture.h"

namespace {

namespace fs = std::filesystem;
using doztest::bytesOf;
using doztest::kDozkey;
using doztest::runTool;
using doztest::ToolResult;

const fs::path kSource = DOZ_SOURCE_DIR;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The words of one shell command line as the shell splits them: blanks
// separate words, quotes group and are removed, '#' starting a word begins
// a comment (returned in `comment`).
std::vector<std::string> shellWords(const std::string& line, std::string& comment) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c, inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word), word.clear(), inWord = false;
        } else if (c == '#' && !inWord) {
            comment = line.substr(i + 1);
            break;
        } else {
            word += c, inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// Script lines with their continuations ("\" at the end) joined.
std::vector<std::string> commandLines(const std::vector<std::string>& lines) {
    std::vector<std::string> joined;
    std::string pending;
    for (std::string line : lines) {
        const bool continues = !line.empty() && line.back() == '\\';
        if (continues) line.pop_back();
        pending += line;
        if (!continues) joined.push_back(pending), pending.clear();
    }
    if (!pending.empty()) joined.push_back(pending);
    return joined;
}

// The value of `option` in `words`, or "".
std::string optionValue(const std::vector<std::string>& words, const std::string& option) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == option) return words[i + 1];
    }
    return "";
}

// `pattern` with its frame mark (#### or %04d) replaced by `frame`.
std::string framePath(const std::string& pattern, int frame) {
    std::size_t at = pattern.find('#');
    std::size_t length = 0;
    int digits = 0;
    if (at != std::string::npos) {
        while (at + length < pattern.size() && pattern[at + length] == '#') ++length;
        digits = int(length);
    } else {
        at = pattern.find("%0");
        length = pattern.find('d', at) + 1 - at;
        digits = std::stoi(pattern.substr(at + 2, length - 3));
    }
    std::string number = std::to_string(frame);
    if (int(number.size()) < digits) number.insert(0, std::size_t(digits) - number.size(), '0');
    return pattern.substr(0, at) + number + pattern.substr(at + length);
}

bool isPattern(const std::string& path) {
    return path.find('#') != std::string::npos || path.find("%0") != std::string::npos;
}

// The frames a `dozkey render` command renders: --frames A-B, narrowed to
// the I-th of N contiguous parts by --chunk I/N (frame A + k is in part
// floor(k * N / count) + 1).
std::vector<int> framesOf(const std::vector<std::string>& words) {
    const std::string range = optionValue(words, "--frames");
    const int first = std::stoi(range), last = std::stoi(range.substr(range.find('-') + 1));
    const std::string chunk = optionValue(words, "--chunk");
    std::vector<int> frames;
    for (int f = first; f <= last; ++f) {
        if (chunk.empty()) {
            frames.push_back(f);
            continue;
        }
        const long long index = std::stoll(chunk), parts = std::stoll(chunk.substr(chunk.find('/') + 1));
        const long long count = last - first + 1;
        if ((f - first) * parts / count + 1 == index) frames.push_back(f);
    }
    return frames;
}

// A copy of the repository's sources (no build, no outputs) in a folder of
// its own, removed at the end.
class RepositoryCopy : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dozkey_readme_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const auto& e : fs::directory_iterator(kSource)) {
            const std::string name = e.path().filename().string();
            if (startsWith(name, "build") || name == "out" || name == "dist" || name == ".git") continue;
            fs::copy(e.path(), root_ / name, fs::copy_options::recursive);
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs `script` with bash (-euo pipefail) in the copy, the built tools
    // first on PATH; then checks that each `dozkey` command of it wrote
    // what it names and printed what its comment promises.
    void runScript(const std::string& script, const std::string& what) {
        const fs::path file = root_ / ".script.sh";
        std::ofstream(file) << script << "\n";
        const auto start = fs::file_time_type::clock::now() - std::chrono::seconds(1);
        const ToolResult r = runTool(
            "/bin/bash", {"-c", "cd \"$1\" && PATH=\"$2:$PATH\" exec bash -euo pipefail \"$3\"", "bash",
                          root_.string(), fs::path(kDozkey).parent_path().string(), file.string()});
        fs::remove(file);
        ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.err;
        for (const std::string& line : commandLines(linesOf(script))) {
            std::string comment;
            const std::vector<std::string> words = shellWords(line, comment);
            if (words.empty() || words[0] != "dozkey") continue;
            const std::string promise = " prints ";
            if (startsWith(comment, promise.substr(1)) || startsWith(comment, promise)) {
                std::string rest = comment.substr(comment.find("prints ") + 7);
                for (std::size_t at; !rest.empty();
                     rest = at == std::string::npos ? "" : rest.substr(at + 5)) {
                    at = rest.find(" and ");
                    const std::string expected = rest.substr(0, at);
                    EXPECT_NE(r.out.find(expected), std::string::npos) << what << ": " << line << "\n"
                                                                       << r.out;
                }
            }
            if (words.size() < 2 || words[1] != "render") continue;
            const bool matte = std::find(words.begin(), words.end(), "--matte") != words.end();
            std::string output = optionValue(words, "-o");
            std::vector<std::string> images;
            if (isPattern(output)) {
                for (int f : framesOf(words)) images.push_back(framePath(output, f));
            } else if (!output.empty()) {
                images.push_back(output);
            }
            for (const std::string& image : images) {
                const fs::path p = root_ / image;
                ASSERT_TRUE(fs::exists(p)) << what << ": " << line << "\nwrites no " << image;
                EXPECT_GE(fs::last_write_time(p), start)
                    << what << ": " << image << " is older than the command";
                const std::string ext = p.extension().string();
                if (ext == ".mov" || ext == ".mkv" || ext == ".webm") {
                    // A clip: ffprobe finds alpha in its pixel format, or VP9's alpha beside the frames.
                    const ToolResult probe =
                        runTool("/usr/bin/ffprobe",
                                {"-v", "error", "-show_entries", "stream=pix_fmt:stream_tags=alpha_mode",
                                 "-of", "flat", p.string()});
                    const auto holds = [&](const char* text) {
                        return probe.out.find(text) != std::string::npos;
                    };
                    EXPECT_TRUE(holds("pix_fmt=\"yuva") || holds("pix_fmt=\"argb") ||
                                holds("pix_fmt=\"rgba") || holds("pix_fmt=\"bgra") ||
                                holds("pix_fmt=\"gbrap") || holds("ALPHA_MODE=\"1\""))
                        << what << ": " << image << " holds no alpha:\n"
                        << probe.out;
                    continue;
                }
                EXPECT_EQ(doztest::readImage(p).spec.nchannels, matte ? 1 : 4) << what << ": " << image;
            }
            if (const std::string sheet = optionValue(words, "--sheet"); !sheet.empty()) {
                ASSERT_TRUE(fs::exists(root_ / sheet)) << what << ": " << line << "\nwrites no " << sheet;
                // Three panels over a checkerboard: opaque RGB.
                EXPECT_EQ(doztest::readImage(root_ / sheet).spec.nchannels, 3) << what << ": " << sheet;
            }
            if (const std::string preset = optionValue(words, "--save-preset"); !preset.empty()) {
                ASSERT_TRUE(fs::exists(root_ / preset)) << what << ": " << line << "\nwrites no " << preset;
                EXPECT_TRUE(nlohmann::json::parse(bytesOf(root_ / preset)).is_object())
                    << what << ": " << preset;
            }
        }
    }

    fs::path root_;
};

TEST_F(RepositoryCopy, EveryReadmeBlockRunsAsWritten) {
    const std::vector<std::string> readme = linesOf(bytesOf(kSource / "README.md"));
    int run = 0, marked = 0;
    for (std::size_t i = 0; i < readme.size(); ++i) {
        if (!startsWith(readme[i], "```")) continue;
        const std::string language = readme[i].substr(3);
        const std::size_t opened = i;
        std::string block;
        for (++i; i < readme.size() && !startsWith(readme[i], "```"); ++i) block += readme[i] + "\n";
        ASSERT_LT(i, readme.size()) << "README.md:" << opened + 1 << ": the block is not closed";
        std::size_t before = opened;
        while (before > 0 && readme[before - 1].empty()) --before;
        const std::string mark = before > 0 ? readme[before - 1] : "";
        const std::string where = std::string("README.md:").append(std::to_string(opened + 1));
        if (startsWith(mark, "<!-- not run: ")) {
            ++marked;
        } else if (startsWith(mark, "<!-- file: ")) {
            const std::string name = mark.substr(11, mark.find_first_of(" ", 11) - 11);
            EXPECT_EQ(block, bytesOf(kSource / name)) << where << ": the block differs from " << name;
            ++marked;
        } else {
            ASSERT_EQ(language, "sh") << where
                                      << ": a block that is not ```sh needs a <!-- not run: ... --> or "
                                         "<!-- file: ... --> line before it";
            runScript(block, where);
            ++run;
        }
    }
    // The README's examples: the sample keyed, a sequence, a sprite sheet.
    EXPECT_GE(run, 3);
    EXPECT_GE(marked, 3);  // the set-up commands, the Kubernetes Job, the Slurm job
}

TEST_F(RepositoryCopy, EveryRenderHelpExampleRunsAsWritten) {
    const ToolResult help = runTool(kDozkey, {"render", "--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::vector<std::string> lines = linesOf(help.out);
    auto line = std::find(lines.begin(), lines.end(), "Examples:");
    ASSERT_NE(line, lines.end()) << help.out;
    // Commands are indented by four, their continuations by six; the
    // section ends at the first line not indented.
    std::vector<std::string> commands;
    for (++line; line != lines.end() && startsWith(*line, "  "); ++line) {
        if (startsWith(*line, "    dozkey "))
            commands.push_back(line->substr(4));
        else if (startsWith(*line, "      ") && !commands.empty())
            commands.back().append("\n").append(line->substr(4));
    }
    ASSERT_GE(commands.size(), 4u) << help.out;
    // The inputs the examples name that the repository lacks: the sample,
    // copied (linked: a frame range may be long) under those names.
    const auto sampleFor = [](const std::string& name) {
        const std::string ext = fs::path(name).extension().string();
        return kSource / "examples" /
               (ext == ".exr"   ? "lemur_greenscreen_composite_float32.exr"
                : ext == ".tif" ? "lemur_greenscreen_composite_16bit.tif"
                                : "lemur_greenscreen_composite_8bit.png");
    };
    for (const std::string& command : commands) {
        std::string comment;
        const std::vector<std::string> words = shellWords(commandLines(linesOf(command)).front(), comment);
        ASSERT_GE(words.size(), 3u) << command;
        const std::string input = words[2];
        // A sequence without --frames is one an earlier example wrote.
        if (isPattern(input) && !optionValue(words, "--frames").empty()) {
            for (int f : framesOf(words)) {
                if (!fs::exists(root_ / framePath(input, f)))
                    fs::create_hard_link(sampleFor(input), root_ / framePath(input, f));
            }
        } else if (fs::path(input).extension() == ".mp4" && !fs::exists(root_ / input)) {
            // A clip: the sample as a few frames of H.264, as a camera gives it.
            const ToolResult made = runTool(
                "/usr/bin/ffmpeg", {"-v",
                                    "error",
                                    "-nostdin",
                                    "-loop",
                                    "1",
                                    "-framerate",
                                    "25",
                                    "-i",
                                    (kSource / "examples" / "lemur_greenscreen_composite_8bit.png").string(),
                                    "-frames:v",
                                    "20",
                                    "-vf",
                                    "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
                                    "-c:v",
                                    "libx264",
                                    "-colorspace",
                                    "bt709",
                                    "-color_range",
                                    "tv",
                                    (root_ / input).string()});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        } else if (!fs::exists(root_ / input)) {
            fs::copy_file(sampleFor(input), root_ / input);
        }
        runScript(command, std::string("dozkey render --help: ").append(command));
    }
}

}  // namespace
