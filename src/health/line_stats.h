// The health of the line over time, from the one judge's verdicts: per minute and since the port
// opened, how many requests went out and what came of them (good, no reply, late, a bad CRC,
// another station or function, a reply of another length or in part, an exception by its code, a
// write's echo that differs), the reply times (least, median, 95th percentile, most), the bytes
// that belonged to no request (noise, another master) and the requests an adapter echoed back.
// Pure code: no Qt. Bounded: a week of minutes.
#pragma once

#include "monitor/reply_verdict.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace health {

struct Counts {
    std::uint64_t requests = 0;
    std::uint64_t good = 0; // a sound reply: the registers asked, or a write confirmed
    std::uint64_t noReply = 0;
    std::uint64_t late = 0; // after half the request's time, or after its time
    std::uint64_t crcError = 0;
    std::uint64_t otherStation = 0;
    std::uint64_t otherFunction = 0;
    std::uint64_t wrongLength = 0;
    std::uint64_t partial = 0;
    std::uint64_t exceptions = 0;
    std::map<std::uint8_t, std::uint64_t> exceptionsByCode;
    std::uint64_t echoDiffers = 0;
    std::uint64_t adapterEchoes = 0; // the request's own bytes came back before the reply
    std::uint64_t strayBytes = 0;    // bytes that belonged to no request

    // The requests that did not get a sound reply.
    std::uint64_t faults() const { return requests - good; }
    bool operator==(const Counts&) const = default;
};

// Reply times in ms, from the end of the request on the line to the last byte of the reply.
struct ReplyTimes {
    std::uint64_t count = 0;
    int least = 0;
    int median = 0;
    int p95 = 0;
    int most = 0;
    bool operator==(const ReplyTimes&) const = default;
};

struct Minute {
    std::int64_t startMs = 0; // a whole minute, ms since the epoch
    Counts counts;
    ReplyTimes times;
};

// A minute's (or the totals') figures in the order of the line window's columns after the time:
// requests, good, no reply, late, CRC error, other station, other function, wrong length, partial,
// exceptions, echo differs, adapter echoes, stray bytes, then the reply times (least, median,
// 95th percentile, most; empty without a reply).
std::vector<std::string> figures(const Counts& counts, const ReplyTimes& times);
// The exceptions by code: "04×3 06×1".
std::string exceptionCodes(const Counts& counts);

// The percentiles of `samples` by nearest rank: the least sample that `percent` of all are at
// or below. Sorts `samples`.
ReplyTimes replyTimes(std::vector<int>& samples);

class LineStats {
public:
    static constexpr std::size_t kMinutes = 7 * 24 * 60;
    // Reply times up to a minute are kept to the millisecond; longer ones count as a minute.
    static constexpr int kLongestReplyMs = 60'000;

    LineStats();

    // A request's verdict, at `timeMs`, as its exchange gives it: a whole reply's elapsedMs is
    // its reply time already (from the end of the request on the line to the reply's last
    // byte). A late reply's second verdict counts the late reply, not a second request.
    void addVerdict(std::int64_t timeMs, const monitor::Verdict& verdict);
    // Bytes that came when no request waited for them.
    void addStray(std::int64_t timeMs, std::size_t bytes);

    const Counts& totals() const { return m_totals; }
    ReplyTimes totalTimes() const;
    // The minutes with anything in them, oldest first; the last one may still be filling.
    std::size_t minuteCount() const { return m_minutes.size(); }
    Minute minute(std::size_t i) const;
    // The minute `timeMs` falls in.
    static std::int64_t minuteOf(std::int64_t timeMs);

    void clear();

private:
    Minute& minuteAt(std::int64_t timeMs);
    void closeMinute();
    void addTime(int ms);

    Counts m_totals;
    std::deque<Minute> m_minutes;
    std::vector<int> m_minuteSamples;       // the reply times of the last minute, until it closes
    std::vector<std::uint32_t> m_histogram; // since the start, one bucket per millisecond
    std::uint64_t m_samples = 0;
    // The buckets holding any, so that the totals' times look at those and not at all 60001
    // (a watch's metrics ask for them every round).
    std::size_t m_lowestBucket = 0;
    std::size_t m_highestBucket = 0;
};

} // namespace health
