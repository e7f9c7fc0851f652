// `dozkey studio`'s local web server: the page and its requests, served
// from the binary to one user's browser on this machine.
//
// Who may ask: the server listens on the loopback address unless told to
// bind another. Each run draws a random token, printed in the address; the
// page is served only to a request that carries it (in the address, or in
// the cookie the page sets), and every request of /api/ only with it in the
// X-Dozkey-Token header, which no other site's page can send. A Host header
// other than the address listened on (a name that resolves to it, as DNS
// rebinding makes) and an Origin of another site are refused. All three are
// answered 403.
//
// What may be asked: request bodies are JSON, at most kMaxBody bytes (413
// beyond); a body that is not JSON, a value of the wrong kind, a setting
// --param would refuse, is answered 400 with the message the command line
// would print. The browser never names a file: the server reads only the
// input and presets its command line named, and writes only --save-preset.
//
// Requests (JSON in and out unless said; VIEW is {"settings": ["NAME=VALUE",
// ...], "frame": N, "resolution": 1 to 4, "region": [X, Y, W, H]}, all but
// settings optional):
//   GET  /                 the page (also /studio.css and the script's modules:
//                          /studio.js, /state.js, /api.js, /controls.js,
//                          /viewer.js, /render.js)
//   GET  /api/session      StudioSession::describeJson()
//   POST /api/controls     {"settings"}: `dozkey info --json --param ...`
//   GET  /api/source?frame=N  the source frame, as IMAGE
//   POST /api/render       VIEW: the rendered result as IMAGE; 409 when a
//                          newer render abandoned it. With "against_source":
//                          true (the page holds the frame's source), sent as
//                          its differences from the source (studio_wire.h):
//                          then the headers X-Encoding: against-source,
//                          X-Source-Left and X-Source-Top say so
//   POST /api/pick         {"frame", "x", "y", "radius"}: {"value": colour}
//   POST /api/preset       {"settings", "save": bool}: {"preset": text,
//                          "saved": file name or null}
//   POST /api/command      {"settings"}: {"command": the dozkey render command
//                          line of the whole job}; VIEW with "view": true: the
//                          command that writes the view alone
// IMAGE: application/octet-stream of 8-bit RGBA rows, with the headers
// X-Width, X-Height, X-Left, X-Top (where it lies in the frame, in its own
// pixels) and X-Downsample.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "studio.h"
#include "studio_connections.h"

namespace dozkey {

struct StudioServerOptions {
    std::string bind = "127.0.0.1";  // the address listened on
    int port = 0;                    // 0: a free port
    std::string token;               // empty: drawn at random
    ConnectionLimits limits;         // how long and how many (studio_connections.h)
};

inline constexpr std::size_t kMaxBody = 64 * 1024;

class StudioServer {
public:
    // Binds the port and starts the threads that answer on it. Throws
    // Failure(kExitUsage) when it cannot be bound, Failure(kExitEffect) when
    // not one thread could be started; warns on `log` when only some were.
    StudioServer(StudioSession& session, const StudioServerOptions& options, std::ostream& log);
    ~StudioServer();
    StudioServer(const StudioServer&) = delete;
    StudioServer& operator=(const StudioServer&) = delete;

    int port() const;
    const std::string& token() const;
    // The address to open: http://HOST:PORT/?token=TOKEN.
    std::string address() const;
    // Answers the requests in `requests`, the bytes a connection would carry
    // (at most `most` requests, fewer when one closes the connection), as it
    // answers them on a connection, and returns the bytes it would send back.
    // Uses no socket; not while run() serves.
    std::string answer(std::string_view requests, int most = 1);
    // Serves until stop(), or until `stopWhen` (asked every few milliseconds
    // on a thread of the server's) returns true; returns at once when stop()
    // came first. Every connection is closed when it returns.
    void run(std::function<bool()> stopWhen = {});
    // Stops serving, shuts every connection down and abandons the render
    // under way. Safe from any thread; returns without waiting.
    void stop();
    // The connections open now, answered or waiting for their requests.
    std::size_t connectionsOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// `dozkey studio`: opens the session, prints the address on `out`, and
// serves until SIGINT or SIGTERM; then returns kExitInterrupted or
// kExitTerminated. Warns on `log` when bound to an address other than
// loopback. Throws Failure as StudioSession and StudioServer do.
int runStudio(const StudioOptions& options, const StudioServerOptions& server, std::ostream& out,
              std::ostream& log);

}  // namespace dozkey
