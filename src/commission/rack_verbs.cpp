/*
 * Runs two console verbs on a rack of controllers: one reads the stations until it is stopped, the
 * other calibrates them against a reference. Both work in the same order: check the options, open
 * the output files, open the port, connect the handlers, then wait in a local event loop for the
 * run's finished signal. After the loop they close the files, choose one exit code from what went
 * wrong and print the JSON object if asked. The handlers share the verb's local variables by
 * reference, so the order of declaration matters as much as the order of calls. An error in a file
 * found by a handler stops the run and is told after the loop or at once, but the exit code is
 * settled only at the end.
 */
#include "rack_verbs.h"

#include "app/notifier.h"
#include "app/verb_list.h"
#include "calibration.h"
#include "calibration_texts.h"
#include "certificate.h"
#include "feed/watch_feed.h"
#include "health/health_file.h"
#include "platform/console_lines.h"
#include "rack_poll.h"
#include "record/csv_recorder.h"
#include "record/csv_time.h"
#include "replies/decoders.h"
#include "report_file.h"
#include "verb_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace commission {

using namespace verbs;

namespace {

// The recording's boxes, on a console: the text on standard error.
class ConsoleNotifier : public Notifier {
public:
    // Keeps the text as well as printing it, because watchRack later takes last() as the precise
    // reason why a recording stopped.
    void showMessage(const QString& text, Icon, const QString&) override
    {
        complain(text);
        m_last = text;
    }
    // The last text told, for the JSON object's reason.
    QString last() const { return m_last; }
    // There is nobody to choose a button here, so the question is printed and answered with -1,
    // which is no index into the list of choices.
    int ask(const QString& text, const QStringList&, const QString&) override
    {
        complain(text);
        return -1;
    }

private:
    QString m_last;
};

// The line's health per minute into a file, each minute as it ends, the last one at the end.
class HealthMinutes {
public:
    // Returns the error text, and an empty text for success. An empty path is a success too:
    // without the option no file is opened and the caller needs no case of its own.
    QString open(const QString& path)
    {
        if (path.isEmpty())
            return {};
        if (!m_file.open(path))
            return QString::fromUtf8(health::texts::kCannotOpen).arg(path, m_file.errorString());
        return {};
    }
    // Both handlers hold `this` and have no context object that would disconnect them, so this
    // object must outlive the signals of the engine and the port. watchRack declares it before
    // both of them for that reason to hold.
    void follow(const Engine& engine, QtSerialPortControl& port)
    {
        QObject::connect(&engine, &Engine::judged,
                         [this](const QByteArray&, const monitor::Verdict& v) {
                             // The verdict is added before the write, so the figures are up to
                             // date when an ended minute is looked for. A stray only adds to the
                             // figures; its minute is written with a later verdict or by the last
                             // write.
                             m_stats.addVerdict(QDateTime::currentMSecsSinceEpoch(), v);
                             write(false);
                         });
        QObject::connect(&port.exchanges(), &ReplyWatch::stray, [this](int bytes, qint64 timeMs) {
            m_stats.addStray(timeMs, std::size_t(bytes));
        });
    }
    // False (the cause in error()) when a row could not be written.
    bool write(bool all)
    {
        // With `all` false only minutes that have ended are written; with true the one still
        // running goes too. A good write still returns false once m_error is set, so an earlier
        // failure is not forgotten.
        if (m_file.writeEnded(m_stats, all))
            return m_error.isEmpty();
        // The file's own error text is fetched before close(), while it still describes the failed
        // write.
        m_error =
            QString::fromUtf8(health::texts::kCannotWrite).arg(m_file.path(), m_file.errorString());
        m_file.close();
        return false;
    }
    QString error() const { return m_error; }
    void close() { m_file.close(); }

private:
    health::LineStats m_stats;
    health::HealthFile m_file;
    QString m_error;
};

// The option is an object of its own because parseRack and the verbs must look up the same one
// that was added to the parser.
struct RackOptions {
    QCommandLineOption stations{QStringLiteral("stations"),
                                QStringLiteral("要读取的站号，例如 1-16,20（1 到 247）。"),
                                QStringLiteral("LIST")};
};

// The command line of a rack verb: the options every verb shares and the station list (which it
// must have). The stations, or nothing with `exitCode` set (0 after --help).
std::optional<std::vector<int>> parseRack(QCommandLineParser& parser, const QStringList& arguments,
                                          const Common& c, const RackOptions& rack, Line& line,
                                          int& exitCode)
{
    // Starts as done, and each step below that refuses puts its own code here before returning
    // nothing. The caller therefore returns this code as it stands whenever it gets no stations.
    exitCode = kExitDone;
    if (!parse(parser, arguments, c, exitCode))
        return std::nullopt;
    if (const auto bad = positionals(parser, 0)) {
        exitCode = *bad;
        return std::nullopt;
    }
    if (const auto bad = readLine(parser, c, line, false)) {
        exitCode = *bad;
        return std::nullopt;
    }
    // A missing --stations reads as an empty text, which parseStationList refuses. That makes the
    // option compulsory without a separate isSet check.
    const std::optional<std::vector<int>> stations = parseStationList(parser.value(rack.stations));
    if (!stations)
        exitCode = badOption(QStringLiteral("stations"), texts::kRuleOptionStationList,
                             parser.value(rack.stations));
    return stations;
}

std::optional<double> numberOption(const QCommandLineParser& parser,
                                   const QCommandLineOption& option, double lo, double hi)
{
    bool ok = false;
    const double v = parser.value(option).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) && v >= lo && v <= hi ? std::optional<double>(v) : std::nullopt;
}

// --- watch ------------------------------------------------------------------------------------

int watchRack(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("轮流读取一条线路上的多台控制器，直到收到 SIGINT 或 SIGTERM；每个应答"
                       "在记录文件中占一行（含站号），文件始终完整。不需要显示器，可作为"
                       "服务运行。") +
        app::exitCodesText(QStringLiteral("watch")));
    Common c;
    RackOptions rack;
    const QCommandLineOption interval{
        QStringLiteral("interval"),
        QStringLiteral("每轮开始之间的毫秒数，0 到 3600000（默认 1000；一轮比它长时下一轮"
                       "紧接着开始）。"),
        QStringLiteral("MS"), QStringLiteral("1000")};
    const QCommandLineOption recordFile{QStringLiteral("record"),
                                        QStringLiteral("把每个应答记录到此 CSV 文件（追加）。"),
                                        QStringLiteral("FILE")};
    const QCommandLineOption daily{QStringLiteral("daily"),
                                   QStringLiteral("每天一个记录文件：rec.csv 写为 "
                                                  "rec-2026-12-16.csv 等。")};
    const QCommandLineOption healthFile{QStringLiteral("health"),
                                        QStringLiteral("把线路状态每分钟一行写入此 CSV 文件。"),
                                        QStringLiteral("FILE")};
    // An option has to be added here before parseRack runs, since the parser refuses options it
    // was not told about and value() finds only those it knows.
    parser.addOptions({c.port, c.baud, rack.stations, interval, recordFile, daily, healthFile,
                       c.margin, c.timeout, c.networkAllowance, c.retries, c.stats, c.json});
    const feed::WatchFeedOptions feedOptions;
    parser.addOptions(feedOptions.all());
    parser.addPositionalArgument(QStringLiteral("watch"), QStringLiteral("本命令。"));
    int code = kExitDone;
    Line line;
    const std::optional<std::vector<int>> stations =
        parseRack(parser, arguments, c, rack, line, code);
    if (!stations)
        return code;
    if (const auto bad = readRetries(parser, c, line))
        return *bad;
    // Read as a number with decimals and then required to be whole, so "1e3" is taken as 1000 and
    // "1.5" is refused. The upper limit of 3600000 fits an int, which poll.start() takes.
    const std::optional<double> period = numberOption(parser, interval, 0, 3'600'000);
    if (!period || *period != std::floor(*period))
        return badOption(QStringLiteral("interval"), texts::kRuleOptionInterval,
                         parser.value(interval));
    // Only an option that was given with a blank name is refused. One left out passes, and the
    // files below are then simply not opened.
    for (const QCommandLineOption* file : {&recordFile, &healthFile})
        if (parser.isSet(*file) && parser.value(*file).trimmed().isEmpty())
            return badOption(file->names().constFirst(), texts::kRuleOptionFile, QString());
    // MQTT, metrics and alarms: a rule or an address that cannot be read is told before the
    // line is opened.
    feed::WatchFeedSettings feedSettings;
    feedSettings.version = QCoreApplication::applicationVersion();
    if (const auto bad = feed::readWatchFeed(parser, feedOptions, parser.value(c.port),
                                             parser.value(recordFile), feedSettings))
        return *bad;

    // The files first: nothing is asked of the line that could not be recorded.
    ConsoleNotifier boxes;
    // The notifier is declared first so that it is still there for as long as the recorder is.
    CsvRecorder recorder(boxes);
    CsvRecorder::Options recordOptions;
    recordOptions.daily = parser.isSet(daily);
    recordOptions.spacedTime = record::savedSpacedTime();
    recorder.setOptions(recordOptions);
    // Without --record the recorder is not started, and the handler of replied finds recording()
    // false and drops the reply.
    if (parser.isSet(recordFile) && !recorder.start(parser.value(recordFile)))
        return kExitBadFile;
    // Opened here for the same reason as the recording: a path that cannot be written is told
    // while the port is still closed.
    HealthMinutes minutes;
    if (const QString error = minutes.open(parser.value(healthFile)); !error.isEmpty()) {
        complain(error);
        return kExitBadFile;
    }

    // A stop that comes while the port opens (a network connect takes its time) ends the watch
    // as soon as the open has its answer.
    StopSignals stopSignals;
    QtSerialPortControl port;
    // A failed open counts as a stop if a signal came meanwhile. The code is then 0 as for a watch
    // ended normally, or kExitStopped if the output was closed; without a signal it is the open's
    // own code.
    if (const auto bad = openPort(port, parser.value(c.port), line.baud))
        return stopSignals.stopped() ? (stopSignals.outputClosed() ? int(kExitStopped) : 0) : *bad;
    Engine engine(port);
    engine.setTimeout(line.timeout);
    engine.setRetries(line.retries);
    // The order of declaration sets the order of destruction, which runs backwards: the feed and
    // the poll go first, then these figures, and only then the engine and the port they were
    // given.
    FiguresWhenAsked figures(parser.isSet(c.stats), engine, port);
    minutes.follow(engine, port);
    RackPoll poll(engine);
    // Takes the poll, the engine and the port by name, so it is declared after all three and goes
    // before them. Like the files, it must start well or the watch ends before its first request.
    feed::WatchFeed plantFeed(feedSettings, poll, engine, port);
    if (const QString error = plantFeed.start(); !error.isEmpty()) {
        complain(error);
        return kExitBadFile;
    }
    // The reason for ending the watch over a file. The handlers below set it and then ask the poll
    // to stop; after the loop it outranks every other cause in the exit code.
    QString fileError;
    QObject::connect(&recorder, &CsvRecorder::recordingChanged, [&](bool recording) {
        // A recording that stopped on its own (a full disk, the file deleted) ends the watch:
        // a service must not go on polling into nothing.
        if (!recording && poll.running()) {
            // Only a general text for now. The recorder's own message may come later through the
            // notifier, and it replaces this one after the loop. The test on running() keeps the
            // ordinary recorder.stop() at the end from being taken for a failure.
            fileError = texts::kLineRecordingStopped;
            poll.stop();
        }
    });
    // Turns a sound reply into a recorder row. The signal comes only for final, sound reads, so
    // tries that failed leave no row in the recording.
    QObject::connect(&poll, &RackPoll::replied, [&](int, const QByteArray& reply, qint64 timeMs) {
        if (!recorder.recording())
            return;
        monitor::RegisterReply row;
        row.timeMs = timeMs;
        // The first byte of a Modbus RTU frame is the station's address. The cast matters because
        // char may be signed: 200 would otherwise come out as -56.
        row.station = static_cast<std::uint8_t>(reply.at(0));
        // RackPoll::ask reads from register 0, so the row starts there.
        row.start = 0;
        row.frame.assign(reply.begin(), reply.end());
        recorder.addReply(row);
    });
    // A station's changes of state are told, not every reply: a service's log stays short.
    std::vector<int> told(stations->size(), 0); // 0 nothing yet, 1 answering, -1 silent
    QObject::connect(&poll, &RackPoll::stationPolled, [&](int index) {
        const StationState& s = poll.stations()[std::size_t(index)];
        int& was = told[std::size_t(index)];
        // Good, good, no reply, no reply, good prints three lines: for the first, the third and
        // the fifth. A refusal or a late reply is neither lastGood nor silent and leaves the state
        // as it was. registers may be read here without a check, since lastGood is set together
        // with them.
        if (s.lastGood && was != 1) {
            say(texts::kLineStationAnswers.arg(s.station).arg(
                QString::fromStdString(replies::registerText(0, (*s.registers)[0]))));
            was = 1;
        } else if (s.silent() && was != -1) {
            say(texts::kLineStationSilent.arg(s.station).arg(s.verdict));
            was = -1;
        }
        // HealthMinutes has no signal for a failed write, so its error is looked for after each
        // station's final verdict.
        if (!minutes.error().isEmpty() && poll.running()) {
            fileError = minutes.error();
            poll.stop();
        }
    });
    // stop() lets the request in flight finish, so the last verdict still reaches the counts and
    // the files.
    stopSignals.onStop([&] { poll.stop(); });

    say(texts::kLineWatchStarts.arg(stationListText(*stations))
            .arg(line.baud)
            .arg(qint64(*period)));
    Outcome outcome = Outcome::Done;
    QEventLoop loop;
    // The outcome has to be stored before quit(), because the code after exec() reads it.
    QObject::connect(&poll, &RackPoll::finished, &loop, [&](Outcome o) {
        outcome = o;
        loop.quit();
    });
    // A stop may have come while the port was opened or the feed started. It is asked for here, so
    // the watch ends without a single request.
    if (stopSignals.stopped())
        return stopSignals.outputClosed() ? kExitStopped : kExitDone;
    // The list is not empty at this point and this poll is not yet running, so a refusal comes
    // from the engine.
    if (!poll.start(*stations, int(*period)))
        return kExitPortClosed;
    loop.exec();
    // A console closed from here on has nothing left to stop (the poll goes before the lines
    // that --stats prints as the verb returns).
    stopSignals.onStop({});

    // The recording's own words on why it stopped wait for the loop: they are told before the
    // watch's last lines, and are its reason.
    QCoreApplication::sendPostedEvents();
    // Handles what is still queued for this thread, so that a message the recorder put off reaches
    // the notifier before last() is read on the next line.
    QCoreApplication::processEvents();
    if (fileError == texts::kLineRecordingStopped && !boxes.last().isEmpty())
        fileError = boxes.last();
    // The polling has ended, so the handler of recordingChanged sees running() false and leaves
    // fileError alone.
    recorder.stop();
    plantFeed.finish();
    // Writes the minute that was still running. The result is not needed here, as a failure stays
    // in error() and is read just below.
    minutes.write(true);
    minutes.close();
    // A recording that failed keeps its place as the reason; the health file's error is taken only
    // if there is none.
    if (fileError.isEmpty() && !minutes.error().isEmpty())
        fileError = minutes.error();
    // Stopped by a signal is how a watch ends: that is done, not a failure. A connection the
    // peer closed or reset is the connection's end, whether a station had answered or not.
    const QString lineEnd = lineEndText(port, outcome);
    // The first case that fits wins, so the order is the ranking. A file error goes first because
    // its handler ends the poll with stop(), and the outcome may then look like an ordinary stop.
    // A stop counts as the normal end only if a signal asked for it.
    code = !fileError.isEmpty() ? kExitBadFile
           : outcome == Outcome::Stopped && stopSignals.stopped()
               ? (stopSignals.outputClosed() ? kExitStopped : kExitDone)
           : !lineEnd.isEmpty()             ? kExitPortClosed
           : outcome == Outcome::Lost       ? kExitLost
           : outcome == Outcome::PortClosed ? kExitPortClosed
                                            : exitCodeOf(outcome);
    // If the reason is the notifier's last text, showMessage has already printed it. The general
    // line is told instead, so the same words do not appear twice.
    if (!fileError.isEmpty())
        complain(fileError == boxes.last() ? texts::kLineRecordingStopped : fileError);
    else if (!lineEnd.isEmpty())
        complain(lineEnd);
    say(texts::kLineWatchEnds.arg(poll.rounds()).arg(recorder.rows()));
    if (parser.isSet(c.json)) {
        QJsonArray rows;
        // The humidity is that of the last sound reply, even if later reads failed, and null if
        // there was none. lastVerdict next to it tells how the most recent read went.
        for (const StationState& s : poll.stations())
            rows.append(QJsonObject{{QStringLiteral("station"), s.station},
                                    {QStringLiteral("good"), s.good},
                                    {QStringLiteral("failed"), s.failed},
                                    {QStringLiteral("humidity"),
                                     s.registers ? jsonNumber(QString::fromStdString(
                                                       replies::registerText(0, (*s.registers)[0])))
                                                 : QJsonValue()},
                                    {QStringLiteral("lastVerdict"), s.verdict}});
        // The reason follows the ranking of the exit code: file, then line, then outcome. A watch
        // that was stopped or is done gives an empty reason.
        QJsonObject object = jsonEnd(QStringLiteral("watch"), code,
                                     !fileError.isEmpty() ? fileError
                                     : !lineEnd.isEmpty() ? lineEnd
                                     : outcome == Outcome::Stopped || outcome == Outcome::Done
                                         ? QString()
                                         : Engine::outcomeText(outcome));
        object.insert(QStringLiteral("rounds"), poll.rounds());
        // The mean is rounded to one decimal, so 312.46 ms becomes 312.5; the other two are whole
        // milliseconds already. All three count whole rounds only and leave out the wait between
        // rounds.
        object.insert(
            QStringLiteral("roundMs"),
            QJsonObject{{QStringLiteral("mean"), std::round(poll.meanRoundMs() * 10) / 10},
                        {QStringLiteral("longest"), poll.longestRoundMs()},
                        {QStringLiteral("last"), poll.lastRoundMs()}});
        object.insert(QStringLiteral("stations"), rows);
        object.insert(QStringLiteral("recordedRows"), recorder.rows());
        printJson(object);
    }
    return code;
}

// --- calibrate --------------------------------------------------------------------------------

QString meanText(const std::optional<double>& mean)
{
    // A mean that was not measured shows as the text for unknown, not as a zero that could pass
    // for a reading.
    return mean ? hundredthsText(*mean) : texts::kLineUnknown;
}

// STATION:REGISTER:SCALE, then optionally "input" (function 04) and "unsigned".
std::optional<ModbusReference> modbusReferenceOf(const QString& text)
{
    // "30:0:0.01" means station 30, register 0 and 0.01 %RH per count, so a count of 4550 stands
    // for 45.5 %RH. Three parts are required and up to two flags may follow.
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() < 3 || parts.size() > 5)
        return std::nullopt;
    ModbusReference r;
    const std::optional<int> station = intIn(parts[0], 1, kHighestScanStation);
    bool ok = false;
    // Base 0 follows the C notation: "16" and "0x10" are both register 16, while a leading zero
    // means octal, so "010" is register 8.
    const uint reg = parts[1].trimmed().toUInt(&ok, 0);
    bool scaled = false;
    const double scale = parts[2].trimmed().toDouble(&scaled);
    // Every part must have parsed before it is used. A scale of zero or below is refused, as it
    // would make every count the same or turn the readings upside down, and isfinite keeps out
    // "nan".
    if (!station || !ok || reg > 0xFFFF || !scaled || !std::isfinite(scale) || scale <= 0 ||
        scale > 100)
        return std::nullopt;
    r.station = *station;
    r.reg = static_cast<std::uint16_t>(reg);
    r.scale = scale;
    // Flags must match exactly, in small letters and without blanks. They are applied in turn, so
    // of two that contradict each other the later one holds; a kind of flag left out keeps the
    // default of ModbusReference.
    for (const QString& flag : parts.mid(3)) {
        if (flag == QLatin1String("input"))
            r.input = true;
        else if (flag == QLatin1String("holding"))
            r.input = false;
        else if (flag == QLatin1String("unsigned"))
            r.isSigned = false;
        else if (flag == QLatin1String("signed"))
            r.isSigned = true;
        else
            return std::nullopt;
    }
    return r;
}

int calibrateRack(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("按参考值校准控制器：读取各站直到读数稳定，把校正值改为 原校正值 + "
                       "（参考值 − 均值），写入并读回，再测量，均值与参考值之差在容差之内为"
                       "合格。") +
        app::exitCodesText(QStringLiteral("calibrate")));
    Common c;
    RackOptions rack;
    const QCommandLineOption reference{QStringLiteral("reference"),
                                       QStringLiteral("参考湿度（%RH），0 到 100。"),
                                       QStringLiteral("RH")};
    const QCommandLineOption referenceStation{
        QStringLiteral("reference-station"),
        QStringLiteral("以同一线路上此站的读数为参考值，代替 --reference。"), QStringLiteral("N")};
    const QCommandLineOption samples{QStringLiteral("samples"),
                                     QStringLiteral("每次求均值的读数次数，1 到 1000（默认 10）。"),
                                     QStringLiteral("N"), QStringLiteral("10")};
    const QCommandLineOption interval{
        QStringLiteral("interval"),
        QStringLiteral("两轮读数之间的毫秒数，0 到 600000（默认 500）。"), QStringLiteral("MS"),
        QStringLiteral("500")};
    const QCommandLineOption band{
        QStringLiteral("band"),
        QStringLiteral("读数稳定的范围：最近各次读数相差不超过此值（%RH，默认 0.3）。"),
        QStringLiteral("RH"), QStringLiteral("0.30")};
    const QCommandLineOption limit{
        QStringLiteral("steady-limit"),
        QStringLiteral("等待读数稳定的最长秒数，1 到 86400（默认 120）。"), QStringLiteral("S"),
        QStringLiteral("120")};
    const QCommandLineOption tolerance{
        QStringLiteral("tolerance"),
        QStringLiteral("校准后均值与参考值之差的容差（%RH，默认 0.2）。"), QStringLiteral("RH"),
        QStringLiteral("0.20")};
    const QCommandLineOption reportFile{
        QStringLiteral("report"),
        QStringLiteral("每站一行的校准报告（CSV，追加）；旁边的记录文件（r.csv 的 "
                       "r.jsonl，与 apply 的记录同一链）每站记下一条校准记录，含证书文件及其 "
                       "SHA-256，report history 由它列出单元的校准历史与漂移。"),
        QStringLiteral("FILE")};
    const QCommandLineOption referenceModbus{
        QStringLiteral("reference-modbus"),
        QStringLiteral("以同一线路上一台参考湿度计的寄存器为参考值：站:寄存器:比例（%RH/计数），"
                       "可加 :input（输入寄存器，功能码 04；默认保持寄存器 03）和 :unsigned"
                       "（默认有符号），例如 30:0:0.01。"),
        QStringLiteral("STATION:REGISTER:SCALE")};
    const QCommandLineOption points{
        QStringLiteral("points"),
        QStringLiteral("校准点（%RH），逗号分隔，按此顺序，例如 20,50,80；每点先提示调节箱内"
                       "湿度。多于一点时需要从线路读取的参考。"),
        QStringLiteral("LIST")};
    const QCommandLineOption chamberWait{
        QStringLiteral("chamber-wait"),
        QStringLiteral("prompt：每点打印提示并等待标准输入的一行（默认）；auto：等待参考读数"
                       "稳定在该点 ±1 %RH 之内。"),
        QStringLiteral("prompt|auto"), QStringLiteral("prompt")};
    const QCommandLineOption adjustAt{QStringLiteral("adjust-at"),
                                      QStringLiteral("在此校准点设定校正值（默认居中的一点）。"),
                                      QStringLiteral("RH")};
    const QCommandLineOption adjustAlways{
        QStringLiteral("adjust-always"),
        QStringLiteral("各点都在容差之内的站也写入校正值（默认不动）。")};
    const QCommandLineOption referenceUncertainty{
        QStringLiteral("reference-uncertainty"),
        QStringLiteral("参考的扩展不确定度 U（%RH，k=2），0 到 10（默认取设置，否则 0）。"),
        QStringLiteral("U")};
    const QCommandLineOption unitId{
        QStringLiteral("unit-id"),
        QStringLiteral("一站的单元编号，写入报告和证书，例如 3=QX-2026-0042；可重复。"),
        QStringLiteral("STATION=TEXT")};
    const QCommandLineOption certificates{
        QStringLiteral("certificates"),
        QStringLiteral("每站一份校准证书（PDF）写入此目录；报告记下文件和 SHA-256。"),
        QStringLiteral("DIR")};
    const QCommandLineOption referenceId{QStringLiteral("reference-id"),
                                         QStringLiteral("证书上的参考仪器（默认取设置）。"),
                                         QStringLiteral("TEXT")};
    const QCommandLineOption referenceCertificate{
        QStringLiteral("reference-certificate"),
        QStringLiteral("参考仪器的证书编号（默认取设置）。"), QStringLiteral("TEXT")};
    const QCommandLineOption referenceDue{QStringLiteral("reference-due"),
                                          QStringLiteral("参考仪器证书的有效期（默认取设置）。"),
                                          QStringLiteral("DATE")};
    const QCommandLineOption operatorName{QStringLiteral("operator"),
                                          QStringLiteral("校准人员（默认取设置）。"),
                                          QStringLiteral("NAME")};
    const QCommandLineOption conditions{
        QStringLiteral("conditions"), QStringLiteral("环境条件，例如 “室温 23 °C”（默认取设置）。"),
        QStringLiteral("TEXT")};
    const QCommandLineOption recalibration{
        QStringLiteral("recalibration-months"),
        QStringLiteral("到下次校准的月数，1 到 120（默认取设置，否则 12）。"), QStringLiteral("N")};
    parser.addOptions({c.port,
                       c.baud,
                       c.retries,
                       rack.stations,
                       reference,
                       referenceStation,
                       referenceModbus,
                       points,
                       chamberWait,
                       adjustAt,
                       adjustAlways,
                       samples,
                       interval,
                       band,
                       limit,
                       tolerance,
                       referenceUncertainty,
                       reportFile,
                       unitId,
                       certificates,
                       referenceId,
                       referenceCertificate,
                       referenceDue,
                       operatorName,
                       conditions,
                       recalibration,
                       c.margin,
                       c.timeout,
                       c.networkAllowance,
                       c.stats,
                       c.json});
    parser.addPositionalArgument(QStringLiteral("calibrate"), QStringLiteral("本命令。"));
    // Only a start value: parseRack sets the code when it refuses, and the ranking after the run
    // sets it for the verb's end.
    int code = kExitDone;
    Line line;
    const std::optional<std::vector<int>> stations =
        parseRack(parser, arguments, c, rack, line, code);
    if (!stations)
        return code;
    if (const auto bad = readRetries(parser, c, line))
        return *bad;

    CalibrationOptions options;
    // Adds up the options given, so that none and more than one are both refused. The branches
    // below rely on it: the last one can only be the reference station, and later code reads
    // referenceModbus when the other two are empty.
    if (int(parser.isSet(reference)) + int(parser.isSet(referenceStation)) +
            int(parser.isSet(referenceModbus)) !=
        1)
        return badOption(QStringLiteral("reference"), texts::kRuleOptionReference,
                         parser.value(reference));
    if (parser.isSet(referenceModbus)) {
        // Parsed in full before the port is opened, so a mistyped reference costs no request on
        // the line.
        options.referenceModbus = modbusReferenceOf(parser.value(referenceModbus));
        if (!options.referenceModbus)
            return badOption(QStringLiteral("reference-modbus"),
                             cal::texts::kRuleOptionReferenceModbus, parser.value(referenceModbus));
    } else if (parser.isSet(reference)) {
        options.reference = numberOption(parser, reference, 0, 100);
        if (!options.reference)
            return badOption(QStringLiteral("reference"), texts::kRuleOptionHumidity,
                             parser.value(reference));
    } else {
        // Held to the range a scan covers; whether this station may also be in the list to be
        // calibrated is not decided here.
        options.referenceStation = intIn(parser.value(referenceStation), 1, kHighestScanStation);
        if (!options.referenceStation)
            return badOption(QStringLiteral("reference-station"), texts::kRuleOptionScanStation,
                             parser.value(referenceStation));
    }
    const std::optional<int> n = intIn(parser.value(samples), 1, 1000);
    if (!n)
        return badOption(QStringLiteral("samples"), texts::kRuleOptionSamples,
                         parser.value(samples));
    options.samples = *n;
    const std::optional<int> ms = intIn(parser.value(interval), 0, 600'000);
    if (!ms)
        return badOption(QStringLiteral("interval"), texts::kRuleOptionCalibrationInterval,
                         parser.value(interval));
    options.intervalMs = *ms;
    const std::optional<double> b = numberOption(parser, band, 0, 100);
    if (!b)
        return badOption(QStringLiteral("band"), texts::kRuleOptionBand, parser.value(band));
    options.band = *b;
    const std::optional<int> seconds = intIn(parser.value(limit), 1, 86'400);
    if (!seconds)
        return badOption(QStringLiteral("steady-limit"), texts::kRuleOptionSteadyLimit,
                         parser.value(limit));
    // At most 86400 seconds, which is 86400000 ms and well within an int.
    options.steadyLimitMs = *seconds * 1000;
    const std::optional<double> t = numberOption(parser, tolerance, 0, 100);
    if (!t)
        return badOption(QStringLiteral("tolerance"), texts::kRuleOptionBand,
                         parser.value(tolerance));
    options.tolerance = *t;
    // Blank is refused only if the option was given; without it the run goes on and no report is
    // opened.
    if (parser.isSet(reportFile) && parser.value(reportFile).trimmed().isEmpty())
        return badOption(QStringLiteral("report"), texts::kRuleOptionFile, QString());
    if (parser.isSet(points)) {
        const std::optional<std::vector<double>> list = calibrationPointsOf(parser.value(points));
        if (!list)
            return badOption(QStringLiteral("points"), cal::texts::kRuleOptionPoints,
                             parser.value(points));
        // The points keep the order in which they were typed, which is the order the operator is
        // asked to set the chamber to.
        options.points = *list;
    }
    // Left out, the option reads as its default "prompt". The comparison is exact, so "Auto" is
    // refused.
    const QString wait = parser.value(chamberWait).trimmed();
    if (wait != QLatin1String("prompt") && wait != QLatin1String("auto"))
        return badOption(QStringLiteral("chamber-wait"), cal::texts::kRuleOptionChamberWait, wait);
    options.chamberAuto = wait == QLatin1String("auto");
    // A typed reference is one fixed number. It cannot follow the chamber through several points,
    // and it cannot show when the chamber has settled, so both cases need a reference that is read
    // from the line.
    if (options.reference && (options.points.size() > 1 || options.chamberAuto))
        return badOption(QStringLiteral("points"), cal::texts::kRuleOptionMultiPoint,
                         parser.value(points));
    // A single point beside a typed reference must be the same number: 50 and 50.0 agree, 50 and
    // 50.1 do not.
    if (options.reference && options.points.size() == 1 && options.points[0] != *options.reference)
        return badOption(QStringLiteral("points"), cal::texts::kRuleOptionMultiPoint,
                         parser.value(points));
    // In the auto mode the run waits for the reference to settle near a point, so there must be
    // one to wait for.
    if (options.chamberAuto && options.points.empty())
        return badOption(QStringLiteral("points"), cal::texts::kRuleOptionPoints, QString());
    if (parser.isSet(adjustAt)) {
        options.adjustAt = numberOption(parser, adjustAt, 0, 100);
        // The value must equal one of the points exactly. Without --points the list is empty,
        // nothing is found and --adjust-at is refused.
        if (!options.adjustAt || std::find(options.points.begin(), options.points.end(),
                                           *options.adjustAt) == options.points.end())
            return badOption(QStringLiteral("adjust-at"), cal::texts::kRuleOptionAdjustAt,
                             parser.value(adjustAt));
    }
    options.adjustAlways = parser.isSet(adjustAlways);
    // The saved settings come first and the options given replace them one by one. What is not
    // given on the command line keeps its saved value, on this run only, since nothing here saves
    // the details back.
    CertificateDetails details = CertificateDetails::saved();
    if (parser.isSet(referenceUncertainty)) {
        const std::optional<double> u = numberOption(parser, referenceUncertainty, 0, 10);
        if (!u)
            return badOption(QStringLiteral("reference-uncertainty"),
                             cal::texts::kRuleOptionUncertainty,
                             parser.value(referenceUncertainty));
        details.referenceUncertainty = *u;
    }
    // Copied after the option has been applied, so the run and the certificates work with the same
    // uncertainty.
    options.referenceUncertainty = details.referenceUncertainty;
    if (parser.isSet(recalibration)) {
        const std::optional<int> months = intIn(parser.value(recalibration), 1, 120);
        if (!months)
            return badOption(QStringLiteral("recalibration-months"),
                             cal::texts::kRuleOptionInterval, parser.value(recalibration));
        details.intervalMonths = *months;
    }
    // Pairs each option with the field it replaces, so a further text needs only one more row
    // here. An option given with a blank text clears the saved value.
    const std::pair<const QCommandLineOption*, QString*> given[] = {
        {&referenceId, &details.referenceId},
        {&referenceCertificate, &details.referenceCertificate},
        {&referenceDue, &details.referenceDue},
        {&operatorName, &details.operatorName},
        {&conditions, &details.conditions}};
    for (const auto& [option, field] : given)
        if (parser.isSet(*option))
            *field = parser.value(*option).trimmed();
    // The certificate must state the tolerance the run judged by, so it is taken from the options
    // and not from the settings.
    details.tolerance = options.tolerance;
    std::map<int, QString> unitIds;
    // "3=QX-2026-0042" gives station 3 that text. Only the first '=' divides, and one at the very
    // start leaves no station and is refused. The station must be in the list, or its text would
    // go nowhere unnoticed.
    for (const QString& value : parser.values(unitId)) {
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        const std::optional<int> station =
            eq > 0 ? intIn(value.left(eq), 1, kHighestScanStation) : std::nullopt;
        const QString id = eq > 0 ? value.mid(eq + 1).trimmed() : QString();
        if (!station || !unitIdAllowed(id) ||
            std::find(stations->begin(), stations->end(), *station) == stations->end())
            return badOption(QStringLiteral("unit-id"), cal::texts::kRuleOptionUnitId, value);
        // A station named twice keeps the later text.
        unitIds[*station] = id;
    }
    const QString certificateDir = parser.value(certificates).trimmed();
    if (parser.isSet(certificates) && certificateDir.isEmpty())
        return badOption(QStringLiteral("certificates"), texts::kRuleOptionFile, QString());
    // The types are read from the stations only for a run that writes certificates, which spares
    // the others those requests.
    options.readTypes = !certificateDir.isEmpty();

    // The report first: no station is touched that it could not record. Its JSON Lines twin
    // takes a record of each station's calibration, and tells the certificates each unit's
    // calibration before.
    ReportFile report;
    std::vector<CalibrationEntry> earlier;
    if (parser.isSet(reportFile)) {
        if (const QString error =
                report.openChained(parser.value(reportFile), calibrationReportHeader());
            !error.isEmpty()) {
            complain(error);
            return kExitBadFile;
        }
        // Read before the run adds records of its own, so `earlier` holds past calibrations only.
        QFile chained(report.journalPath());
        if (chained.open(QIODevice::ReadOnly))
            earlier = calibrationEntries(readChain(chained.readAll()).records);
    }
    StopSignals stopSignals;
    QtSerialPortControl port;
    // Unlike the watch, a stop while the port opens is not a normal end here: no station has been
    // calibrated, so the code is kExitStopped.
    if (const auto bad = openPort(port, parser.value(c.port), line.baud))
        return stopSignals.stopped() ? int(kExitStopped) : *bad;
    Engine engine(port);
    engine.setTimeout(line.timeout);
    engine.setRetries(line.retries);
    FiguresWhenAsked figures(parser.isSet(c.stats), engine, port);
    CalibrationRun calibration(engine);
    // From here a signal ends the run through its finished signal, and the stations it did not
    // reach still get their rows below.
    stopSignals.onStop([&] { calibration.stop(); });
    QString reportError;
    // Does nothing without --report, and nothing more after the first failure, so reportError
    // keeps the first cause. It is used both during the run and after the loop.
    const auto toReport = [&](const QString& text) {
        if (!report.isOpen() || !reportError.isEmpty())
            return;
        reportError = report.write(text);
        if (!reportError.isEmpty()) {
            complain(reportError);
            // A station whose write the report could not record is not written.
            calibration.stop();
        }
    };
    QObject::connect(&calibration, &CalibrationRun::progress,
                     [](const QString& step) { say(step); });
    // At each point the operator brings the chamber there and says so with a line; an input
    // that has ended can say nothing more, and the run ends there.
    // Standard input is read only then: a run in the background of a shell is not stopped for
    // touching its terminal.
    std::optional<platform::ConsoleLines> console;
    bool inputEnded = false;
    QString inputError;
    // Only a run with several points and no auto mode is moved on by lines of input. With one
    // point no input is read, so the run also works with its input closed.
    if (options.points.size() > 1 && !options.chamberAuto) {
        console.emplace();
        // The line's text does not matter; an empty line is enough to say that the chamber is
        // ready.
        QObject::connect(&*console, &platform::ConsoleLines::line,
                         [&](const QString&) { calibration.chamberReady(); });
        // The end of input may come at two moments. If the run is waiting for a line now, it stops
        // at once; if it is still measuring, the end is only noted and the handler of
        // chamberNeeded stops the run when it next asks. A run on its last point can therefore
        // still finish.
        QObject::connect(&*console, &platform::ConsoleLines::ended, [&] {
            inputEnded = true;
            if (calibration.waitingForChamber()) {
                inputError = cal::texts::kLineInputEnded;
                calibration.stop();
            }
        });
    }
    // inputEnded can be true only if the console above was created, so this handler does nothing
    // in the other modes.
    QObject::connect(&calibration, &CalibrationRun::chamberNeeded, [&](double) {
        if (inputEnded) {
            inputError = cal::texts::kLineInputEnded;
            calibration.stop();
        }
    });
    // Puts the old and the new value into the report before the station is written to. If the run
    // breaks off during the write, the value to go back to is on file; if the report fails,
    // toReport stops the run first.
    QObject::connect(
        &calibration, &CalibrationRun::aboutToWrite, [&](int station, double before, double after) {
            toReport(calibrationStartLine(QDateTime::currentDateTime(), station, before, after));
        });
    std::set<int> told; // the stations whose line has been printed
    // Prints a station's line as soon as its result is known and notes it in `told`, so the loop
    // over all rows after the run does not print it again.
    QObject::connect(&calibration, &CalibrationRun::stationDone, [&](const CalibrationRow& row) {
        told.insert(row.station);
        // A pass over several points lists the error found and the error left at each one, marking
        // those that were computed and not measured. One point, or a failure, takes the shorter
        // line below.
        if (row.passed() && row.points.size() > 1) {
            QStringList errors;
            for (const PointResult& p : row.points)
                errors << cal::texts::kLinePointErrors.arg(
                    pointText(p.point), hundredthsText(p.foundError()), hundredthsText(p.leftError),
                    p.leftComputed ? cal::texts::kComputed : QString());
            return say(cal::texts::kLineCalibratedPoints.arg(row.station)
                           .arg(hundredthsText(row.offsetBefore.value_or(0)),
                                hundredthsText(row.offsetAfter.value_or(0)),
                                errors.join(cal::texts::kListSeparator)));
        }
        // A station that failed gets its reason in place of figures, some of which it may not
        // have.
        say(row.passed() ? texts::kLineCalibrated.arg(row.station)
                               .arg(hundredthsText(row.offsetBefore.value_or(0)),
                                    hundredthsText(row.offsetAfter.value_or(0)),
                                    meanText(row.meanBefore()), meanText(row.meanAfter()),
                                    hundredthsText(row.referenceAfter.value_or(0)))
                         : texts::kLineNotCalibrated.arg(row.station).arg(row.reason));
    });
    // Holds a copy of the run's report, because the rows are still completed and written after the
    // signal is over.
    CalibrationReport result;
    QEventLoop loop;
    QObject::connect(&calibration, &CalibrationRun::finished, &loop,
                     [&](const CalibrationReport& r) {
                         result = r;
                         loop.quit();
                     });
    // Exactly one kind of reference was given, so when the first two are empty referenceModbus is
    // set and may be read.
    say(texts::kLineCalibrationStarts.arg(stationListText(*stations))
            .arg(options.reference ? hundredthsText(*options.reference) + QStringLiteral(" %RH")
                 : options.referenceStation
                     ? texts::kLineReferenceStation.arg(*options.referenceStation)
                     : texts::kLineReferenceStation.arg(options.referenceModbus->station)));
    if (options.points.size() > 1) {
        QStringList list;
        for (double p : options.points)
            list << pointText(p);
        // Names the point where the offset will be set: the one asked for, or the middle of the
        // list. Before "::" only namespaces and types are looked up, so the local object called
        // calibration does not get in the way.
        say(cal::texts::kLinePoints.arg(
            list.join(QLatin1Char(',')),
            pointText(options.adjustAt ? *options.adjustAt
                                       : *calibration::middlePoint(options.points))));
    }
    // Last look for a stop before the first request; the stations have not been touched yet.
    if (stopSignals.stopped())
        return kExitStopped;
    // finished would not come after a refused start, so the verb must return here and not enter
    // the loop.
    if (!calibration.start(*stations, options)) {
        complain(texts::kLineNothingToCalibrate);
        return kExitUsage;
    }
    loop.exec();
    stopSignals.onStop({}); // the run has ended: a later stop has nothing to stop
    // The unit's text is typed by the operator and unknown to the run. It is put on the rows
    // first, since the certificates, the report and the JSON all read it from there.
    for (CalibrationRow& row : result.rows)
        if (const auto id = unitIds.find(row.station); id != unitIds.end())
            row.unitId = id->second;
    QString certificateError;
    if (!certificateDir.isEmpty()) {
        // Goes before the report, because a row's report line and record include its certificate
        // file and SHA-256, which are known only once the file exists.
        certificateError = writeCertificates(
            certificateDir, QDateTime::currentDateTime(), details, result.rows,
            [](const CalibrationRow& row) {
                say(cal::texts::kLineCertificate.arg(row.station)
                        .arg(row.certificateFile, row.certificateSha256));
            },
            earlier);
        if (!certificateError.isEmpty())
            complain(certificateError);
    }
    // Uses the report's rows and not the signals, so stations for which stationDone did not come
    // are covered too.
    for (const CalibrationRow& row : result.rows) {
        // Every station gets its line, the ones that failed early or were stopped included:
        // on the console too, saying what the station holds.
        if (!told.count(row.station))
            say(texts::kLineNotCalibrated.arg(row.station).arg(row.reason));
        toReport(calibrationReportLine(QDateTime::currentDateTime(), row, options));
        // The record follows the report line only if that line was written. After a first failure
        // neither is tried again for the remaining rows, though their console lines still appear.
        if (report.isOpen() && reportError.isEmpty()) {
            UnitFacts facts;
            facts.operatorName = details.operatorName;
            facts.bench = benchName();
            facts.tool = toolVersion();
            reportError =
                report.record(calibrationRecord(QDateTime::currentDateTime(), row, options, facts));
            if (!reportError.isEmpty())
                complain(reportError);
        }
    }
    report.close();
    // A report or certificate that is incomplete outranks the run's own result: even if all
    // stations passed, the proof of it is missing. Input that ended too early counts as a stop.
    code = !reportError.isEmpty() || !certificateError.isEmpty() ? kExitBadFile
           : !inputError.isEmpty()                               ? kExitStopped
                                                                 : exitCodeOf(result.outcome);
    if (!inputError.isEmpty())
        complain(inputError);
    // Counts the rows that passed against all rows, so failed and stopped stations show up as the
    // difference.
    int passed = 0;
    for (const CalibrationRow& row : result.rows)
        passed += row.passed() ? 1 : 0;
    say(texts::kLineCalibrationEnds.arg(passed).arg(result.rows.size()));
    if (parser.isSet(c.json)) {
        QJsonArray rows;
        // Two decimals, as 45.678 becomes 45.68, and null for a value that was not measured, so it
        // cannot be read as zero.
        const auto number = [](const std::optional<double>& v) {
            return v ? QJsonValue(std::round(*v * 100) / 100) : QJsonValue();
        };
        // Uncertainties are small next to the readings and keep four decimals: 0.123456 becomes
        // 0.1235.
        const auto precise = [](double v) { return std::round(v * 10000) / 10000; };
        for (const CalibrationRow& row : result.rows) {
            QJsonArray pointRows;
            for (const PointResult& p : row.points)
                pointRows.append(QJsonObject{
                    {QStringLiteral("point"), p.point},
                    {QStringLiteral("reference"), number(p.reference)},
                    {QStringLiteral("meanFound"), number(p.found.mean)},
                    {QStringLiteral("errorFound"), number(p.foundError())},
                    {QStringLiteral("uncertaintyFound"), precise(p.foundUncertainty.expanded)},
                    {QStringLiteral("errorLeft"), number(p.leftError)},
                    {QStringLiteral("leftComputed"), p.leftComputed},
                    {QStringLiteral("uncertaintyLeft"), precise(p.leftUncertainty.expanded)},
                    {QStringLiteral("readings"), int(p.foundReadings.size())}});
            // The reference given is the one from after the adjustment, or the one from before it
            // if the station was not measured again. A station without measured points has an
            // empty list.
            rows.append(
                QJsonObject{{QStringLiteral("station"), row.station},
                            {QStringLiteral("unitId"), row.unitId},
                            {QStringLiteral("passed"), row.passed()},
                            {QStringLiteral("reason"), row.reason},
                            {QStringLiteral("adjusted"), row.adjusted},
                            {QStringLiteral("written"), row.written},
                            {QStringLiteral("offsetBefore"), number(row.offsetBefore)},
                            {QStringLiteral("offsetAfter"), number(row.offsetAfter)},
                            {QStringLiteral("meanBefore"), number(row.meanBefore())},
                            {QStringLiteral("meanAfter"), number(row.meanAfter())},
                            {QStringLiteral("reference"),
                             number(row.referenceAfter ? row.referenceAfter : row.referenceBefore)},
                            {QStringLiteral("points"), pointRows},
                            {QStringLiteral("certificate"), row.certificateFile},
                            {QStringLiteral("certificateSha256"), row.certificateSha256}});
        }
        // Follows the ranking of the exit code, so the reason and the code in the object tell of
        // the same cause. The run's own reason is used when nothing else went wrong.
        QJsonObject object = jsonEnd(QStringLiteral("calibrate"), code,
                                     !reportError.isEmpty()        ? reportError
                                     : !certificateError.isEmpty() ? certificateError
                                     : !inputError.isEmpty()       ? inputError
                                                                   : result.reason);
        object.insert(QStringLiteral("stations"), rows);
        printJson(object);
    }
    return code;
}

} // namespace

int watch(const QStringList& arguments)
{
    return watchRack(arguments);
}

int calibrate(const QStringList& arguments)
{
    return calibrateRack(arguments);
}

// Works on the raw arguments, so it can be asked before any application object or parser exists.
// Only the verb calibrate can give true.
bool verbDrawsPages(int argc, char* argv[])
{
    if (argc < 2 || std::strcmp(argv[1], "calibrate") != 0)
        return false;
    // The parser accepts both "--certificates DIR" and "--certificates=DIR", so both are looked
    // for. 15 is the length of "--certificates=", which lets any directory follow but keeps out
    // longer option names.
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--certificates") == 0 ||
            std::strncmp(argv[i], "--certificates=", 15) == 0)
            return true;
    return false;
}

} // namespace commission
