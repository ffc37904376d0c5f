/*
 * Reads a rack's stations one after another over the shared engine, either round after round or
 * once each as a scan. start() and scan() hand the engine a first step and an end handler; ask()
 * and scanStation() then keep themselves going, as each verdict's callback sends the next request.
 * m_running covers both modes, so one refuses while the other is under way. Results leave as
 * signals, and a station's row is changed before the signal that tells of it.
 */
#include "rack_poll.h"

#include "commission_texts.h"
#include "monitor/reply_verdict.h"
#include "serial/line_texts.h"

#include <QStringList>
#include <algorithm>

namespace commission {

// One bad part refuses the whole text. An empty part fails toInt, so "1,,2", a trailing comma and
// the empty text are refused too; "-3" is split at its dash and fails for its empty left side.
std::optional<std::vector<int>> parseStationList(const QString& text)
{
    std::vector<int> stations;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& raw : parts) {
        const QString part = raw.trimmed();
        const qsizetype dash = part.indexOf(QLatin1Char('-'));
        bool okLow = false;
        bool okHigh = false;
        const int low = (dash < 0 ? part : part.left(dash)).trimmed().toInt(&okLow);
        const int high = dash < 0 ? low : part.mid(dash + 1).trimmed().toInt(&okHigh);
        // okHigh stays false without a dash, so it is asked only with one. The lower bound on low,
        // the upper bound on high and low <= high together keep both ends in range.
        if (!okLow || (dash >= 0 && !okHigh) || low < kLowestStation ||
            high > kHighestScanStation || low > high)
            return std::nullopt;
        // "1-3,2-5" gives 1,2,3,4,5: a station named again keeps its first place.
        for (int s = low; s <= high; ++s)
            if (std::find(stations.begin(), stations.end(), s) == stations.end())
                stations.push_back(s);
    }
    if (stations.empty())
        return std::nullopt;
    return stations;
}

// Runs are found in the order given, without sorting: 1,2,3,7,8 becomes "1-3,7,8" and 3,2,1 stays
// "3,2,1".
QString stationListText(const std::vector<int>& stations)
{
    QStringList parts;
    for (std::size_t i = 0; i < stations.size();) {
        std::size_t j = i;
        while (j + 1 < stations.size() && stations[j + 1] == stations[j] + 1)
            ++j;
        parts << (j > i + 1 ? QStringLiteral("%1-%2").arg(stations[i]).arg(stations[j])
                            : QString::number(stations[i]));
        // A run of two is written as two numbers, 7,8 and not 7-8.
        if (j == i + 1)
            parts << QString::number(stations[j]);
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

RackPoll::RackPoll(Engine& engine, QObject* parent) : QObject(parent), m_engine(engine) {}

RackPoll::~RackPoll()
{
    // The engine's steps call back into the polling: they end with it, telling nobody.
    if (m_running) {
        blockSignals(true);
        m_engine.stop();
    }
}

bool RackPoll::start(const std::vector<int>& stations, int periodMs)
{
    if (m_running || stations.empty())
        return false;
    m_stations.clear();
    for (int s : stations) {
        StationState state;
        state.station = s;
        m_stations.push_back(state);
    }
    m_periodMs = std::max(0, periodMs);
    m_rounds = 0;
    m_lastRoundMs = 0;
    m_totalRoundMs = 0;
    m_longestRoundMs = 0;
    m_running = true; // already while the engine tells that it is busy
    m_retrying.reset();
    m_engine.setLineName(line::texts::kRack);
    const bool started = m_engine.run(
        [this] {
            m_roundClock.start();
            ask(0);
        },
        [this](Outcome outcome) {
            m_running = false;
            if (const auto retrying = std::exchange(m_retrying, std::nullopt)) {
                // Stopped before the try again: the station's last word is the failed try's.
                StationState& s = m_stations[retrying->first];
                const monitor::Verdict& v = retrying->second;
                s.verdict = QString::fromStdString(monitor::verdictText(v, v.elapsedMs));
                s.lastGood = false;
                s.noReply = v.unanswered();
                emit stationPolled(int(retrying->first));
            }
            emit finished(outcome);
        });
    m_running = started;
    return started;
}

bool RackPoll::scan(int first, int last)
{
    if (m_running || first > last)
        return false;
    m_found.clear();
    m_scanFirst = first;
    // A station that is there answers within its line time; the scan must not wait the
    // status line's half second on each of the 247 that are not.
    m_savedTimeout = m_engine.timeout();
    monitor::ReplyTimeout quick = m_savedTimeout;
    quick.fixedMs.reset();
    quick.marginMs = kScanMarginMs;
    m_engine.setTimeout(quick);
    m_running = true;
    m_engine.setLineName(line::texts::kRackScan);
    const bool started = m_engine.run([this, first, last] { scanStation(first, last); },
                                      [this](Outcome outcome) {
                                          m_running = false;
                                          // The timeout belongs to the shared engine, so it is put
                                          // back before scanFinished, whose handlers may already
                                          // want the line for requests of their own.
                                          m_engine.setTimeout(m_savedTimeout);
                                          emit scanFinished(outcome, m_found);
                                      });
    if (!started)
        m_engine.setTimeout(m_savedTimeout);
    m_running = started;
    return started;
}

// Walks up to `last` by calling itself from each verdict. A scan that found nobody ends as
// NoReply, one that found at least one station as Done; a late reply or a verdict other than Good
// does not list the station.
void RackPoll::scanStation(int station, int last)
{
    if (station > last)
        return m_engine.finish(m_found.empty() ? Outcome::NoReply : Outcome::Done);
    emit scanProgress(station, m_scanFirst, last);
    m_engine.send(Engine::readRequest(station, 0, 1),
                  [this, station, last](const monitor::Verdict& v, const QByteArray&) {
                      if (v.outcome == monitor::Outcome::Good && !v.late)
                          m_found.push_back(station);
                      scanStation(station + 1, last);
                  });
}

void RackPoll::stop()
{
    if (m_running)
        m_engine.stopAfterRequest();
}

// With retries at 2 a station gets up to three requests: tried is 0, then 1, then 2, and the third
// verdict is final whatever it says. The counts good and failed move once per final verdict, not
// per try.
void RackPoll::ask(std::size_t index, int tried)
{
    const int station = m_stations[index].station;
    m_engine.send(
        Engine::readRequest(station, 0, kRegisterCount),
        [this, index, tried](const monitor::Verdict& v, const QByteArray& reply) {
            StationState& s = m_stations[index];
            const std::vector<std::uint16_t> values = Engine::registersOf(reply);
            const int retries = m_engine.retries();
            // A read is safe to repeat: tried again as the engine's sequences do,
            // the station's row telling the try and what failed, as apply's journal.
            if (Engine::worthRetrying(v) && tried < retries) {
                ++s.retries;
                s.retriedFor = Engine::words(v);
                // Kept before the next try goes out: if the run is stopped in between, the end
                // handler in start() writes the station's row from this verdict.
                m_retrying = {index, v};
                s.verdict =
                    texts::kRetryOf.arg(texts::kReading.arg(s.station),
                                        texts::kRetry.arg(tried + 1).arg(retries), s.retriedFor);
                emit stationRetried(int(index));
                return ask(index, tried + 1);
            }
            m_retrying.reset();
            // The last try's verdict, and, where a try again mended the read, that it was one
            // and why (a read that failed every time is told once, in the verdict's own words).
            s.verdict = QString::fromStdString(monitor::verdictText(v, v.elapsedMs));
            if (tried > 0 && !Engine::worthRetrying(v))
                s.verdict = texts::kRetryOf.arg(s.verdict, texts::kRetry.arg(tried).arg(retries),
                                                s.retriedFor);
            // The size check also guards copy_n below, which reads kRegisterCount values. A failed
            // read leaves registers and lastGoodMs as the last sound reply set them.
            s.lastGood = v.outcome == monitor::Outcome::Good && !v.late &&
                         values.size() >= std::size_t(kRegisterCount);
            s.noReply = v.unanswered();
            if (s.lastGood) {
                ++s.good;
                s.failedInRow = 0;
                s.lastGoodMs = QDateTime::currentMSecsSinceEpoch();
                std::array<std::uint16_t, kRegisterCount> block{};
                std::copy_n(values.begin(), kRegisterCount, block.begin());
                s.registers = block;
                emit replied(int(index), reply, s.lastGoodMs);
            } else {
                ++s.failed;
                ++s.failedInRow;
            }
            emit stationPolled(int(index));
            if (index + 1 < m_stations.size())
                return ask(index + 1);
            m_lastRoundMs = m_roundClock.elapsed();
            m_totalRoundMs += m_lastRoundMs;
            m_longestRoundMs = std::max(m_longestRoundMs, m_lastRoundMs);
            emit roundDone(++m_rounds, m_lastRoundMs);
            // The clock is read afresh, so time spent in the roundDone handlers counts towards the
            // period. With a period of 1000, a round of 300 waits 700 and one of 1400 waits 0.
            m_engine.after(int(std::max<qint64>(0, m_periodMs - m_roundClock.elapsed())), [this] {
                m_roundClock.start();
                ask(0);
            });
        });
}

} // namespace commission
