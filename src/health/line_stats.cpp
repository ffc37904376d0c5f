/*
 * Counts the outcomes of requests twice over, in running totals and in the minute they fall in.
 * addVerdict and addStray both go through minuteAt, which closes the last minute and opens the
 * next when time has moved on. Reply times are kept as plain samples for the open minute and as a
 * histogram for the totals, so memory stays bounded however long the line runs. Only the newest
 * minute ever changes; a closed one has its times worked out for good.
 */
#include "line_stats.h"

#include <algorithm>

namespace health {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;

// The rank of `percent` among `count` samples, from 1.
std::uint64_t rankOf(int percent, std::uint64_t count)
{
    // Rounds up: 50% of 5 samples is rank (250 + 99) / 100 = 3, and 95% of 20 is rank 19.
    return std::max<std::uint64_t>(1, (count * std::uint64_t(percent) + 99) / 100);
}

} // namespace

std::vector<std::string> figures(const Counts& c, const ReplyTimes& t)
{
    // The order is a contract with texts::kColumns and with the column numbers in the window: 13
    // counts, then 4 times. A new figure has to be added in all of them at the same place.
    std::vector<std::string> out;
    for (std::uint64_t n :
         {c.requests, c.good, c.noReply, c.late, c.crcError, c.otherStation, c.otherFunction,
          c.wrongLength, c.partial, c.exceptions, c.echoDiffers, c.adapterEchoes, c.strayBytes})
        out.push_back(std::to_string(n));
    for (int ms : {t.least, t.median, t.p95, t.most})
        out.push_back(t.count > 0 ? std::to_string(ms) : std::string());
    return out;
}

std::string exceptionCodes(const Counts& counts)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const auto& [code, n] : counts.exceptionsByCode) {
        if (!out.empty())
            out += ' ';
        out += kHex[code >> 4];
        out += kHex[code & 0x0F];
        out += "×";
        out += std::to_string(n);
    }
    return out;
}

ReplyTimes replyTimes(std::vector<int>& samples)
{
    // Without samples count stays 0, which figures() turns into empty fields instead of times of 0
    // ms.
    ReplyTimes t;
    if (samples.empty())
        return t;
    std::sort(samples.begin(), samples.end());
    t.count = samples.size();
    t.least = samples.front();
    t.most = samples.back();
    t.median = samples[rankOf(50, t.count) - 1];
    t.p95 = samples[rankOf(95, t.count) - 1];
    return t;
}

LineStats::LineStats() : m_histogram(kLongestReplyMs + 1, 0) {}

std::int64_t LineStats::minuteOf(std::int64_t timeMs)
{
    // Division cuts towards zero: 125000 gives 120000, but -1 gives 0, which lies after it and is
    // moved back to -60000.
    const std::int64_t m = timeMs / kMinuteMs * kMinuteMs;
    return m > timeMs ? m - kMinuteMs : m; // before the epoch: towards the past
}

Minute& LineStats::minuteAt(std::int64_t timeMs)
{
    const std::int64_t start = minuteOf(timeMs);
    // A verdict a little out of order (a late reply) still belongs to the minute it came in,
    // unless that minute has closed: then to the newest.
    if (m_minutes.empty() || start > m_minutes.back().startMs) {
        // Before the new minute is added, since the samples gathered so far belong to the one that
        // is still last.
        closeMinute();
        m_minutes.push_back(Minute{start, {}, {}});
        // Limits the entries, not the time they span: minutes in which nothing happened have no
        // entry.
        while (m_minutes.size() > kMinutes)
            m_minutes.pop_front();
    }
    return m_minutes.back();
}

void LineStats::closeMinute()
{
    if (!m_minutes.empty())
        m_minutes.back().times = replyTimes(m_minuteSamples);
    m_minuteSamples.clear();
}

void LineStats::addTime(int ms)
{
    // Keeps the index inside the histogram, whose last bucket is kLongestReplyMs itself.
    ms = std::clamp(ms, 0, kLongestReplyMs);
    m_minuteSamples.push_back(ms);
    ++m_histogram[std::size_t(ms)];
    // The first sample sets both bounds whatever they held before, which is why clear() need not
    // reset them. m_samples must therefore be raised last.
    if (m_samples == 0 || std::size_t(ms) < m_lowestBucket)
        m_lowestBucket = std::size_t(ms);
    if (m_samples == 0 || std::size_t(ms) > m_highestBucket)
        m_highestBucket = std::size_t(ms);
    ++m_samples;
}

Minute LineStats::minute(std::size_t i) const
{
    Minute m = m_minutes[i];
    // Works on a copy, as replyTimes sorts what it is given and the minute goes on collecting.
    if (i + 1 == m_minutes.size()) {
        // Still filling: its figures as they stand.
        std::vector<int> samples = m_minuteSamples;
        m.times = replyTimes(samples);
    }
    return m;
}

void LineStats::addVerdict(std::int64_t timeMs, const monitor::Verdict& v)
{
    using monitor::Outcome;
    if (!v.final())
        return;
    Minute& minute = minuteAt(timeMs);
    // Raises the same field in the totals and in the minute, so that the two stay in step.
    const auto count = [&](std::uint64_t Counts::*field) {
        ++(m_totals.*field);
        ++(minute.counts.*field);
    };
    const bool whole = v.outcome != Outcome::NoReply && v.outcome != Outcome::Partial;
    if (v.late) {
        // Its request was counted, unanswered, when its time ran out.
        count(&Counts::late);
    } else {
        count(&Counts::requests);
        if (v.adapterEcho)
            count(&Counts::adapterEchoes);
        switch (v.outcome) {
        case Outcome::Good:
        case Outcome::WriteConfirmed:
            // Counted as a request but not as good, so faults() includes it.
            if (v.adapterEcho)
                break; // no clean reply as the port gives it
            count(&Counts::good);
            // A slow reply counts as good and late at once. With a timeout of 1000 ms, 501 ms is
            // late and 500 ms is not.
            if (v.timeoutMs > 0 && v.elapsedMs * 2 > v.timeoutMs)
                count(&Counts::late);
            break;
        case Outcome::EchoDiffers:
            count(&Counts::echoDiffers);
            break;
        case Outcome::Exception:
            count(&Counts::exceptions);
            ++m_totals.exceptionsByCode[v.exceptionCode];
            ++minute.counts.exceptionsByCode[v.exceptionCode];
            break;
        case Outcome::CrcError:
            count(&Counts::crcError);
            break;
        case Outcome::OtherStation:
            count(&Counts::otherStation);
            break;
        case Outcome::OtherFunction:
            count(&Counts::otherFunction);
            break;
        case Outcome::WrongLength:
            count(&Counts::wrongLength);
            break;
        case Outcome::Partial:
            count(&Counts::partial);
            break;
        case Outcome::NoReply:
            count(&Counts::noReply);
            break;
        case Outcome::Waiting:
            break;
        }
    }
    // Has to come after minuteAt, or the time would go to the minute being closed. Replies with an
    // error or an exception are timed too, and so are late ones. The limits are applied in 64
    // bits, before the value is narrowed to int.
    if (whole)
        addTime(
            int(std::min<std::int64_t>(std::max<std::int64_t>(0, v.elapsedMs), kLongestReplyMs)));
}

void LineStats::addStray(std::int64_t timeMs, std::size_t bytes)
{
    // Returns before minuteAt, so that no empty minute is opened.
    if (bytes == 0)
        return;
    Minute& minute = minuteAt(timeMs);
    m_totals.strayBytes += bytes;
    minute.counts.strayBytes += bytes;
}

ReplyTimes LineStats::totalTimes() const
{
    ReplyTimes t;
    t.count = m_samples;
    if (m_samples == 0)
        return t;
    const std::uint64_t medianRank = rankOf(50, m_samples);
    const std::uint64_t p95Rank = rankOf(95, m_samples);
    std::uint64_t seen = 0;
    bool first = true;
    for (std::size_t ms = m_lowestBucket; ms <= m_highestBucket; ++ms) {
        if (m_histogram[ms] == 0)
            continue;
        if (first) {
            t.least = int(ms);
            first = false;
        }
        // A rank lies in the bucket where the running count first reaches it. With 3 replies at 10
        // ms and 1 at 20 ms the ranks are 2 and 4: the median is 10, the 95th percentile 20.
        const std::uint64_t before = seen;
        seen += m_histogram[ms];
        if (before < medianRank && seen >= medianRank)
            t.median = int(ms);
        if (before < p95Rank && seen >= p95Rank)
            t.p95 = int(ms);
        t.most = int(ms);
    }
    return t;
}

void LineStats::clear()
{
    m_totals = {};
    m_minutes.clear();
    m_minuteSamples.clear();
    // Zeroed, not emptied: addTime relies on every bucket being there.
    std::fill(m_histogram.begin(), m_histogram.end(), 0);
    m_samples = 0;
}

} // namespace health
