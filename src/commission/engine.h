// Finding a controller, reading its parameters, and applying and verifying a parameter set: the
// sequences that the find dialog, the parameter-set actions, the row window and the command-line
// verbs share. Plain sequences over the serial port, driven by replies and timeouts: one request
// at a time, each judged by the same judge as the status line, none waiting on anything but the
// event loop. No widgets here; the engine never touches the main window.
//
// Each sequence lives in a file of its own (find_sequence.cpp, read_sequence.cpp,
// apply_sequence.cpp, and beside them the rack's polling and calibration) and is made of the same
// few steps: run() takes the line, send() or sendRetried() asks, after() waits, finish() ends.
//
// While a sequence runs the engine owns the line: the port's receive threshold is 0, so the
// window's receive handler is not woken and decodes nothing, and the replies come through the
// line tap. Afterwards the threshold and the baud rate are as they were (unless an applied baud
// rate moved the line).
#pragma once

#include "monitor/reply_verdict.h"
#include "parameter_set.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LineOwner;
class SerialPort;
struct Exchange;

namespace commission {

class FindSequence;
class ReadSequence;
class ApplySequence;

// How a sequence ended, worst first where several apply. The command line's exit codes follow.
enum class Outcome {
    Done,       // everything answered and agreed
    Lost,       // the controller answered, then stopped answering (or the port went) midway
    NoReply,    // a request got no sound reply (nothing, a part, a bad CRC, another station)
    Refused,    // the controller refused a request (an exception reply)
    Differs,    // a value read back is not the value written
    PortClosed, // the port is not open
    Stopped,    // stopped from outside
};

// Where the rows stand with a unit's registers before anything is written.
enum class ApplyMode {
    WriteAll,      // write every row, then read them all back
    OnlyDiffering, // read first, write only the rows that differ, then read them all back
    VerifyOnly,    // read and compare, write nothing
};

struct FoundUnit {
    int baud = 0;
    int station = 0;
    QString humidity;   // as the window shows it; empty when it could not be read
    QString deviceType; // empty when it could not be read
};

struct FindOptions {
    // Tried in this order (the caller puts the current one first).
    std::vector<int> rates{std::begin(kLineRates), std::end(kLineRates)};
    // Where the address read gets no sound reply, read register 0 from each station.
    bool scanStations = false;
    int firstStation = 1;
    int lastStation = 247;
    // Ends the search with the first unit found (its rate's other stations and the other rates
    // are not tried).
    bool stopAtFirst = true;

    // The rates a search tries: `first` (the line's own, or the one given), then the others,
    // the likeliest first: 9600, 19200, 38400, 4800, 2400.
    static std::vector<int> ratesFrom(int first);
    // How long one station of the scan waits for its reply: the line time of the read and its
    // reply at `baud`, a short turnaround, and on the network its allowance; never the status
    // line's half second, or 247 silent stations would take minutes at each rate.
    static monitor::ReplyTimeout stationTimeout(const monitor::ReplyTimeout& line);
    static constexpr int kStationTurnaroundMs = 50;
};

// What became of one write, as far as the unit tells.
enum class WriteState {
    NotSent,     // not written (skipped, not asked, or the sequence ended before it)
    Confirmed,   // its echo came, or its read-back holds the value: 已写入
    Refused,     // refused, or its read-back holds another value: 未写入
    Unconfirmed, // neither its echo nor a read-back came: 未确认（可能已写入）
};

// One parameter row after an apply.
struct RowReport {
    int row = 0;
    bool written = false; // the unit holds the value written (its echo or its read-back says so)
    WriteState write = WriteState::NotSent;
    bool skipped = false; // held the set's value already: not written, only compared
    bool passed = false;
    std::uint16_t value = 0;               // the register value written
    std::optional<std::uint16_t> readBack; // the register value read back
    QString reason;                        // why it failed, empty when it passed
};

struct ApplyOptions {
    bool writeBaud = false;        // write the baud rate (last, the line then moves)
    std::optional<int> newStation; // change the bus address first
    // After a baud rate written and verified, the port stays at the new rate; otherwise it goes
    // back to its own (the next unit of a row comes at the rate the line had).
    bool followBaud = true;
    ApplyMode mode = ApplyMode::WriteAll;
    // A unit whose device information says another type (or cannot be read) is refused before
    // anything is written. Empty: any type.
    QString expectType;
};

struct ApplyReport {
    Outcome outcome = Outcome::Done;
    int station = 0;    // where the unit answers at the end
    int baud = 0;       // the line's rate at the end
    QString deviceType; // empty when it could not be read
    // Why the type could not be read ("型号：未读到（…）"), empty when it was.
    QString typeNote;
    std::array<RowReport, kRows> rows{};
    QString reason; // the first failure, for a report line
};

struct ReadReport {
    Outcome outcome = Outcome::Done;
    QString reason;
    std::optional<ParameterSet> set;
    QString humidity;
    QString typeNote; // why the type could not be read, empty when it was
};

// The unit's type from its device information (function 0x26), or why it could not be read.
struct TypeRead {
    QString type;        // empty when it could not be read
    QString note;        // "型号：未读到（…）" when it could not
    bool silent = false; // no answer at all (as against a refusal or a reply without the type)
};

class Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(SerialPort& port, QObject* parent = nullptr);
    ~Engine() override;

    // How many more tries a read or a single-register write gets when it goes without a sound
    // reply (no reply, a bad CRC, another station, a wrong length); each is a request of its own.
    static constexpr int kDefaultRetries = 2;
    static constexpr int kMostRetries = 10;
    void setRetries(int retries) { m_retries = std::clamp(retries, 0, kMostRetries); }
    int retries() const { return m_retries; }

    // How long each request waits for its reply: the status line's reply timeout, so that a
    // controller that answers in the window answers here too.
    void setTimeout(const monitor::ReplyTimeout& timeout) { m_timeout = timeout; }
    const monitor::ReplyTimeout& timeout() const { return m_timeout; }
    // Added to each request's line time before it counts as unanswered (no fixed timeout).
    void setMarginMs(int ms) { m_timeout.marginMs = ms; }
    int marginMs() const { return m_timeout.marginMs; }

    bool busy() const { return m_busy; }
    // The name the line's owner shows for the sequences started from now on.
    void setLineName(const QString& name) { m_lineName = name; }
    // The owner of the line the sequences run on, shared with every other master on the port.
    LineOwner& line() const;
    // Whether the port a sequence would run on is open.
    bool lineOpen() const;

    // Each ends with the matching signal, also when stopped or when the port is closed.
    // They refuse (return false, and signal nothing) while another sequence runs.
    bool find(const FindOptions& options);
    bool read(int station);
    bool apply(int station, const ParameterSet& set, const ApplyOptions& options);
    // Ends the running sequence at once; its signal reports Outcome::Stopped.
    void stop();
    // Ends the running sequence once the request in flight is answered or has timed out, so
    // that what it did is known; nothing more is sent. Its signal reports Outcome::Stopped.
    void stopAfterRequest();
    // How long a sequence waits for a quiet line before its first request: bytes still coming
    // from an earlier exchange (another program's, killed mid-request) are waited out and
    // discarded. The reply timeout by default, the longest a reply can take to come.
    int quietMs() const;

    // The words of an outcome, for a box, a report or a printed line.
    static QString outcomeText(Outcome outcome);

    // --- For sequences kept in files of their own (the rack's rounds, calibration) -------------
    using Reply = std::function<void(const monitor::Verdict&, const QByteArray& reply)>;
    // Takes the line as find and apply do, waits for it to be quiet, then runs `first`. `ended`
    // is called once: when the sequence calls finish(), is stopped, or loses its port. False
    // (nothing called) while another sequence runs or the port is closed.
    bool run(std::function<void()> first, std::function<void(Outcome)> ended);
    // One request of such a sequence; its verdict and reply go to `then`.
    void send(const QByteArray& request, Reply then) { ask(request, std::move(then)); }
    // The same for a request that is safe to repeat (a read, a single-register write): tried
    // again up to retries() times while it gets no sound reply, the progress telling "重试 1/2".
    // `then` gets the last try's verdict.
    void sendRetried(const QByteArray& request, Reply then);
    // Whether a verdict is one that another try may mend.
    static bool worthRetrying(const monitor::Verdict& v);
    // Tells the progress of a sequence (and keeps it, for the retries' words).
    void step(int done, int total, const QString& text);
    // Reads the unit's type (retried as any read).
    void readType(int station, std::function<void(const TypeRead&)> then);
    // The outcome of an unsound reply: a unit that answered before in this sequence is lost.
    Outcome failureOf(const monitor::Verdict& v) const;
    // A sound reply came in the running sequence.
    bool answeredBefore() const { return m_answered; }
    bool setBaud(int baud);
    int baudRate() const;
    // Whether the line goes back to the rate it had when the sequence ends (a baud rate written
    // and followed keeps the new one).
    void setRestoreBaud(bool restore) { m_restoreBaud = restore; }
    // Runs `next` after `ms` unless the sequence ends first. A stopAfterRequest() while it waits
    // ends the sequence at once: no request is in flight.
    void after(int ms, std::function<void()> next);
    // Ends such a sequence with `outcome`.
    void finish(Outcome outcome);

    static QByteArray readRequest(int station, int first, int count);
    static QByteArray frameOf(std::uint8_t station, std::uint8_t function, std::uint16_t reg,
                              std::uint16_t value);
    // A verdict in the status line's words.
    static QString words(const monitor::Verdict& v);
    static QByteArray writeRequest(int station, std::uint16_t reg, std::uint16_t value);
    // The registers of a sound read reply.
    static std::vector<std::uint16_t> registersOf(const QByteArray& reply);

signals:
    // A sequence started or ended: while busy, the engine owns the line.
    void busyChanged(bool busy);
    // A request's verdict, as the judge gave it (the line's figures count them).
    void judged(const QByteArray& request, const monitor::Verdict& verdict);
    // A request goes out again after a try without a sound reply (each try counts as a request).
    void retried(const QByteArray& request);
    // The try in progress, and how far the sequence has come (done of total tries).
    void progress(int done, int total, const QString& step);
    // Before the first request that may change the unit (a write or the address change).
    void aboutToWrite(int station, int baud);
    void unitFound(const commission::FoundUnit& unit);
    void rowWritten(const commission::RowReport& row);

    void findFinished(commission::Outcome outcome, const std::vector<commission::FoundUnit>& units);
    void readFinished(const commission::ReadReport& report);
    void applyFinished(const commission::ApplyReport& report);

private:
    // Sends one request and calls `then` with its exchange's verdict and reply bytes once the
    // reply is whole or its time is up. Nothing is called when the sequence is stopped first.
    void ask(const QByteArray& request, Reply then);
    void onExchanged(const Exchange& exchange);
    // A block came off the line: while waiting for a quiet line, the wait starts again.
    void onHeard();

    bool begin();
    void end();
    // Runs `first` once no byte has come for quietMs(), discarding what came.
    void whenQuiet(std::function<void()> first);
    void tryAgain(const QByteArray& request, Reply then, int tried);

    SerialPort& m_port;
    monitor::ReplyTimeout m_timeout;
    bool m_busy = false;
    QString m_lineName;
    int m_savedBaud = 0;
    int m_savedThreshold = 0;
    bool m_restoreBaud = true;

    // The port's exchange of the request in flight, and who waits for its verdict.
    quint64 m_asked = 0;
    Reply m_then;
    // Ends the running sequence early (stopped, port gone) and reports it.
    std::function<void(Outcome)> m_abort;
    // Counts sequences ended or stopped, so that a step queued before then does not run.
    quint64 m_session = 0;
    bool m_stopAfterRequest = false;
    bool m_answered = false; // a sound reply came in this sequence
    bool m_wroteAny = false; // aboutToWrite was signalled
    // Waiting for a quiet line.
    std::function<void()> m_whenQuiet;
    QTimer m_quiet;
    QElapsedTimer m_quietSince;   // since the last byte came while waiting
    QElapsedTimer m_quietStarted; // since the wait began
    // A sequence of its own waiting between requests (after()).
    QTimer m_wait;
    std::function<void()> m_afterWait;

    int m_retries = kDefaultRetries;
    // The progress last told, for the retries' words.
    int m_stepDone = 0;
    int m_stepTotal = 0;
    QString m_stepText;

    std::unique_ptr<FindSequence> m_findSequence;
    std::unique_ptr<ReadSequence> m_readSequence;
    std::unique_ptr<ApplySequence> m_applySequence;
};

} // namespace commission
