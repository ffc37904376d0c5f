// A stretch of the window's 循环 ticks that read nothing although polling runs: one of the
// window's own boxes was open, or another master held the line. The recording and the trend
// mark each one with its cause and its length, so that a gap in the readings is never silent.
// Pure code: no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PollPause {
    enum class Cause {
        WindowBox, // a box of the main window held the ticks
        LineHeld,  // another master held the line: the ticks were skipped
    };
    Cause cause = Cause::WindowBox;
    std::string holder;       // the master that held the line (LineHeld)
    std::int64_t startMs = 0; // the first tick that read nothing
    std::int64_t endMs = 0;   // the tick that read again, or when polling stopped
    std::int64_t lengthMs() const { return endMs - startMs; }
    bool operator==(const PollPause&) const = default;
};

// What the recording's mark row and the trend's read-out say, e.g.
// "循环暂停 4.6 秒（主窗口提示框打开）".
std::string pauseText(const PollPause& pause);

// Follows the ticks one by one and tells where a pause ends.
class PollPauses {
public:
    // A tick read nothing for `cause`: a pause begins, or goes on. Another cause (or another
    // holder) ends the pause so far, which is returned, and begins the next.
    std::optional<PollPause> held(PollPause::Cause cause, const std::string& holder,
                                  std::int64_t nowMs);
    // A tick read again, or polling stopped: the pause that ran, ended now.
    std::optional<PollPause> ended(std::int64_t nowMs);
    // The pause running, as long as it has lasted by `nowMs`.
    std::optional<PollPause> sofar(std::int64_t nowMs) const;

private:
    std::optional<PollPause> m_open;
};
