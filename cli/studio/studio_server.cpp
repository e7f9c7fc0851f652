#include "studio_server.h"

#include <httplib.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>

#include "exit_codes.h"
#include "presets.h"
#include "stop_signals.h"
#include "studio_connections.h"
#include "studio_wire.h"
#include "text.h"

namespace dozkey {

// The page's files, embedded at build time (studio_assets.cpp).
extern const char* const kStudioHtml;
extern const char* const kStudioCss;
extern const char* const kStudioJs;
extern const char* const kStudioStateJs;
extern const char* const kStudioApiJs;
extern const char* const kStudioControlsJs;
extern const char* const kStudioViewerJs;
extern const char* const kStudioRenderJs;

namespace {

using nlohmann::json;

// JSON answers name their charset. Besides being exact, that keeps them
// out of the list of types the HTTP library compresses when the browser
// accepts it: its brotli runs at the highest quality, which took about
// 190 ms for the 64 KB controls answer of every change, on a loopback
// connection where compression saves nothing. (The images, sent as
// application/octet-stream, are never compressed either.)
constexpr const char* kJson = "application/json; charset=utf-8";

std::string randomToken() {
    std::random_device device;
    std::string token;
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const unsigned v = device();
        for (int k = 0; k < 8; ++k) token += kHex[(v >> (4 * k)) & 15u];
    }
    return token;
}

// Compares without stopping at the first difference, so that the time an
// answer takes does not tell how much of a guessed token was right.
bool sameToken(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

bool isLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

// An address written as numbers ("192.168.1.4", "[fe80::1]"), which no DNS
// answer can stand behind.
bool isAddressLiteral(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// The value of cookie `name` in a Cookie header, or "".
std::string cookieValue(const std::string& header, const std::string& name) {
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        const std::string_view pair = trim(std::string_view(header).substr(at, end - at));
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        at = end + 1;
    }
    return "";
}

// An answer's text may quote what the request held (a Host header, a query) or
// a file's name, none of which need be UTF-8: bytes that are not are written
// as U+FFFD rather than failing the answer.
std::string jsonText(const json& doc) {
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

void answerError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(jsonText(json{{"error", message}}), kJson);
}

json bodyOf(const std::string& text) {
    json body;
    // Nesting is bounded before parsing: a request of 64 KiB of '[' would
    // otherwise be parsed, and quoted back through a recursive serializer.
    if (!jsonNestsWithin(text, kMaxJsonDepth))
        throw Failure(kExitUsage, cat("the request nests arrays and objects more than ",
                                      std::to_string(kMaxJsonDepth), " deep"));
    try {
        body = json::parse(text);
    } catch (const json::exception&) {
        throw Failure(kExitUsage, "the request is not JSON");
    }
    if (!body.is_object()) throw Failure(kExitUsage, "the request must be a JSON object");
    return body;
}

int integerMember(const json& body, const char* name, int otherwise) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return otherwise;
    if (!it->is_number_integer() || it->get<long long>() < -1000000000 || it->get<long long>() > 1000000000)
        throw Failure(kExitUsage, cat("\"", name, "\" takes a whole number, not ", it->dump()));
    return it->get<int>();
}

std::vector<std::string> settingsOf(const json& body) {
    const auto it = body.find("settings");
    std::vector<std::string> settings;
    if (it == body.end() || it->is_null()) return settings;
    if (!it->is_array()) throw Failure(kExitUsage, "\"settings\" takes a list of \"NAME=VALUE\" texts");
    for (const json& s : *it) {
        if (!s.is_string())
            throw Failure(kExitUsage, cat("\"settings\" takes texts \"NAME=VALUE\", not ", s.dump()));
        settings.push_back(s.get<std::string>());
    }
    return settings;
}

StudioView viewOf(const json& body, int firstFrame) {
    StudioView view;
    view.settings = settingsOf(body);
    view.frame = integerMember(body, "frame", firstFrame);
    view.downsample = integerMember(body, "resolution", 1);
    const auto region = body.find("region");
    if (region != body.end() && !region->is_null()) {
        if (!region->is_array() || region->size() != 4)
            throw Failure(kExitUsage, cat("\"region\" takes [X, Y, W, H], not ", region->dump()));
        for (const json& v : *region) {
            if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 1000000000)
                throw Failure(kExitUsage,
                              cat("--region takes four whole numbers X,Y,W,H, not ", region->dump()));
            view.region.push_back(v.get<int>());
        }
    }
    return view;
}

// `image` as its RGBA bytes, or as its differences from `source` when given.
void answerImage(httplib::Response& res, const StudioImage& image, const StudioImage* source = nullptr) {
    res.set_header("X-Width", std::to_string(image.width));
    res.set_header("X-Height", std::to_string(image.height));
    res.set_header("X-Left", std::to_string(image.left));
    res.set_header("X-Top", std::to_string(image.top));
    res.set_header("X-Downsample", std::to_string(image.downsample));
    const SourceReference reference{source, image.sourceLeft, image.sourceTop, image.downsample};
    if (source != nullptr && referenceFits(reference, image.width, image.height)) {
        res.set_header("X-Encoding", "against-source");
        res.set_header("X-Source-Left", std::to_string(image.sourceLeft));
        res.set_header("X-Source-Top", std::to_string(image.sourceTop));
        res.set_content(encodeAgainstSource(image, reference), "application/octet-stream");
        return;
    }
    res.set_content(std::string(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size()),
                    "application/octet-stream");
}

// A connection's bytes held in memory: what it reads is the request given,
// what it writes is kept as the answer.
class MemoryStream : public httplib::Stream {
public:
    explicit MemoryStream(std::string_view request) : request_(request) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, request_.size() - at_);
        std::copy_n(request_.data() + at_, n, ptr);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        answer_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
    socket_t socket() const override { return INVALID_SOCKET; }
    bool drained() const { return at_ == request_.size(); }
    std::string& answer() { return answer_; }

private:
    std::string_view request_;
    std::size_t at_ = 0;
    std::string answer_;
};

// What answering a request left of its connection: whether the body its
// headers announced is still unread, so that the bytes that follow are not
// taken for the next request.
struct RequestState {
    bool bodyUnread = false;
};
// The request being answered on this thread over a connection; none while
// answer() answers bytes in memory.
thread_local RequestState* tRequest = nullptr;

// Runs each task on the thread that hands it over: the listening thread
// hands over each connection the moment it is accepted, and Connections
// does the rest, so the HTTP library starts no threads of its own.
class InlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The HTTP server, able also to answer a connection's bytes given in memory.
class HttpServer : public httplib::Server {
public:
    HttpServer() {
        new_task_queue = [] { return new InlineQueue; };
    }

    std::string answer(std::string_view requests, int most) {
        MemoryStream stream(requests);
        bool closed = false;
        for (int n = 0; n < most && !closed && !stream.drained(); ++n)
            if (!process_request(stream, n + 1 == most, closed, nullptr)) break;
        return std::move(stream.answer());
    }

    // Answers one request of a connection; whether it may carry another.
    bool serve(httplib::Stream& stream, bool last) {
        RequestState state;
        struct Current {
            explicit Current(RequestState* s) { tRequest = s; }
            ~Current() { tRequest = nullptr; }
        } current(&state);
        bool closed = false;
        const bool answered = process_request(stream, last, closed, nullptr);
        return answered && !closed && !state.bodyUnread;
    }

    Connections* connections = nullptr;  // where accepted sockets go

private:
    bool process_and_close_socket(socket_t sock) override {
        if (connections != nullptr) {
            connections->admit(sock);
        } else {
            ::close(sock);
        }
        return true;
    }
};

}  // namespace

struct StudioServer::Impl {
    StudioSession& session;
    std::ostream& log;
    std::mutex logMutex;
    std::string bind;
    std::string token;
    int port = 0;
    HttpServer server;
    // The server ignores a stop before it runs; these say whether one came.
    std::mutex runMutex;
    bool stopped = false, running = false;
    std::atomic<bool> finished{false};
    // What run() was told to stop on, asked by the door thread.
    std::mutex watchMutex;
    std::function<bool()> stopWhen;
    // Last, so that its threads, which call back into the members above,
    // end before any of those go.
    std::unique_ptr<Connections> connections;

    Impl(StudioSession& s, std::ostream& l) : session(s), log(l) {}

    std::string cookieName() const { return cat("dozkey_studio_", std::to_string(port)); }

    bool hostAllowed(const std::string& host) const {
        const std::size_t colon = host.rfind(':');
        if (colon == std::string::npos || host.substr(colon + 1) != std::to_string(port)) return false;
        const std::string name = host.substr(0, colon);
        if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
        if (isLoopback(bind)) return false;
        if (bind == "0.0.0.0" || bind == "::") return isAddressLiteral(name);
        return name == bind || name == cat("[", bind, "]");
    }

    httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res) const {
        const std::string host = req.get_header_value("Host");
        if (!hostAllowed(host)) {
            answerError(res, 403, cat("this studio answers to its own address only, not ", inQuotes(host)));
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && origin != cat("http://", host)) {
            answerError(res, 403, "requests from another site's page are refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool api = req.path.rfind("/api/", 0) == 0;
        const bool admitted =
            api ? sameToken(req.get_header_value("X-Dozkey-Token"), token)
                : sameToken(req.get_param_value("token"), token) ||
                      sameToken(cookieValue(req.get_header_value("Cookie"), cookieName()), token);
        if (!admitted) {
            answerError(res, 403, "open the address dozkey studio printed: it holds this run's token");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // What a request's headers say of its body, refused before any of it is
    // read: a method that takes none here, a body whose length is not
    // given, one over the limit, one that is not JSON.
    static httplib::Server::HandlerResponse checkBody(const httplib::Request& req, httplib::Response& res) {
        const bool chunked = req.has_header("Transfer-Encoding");
        const std::string length = req.get_header_value("Content-Length");
        if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
            res.set_header("Allow", "GET, HEAD, POST");
            answerError(res, 405, cat("this studio takes GET and POST requests, not ", req.method));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "POST") return httplib::Server::HandlerResponse::Unhandled;
        if (!chunked && length.empty()) {
            answerError(res, 411, "a request body needs its length (Content-Length) or chunks");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!chunked) {
            // Digits alone, however many: a length past any integer type is
            // over the limit too.
            const std::size_t first = length.find_first_not_of('0');
            const std::string digits = first == std::string::npos ? "0" : length.substr(first);
            if (digits.find_first_not_of("0123456789") != std::string::npos) {
                answerError(res, 400, cat("the body's length is not a number: ", inQuotes(length)));
                return httplib::Server::HandlerResponse::Handled;
            }
            if (digits.size() > 9 || std::stoul(digits) > kMaxBody) {
                answerError(res, 413, tooLarge());
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (req.is_multipart_form_data()) {
            answerError(res, 415, "a request body is JSON, not a form");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    static std::string tooLarge() {
        return cat("a request body takes at most ", std::to_string(kMaxBody), " bytes");
    }

    // Runs `f`, answering its failures with the command line's message: 400
    // for what was asked, 500 for what went wrong here.
    template <class F>
    static void answerGuarded(httplib::Response& res, F&& f) {
        try {
            f();
        } catch (const Failure& e) {
            const bool asked = e.code() == kExitUsage || e.code() == kExitInput;
            answerError(res, asked ? 400 : 500, e.what());
        } catch (...) {
            answerError(res, 500, reportOf(std::current_exception()).message);
        }
    }

    template <class F>
    static httplib::Server::Handler guarded(F f) {
        return [f](const httplib::Request& req, httplib::Response& res) {
            answerGuarded(res, [&] { f(req, res); });
        };
    }

    // A POST handler, handed the body once read whole: at most kMaxBody
    // bytes, however they come (with a length, in chunks, compressed); 413
    // beyond, without reading the rest.
    template <class F>
    static httplib::Server::HandlerWithContentReader posted(F f) {
        return
            [f](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                std::string body;
                bool over = false;
                const bool read = reader([&](const char* data, std::size_t n) {
                    if (n > kMaxBody - body.size()) {
                        over = true;
                        return false;
                    }
                    body.append(data, n);
                    return true;
                });
                if (over || res.status == 413) return answerError(res, 413, tooLarge());
                if (!read)
                    return answerError(res, res.status >= 400 ? res.status : 400,
                                       "the request's body cannot be read");
                if (tRequest != nullptr) tRequest->bodyUnread = false;
                answerGuarded(res, [&] { f(req, body, res); });
            };
    }

    void routes() {
        server.Get("/", guarded([this](const httplib::Request&, httplib::Response& res) {
                       std::string page = kStudioHtml;
                       const std::string mark = "{{TOKEN}}";
                       page.replace(page.find(mark), mark.size(), token);
                       res.set_header("Set-Cookie",
                                      cat(cookieName(), "=", token, "; Path=/; HttpOnly; SameSite=Strict"));
                       res.set_content(page, "text/html; charset=utf-8");
                   }));
        // The style sheet and the script's modules (studio.js imports the rest).
        struct Asset {
            const char* path;
            const char* text;
            const char* type;
        };
        constexpr const char* kScript = "text/javascript; charset=utf-8";
        const Asset assets[] = {
            {"/studio.css", kStudioCss, "text/css; charset=utf-8"},
            {"/studio.js", kStudioJs, kScript},
            {"/state.js", kStudioStateJs, kScript},
            {"/api.js", kStudioApiJs, kScript},
            {"/controls.js", kStudioControlsJs, kScript},
            {"/viewer.js", kStudioViewerJs, kScript},
            {"/render.js", kStudioRenderJs, kScript},
        };
        for (const Asset& asset : assets)
            server.Get(asset.path, guarded([asset](const httplib::Request&, httplib::Response& res) {
                           res.set_content(asset.text, asset.type);
                       }));
        server.Get("/api/session", guarded([this](const httplib::Request&, httplib::Response& res) {
                       res.set_content(session.describeJson(), kJson);
                   }));
        server.Post("/api/controls",
                    posted([this](const httplib::Request&, const std::string& text, httplib::Response& res) {
                        res.set_content(session.controlsJson(settingsOf(bodyOf(text))), kJson);
                    }));
        server.Get("/api/source", guarded([this](const httplib::Request& req, httplib::Response& res) {
                       int frame = session.firstFrame();
                       if (req.has_param("frame")) {
                           const std::optional<int> n = parseNumber<int>(req.get_param_value("frame"));
                           if (!n)
                               throw Failure(kExitUsage, cat("frame takes a whole number, not ",
                                                             inQuotes(req.get_param_value("frame"))));
                           frame = *n;
                       }
                       answerImage(res, *session.source(frame));
                   }));
        server.Post("/api/render",
                    posted([this](const httplib::Request&, const std::string& text, httplib::Response& res) {
                        const json body = bodyOf(text);
                        const StudioView view = viewOf(body, session.firstFrame());
                        const auto against = body.find("against_source");
                        if (against != body.end() && !against->is_null() && !against->is_boolean())
                            throw Failure(kExitUsage, cat("\"against_source\" takes true or false, not ",
                                                          against->dump()));
                        std::ostringstream warnings;
                        const std::optional<StudioImage> image = session.render(view, warnings);
                        if (!warnings.str().empty()) {
                            const std::lock_guard lock(logMutex);
                            log << warnings.str() << std::flush;
                        }
                        if (!image) {
                            answerError(res, 409, "a newer render took this one's place");
                            return;
                        }
                        if (against != body.end() && against->is_boolean() && against->get<bool>())
                            answerImage(res, *image, session.source(view.frame).get());
                        else
                            answerImage(res, *image);
                    }));
        server.Post("/api/pick",
                    posted([this](const httplib::Request&, const std::string& text, httplib::Response& res) {
                        const json body = bodyOf(text);
                        const int x = integerMember(body, "x", -1), y = integerMember(body, "y", -1);
                        const int radius = integerMember(body, "radius", 0);
                        if (x < 0 || y < 0)
                            throw Failure(kExitUsage, "a pick takes the point as x and y, from 0");
                        if (radius < 0 || radius > kMaxPickRadius)
                            throw Failure(kExitUsage, cat("the radius of a pick is 0 to ",
                                                          std::to_string(kMaxPickRadius)));
                        const std::string value = session.pick(
                            integerMember(body, "frame", session.firstFrame()), PickPoint{x, y, radius});
                        res.set_content(jsonText(json{{"value", value}}), kJson);
                    }));
        server.Post("/api/preset",
                    posted([this](const httplib::Request&, const std::string& text, httplib::Response& res) {
                        const json body = bodyOf(text);
                        const auto save = body.find("save");
                        const bool write = save != body.end() && save->is_boolean() && save->get<bool>();
                        const std::string preset = session.savePreset(settingsOf(body), write);
                        json answer{{"preset", preset}, {"saved", nullptr}};
                        if (write && session.savesPresets()) answer["saved"] = session.savePresetName();
                        res.set_content(jsonText(answer), kJson);
                    }));
        server.Post("/api/command",
                    posted([this](const httplib::Request&, const std::string& text, httplib::Response& res) {
                        // The whole job's command, or with "view": true the command
                        // of the view alone (its frame, resolution and region).
                        const json body = bodyOf(text);
                        const auto ofView = body.find("view");
                        const bool view = ofView != body.end() && ofView->is_boolean() && ofView->get<bool>();
                        const std::string line = view ? session.command(viewOf(body, session.firstFrame()))
                                                      : session.jobCommand(settingsOf(body));
                        res.set_content(jsonText(json{{"command", line}}), kJson);
                    }));
        // Any other POST: its body read within the limit all the same (the
        // HTTP library would read a chunked one whole), then 404.
        server.Post(".*", posted([](const httplib::Request&, const std::string&, httplib::Response& res) {
                        answerError(res, 404, "no such request");
                    }));
    }

    void stop() {
        session.stopRendering();
        if (connections) connections->stop();
        {
            const std::lock_guard lock(runMutex);
            if (stopped) return;
            stopped = true;
            if (!running) return;
        }
        // Between run()'s start and the server's loop, a stop would go unseen.
        while (!finished && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.stop();
    }

    // On the door thread, every few milliseconds.
    void tick() {
        bool now = false;
        {
            const std::lock_guard lock(watchMutex);
            now = stopWhen && stopWhen();
        }
        if (now) stop();
    }
};

StudioServer::StudioServer(StudioSession& session, const StudioServerOptions& options, std::ostream& log)
    : impl_(std::make_unique<Impl>(session, log)) {
    Impl& s = *impl_;
    s.bind = options.bind;
    s.token = options.token.empty() ? randomToken() : options.token;
    s.server.set_payload_max_length(kMaxBody);
    // What the Keep-Alive header of each answer says; Connections keeps to it.
    s.server.set_keep_alive_timeout(
        std::chrono::ceil<std::chrono::seconds>(options.limits.idleTimeout).count());
    s.server.set_keep_alive_max_count(std::size_t(std::max(1, options.limits.requestsPerConnection)));
    s.server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'"},
    });
    // What the HTTP library refuses itself (a request it cannot parse, an
    // unknown path, a body over the limit) is answered in JSON too.
    s.server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                       httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        answerError(res, res.status,
                    res.status == 404 ? std::string("no such request")
                    : res.status == 413
                        ? Impl::tooLarge()
                        : cat("the request cannot be taken (HTTP status ", std::to_string(res.status), ")"));
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        // Answers are whole: a Range header is ignored, as HTTP lets a server
        // do. The HTTP library would cut any answer to it, an error's JSON or
        // a POST's included. The request is the library's own object, which
        // it hands on as const only.
        const_cast<httplib::Request&>(req).ranges.clear();
        // Until a handler reads it, the body a request announces is unread:
        // a request refused here closes its connection.
        if (tRequest != nullptr) {
            const std::string length = req.get_header_value("Content-Length");
            tRequest->bodyUnread = req.has_header("Transfer-Encoding") || (!length.empty() && length != "0");
        }
        if (s.admit(req, res) == httplib::Server::HandlerResponse::Handled)
            return httplib::Server::HandlerResponse::Handled;
        return Impl::checkBody(req, res);
    });
    s.routes();
    if (options.port == 0) {
        s.port = s.server.bind_to_any_port(s.bind);
    } else {
        s.port = s.server.bind_to_port(s.bind, options.port) ? options.port : -1;
    }
    if (s.port <= 0)
        throw Failure(kExitUsage, cat("cannot listen on ", s.bind,
                                      options.port == 0 ? "" : cat(":", std::to_string(options.port)),
                                      " (the port is taken, or the address is not this machine's)"));
    s.connections = std::make_unique<Connections>(
        options.limits, [&s](httplib::Stream& stream, bool last) { return s.server.serve(stream, last); },
        [&s] { s.tick(); });
    s.server.connections = s.connections.get();
    if (s.connections->workersStarted() < std::max(1, options.limits.workers))
        log << "dozkey: warning: the system let the studio start " << s.connections->workersStarted()
            << " of " << options.limits.workers << " threads for its requests; it answers on those\n";
}

StudioServer::~StudioServer() {
    stop();
    if (impl_->connections) impl_->connections->join();
}

int StudioServer::port() const {
    return impl_->port;
}

const std::string& StudioServer::token() const {
    return impl_->token;
}

std::string StudioServer::address() const {
    const std::string host = impl_->bind.find(':') != std::string::npos ? cat("[", impl_->bind, "]")
                             : impl_->bind == "0.0.0.0"                 ? std::string("127.0.0.1")
                                                                        : impl_->bind;
    return cat("http://", host, ":", std::to_string(impl_->port), "/?token=", impl_->token);
}

std::string StudioServer::answer(std::string_view requests, int most) {
    return impl_->server.answer(requests, most);
}

std::size_t StudioServer::connectionsOpen() const {
    return impl_->connections->open();
}

void StudioServer::run(std::function<bool()> stopWhen) {
    {
        const std::lock_guard lock(impl_->watchMutex);
        impl_->stopWhen = std::move(stopWhen);
    }
    {
        const std::lock_guard lock(impl_->runMutex);
        if (impl_->stopped) return;
        impl_->running = true;
    }
    impl_->server.listen_after_bind();
    impl_->finished = true;
    // The listening socket is closed (by stop(), or by a failure): the
    // connections go too.
    impl_->session.stopRendering();
    impl_->connections->stop();
    impl_->connections->join();
}

void StudioServer::stop() {
    impl_->stop();
}

int runStudio(const StudioOptions& options, const StudioServerOptions& serverOptions, std::ostream& out,
              std::ostream& log) {
    const StopSignals stopSignals;
    StudioSession session(options);
    StudioServer server(session, serverOptions, log);
    if (!isLoopback(serverOptions.bind))
        log << "dozkey: warning: listening on " << serverOptions.bind
            << ", not the loopback address: anyone who can reach this machine and learns the address with "
               "its "
               "token can use the studio\n";
    out << "dozkey studio: open " << server.address() << "\n(Ctrl-C stops it)" << std::endl;
    // The server's own door thread asks for the signal: no thread of ours
    // to start, or to fail to start.
    server.run([] { return stopSignal() != 0; });
    const int signal = stopSignal();
    return signal == SIGTERM ? kExitTerminated : signal == SIGINT ? kExitInterrupted : kExitOk;
}

}  // namespace dozkey
