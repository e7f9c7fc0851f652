/*
 * Counts finished frames and turns the count and the time since construction into a rate and an
 * estimate of the time left. On a terminal each change redraws one line, and drawn_ remembers that
 * a bar stands there for message() to erase and finish() to end.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace dozkey {

std::string durationText(double seconds) {
    // Rounded before it is split, so 59.6 seconds read 1:00 and not 0:60; a negative time counts
    // as 0.
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

Progress::Progress(std::ostream& out, int total, bool terminal, bool quiet)
    : out_(out), total_(total), terminal_(terminal), quiet_(quiet), start_(std::chrono::steady_clock::now()) {
    if (terminal_ && !quiet_) draw();
}

double Progress::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::frameDone(int frame) {
    ++done_;
    if (quiet_) return;
    if (terminal_) {
        draw();
        return;
    }
    const double t = seconds();
    const double rate = t > 0 ? done_ / t : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "dozkey: frame %d done, %d of %d, %.2f fps, %s left\n", frame, done_,
                  total_, rate, durationText(rate > 0 ? (total_ - done_) / rate : 0.0).c_str());
    out_ << text << std::flush;
}

void Progress::draw() {
    constexpr int kWidth = 30;
    const double t = seconds();
    const double rate = t > 0 && done_ > 0 ? done_ / t : 0.0;
    // Whole cells only: 7 of 20 frames fill 210 / 20 = 10 of 30. The rest below needs done_ to
    // stay within total_; a total of 0 shows a full bar.
    const int filled = total_ > 0 ? done_ * kWidth / total_ : kWidth;
    std::string bar(std::size_t(filled), '#');
    bar.append(std::size_t(kWidth - filled), '.');
    char text[200];
    // The erase at the end clears what a longer previous line left behind.
    std::snprintf(text, sizeof text, "\r[%s] %d/%d frames  %.2f fps  %s left\x1b[K", bar.c_str(), done_,
                  total_, rate, rate > 0 ? durationText((total_ - done_) / rate).c_str() : "-:--");
    out_ << text << std::flush;
    drawn_ = true;
}

void Progress::message(const std::string& line) {
    if (terminal_ && drawn_) out_ << "\r\x1b[K";
    out_ << line << "\n";
    if (terminal_ && !quiet_) draw();
    out_ << std::flush;
}

void Progress::finish() {
    if (terminal_ && drawn_) {
        out_ << "\n" << std::flush;
        drawn_ = false;
    }
}

}  // namespace dozkey
