// Polling a rack of controllers on one line, round after round: every station of the list is
// asked for its fifteen registers in turn, the next request going out as soon as the last one is
// judged, and a new round starting once the period since the last one began is up. What each
// station answered is kept per station (measured value, alarm limits, 校正值, the last verdict,
// counts, the time of the last sound reply). A read that fails is tried again the engine's set
// number of times, as its sequences do. While it runs the engine owns the line, so nothing
// else (the window's 循环, another tool) can send between its requests.
//
// The recording, the trend and the line's figures take the replies from the line tap as they
// take any other, so nothing here writes a file.
#pragma once

#include "engine.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace commission {

struct StationState {
    int station = 0;
    std::optional<std::array<std::uint16_t, kRegisterCount>> registers; // the last sound reply
    QString verdict;       // the last request's verdict, in the status line's words
    bool lastGood = false; // the last request got a sound reply
    bool noReply = false;  // the last request got no reply at all (or only part of one)
    int good = 0;
    int failed = 0;
    int failedInRow = 0;
    int retries = 0;       // tries again after a failed read, each its own request on the line
    QString retriedFor;    // the verdict that made the last try again, in the engine's words
    qint64 lastGoodMs = 0; // when the last sound reply came, ms since the epoch; 0: never
    // Not answering (a refusal is an answer).
    bool silent() const { return noReply; }
};

// A station list as the operator types it: "1-16,20", blanks allowed. Nothing when a part is no
// station (1 to 247) or the list is empty; stations in the order given, each once.
std::optional<std::vector<int>> parseStationList(const QString& text);
// The list back as text, runs shortened: 1-16,20.
QString stationListText(const std::vector<int>& stations);

class RackPoll : public QObject {
    Q_OBJECT
public:
    explicit RackPoll(Engine& engine, QObject* parent = nullptr);
    ~RackPoll() override;

    // Starts polling `stations` (1 to 247) a round every `periodMs` (0: back to back). False
    // when the engine is busy or the port closed.
    bool start(const std::vector<int>& stations, int periodMs);
    // 查找全部: reads register 0 of every station from `first` to `last` once, each waiting only
    // its line time and a short margin, and tells the stations that answered soundly.
    bool scan(int first = kLowestStation, int last = kHighestScanStation);
    static constexpr int kScanMarginMs = 50;
    // Ends the polling or the scan after the request in flight, so that its verdict is counted.
    void stop();
    bool running() const { return m_running; }

    const std::vector<StationState>& stations() const { return m_stations; }
    int rounds() const { return m_rounds; }
    // How long the last whole round took, from its first request going out to its last verdict.
    qint64 lastRoundMs() const { return m_lastRoundMs; }
    // Of all whole rounds since the start: the mean and the longest.
    double meanRoundMs() const { return m_rounds ? double(m_totalRoundMs) / m_rounds : 0; }
    qint64 longestRoundMs() const { return m_longestRoundMs; }

signals:
    // A sound reply of stations()[index], as the line carried it, CRC included.
    void replied(int index, const QByteArray& reply, qint64 timeMs);
    void stationPolled(int index);
    // A read of stations()[index] failed and is tried again (its verdict says so).
    void stationRetried(int index);
    void roundDone(int round, qint64 roundMs);
    void finished(commission::Outcome outcome);
    void scanProgress(int station, int first, int last);
    void scanFinished(commission::Outcome outcome, const std::vector<int>& stations);

private:
    // Reads stations()[index]; a read that failed is tried again up to the engine's retries(),
    // as the engine's sequences do, each try its own exchange.
    void ask(std::size_t index, int tried = 0);
    void scanStation(int station, int last);

    Engine& m_engine;
    std::vector<StationState> m_stations;
    int m_periodMs = 0;
    bool m_running = false;
    int m_rounds = 0;
    qint64 m_lastRoundMs = 0;
    qint64 m_totalRoundMs = 0;
    qint64 m_longestRoundMs = 0;
    QElapsedTimer m_roundClock;
    std::vector<int> m_found;
    int m_scanFirst = 0;
    monitor::ReplyTimeout m_savedTimeout;
    // The station whose read is to be tried again, and the failed try's verdict.
    std::optional<std::pair<std::size_t, monitor::Verdict>> m_retrying;
};

} // namespace commission
