// What `watch` hands on besides its files: MQTT messages (--mqtt), Prometheus metrics (--metrics
// FILE.prom written whole each round, --metrics-listen serving /metrics) and alarms (--alarm,
// --alarm-file), all taken from the rack's polling and the engine's verdicts as they come. None
// of it ever holds the polling up: the broker's messages wait in a bounded queue, the metrics
// are written once a round, the scrapes are answered on the loop between requests.
//
// What it costs the polling is kept small: a station's topics go to the broker only when what
// they tell changes, and each once a minute (--mqtt-refresh); the line's and stations' metrics
// are put into words once a round at most, a scrape between two rounds answered with those
// words and the MQTT link's figures of the moment.
#pragma once

#include "alarm_rules.h"
#include "feed_core.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class LineFile;
class QtSerialPortControl;

namespace commission {
class Engine;
class RackPoll;
} // namespace commission

namespace feed {

class MqttLink;
class MetricsServer;

struct WatchFeedOptions {
    QCommandLineOption mqtt{QStringLiteral("mqtt"),
                            QStringLiteral("把各站的读数、状态和线路状态发布到 MQTT 服务器："
                                           "mqtt://主机:端口/前缀 或 mqtts://…（系统证书）。"),
                            QStringLiteral("URL")};
    QCommandLineOption mqttUser{QStringLiteral("mqtt-user"), QStringLiteral("MQTT 用户名。"),
                                QStringLiteral("NAME")};
    QCommandLineOption mqttPasswordFile{
        QStringLiteral("mqtt-password-file"),
        QStringLiteral("从此文件的第一行读取 MQTT 密码（也可用环境变量 "
                       "QX39M06_MQTT_PASSWORD；密码从不写在命令行上）。"),
        QStringLiteral("FILE")};
    QCommandLineOption mqttDiscovery{
        QStringLiteral("mqtt-discovery"),
        QStringLiteral("发布自动发现信息：homeassistant（每站一个湿度传感器）。"),
        QStringLiteral("KIND")};
    QCommandLineOption mqttQueue{
        QStringLiteral("mqtt-queue"),
        QStringLiteral("服务器不可达时最多排队的消息数，10 到 1000000（默认 10000；满时丢弃"
                       "最早的并计数）。"),
        QStringLiteral("N"), QStringLiteral("10000")};
    QCommandLineOption mqttRefresh{
        QStringLiteral("mqtt-refresh"),
        QStringLiteral("各站的主题只在内容变化时发布，并且每隔这么多秒全部再发布一次，1 到 "
                       "3600（默认 60）。"),
        QStringLiteral("SECONDS"), QStringLiteral("60")};
    QCommandLineOption metrics{
        QStringLiteral("metrics"),
        QStringLiteral("每轮把 Prometheus 指标完整写入此文件（node_exporter 的 textfile）。"),
        QStringLiteral("FILE.prom")};
    QCommandLineOption metricsListen{
        QStringLiteral("metrics-listen"),
        QStringLiteral("在此地址的 /metrics 提供 Prometheus 指标，例如 127.0.0.1:9464（只给"
                       "端口时为本机回环）。"),
        QStringLiteral("ADDR:PORT")};
    QCommandLineOption alarm{
        QStringLiteral("alarm"),
        QStringLiteral("报警规则（可重复）：[站号:]humidity<30|>70 for 5m、silent 3、"
                       "failures>10%、drift>5/h [over 10m]。"),
        QStringLiteral("RULE")};
    QCommandLineOption alarmFile{QStringLiteral("alarm-file"),
                                 QStringLiteral("从此文件读取报警规则，每行一条，# 开头为注释。"),
                                 QStringLiteral("FILE")};
    QCommandLineOption alarmRecord{
        QStringLiteral("alarm-record"),
        QStringLiteral("把报警与解除记录到此 CSV 文件（追加；默认：有 --record 时为其旁边的 "
                       "NAME-alarms.csv）。"),
        QStringLiteral("FILE")};

    QList<QCommandLineOption> all() const
    {
        return {mqtt,      mqttUser,    mqttPasswordFile, mqttDiscovery,
                mqttQueue, mqttRefresh, metrics,          metricsListen,
                alarm,     alarmFile,   alarmRecord};
    }
};

struct WatchFeedSettings {
    QString line; // the port as named: COM1, tcp://…
    QString version;
    std::optional<MqttTarget> mqtt;
    QString mqttUser;
    std::optional<QByteArray> mqttPassword;
    bool discovery = false;
    std::size_t mqttQueue = 10'000;
    std::int64_t mqttRefreshMs = StationTopics::kRefreshMs;
    QString metricsFile;
    std::optional<std::pair<QHostAddress, quint16>> listen;
    std::vector<AlarmRule> alarms;
    QString alarmRecord;
};

// The options checked, before anything is opened or sent; the exit code of a usage error
// (told on standard error) when one is wrong. `recordPath`: watch's --record, beside which the
// alarms are recorded unless --alarm-record says where.
std::optional<int> readWatchFeed(const QCommandLineParser& parser, const WatchFeedOptions& o,
                                 const QString& line, const QString& recordPath,
                                 WatchFeedSettings& settings);

class WatchFeed : public QObject {
    Q_OBJECT
public:
    WatchFeed(WatchFeedSettings settings, commission::RackPoll& poll, commission::Engine& engine,
              QtSerialPortControl& port, QObject* parent = nullptr);
    ~WatchFeed() override;

    // Opens the alarm record and the metrics server and starts the broker's connection. Empty,
    // or what could not be opened (the watch does not start then).
    QString start();
    // The last round's metrics and health written, the broker told the tool is offline.
    void finish();

    bool active() const;
    // The metrics as served and written: the last round's, with the MQTT link's of now.
    QByteArray metricsText() const;
    quint16 metricsPort() const;
    const AlarmBook& alarms() const { return m_alarms; }

private:
    void polled(int index);
    void roundDone();
    void judged(const monitor::Verdict& verdict);
    void writeMetrics();
    void recordAlarm(const AlarmEvent& event);
    // `verdict`: with the last verdict's words (a QString made UTF-8), which only a state
    // message needs.
    StationFigures figures(std::size_t index, bool verdict) const;
    LineFigures lineFigures() const;
    const std::string& lineMetrics() const;

    WatchFeedSettings m_settings;
    commission::RackPoll& m_poll;
    AlarmBook m_alarms;
    health::LineStats m_stats;
    std::uint64_t m_replyMsSum = 0;
    std::int64_t m_lastHealthMinute = 0;
    std::vector<std::int64_t> m_verdictMs;
    std::unique_ptr<MqttLink> m_mqtt;
    std::unique_ptr<MetricsServer> m_server;
    std::unique_ptr<LineFile> m_alarmFile;
    StationTopics m_topics;
    std::string m_prefix;
    std::string m_line;
    // The line's and stations' metrics in words, made again only after a round has ended.
    mutable std::string m_lineMetrics;
    mutable bool m_lineMetricsStale = true;
    bool m_metricsFailing = false;
    bool m_discoverySent = false;
};

} // namespace feed
