/*
 * Tracks at most one running pause in m_open, on times the caller passes in, and words it for
 * display. Repeated held() calls with the same cause and holder leave its start alone, so its
 * length covers the whole run of ticks. ended() is sofar() plus a reset, so a second call returns
 * nothing.
 */
#include "poll_pause.h"

#include "poll_texts.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace {

// Fills each "%s" of `pattern` with the next of `parts`.
std::string filled(std::string_view pattern, std::initializer_list<std::string_view> parts)
{
    std::string out;
    auto part = parts.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Inserted text is not scanned again, so a holder containing "%s" stays as it is; a "%s"
        // with no part left is copied.
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
            part != parts.end()) {
            out += *part++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Tenths of a second, rounded: 4560 ms -> "4.6"; never negative.
std::string secondsText(std::int64_t ms)
{
    // Adding 50 rounds to the nearest tenth: 1950 ms gives 2000 / 100 = 20, so "2.0".
    const std::int64_t tenths = (std::max<std::int64_t>(0, ms) + 50) / 100;
    return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
}

} // namespace

std::string pauseText(const PollPause& pause)
{
    const std::string cause = pause.cause == PollPause::Cause::LineHeld
                                  ? filled(poll::texts::kLineHeld, {pause.holder})
                                  : std::string(poll::texts::kWindowBox);
    return filled(poll::texts::kPause, {secondsText(pause.lengthMs()), cause});
}

std::optional<PollPause> PollPauses::held(PollPause::Cause cause, const std::string& holder,
                                          std::int64_t nowMs)
{
    if (m_open && m_open->cause == cause && m_open->holder == holder)
        return std::nullopt;
    // The old pause ends where the new one starts: WindowBox from 1000, then LineHeld at 3000,
    // returns 1000 to 3000.
    std::optional<PollPause> before = ended(nowMs);
    m_open = PollPause{cause, holder, nowMs, nowMs};
    return before;
}

std::optional<PollPause> PollPauses::ended(std::int64_t nowMs)
{
    std::optional<PollPause> pause = sofar(nowMs);
    m_open.reset();
    return pause;
}

std::optional<PollPause> PollPauses::sofar(std::int64_t nowMs) const
{
    if (!m_open)
        return std::nullopt;
    PollPause pause = *m_open;
    // A time before the start gives length 0, not a negative one.
    pause.endMs = std::max(pause.startMs, nowMs);
    return pause;
}
