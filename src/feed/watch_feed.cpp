/*
 * Turns a running poll of a rack into broker messages, a metrics text and alarms. The command line
 * is first checked into a settings struct; the object built from it listens to the engine's
 * verdicts, which feed the line statistics, and to the poll's station and round signals, which
 * feed alarms, topics and metrics. start() has to run before polling so that the record, server
 * and link exist when signals arrive, and finish() comes last to hand out what is left. The
 * metrics file and the scrapes share one cached text, which goes stale when a round ends.
 */
#include "watch_feed.h"

#include "commission/engine.h"
#include "commission/rack_poll.h"
#include "commission/verb_support.h"
#include "feed_texts.h"
#include "metrics_server.h"
#include "mqtt_link.h"
#include "platform/file_calls.h"
#include "record/csv_recorder.h"
#include "record/csv_row.h"
#include "record/line_file.h"
#include "record/record_texts.h"
#include "serial/qt_serial_port_control.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <filesystem>

namespace feed {

namespace {

QString tr8(const char* text)
{
    return QString::fromUtf8(text);
}

// The returned number is the exit code that readWatchFeed passes straight up, so each failed check
// there is a single return.
int usage(const QCommandLineOption& option, const QString& rule, const QString& value)
{
    return commission::verbs::badOption(option.names().constFirst(), rule, value);
}

constexpr const char* kPasswordVariable = "QX39M06_MQTT_PASSWORD";
// 1 << 20 is 1,048,576 bytes; a file of exactly that size is still accepted.
constexpr qint64 kLongestSmallFile = 1 << 20; // a password or a rule file, never more

// The metrics file, whole: written beside and renamed over, so node_exporter never reads half
// of it, and, like every file the tool writes whole, never put in place of a device, a FIFO or a
// link. Unlike a parameter file it is not synced to the disk: it is written again next round,
// and a sync each round cost the polling more than all the rest of the feeds.
QString writeMetricsFile(const QString& path, const QByteArray& bytes)
{
    // Missing is the normal case of a first write. Unknown goes on as well, so that opening or
    // renaming reports the actual error instead of a guess made here.
    const platform::NameKind kind = platform::lookAtName(path).kind;
    if (kind != platform::NameKind::Regular && kind != platform::NameKind::Missing &&
        kind != platform::NameKind::Unknown)
        return QString::fromUtf8(record::texts::kNotRegularFile);
    platform::keepGoingPastSizeLimit();
    // The temporary name is the target's own path plus a suffix, which keeps both in one
    // directory. A rename between two file systems would fail, and only within one does it replace
    // the old file in a single step.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return file.errorString();
    // Readable by the collector, which runs as another user.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    // Writes are buffered, so a full disk may show only at the flush; without it a truncated file
    // could be renamed over a good one.
    if (file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
    file.close();
    std::error_code error;
    // This rename replaces an existing target, which QFile::rename() refuses to do; from the
    // second round on there is always one to replace.
    std::filesystem::rename(file.fileName().toStdString(), path.toStdString(), error);
    if (error)
        return QString::fromLocal8Bit(error.message());
    // Until this point every early return lets the destructor delete the temporary file. Once
    // renamed, nothing is left under the temporary name for it to remove.
    file.setAutoRemove(false);
    return {};
}

// The size is checked first and the read is bounded too, so a file that grows in between, or one
// that reports no size, still yields at most the limit.
std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLongestSmallFile)
        return std::nullopt;
    return file.read(kLongestSmallFile);
}

} // namespace

// Checks run in a fixed order and the first wrong option ends them, with `s` filled only up to
// that point; the caller may use it only when nullopt comes back. --mqtt is read first because the
// checks on the options that depend on it look at s.mqtt.
std::optional<int> readWatchFeed(const QCommandLineParser& parser, const WatchFeedOptions& o,
                                 const QString& line, const QString& recordPath,
                                 WatchFeedSettings& s)
{
    s.line = line;
    if (parser.isSet(o.mqtt)) {
        s.mqtt = parseMqttUrl(parser.value(o.mqtt).trimmed().toStdString());
        if (!s.mqtt)
            return usage(o.mqtt, tr8(texts::kOptionMqtt), parser.value(o.mqtt));
    }
    // isSet() is true only for options really typed, so the defaults of --mqtt-queue and
    // --mqtt-refresh do not trip this check when there is no broker.
    for (const QCommandLineOption* mqttOnly :
         {&o.mqttUser, &o.mqttPasswordFile, &o.mqttDiscovery, &o.mqttQueue, &o.mqttRefresh})
        if (parser.isSet(*mqttOnly) && !s.mqtt)
            return usage(*mqttOnly, tr8(texts::kOptionNeedsMqtt), parser.value(*mqttOnly));
    s.mqttUser = parser.value(o.mqttUser);
    if (parser.isSet(o.mqttPasswordFile)) {
        // The value named is a file; what it holds is never told, not even in an error.
        std::optional<QByteArray> bytes = readSmallFile(parser.value(o.mqttPasswordFile));
        if (!bytes)
            return usage(o.mqttPasswordFile, tr8(texts::kOptionPasswordFile),
                         parser.value(o.mqttPasswordFile));
        // Only the first line counts, and one trailing carriage return goes with it: a file
        // holding abc, CR, LF and more text gives abc. An empty file gives an empty password,
        // which is still a password that is set.
        const qsizetype end = bytes->indexOf('\n');
        QByteArray password = end < 0 ? *bytes : bytes->left(end);
        if (password.endsWith('\r'))
            password.chop(1);
        // The file wins over the environment variable, which is looked at only when the option is
        // absent and is then taken whole, without cutting at a line end.
        s.mqttPassword = password;
    } else if (qEnvironmentVariableIsSet(kPasswordVariable)) {
        s.mqttPassword = qgetenv(kPasswordVariable);
    }
    if (parser.isSet(o.mqttDiscovery)) {
        if (parser.value(o.mqttDiscovery).trimmed() != QLatin1String("homeassistant"))
            return usage(o.mqttDiscovery, tr8(texts::kOptionDiscovery),
                         parser.value(o.mqttDiscovery));
        s.discovery = true;
    }
    // The option has a default, so this parses 10000 when nothing was typed and the range check
    // needs no isSet() around it. The refresh below works the same way: its default of 60 becomes
    // 60,000 ms.
    if (const std::optional<int> n =
            commission::verbs::intIn(parser.value(o.mqttQueue), 10, 1'000'000))
        s.mqttQueue = std::size_t(*n);
    else
        return usage(o.mqttQueue, QStringLiteral("10 到 1000000"), parser.value(o.mqttQueue));
    if (const std::optional<int> n = commission::verbs::intIn(parser.value(o.mqttRefresh), 1, 3600))
        s.mqttRefreshMs = std::int64_t(*n) * 1000;
    else
        return usage(o.mqttRefresh, QStringLiteral("1 到 3600"), parser.value(o.mqttRefresh));

    if (parser.isSet(o.metrics)) {
        s.metricsFile = parser.value(o.metrics);
        if (s.metricsFile.trimmed().isEmpty())
            return usage(o.metrics, commission::texts::kRuleOptionFile, QString());
    }
    if (parser.isSet(o.metricsListen)) {
        QHostAddress address;
        quint16 port = 0;
        if (!parseListen(parser.value(o.metricsListen), address, port))
            return usage(o.metricsListen, tr8(texts::kOptionListen), parser.value(o.metricsListen));
        s.listen = std::make_pair(address, port);
    }

    for (const QString& text : parser.values(o.alarm)) {
        std::string why;
        std::optional<AlarmRule> rule = parseAlarmRule(text.toStdString(), why);
        if (!rule)
            return usage(o.alarm, QString::fromStdString(why), text);
        // Rules add up: those from --alarm come first in the order given, then those of the file.
        // Events refer to a rule by its index, so the list must not be reordered once the alarm
        // book is built.
        s.alarms.push_back(std::move(*rule));
    }
    if (parser.isSet(o.alarmFile)) {
        const std::optional<QByteArray> bytes = readSmallFile(parser.value(o.alarmFile));
        if (!bytes)
            return usage(o.alarmFile, tr8(texts::kOptionAlarmFile), parser.value(o.alarmFile));
        std::string why;
        std::optional<std::vector<AlarmRule>> rules = parseAlarmFile(bytes->toStdString(), why);
        if (!rules)
            return usage(o.alarmFile, QString::fromStdString(why), parser.value(o.alarmFile));
        for (AlarmRule& r : *rules)
            s.alarms.push_back(std::move(r));
    }
    if (parser.isSet(o.alarmRecord)) {
        s.alarmRecord = parser.value(o.alarmRecord);
        if (s.alarmRecord.trimmed().isEmpty())
            return usage(o.alarmRecord, commission::texts::kRuleOptionFile, QString());
    } else if (!s.alarms.empty() && !recordPath.trimmed().isEmpty()) {
        // With rules but no --alarm-record, the name derives from the record's. completeBaseName()
        // drops only the last suffix, so rack.a.csv gives rack.a-alarms.csv in the same directory.
        // With neither a record nor the option, the path stays empty and alarms are told but not
        // recorded.
        const QFileInfo record(recordPath);
        s.alarmRecord =
            record.dir().filePath(record.completeBaseName() + QStringLiteral("-alarms.csv"));
    }
    return std::nullopt;
}

// The initialisers read m_settings, not the moved-from parameter, which works because m_settings
// is declared before the members built from it. Keep that order in the class.
WatchFeed::WatchFeed(WatchFeedSettings settings, commission::RackPoll& poll,
                     commission::Engine& engine, QtSerialPortControl& port, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_poll(poll), m_alarms(m_settings.alarms),
      m_topics(m_settings.mqttRefreshMs), m_prefix(m_settings.mqtt ? m_settings.mqtt->prefix : ""),
      m_line(m_settings.line.toStdString())
{
    // With nothing asked for, no signal is connected, so the polling pays nothing for this object.
    if (!active())
        return;
    connect(&engine, &commission::Engine::judged, this,
            [this](const QByteArray&, const monitor::Verdict& v) { judged(v); });
    connect(&port.exchanges(), &ReplyWatch::stray, this,
            [this](int bytes, qint64 timeMs) { m_stats.addStray(timeMs, std::size_t(bytes)); });
    connect(&poll, &commission::RackPoll::stationPolled, this, &WatchFeed::polled);
    connect(&poll, &commission::RackPoll::roundDone, this, &WatchFeed::roundDone);
}

// Defined here, where MqttLink, MetricsServer and LineFile are complete types; the header only
// declares them, and unique_ptr cannot delete an incomplete type.
WatchFeed::~WatchFeed() = default;

bool WatchFeed::active() const
{
    return m_settings.mqtt || !m_settings.metricsFile.isEmpty() || m_settings.listen ||
           !m_settings.alarms.empty();
}

// Opens things in order and stops at the first failure; whatever was opened before it is released
// with the object. A broker that does not answer is no failure here, since the link connects later
// through the event loop.
QString WatchFeed::start()
{
    if (!m_settings.alarmRecord.isEmpty()) {
        m_alarmFile = std::make_unique<LineFile>();
        // The three leading bytes are the UTF-8 byte order mark, by which spreadsheet programs
        // recognise the encoding.
        m_alarmFile->setHeader(QByteArray("\xEF\xBB\xBF") + texts::kRecordHeader + "\r\n");
        if (!m_alarmFile->open(m_settings.alarmRecord, LineFile::Mode::Append, "\r\n"))
            return tr8(texts::kAlarmRecordCannotOpen)
                .arg(m_settings.alarmRecord, m_alarmFile->errorString());
    }
    if (m_settings.listen) {
        m_server = std::make_unique<MetricsServer>([this] { return metricsText(); });
        const QString error = m_server->listen(m_settings.listen->first, m_settings.listen->second);
        // An IPv6 address contains colons itself, so it goes in brackets to keep the port apart.
        const QString where = m_settings.listen->first.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QStringLiteral("[%1]:%2")
                                  : QStringLiteral("%1:%2");
        if (!error.isEmpty())
            return tr8(texts::kMetricsCannotListen)
                .arg(where.arg(m_settings.listen->first.toString()).arg(m_settings.listen->second),
                     error);
        commission::verbs::say(
            tr8(texts::kMetricsListening)
                .arg(where.arg(m_settings.listen->first.toString()).arg(m_server->port())));
    }
    if (m_settings.mqtt) {
        MqttLink::Options o;
        o.target = *m_settings.mqtt;
        o.user = m_settings.mqttUser;
        o.password = m_settings.mqttPassword;
        o.queueCapacity = m_settings.mqttQueue;
        // One client per line and machine: a restarted service takes its place at the broker.
        QString id =
            QStringLiteral("qx39m06-%1-%2").arg(QHostInfo::localHostName(), m_settings.line);
        for (QChar& c : id)
            if (!c.isLetterOrNumber() && c != QLatin1Char('-'))
                c = QLatin1Char('_');
        o.clientId = id.left(64);
        m_mqtt = std::make_unique<MqttLink>(o);
        connect(m_mqtt.get(), &MqttLink::journal, this,
                [](const QString& line) { commission::verbs::say(line); });
        // A broker that comes back may have lost what it held: every topic goes again.
        connect(m_mqtt.get(), &MqttLink::connectionMade, this, [this] { m_topics.forget(); });
        if (const QString error = m_mqtt->start(); !error.isEmpty())
            return error;
    }
    return {};
}

// `index` is a position in the poll's station list, not a station number. Requests are derived as
// good plus failed: 57 good and 3 failed make 60. Without `verdict` the words stay empty, which
// spares the conversion for callers that do not use them.
StationFigures WatchFeed::figures(std::size_t index, bool verdict) const
{
    const commission::StationState& s = m_poll.stations()[index];
    StationFigures f;
    f.station = s.station;
    f.registers = s.registers;
    f.up = s.lastGood;
    f.good = std::uint64_t(s.good);
    f.failed = std::uint64_t(s.failed);
    f.requests = f.good + f.failed;
    if (verdict)
        f.verdict = s.verdict.toStdString();
    // m_verdictMs is empty until the first station has been polled, and a scrape may come before
    // that; the time is then 0.
    f.verdictMs = index < m_verdictMs.size() ? m_verdictMs[index] : 0;
    f.lastGoodMs = s.lastGoodMs;
    return f;
}

// Runs once for each station polled. One `now` serves the verdict time, the alarm book and the
// topics, so all three agree on when this poll happened.
void WatchFeed::polled(int index)
{
    const std::size_t i = std::size_t(index);
    // The station list is filled only once polling runs, so the times are sized here rather than
    // in the constructor; a changed station count sets them all back to 0.
    if (m_verdictMs.size() != m_poll.stations().size())
        m_verdictMs.assign(m_poll.stations().size(), 0);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_verdictMs[i] = now;
    const commission::StationState& s = m_poll.stations()[i];
    // Discovery needs the station list, which the polling has only once it runs.
    if (m_mqtt && m_settings.discovery && !m_discoverySent) {
        // Set before publishing, so the sensors are announced once per run. The messages go into
        // the link's queue even if the broker is not connected yet.
        m_discoverySent = true;
        for (const commission::StationState& station : m_poll.stations())
            m_mqtt->publish(discoveryMessage(m_settings.mqtt->prefix, m_settings.line.toStdString(),
                                             station.station));
    }
    // A failed station gets its verdict's words at once, as they are part of what is compared when
    // deciding what is due. A good one gets them below, only if a state message really goes out.
    StationFigures f = figures(i, !s.lastGood);
    // A failed poll is passed on as a missing reading rather than skipped, so rules about silence
    // or failures see it too.
    const std::vector<AlarmEvent> events =
        m_alarms.rules().empty()
            ? std::vector<AlarmEvent>()
            : m_alarms.add(s.station, now, s.lastGood ? f.humidity() : std::nullopt);
    for (const AlarmEvent& e : events) {
        const QString text = QString::fromStdString(e.text);
        commission::verbs::say((e.raised ? tr8(texts::kAlarmRaised) : tr8(texts::kAlarmCleared))
                                   .arg(e.station)
                                   .arg(text));
        if (m_mqtt)
            m_mqtt->publish(alarmMessage(m_prefix, e.station, e.raised,
                                         alarmName(m_alarms.rules()[e.rule]), e.text, e.timeMs));
        recordAlarm(e);
    }
    if (!m_mqtt)
        return;
    const StationTopics::Due due = m_topics.due(f, now);
    if (due.humidity)
        m_mqtt->publish(humidityMessage(m_prefix, f));
    if (due.state) {
        if (s.lastGood)
            f.verdict = s.verdict.toStdString();
        m_mqtt->publish(stateMessage(m_prefix, f));
    }
    if (due.online)
        m_mqtt->publish(onlineMessage(m_prefix, f));
}

// Works on the engine's verdicts for the whole line, not per station, and counts only final ones,
// so a request with interim verdicts is counted once.
void WatchFeed::judged(const monitor::Verdict& v)
{
    if (!v.final())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_stats.addVerdict(now, v);
    // Without a complete reply there is no reply time to add. The clamp keeps a negative time,
    // after the cast to unsigned, from becoming a huge number, and caps a long one: -3 adds 0.
    if (v.outcome != monitor::Outcome::NoReply && v.outcome != monitor::Outcome::Partial)
        m_replyMsSum += std::uint64_t(
            std::clamp<std::int64_t>(v.elapsedMs, 0, health::LineStats::kLongestReplyMs));
    // A minute that has ended goes out once, as the health file writes it.
    if (m_mqtt && m_stats.minuteCount() >= 2) {
        // The last minute is still filling, so the one before it is the newest that has ended:
        // with two minutes held, index 0 goes out while index 1 fills. The start time compared
        // below stops later verdicts in the same minute from sending it again.
        const health::Minute ended = m_stats.minute(m_stats.minuteCount() - 2);
        if (ended.startMs > m_lastHealthMinute) {
            m_lastHealthMinute = ended.startMs;
            m_mqtt->publish(healthMessage(m_prefix, m_line, ended));
        }
    }
}

void WatchFeed::roundDone()
{
    // Must come before the write, which would otherwise put the previous round's words in the file
    // again.
    m_lineMetricsStale = true;
    writeMetrics();
}

LineFigures WatchFeed::lineFigures() const
{
    LineFigures f;
    f.line = m_line;
    f.version = m_settings.version.toStdString();
    f.counts = m_stats.totals();
    f.times = m_stats.totalTimes();
    f.replyMsSum = m_replyMsSum;
    f.rounds = std::uint64_t(m_poll.rounds());
    return f;
}

// Builds the text on first use after a round and returns the cached one until the next. The
// reference points into the member, so it holds only until the text is built again.
const std::string& WatchFeed::lineMetrics() const
{
    if (!m_lineMetricsStale)
        return m_lineMetrics;
    LineFigures f = lineFigures();
    f.stations.reserve(m_poll.stations().size());
    for (std::size_t i = 0; i < m_poll.stations().size(); ++i)
        f.stations.push_back(figures(i, false));
    // One entry per rule and station it covers, active or not, so a quiet alarm is reported too.
    // With three stations, a rule for all and a rule for one give 3 + 1 = 4 entries.
    for (std::size_t r = 0; r < m_alarms.rules().size(); ++r)
        for (const commission::StationState& s : m_poll.stations())
            if (m_alarms.rules()[r].covers(s.station))
                f.alarms.push_back(
                    {alarmName(m_alarms.rules()[r]), s.station, m_alarms.active(r, s.station)});
    m_lineMetrics.clear();
    // Sized ahead to avoid regrowing: ten stations reserve 2048 + 6000 = 8048 bytes. It is an
    // estimate, and the string still grows if the text is longer.
    m_lineMetrics.reserve(2048 + f.stations.size() * 600);
    appendLineMetrics(m_lineMetrics, f);
    m_lineMetricsStale = false;
    return m_lineMetrics;
}

// The link's figures are put into words on each call and never cached, because they change between
// rounds. They come after the cached body as a separate tail.
QByteArray WatchFeed::metricsText() const
{
    const std::string& body = lineMetrics();
    std::string tail;
    if (m_mqtt) {
        LineFigures f;
        f.line = m_line;
        f.mqtt = true;
        f.mqttConnected = m_mqtt->connected();
        f.mqttQueued = m_mqtt->queued();
        f.mqttDropped = m_mqtt->dropped();
        f.mqttSent = m_mqtt->sent();
        appendMqttMetrics(tail, f);
    }
    QByteArray out;
    out.reserve(qsizetype(body.size() + tail.size()));
    out.append(body.data(), qsizetype(body.size()));
    out.append(tail.data(), qsizetype(tail.size()));
    return out;
}

quint16 WatchFeed::metricsPort() const
{
    return m_server ? m_server->port() : 0;
}

void WatchFeed::writeMetrics()
{
    if (m_settings.metricsFile.isEmpty())
        return;
    // Written beside and renamed over: node_exporter never reads half a file.
    const QString error = writeMetricsFile(m_settings.metricsFile, metricsText());
    // Complains only when writing starts to fail, not again each round; a successful write clears
    // the flag, so a later failure is told anew.
    if (!error.isEmpty() && !m_metricsFailing)
        commission::verbs::complain(
            tr8(texts::kMetricsCannotWrite).arg(m_settings.metricsFile, error));
    m_metricsFailing = !error.isEmpty();
}

// Does nothing when no record was configured. Rule names and texts may hold commas or quotes and
// go through csvField(); the station number needs no quoting. A failed write is told but stops
// neither the polling nor the broker's message.
void WatchFeed::recordAlarm(const AlarmEvent& e)
{
    if (!m_alarmFile || !m_alarmFile->isOpen())
        return;
    const QString time = CsvRecorder::timeText(QDateTime::fromMSecsSinceEpoch(e.timeMs));
    const std::string row = record::csvField(time.toStdString()) + ',' + std::to_string(e.station) +
                            ',' + (e.raised ? texts::kRecordRaised : texts::kRecordCleared) + ',' +
                            record::csvField(alarmName(m_alarms.rules()[e.rule])) + ',' +
                            record::csvField(e.text) + "\r\n";
    if (!m_alarmFile->write(QByteArray::fromStdString(row)))
        commission::verbs::complain(tr8(texts::kAlarmRecordCannotWrite)
                                        .arg(m_settings.alarmRecord, m_alarmFile->errorString()));
}

// The order matters: metrics are written while the link is still up, so its figures are those
// before the disconnect, and the last health message is queued before the link finishes, which
// then has up to 2000 ms to hand it on.
void WatchFeed::finish()
{
    if (!active())
        return;
    m_lineMetricsStale = true;
    writeMetrics();
    if (m_mqtt) {
        // This is the minute still filling, which judged() never sends because it only takes ended
        // ones; without this the run's last partial minute would not reach the broker.
        if (m_stats.minuteCount() > 0)
            m_mqtt->publish(
                healthMessage(m_prefix, m_line, m_stats.minute(m_stats.minuteCount() - 1)));
        m_mqtt->finish(2000);
    }
    if (m_alarmFile)
        m_alarmFile->close();
}

} // namespace feed
