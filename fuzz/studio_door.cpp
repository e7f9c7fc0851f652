#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "door_support.h"
#include "doors.h"
#include "effect.h"
#include "studio.h"
#include "studio_server.h"

namespace dozfuzz {
namespace {

using nlohmann::json;

constexpr const char* kToken = "f00dfacecafebeef0123456789abcdeff00dfacecafebeef0123456789abcdef";

// The studio on a 12 x 8 RGBA picture (green, a grey square, alpha below 1
// in a corner), served from memory only: the server is bound to a free
// loopback port, which the Host header names, but never listens.
struct Studio {
    // The session loads the module for a while at a time (presets, the
    // controls); this host keeps it loaded throughout, since libFuzzer
    // counts coverage in the module's own memory.
    std::unique_ptr<hostsim::Host> keepLoaded = dozkey::openEffect(modulePath());
    std::ostringstream log;
    std::unique_ptr<dozkey::StudioSession> session;
    std::unique_ptr<dozkey::StudioServer> server;
    std::string host;  // "127.0.0.1:PORT"

    Studio() {
        const std::filesystem::path picture = scratchFolder() / "studio.png";
        constexpr int kW = 12, kH = 8;
        std::vector<unsigned char> pixels(std::size_t(kW) * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                unsigned char* p = &pixels[(std::size_t(y) * kW + std::size_t(x)) * 4];
                const bool square = x >= 4 && x < 8 && y >= 2 && y < 6;
                p[0] = square ? 128 : 0, p[1] = square ? 128 : 177, p[2] = square ? 128 : 64;
                p[3] = x < 2 && y < 2 ? 100 : 255;
            }
        auto out = OIIO::ImageOutput::create(picture.string());
        const OIIO::ImageSpec spec(kW, kH, 4, OIIO::TypeDesc::UINT8);
        if (!out || !out->open(picture.string(), spec) ||
            !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) || !out->close())
            throw std::runtime_error("cannot write " + picture.string());
        dozkey::StudioOptions options;
        options.modulePath = modulePath();
        options.input = picture.string();
        session = std::make_unique<dozkey::StudioSession>(options);
        dozkey::StudioServerOptions serverOptions;
        serverOptions.token = kToken;
        server = std::make_unique<dozkey::StudioServer>(*session, serverOptions, log);
        host = "127.0.0.1:" + std::to_string(server->port());
    }
};

Studio& studio() {
    static Studio s;
    return s;
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

constexpr const char* kMethods[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "PATCH", "BREW"};
constexpr const char* kPaths[] = {"/",
                                  "/studio.js",
                                  "/studio.css",
                                  "/api/session",
                                  "/api/controls",
                                  "/api/source",
                                  "/api/source?frame=0",
                                  "/api/source?frame=x1",
                                  "/api/render",
                                  "/api/pick",
                                  "/api/preset",
                                  "/api/command",
                                  "/api/nothing",
                                  "/?token=$T",
                                  "/studio.css?token=$T",
                                  "/nothing?token=$T"};

// One request made from the input's choices: method, path, credentials
// (right, wrong or none), Host, Origin, how the body is sent, and the body.
std::string structuredRequest(ByteReader& in) {
    const std::uint8_t what = in.byte(), who = in.byte(), how = in.byte();
    const std::string body(in.rest());
    std::string r = std::string(kMethods[what & 7]) + " " + kPaths[(what >> 3) & 15] + " HTTP/1.1\r\n";
    if ((who & 3) == 1) r += "X-Dozkey-Token: $T\r\n";
    if ((who & 3) == 2) r += "X-Dozkey-Token: $Tx\r\n";
    constexpr const char* kHosts[] = {"$H", "localhost:$P", "rebound.example:$P", nullptr};
    if (kHosts[(who >> 2) & 3] != nullptr) r += std::string("Host: ") + kHosts[(who >> 2) & 3] + "\r\n";
    constexpr const char* kOrigins[] = {nullptr, "http://$H", "http://elsewhere.example", "null"};
    if (kOrigins[(who >> 4) & 3] != nullptr) r += std::string("Origin: ") + kOrigins[(who >> 4) & 3] + "\r\n";
    if ((who & 64) != 0) r += "Cookie: a=b; dozkey_studio_$P=$T\r\n";
    if ((how & 4) != 0) r += "Expect: 100-continue\r\n";
    if ((how & 8) != 0) r += "Connection: close\r\n";
    // A body over the limit: the JSON with spaces after it.
    const std::string sent = (how & 1) != 0 ? body + std::string(dozkey::kMaxBody + 1, ' ') : body;
    if ((who & 128) != 0) {
        r += "Transfer-Encoding: chunked\r\n\r\n";
        std::ostringstream chunks;
        for (std::size_t at = 0; at < sent.size(); at += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, sent.size() - at);
            chunks << std::hex << n << "\r\n" << sent.substr(at, n) << "\r\n";
        }
        chunks << "0\r\n\r\n";
        r += chunks.str();
    } else {
        // A length one more than the bytes sent: a body cut short.
        r += "Content-Length: " + std::to_string(sent.size() + ((how & 2) != 0 ? 1 : 0)) + "\r\n\r\n" + sent;
    }
    return r;
}

// The answers the studio gives: 200 (whole: a Range header is ignored), 400
// for what was asked, 403 without the token or from elsewhere, 404, 405 for
// a method it takes no body with, 409 for an abandoned render, 411 for a
// POST whose body has no length, 413 for a body over the limit, 415 for a
// form's body; and what the HTTP
// library answers before any handler for a request it will not take: 414 (a
// request line over its limit), 415 (a Content-Encoding it cannot undo) and
// 416 (a Range header it cannot parse).
const std::set<int> kStatuses = {200, 400, 403, 404, 405, 409, 411, 413, 414, 415, 416};

// Checks every answer in `bytes`, the server's side of a connection: status
// line, headers, a body as long as Content-Length says (or none for HEAD), JSON
// where it says JSON (errors as {"error": text}), an image as many bytes as
// its X-Width and X-Height say. Returns the fault, or "".
std::string checkAnswers(std::string_view bytes, bool head, int& answers) {
    answers = 0;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find("\r\n\r\n");
        if (end == std::string_view::npos) return "an answer's headers do not end";
        const std::string_view top = bytes.substr(0, end);
        bytes.remove_prefix(end + 4);
        int status = 0;
        if (!top.starts_with("HTTP/1.1 ") || top.size() < 12 ||
            std::from_chars(top.data() + 9, top.data() + 12, status).ptr != top.data() + 12)
            return "an answer without a status line: " + std::string(top.substr(0, 40));
        if (status == 100) continue;
        ++answers;
        if (kStatuses.count(status) == 0)
            return "answered " + std::to_string(status) + ": " + std::string(bytes);
        std::string type, encoding;
        long long length = -1, width = -1, height = -1;
        for (std::size_t at = top.find("\r\n"); at != std::string_view::npos;) {
            const std::size_t next = top.find("\r\n", at + 2);
            const std::string_view line =
                top.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
            at = next;
            const std::size_t colon = line.find(": ");
            if (colon == std::string_view::npos) return "a malformed answer header: " + std::string(line);
            const std::string_view name = line.substr(0, colon), value = line.substr(colon + 2);
            long long number = -1;
            std::from_chars(value.data(), value.data() + value.size(), number);
            if (name == "Content-Type") type = value;
            if (name == "Content-Length") length = number;
            if (name == "X-Width") width = number;
            if (name == "X-Height") height = number;
            if (name == "X-Encoding") encoding = value;
        }
        if (length < 0) return "an answer without Content-Length, status " + std::to_string(status);
        // HEAD is answered alone, without its body unless the request could
        // not be read as HEAD (an error answer then has its body).
        const bool bodiless = head && bytes.size() != std::size_t(length);
        const std::size_t bodySize = bodiless ? 0 : std::size_t(length);
        if (bytes.size() < bodySize) return "an answer shorter than its Content-Length";
        const std::string_view body = bytes.substr(0, bodySize);
        bytes.remove_prefix(bodySize);
        if (bodiless) continue;
        const bool isJson = type == "application/json; charset=utf-8";
        if (status != 200 && !isJson)
            return "an error answered as " + type + ", status " + std::to_string(status);
        if (isJson) {
            const json value = json::parse(body, nullptr, false);
            if (value.is_discarded() || !value.is_object()) return "an answer that is not a JSON object";
            if (status != 200 && !(value.contains("error") && value["error"].is_string()))
                return "an error answer without its message, status " + std::to_string(status);
        } else if (type == "application/octet-stream" && encoding == "against-source") {
            // Differences from the source the page holds: their size follows
            // the picture, not its area.
            if (width < 0 || height < 0 || body.empty())
                return "an image against the source without its size or its data";
        } else if (type == "application/octet-stream") {
            if (width < 0 || height < 0 || (long long)body.size() != width * height * 4)
                return "an image whose size is not its X-Width x X-Height";
        } else if (body.empty()) {
            return "an empty " + type + " answer";
        }
    }
    return "";
}

}  // namespace

std::string studioDoor(const std::uint8_t* data, std::size_t size) {
    Studio& s = studio();
    ByteReader in(data, size);
    // The first byte's top bit: the rest is a connection's bytes as they
    // are (up to three requests), else it chooses one request.
    const bool raw = size > 0 && (data[0] & 0x80) != 0;
    std::string request;
    if (raw) {
        in.byte();
        request = std::string(in.rest());
    } else {
        request = structuredRequest(in);
    }
    replaceAll(request, "$T", kToken);
    replaceAll(request, "$H", s.host);
    replaceAll(request, "$P", std::to_string(s.server->port()));
    // An answer to HEAD has no body: where a later request might be one,
    // only the first is answered, so that each answer's length is known.
    // The HTTP library takes the method as the first line's text up to its
    // first space, the line's end (CRLF or LF) left off: a line "HEAD" alone
    // is a HEAD request it cannot read, and its error answer has no body.
    std::string_view firstLine = std::string_view(request).substr(0, request.find('\n'));
    if (request.find('\n') != std::string::npos && firstLine.ends_with('\r')) firstLine.remove_suffix(1);
    const bool head = firstLine.substr(0, firstLine.find(' ')) == "HEAD";
    const int most = raw && request.find("HEAD") == std::string::npos ? 3 : 1;

    std::string answer;
    try {
        answer = s.server->answer(request, most);
    } catch (const std::exception& e) {
        return std::string("the server threw: ") + e.what();
    }
    int answers = 0;
    std::string fault = checkAnswers(answer, head, answers);
    if (fault.empty() && !raw && answers != 1)
        fault = "answered " + std::to_string(answers) + " times, not once";
    if (fault.empty() && !s.log.str().empty()) fault = "the studio warned: " + s.log.str();
    s.log.str("");
    return fault;
}

}  // namespace dozfuzz
