// The ffmpeg and ffprobe programs as the clip tests use them: to make the
// test clips and, as an independent decoder, to read back what dozkey wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace doztest {

// The ffmpeg program, quiet but for errors, never asking, overwriting.
inline ToolResult ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
    return runTool(onPath("ffmpeg"), args);
}

// ffprobe's streams (packets counted) and format of `clip`; null when it
// cannot read it.
inline nlohmann::json probe(const std::filesystem::path& clip) {
    const ToolResult r = runTool(onPath("ffprobe"), {"-v", "error", "-show_streams", "-show_format",
                                                     "-count_packets", "-of", "json", clip.string()});
    return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
}

// The first stream of `type` ("video", "audio") of a probe.
inline nlohmann::json streamOf(const nlohmann::json& info, const std::string& type) {
    for (const auto& s : info.value("streams", nlohmann::json::array()))
        if (s.value("codec_type", "") == type) return s;
    return {};
}

// Every frame of `clip`'s video decoded by ffmpeg as `pixels` (rgba or
// rgba64le), one after another; VP9 through libvpx, which keeps alpha.
inline std::string framesOf(const std::filesystem::path& clip, const std::string& pixels = "rgba") {
    std::vector<std::string> args;
    if (clip.extension() == ".webm") args = {"-c:v", "libvpx-vp9"};
    args.insert(args.end(), {"-i", clip.string(), "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo",
                             "-pix_fmt", pixels, "-"});
    const ToolResult r = ffmpeg(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace doztest
