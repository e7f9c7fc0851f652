// Progress of a sequence: on a terminal one line redrawn in place (a bar,
// frames done of all, frames per second, time left); elsewhere (a log file,
// a farm's task output) one plain line per frame.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

namespace dozkey {

class Progress {
public:
    // `total` frames to render; nothing is drawn when `quiet`.
    Progress(std::ostream& out, int total, bool terminal, bool quiet);

    void frameDone(int frame);
    // Prints a line of its own (a failure, a warning) without breaking the bar.
    void message(const std::string& line);
    // Ends the bar's line.
    void finish();

    double seconds() const;  // since construction

private:
    void draw();

    std::ostream& out_;
    int total_, done_ = 0;
    bool terminal_, quiet_, drawn_ = false;
    std::chrono::steady_clock::time_point start_;
};

// Seconds as "m:ss" or "h:mm:ss".
std::string durationText(double seconds);

}  // namespace dozkey
