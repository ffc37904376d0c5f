// The feeds' pure parts as tables: alarm rules read and evaluated, the metric text, the MQTT
// address, topics and payloads, the bounded queue, the metrics address.
#include "feed/alarm_rules.h"
#include "feed/feed_core.h"
#include "feed/feed_texts.h"
#include "feed/metrics_server.h"
#include "replies/decoders.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace feed;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// One request as AlarmBook::add sees it. The order in a vector is the order of the calls, and
// timeMs is what the rules measure durations with, so no test has to wait for a real clock.
struct Step {
    int station;
    std::int64_t timeMs;
    std::optional<double> humidity; // nothing: no sound reply
};

} // namespace

// A column of std::vector<Step> travels through QVariant, so addColumn and QFETCH need the type
// declared. The macro specialises a global Qt template, so it stands outside the unnamed namespace
// and after Step is complete.
Q_DECLARE_METATYPE(std::vector<Step>)

class TestFeedCore : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs each slot here as a test. A slot whose name ends in _data is not a test itself:
    // it fills the rows for the slot of the same name without the ending, so the two must be
    // renamed together.
    void rulesRead_data();
    void rulesRead();
    void rulesRefused_data();
    void rulesRefused();
    void ruleFileNamesItsLine();
    void rulesDescribed_data();
    void rulesDescribed();
    void alarmsRaisedAndClearedOnce_data();
    void alarmsRaisedAndClearedOnce();
    void alarmSamplesBounded();
    void labelValuesEscaped_data();
    void labelValuesEscaped();
    void metricsText();
    void mqttAddress_data();
    void mqttAddress();
    void stationMessages();
    void registerTextsAsTheWindowWrites_data();
    void registerTextsAsTheWindowWrites();
    void isoTimes_data();
    void isoTimes();
    void isoTimesAgainstQt();
    void topicsDueOnChange_data();
    void topicsDueOnChange();
    void topicsDueAgainAfterForget();
    void alarmAndHealthMessagesAreJson();
    void queueDropsOldest();
    void listenAddress_data();
    void listenAddress();
};

// Each row is a rule as a user types it and the fields it must become. Columns that mean nothing
// for a kind hold a filler, -1 for a limit and 0 for the others.
void TestFeedCore::rulesRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("stations");
    QTest::addColumn<double>("below");
    QTest::addColumn<double>("above");
    QTest::addColumn<qint64>("ms");     // forMs or overMs
    QTest::addColumn<double>("figure"); // rounds, share or per hour
    // Must stay equal to the -1 that rulesRead puts in place of an absent limit.
    const double none = -1;
    // Durations end up in milliseconds: 5m is 5 * 60 * 1000 = 300'000.
    QTest::newRow("band for minutes") << "humidity<30|>70 for 5m" << int(AlarmKind::Band) << ""
                                      << 30.0 << 70.0 << qint64(300'000) << 0.0;
    // The two sides may come in either order and with spaces around them. Without "for" the hold
    // time is 0, so the first reading outside the band is enough.
    QTest::newRow("band the other way") << " humidity >70 | <30 " << int(AlarmKind::Band) << ""
                                        << 30.0 << 70.0 << qint64(0) << 0.0;
    QTest::newRow("below only, seconds") << "HUMIDITY<25.5 for 30s" << int(AlarmKind::Band) << ""
                                         << 25.5 << none << qint64(30'000) << 0.0;
    // The range and the single number unfold to 1,2,3,7, and a fraction of a unit is allowed: 1.5
    // * 3'600'000 = 5'400'000.
    QTest::newRow("above, stations") << "1-3,7: humidity>60 for 1.5h" << int(AlarmKind::Band)
                                     << "1,2,3,7" << none << 60.0 << qint64(5'400'000) << 0.0;
    QTest::newRow("silent") << "silent 3" << int(AlarmKind::Silent) << "" << none << none
                            << qint64(0) << 3.0;
    QTest::newRow("silent rounds, one station") << "5: silent 10 rounds" << int(AlarmKind::Silent)
                                                << "5" << none << none << qint64(0) << 10.0;
    // A percentage is kept as a fraction of one: 10% becomes 0.1.
    QTest::newRow("failures") << "failures>10%" << int(AlarmKind::Failures) << "" << none << none
                              << qint64(0) << 0.1;
    // "per minute" may be written out but changes nothing in the result: only the share, 2.5 / 100
    // = 0.025, is compared.
    QTest::newRow("failures per minute") << "failures > 2.5 % per minute"
                                         << int(AlarmKind::Failures) << "" << none << none
                                         << qint64(0) << 0.025;
    // Without "over" the drift is taken across ten minutes, 600'000 ms.
    QTest::newRow("drift") << "drift>5/h" << int(AlarmKind::Drift) << "" << none << none
                           << qint64(600'000) << 5.0;
    QTest::newRow("drift over") << "2: drift>0.5 per hour over 30m" << int(AlarmKind::Drift) << "2"
                                << none << none << qint64(1'800'000) << 0.5;
}

void TestFeedCore::rulesRead()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, stations);
    QFETCH(double, below);
    QFETCH(double, above);
    QFETCH(qint64, ms);
    QFETCH(double, figure);
    // Starts non-empty so that the check for an empty error below proves the parser clears it on
    // success, instead of leaving an old message behind.
    std::string error = "x";
    const std::optional<AlarmRule> rule = parseAlarmRule(text.toStdString(), error);
    QVERIFY2(rule, error.c_str());
    QVERIFY(error.empty());
    QCOMPARE(int(rule->kind), kind);
    // An empty list is a rule without a station part, which alarmsRaisedAndClearedOnce shows
    // applying to whichever station reports.
    QStringList list;
    for (int s : rule->stations)
        list << QString::number(s);
    QCOMPARE(list.join(QLatin1Char(',')), stations);
    QCOMPARE(rule->below.value_or(-1), below);
    QCOMPARE(rule->above.value_or(-1), above);
    // The source keeps the user's own spelling, case and inner spaces included. Only the blanks at
    // both ends go.
    QCOMPARE(rule->source, text.trimmed().toStdString());
    // Only the fields belonging to the kind are compared. The ms column is therefore not looked at
    // for Silent and Failures, nor figure for Band.
    switch (rule->kind) {
    case AlarmKind::Band:
        QCOMPARE(qint64(rule->forMs), ms);
        break;
    case AlarmKind::Silent:
        QCOMPARE(double(rule->rounds), figure);
        break;
    case AlarmKind::Failures:
        // QCOMPARE compares doubles with a small relative tolerance, so a share computed from a
        // percentage need not match the literal bit for bit.
        QCOMPARE(rule->share, figure);
        break;
    case AlarmKind::Drift:
        QCOMPARE(rule->perHour, figure);
        QCOMPARE(qint64(rule->overMs), ms);
        break;
    }
}

// Rows pair a bad rule with the exact message. Nearly all messages come from feed::texts, so
// rewording one there needs no change here; the text for an empty rule is spelled out and does.
void TestFeedCore::rulesRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << "  " << "报警规则为空";
    QTest::newRow("unknown") << "temperature>30" << QString::fromUtf8(feed::texts::kRuleUnknown);
    // 0 and 248 sit just outside 1 to 247, the addresses Modbus gives to single devices.
    QTest::newRow("station 0") << "0: silent 3" << QString::fromUtf8(feed::texts::kRuleStations);
    QTest::newRow("station 248") << "248: silent 3"
                                 << QString::fromUtf8(feed::texts::kRuleStations);
    // A range that runs backwards is an error; it is neither swapped nor taken as an empty list.
    QTest::newRow("reversed range") << "5-2: silent 3"
                                    << QString::fromUtf8(feed::texts::kRuleStations);
    QTest::newRow("no band") << "humidity for 5m" << QString::fromUtf8(feed::texts::kRuleBand);
    // Below 70 or above 30 covers every reading, 50 for instance meets both, so such a band could
    // never clear.
    QTest::newRow("crossed band") << "humidity<70|>30" << QString::fromUtf8(feed::texts::kRuleBand);
    QTest::newRow("band twice below") << "humidity<30|<40"
                                      << QString::fromUtf8(feed::texts::kRuleBand);
    QTest::newRow("above 100") << "humidity>101" << QString::fromUtf8(feed::texts::kRuleBand);
    QTest::newRow("bad unit") << "humidity<30 for 5d" << QString::fromUtf8(feed::texts::kRuleDuration);
    // A week is 168 hours, so 169h is the first whole hour too long.
    QTest::newRow("past a week") << "humidity<30 for 169h"
                                 << QString::fromUtf8(feed::texts::kRuleDuration);
    QTest::newRow("silent 0") << "silent 0" << QString::fromUtf8(feed::texts::kRuleRounds);
    QTest::newRow("silent half") << "silent 2.5" << QString::fromUtf8(feed::texts::kRuleRounds);
    QTest::newRow("share without %") << "failures>10" << QString::fromUtf8(feed::texts::kRuleShare);
    QTest::newRow("share over 100") << "failures>120%"
                                    << QString::fromUtf8(feed::texts::kRuleShare);
    QTest::newRow("drift without rate") << "drift>5" << QString::fromUtf8(feed::texts::kRuleRate);
    QTest::newRow("drift zero") << "drift>0/h" << QString::fromUtf8(feed::texts::kRuleRate);
    // The rate is sound here and only the window is too short, so the message must be the one
    // about durations.
    QTest::newRow("drift over a moment") << "drift>5/h over 0.5s"
                                         << QString::fromUtf8(feed::texts::kRuleDuration);
    // Text left over after a complete rule refuses the whole rule; the part that was understood is
    // not used on its own.
    QTest::newRow("trailing") << "silent 3 rounds please"
                              << QString::fromUtf8(feed::texts::kRuleTrailing);
    QTest::newRow("shell text") << "silent 3; rm -rf /"
                                << QString::fromUtf8(feed::texts::kRuleTrailing);
}

void TestFeedCore::rulesRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    std::string why;
    QVERIFY(!parseAlarmRule(text.toStdString(), why));
    QCOMPARE(QString::fromStdString(why), error);
}

// Checks what parseAlarmFile skips and how it counts lines in its error message.
void TestFeedCore::ruleFileNamesItsLine()
{
    std::string why;
    // The comment lines, one of them indented, and the blank line give no rule, and the carriage
    // return before a line feed does not count as trailing text. Two rules remain, in file order.
    const auto rules =
        parseAlarmFile("# the chamber\n\nhumidity<30|>70 for 5m\r\n  # silent ones\nsilent 3\n",
                       why);
    QVERIFY2(rules, why.c_str());
    QCOMPARE(rules->size(), std::size_t(2));
    QCOMPARE(int(rules->at(1).kind), int(AlarmKind::Silent));
    QVERIFY(!parseAlarmFile("silent 3\n\nsilent x\n", why));
    QCOMPARE(QString::fromStdString(why),
             QStringLiteral("第 3 行：") + QString::fromUtf8(feed::texts::kRuleRounds));
}

// The words are built from the parsed values, not from the typed text: 5m is told as 300 seconds,
// and whole numbers appear without decimals while 62.5 and 1.5 keep theirs.
void TestFeedCore::rulesDescribed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("words");
    QTest::newRow("band") << "humidity<30|>70 for 5m" << "湿度低于 30 或高于 70 %RH 持续 300 秒";
    QTest::newRow("above") << "humidity>62.5" << "湿度高于 62.5 %RH";
    QTest::newRow("below") << "humidity<30 for 1.5s" << "湿度低于 30 %RH 持续 1.5 秒";
    QTest::newRow("silent") << "silent 3" << "连续 3 轮无应答";
    QTest::newRow("failures") << "failures>10%" << "一分钟内失败比例高于 10%";
    QTest::newRow("drift") << "drift>5/h over 1m" << "湿度变化快于 5 %RH/小时（60 秒内）";
}

void TestFeedCore::rulesDescribed()
{
    QFETCH(QString, text);
    QFETCH(QString, words);
    std::string why;
    const auto rule = parseAlarmRule(text.toStdString(), why);
    QVERIFY(rule);
    QCOMPARE(QString::fromStdString(describe(*rule)), words);
}

// Each row feeds one rule a series of replies and lists every event expected, so an event too many
// fails as surely as a missing one.
void TestFeedCore::alarmsRaisedAndClearedOnce_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<std::vector<Step>>("steps");
    // The events as "+station@time" (raised) and "-station@time" (cleared).
    QTest::addColumn<QString>("events");
    // Outside since 1000, so the hold of 10 s is reached at exactly 11000. The reading at 12000
    // tells nothing new, the first one inside clears at 13000 without any hold time, and 14000 is
    // quiet.
    QTest::newRow("band held long enough")
        << "humidity<30|>70 for 10s"
        << std::vector<Step>{{1, 0, 50.0},      {1, 1000, 75.0},  {1, 6000, 80.0},
                             {1, 11000, 71.0},  {1, 12000, 72.0}, {1, 13000, 50.0},
                             {1, 14000, 50.0}}
        << "+1@11000 -1@13000";
    // The 69 at 9000 ends the first stretch and the time starts afresh at 10000. At 19000 only 9 s
    // have passed; 20000 makes the ten.
    QTest::newRow("band left before its time") << "humidity>70 for 10s"
                                               << std::vector<Step>{{1, 0, 75.0},
                                                                    {1, 9000, 69.0},
                                                                    {1, 10000, 75.0},
                                                                    {1, 19000, 75.0},
                                                                    {1, 20000, 75.0}}
                                               << "+1@20000";
    // A missing reply says nothing about the humidity, so it neither clears a band alarm nor
    // raises one. Only the sound 40 at 2000 ends it.
    QTest::newRow("band at once, a silence keeps it")
        << "humidity<30" << std::vector<Step>{{2, 0, 20.0}, {2, 1000, {}}, {2, 2000, 40.0}}
        << "+2@0 -2@2000";
    // The limits themselves are allowed values: an alarm needs a reading strictly below 30 or
    // strictly above 70.
    QTest::newRow("band on its edge is inside")
        << "humidity<30|>70" << std::vector<Step>{{1, 0, 30.0}, {1, 1000, 70.0}} << "";
    // The third silence in a row raises at 3000 and the fourth stays quiet. A single reply clears
    // and sets the count back, so the silence at 6000 is only the first again.
    QTest::newRow("silent for three rounds")
        << "silent 3"
        << std::vector<Step>{{1, 0, 50.0},  {1, 1000, {}}, {1, 2000, {}}, {1, 3000, {}},
                             {1, 4000, {}}, {1, 5000, 50.0}, {1, 6000, {}}}
        << "+1@3000 -1@5000";
    // The counts are kept per station. Station 2 answered at 0, so its second silence comes at
    // 2000, just when station 1 has already recovered.
    QTest::newRow("stations apart")
        << "silent 2"
        << std::vector<Step>{{1, 0, {}}, {2, 0, 50.0}, {1, 1000, {}}, {2, 1000, {}},
                             {1, 2000, 50.0}, {2, 2000, {}}}
        << "+1@1000 -1@2000 +2@2000";
    QTest::newRow("only the stations named")
        << "2: silent 1" << std::vector<Step>{{1, 0, {}}, {2, 0, {}}, {3, 0, {}}} << "+2@0";
    // At 10000 one of two failed, 50%, not yet over. At 20000 it is two of three. At 65000 the
    // sample from 0 has left the minute and three of five still failed; at 75000 the one from
    // 10000 is gone too, leaving two of five, 40%.
    QTest::newRow("failure share over a minute")
        << "failures>50%"
        << std::vector<Step>{{1, 0, 50.0},     {1, 10000, {}},   {1, 20000, {}},
                             {1, 30000, {}},   {1, 40000, 50.0}, {1, 65000, 50.0},
                             {1, 75000, 50.0}}
        << "+1@20000 -1@75000";
    QTest::newRow("failure share at its edge is none")
        << "failures>50%" << std::vector<Step>{{1, 0, 50.0}, {1, 1000, {}}} << "";
    // The jump of 10 %RH within 6 s is 6000 per hour and raises at once. At 16000 the 10 s window
    // starts at 6000, where the readings are already at 60, so no change is left in it and the
    // alarm clears.
    QTest::newRow("drift of a moved chamber")
        << "drift>100/h over 10s"
        << std::vector<Step>{{1, 0, 50.0},     {1, 4000, 50.0},  {1, 5000, 50.0},
                             {1, 6000, 60.0},  {1, 10000, 60.0}, {1, 16000, 60.0},
                             {1, 17000, 60.0}}
        << "+1@6000 -1@16000";
    // 0.02 %RH in 10 s is 7.2 per hour, below the 10 the rule asks for, although the reading rises
    // at every step.
    QTest::newRow("slow drift is none") << "drift>10/h over 10s"
                                        << std::vector<Step>{{1, 0, 50.0},
                                                             {1, 5000, 50.01},
                                                             {1, 10000, 50.02}}
                                        << "";
}

// Parses the rule, plays the steps into a fresh AlarmBook and writes the returned events in the
// notation of the table, joined in the order they were told.
void TestFeedCore::alarmsRaisedAndClearedOnce()
{
    QFETCH(QString, rule);
    QFETCH(std::vector<Step>, steps);
    QFETCH(QString, events);
    std::string why;
    const auto r = parseAlarmRule(rule.toStdString(), why);
    QVERIFY2(r, why.c_str());
    // The book holds this one rule, so its index in active() is 0.
    AlarmBook book({*r});
    QStringList told;
    for (const Step& s : steps)
        for (const AlarmEvent& e : book.add(s.station, s.timeMs, s.humidity)) {
            // The text is the same for raising and clearing; only the raised flag tells them
            // apart.
            QCOMPARE(e.text, describe(*r));
            // By the time add hands out an event, active() must already give the new state, so
            // whoever handles the event can ask the book.
            QCOMPARE(book.active(0, e.station), e.raised);
            told << QStringLiteral("%1%2@%3")
                        .arg(e.raised ? QLatin1Char('+') : QLatin1Char('-'))
                        .arg(e.station)
                        .arg(e.timeMs);
        }
    QCOMPARE(told.join(QLatin1Char(' ')), events);
}

void TestFeedCore::alarmSamplesBounded()
{
    // A day of requests a few milliseconds apart keeps no more than the bound per station.
    std::string why;
    // Rule 0 watches failures and rule 1 drift. Both look back over a long time, a minute and an
    // hour, so a bound by time alone would let many samples pile up.
    AlarmBook book({*parseAlarmRule("failures>50%", why), *parseAlarmRule("drift>1/h over 1h", why)});
    // Every third request fails, t = 0, 3, 6 and so on, and the others all read 50.
    for (std::int64_t t = 0; t < 100'000; ++t)
        book.add(1, t, t % 3 ? std::optional<double>(50) : std::nullopt);
    // A third of failures is under 50%, and a constant reading has no drift, so neither alarm may
    // stand.
    QVERIFY(!book.active(0, 1));
    QVERIFY(!book.active(1, 1));
    // The failures stay a third of the last samples: the share is told on what is kept.
    for (int i = 0; i < int(AlarmBook::kMostSamples); ++i)
        book.add(1, 100'000 + i, std::nullopt);
    // That many failures fill every place the book keeps for the station, so the share passes 50%.
    // Were the older samples kept as well, the good ones from the last minute could still hold it
    // down.
    QVERIFY(book.active(0, 1));
}

// The Prometheus text format reserves three characters inside a quoted label value: backslash,
// double quote and line feed. Everything else goes through as it is.
void TestFeedCore::labelValuesEscaped_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "COM1" << "COM1";
    QTest::newRow("quote") << "a\"b" << "a\\\"b";
    QTest::newRow("backslash") << "C:\\x" << "C:\\\\x";
    QTest::newRow("line feed") << "a\nb" << "a\\nb";
    // Three characters in, six out. The backslash added for the quote must not be escaped again,
    // which would happen if quotes were replaced first and backslashes afterwards.
    QTest::newRow("all") << "\\\"\n" << "\\\\\\\"\\n";
    // UTF-8 bytes pass unchanged, and so does the < of a rule used as a label.
    QTest::newRow("chinese stays") << "湿度<30" << "湿度<30";
}

void TestFeedCore::labelValuesEscaped()
{
    QFETCH(QString, raw);
    QFETCH(QString, escaped);
    QCOMPARE(QString::fromStdString(labelValue(raw.toStdString())), escaped);
}

// Builds the figures of a line with one answering and one silent station, then checks single
// sample lines, the samples that must be absent, and the order of the HELP and TYPE lines.
void TestFeedCore::metricsText()
{
    LineFigures f;
    // The quote in the name makes every sample prove that its line label is escaped.
    f.line = "tcp://h:1\"x";
    f.version = "1.0.0";
    f.counts.requests = 10;
    f.counts.good = 8;
    f.counts.noReply = 2;
    // Milliseconds here, seconds in the text: the third and fourth values, 20 and 40, come out as
    // the 0.5 and 0.95 quantiles, 0.020 and 0.040.
    f.times = {8, 3, 20, 40, 50};
    f.replyMsSum = 200;
    f.rounds = 5;
    StationFigures s;
    s.station = 3;
    // Registers hold hundredths, the first one as a signed 16 bit number: 65036 - 65536 = -500,
    // printed as -5.00. Register 3 with 8000 gives the high limit, 80.00.
    s.registers = std::array<std::uint16_t, kRegisters>{};
    (*s.registers)[0] = 65036; // -5.00
    (*s.registers)[3] = 8000;
    s.up = true;
    s.good = 4;
    s.failed = 1;
    s.requests = 5;
    // Printed in seconds with the milliseconds kept as decimals: 1700000000.500.
    s.lastGoodMs = 1'700'000'000'500;
    // Its registers stay unset, so the station is told as down with no humidity, instead of a zero
    // that would look like a reading.
    StationFigures silent;
    silent.station = 4;
    f.stations = {s, silent};
    // A cleared alarm is still written, with the value 0, so its series goes on where it would
    // otherwise vanish.
    f.alarms = {{"humidity<30", 3, true}, {"humidity<30", 4, false}};
    const QString text = QString::fromStdString(feed::metricsText(f));
    const QString line = QStringLiteral("line=\"tcp://h:1\\\"x\"");
    const QStringList expected = {
        "qx39m06_build_info{" + line + ",version=\"1.0.0\"} 1",
        "qx39m06_humidity_percent{" + line + ",station=\"3\"} -5.00",
        "qx39m06_alarm_limit_percent{" + line + ",station=\"3\",limit=\"high\"} 80.00",
        "qx39m06_station_up{" + line + ",station=\"3\"} 1",
        "qx39m06_station_up{" + line + ",station=\"4\"} 0",
        "qx39m06_station_requests_total{" + line + ",station=\"3\"} 5",
        "qx39m06_station_failures_total{" + line + ",station=\"3\"} 1",
        "qx39m06_station_last_good_timestamp_seconds{" + line + ",station=\"3\"} 1700000000.500",
        "qx39m06_requests_total{" + line + "} 10",
        "qx39m06_faults_total{" + line + ",kind=\"no_reply\"} 2",
        "qx39m06_reply_seconds{" + line + ",quantile=\"0.5\"} 0.020",
        "qx39m06_reply_seconds{" + line + ",quantile=\"0.95\"} 0.040",
        "qx39m06_reply_seconds_sum{" + line + "} 0.200",
        "qx39m06_reply_seconds_count{" + line + "} 8",
        "qx39m06_rounds_total{" + line + "} 5",
        "qx39m06_alarm_active{" + line + ",station=\"3\",alarm=\"humidity<30\"} 1",
        "qx39m06_alarm_active{" + line + ",station=\"4\",alarm=\"humidity<30\"} 0",
        "# TYPE qx39m06_reply_seconds summary",
        "# TYPE qx39m06_faults_total counter",
    };
    // Whole lines are compared. A plain search for a sample ending in "} 1" would also be
    // satisfied by "} 10".
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& e : expected)
        QVERIFY2(lines.contains(e), qPrintable(e));
    // A station without a reading has no humidity sample; no MQTT figures without MQTT.
    QVERIFY(!text.contains(QStringLiteral("qx39m06_humidity_percent{") + line +
                           QStringLiteral(",station=\"4\"}")));
    QVERIFY(!text.contains(QStringLiteral("qx39m06_mqtt")));
    // The text format wants a line feed after the last line too.
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    // Every family told once, its HELP before its TYPE before its samples.
    QSet<QString> families;
    // The family named by the latest HELP line. Each TYPE line must name the same one, so a HELP
    // line is required right before it among the comment lines.
    QString help;
    for (const QString& l : lines) {
        // Split at blanks, "# HELP name ..." has the family name as field 2, counted from 0; the
        // TYPE lines have the same shape.
        if (l.startsWith(QStringLiteral("# HELP ")))
            help = l.section(QLatin1Char(' '), 2, 2);
        if (!l.startsWith(QStringLiteral("# TYPE ")))
            continue;
        const QString name = l.section(QLatin1Char(' '), 2, 2);
        QVERIFY2(!families.contains(name), qPrintable(name));
        QCOMPARE(help, name);
        families.insert(name);
    }
    // Families are collected from the TYPE lines, so equal counts mean that no HELP line is left
    // without its TYPE.
    QCOMPARE(families.size(), int(text.count(QStringLiteral("# HELP "))));
}

// Refused rows carry fillers for host, port and prefix, as mqttAddress stops before reading them.
void TestFeedCore::mqttAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("plain") << "mqtt://broker:1884/plant/room1" << true << false << "broker" << 1884
                           << "plant/room1";
    QTest::newRow("default port") << "mqtt://10.0.0.5/qx" << true << false << "10.0.0.5" << 1883
                                  << "qx";
    // mqtts changes the default port from 1883 to 8883. The slash at the end is dropped, since the
    // topics add their own and would otherwise have an empty level in them.
    QTest::newRow("tls default port") << "mqtts://b.example.org/qx/" << true << true
                                      << "b.example.org" << 8883 << "qx";
    // The brackets part the colons of the address from the one before the port, and are not kept
    // in the host.
    QTest::newRow("v6") << "mqtt://[::1]:1883/qx" << true << false << "::1" << 1883 << "qx";
    // A prefix is required: with nothing behind the slash, or no slash at all, the address is
    // refused.
    QTest::newRow("no prefix") << "mqtt://broker:1883/" << false << false << "" << 0 << "";
    QTest::newRow("no slash") << "mqtt://broker:1883" << false << false << "" << 0 << "";
    // + and # are wildcards for subscribing. MQTT does not allow them in a topic that is published
    // to, so they are refused in the prefix.
    QTest::newRow("wildcard +") << "mqtt://broker/a/+/b" << false << false << "" << 0 << "";
    QTest::newRow("wildcard #") << "mqtt://broker/a/#" << false << false << "" << 0 << "";
    QTest::newRow("other scheme") << "http://broker/qx" << false << false << "" << 0 << "";
    // Ports run from 1 to 65535, and the rows here take the first value outside at each end. A
    // colon with nothing behind it is an error too and does not fall back to the default port.
    QTest::newRow("port 0") << "mqtt://broker:0/qx" << false << false << "" << 0 << "";
    QTest::newRow("port too big") << "mqtt://broker:65536/qx" << false << false << "" << 0 << "";
    QTest::newRow("empty port") << "mqtt://broker:/qx" << false << false << "" << 0 << "";
    QTest::newRow("user in it") << "mqtt://user:pw@broker/qx" << false << false << "" << 0 << "";
    QTest::newRow("no host") << "mqtt://:1883/qx" << false << false << "" << 0 << "";
}

void TestFeedCore::mqttAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    const std::optional<MqttTarget> t = parseMqttUrl(text.toStdString());
    QCOMPARE(t.has_value(), ok);
    // A refused address has no target to look into, so the comparisons below must not be reached.
    if (!ok)
        return;
    QFETCH(bool, tls);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, prefix);
    QCOMPARE(t->tls, tls);
    QCOMPARE(QString::fromStdString(t->host), host);
    QCOMPARE(t->port, port);
    QCOMPARE(QString::fromStdString(t->prefix), prefix);
}

// Checks topics, payloads and order for an answering station, then what is left once it stops
// answering.
void TestFeedCore::stationMessages()
{
    StationFigures s;
    s.station = 7;
    // 4512 is a humidity of 45.12. The 65535 at index 6 is the calibration, a signed value: 65535
    // - 65536 = -1, so -0.01. The 9600 is a plain number and is not scaled.
    s.registers = std::array<std::uint16_t, kRegisters>{4512, 3000, 0, 8000, 2000, 150, 65535,
                                                        1,    9600, 7, 4000, 4095, 10000, 0, 2};
    s.up = true;
    s.good = 3;
    s.failed = 1;
    s.requests = 4;
    // The quote at the end shows that the verdict is escaped; unescaped it would end the JSON
    // string early and the parse would fail.
    s.verdict = "应答正确（12 ms）\"";
    s.verdictMs = 1'799'000'000'123;
    s.lastGoodMs = s.verdictMs;
    const std::vector<Message> m = feed::stationMessages("plant/line1", s);
    // The order is fixed: humidity, state, online. The checks below go by position.
    QCOMPARE(m.size(), std::size_t(3));
    // The last field is retain: the broker keeps the message and hands it to whoever subscribes
    // later.
    QCOMPARE(m[0], (Message{"plant/line1/7/humidity", "45.12", true}));
    QCOMPARE(m[2], (Message{"plant/line1/7/online", "true", true}));
    QCOMPARE(m[1].topic, std::string("plant/line1/7/state"));
    QJsonParseError error{};
    // Parsed instead of compared as text, so neither the order of the keys nor the spacing
    // matters.
    const QJsonObject state =
        QJsonDocument::fromJson(QByteArray::fromStdString(m[1].payload), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(state[QStringLiteral("station")].toInt(), 7);
    const QJsonObject regs = state[QStringLiteral("registers")].toObject();
    QCOMPARE(regs.size(), kRegisters);
    QCOMPARE(regs[QStringLiteral("humidity")].toDouble(), 45.12);
    QCOMPARE(regs[QStringLiteral("calibration")].toDouble(), -0.01);
    QCOMPARE(regs[QStringLiteral("baudRate")].toInt(), 9600);
    QCOMPARE(state[QStringLiteral("verdict")].toString(), QStringLiteral("应答正确（12 ms）\""));
    QCOMPARE(state[QStringLiteral("verdictTime")].toString(),
             QStringLiteral("2027-01-03T18:13:20.123Z"));
    QCOMPARE(state[QStringLiteral("online")].toBool(), true);

    // Silent: no humidity message (the retained value stays the last reading), online false.
    s.up = false;
    // The registers are still filled in, so it is up alone that holds the humidity message back.
    // Without it, online moves from index 2 to 1.
    const std::vector<Message> quiet = feed::stationMessages("p", s);
    QCOMPARE(quiet.size(), std::size_t(2));
    QCOMPARE(quiet[1], (Message{"p/7/online", "false", true}));
}

// One row per register, named after it, so a failure says which register is written differently.
void TestFeedCore::registerTextsAsTheWindowWrites_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < kRegisters; ++i)
        QTest::addRow("%s", kRegisterNames[std::size_t(i)]) << i;
}

// Two writers exist for the same values, the feeds' appendRegisterText and the window's
// replies::registerText. Whoever changes the form in one must change the other.
void TestFeedCore::registerTextsAsTheWindowWrites()
{
    // Every value the register can hold, written as the window's decoder writes it.
    QFETCH(int, index);
    std::string text;
    // The counter is an int: a 16 bit one would wrap from 65535 to 0 and the loop would never end.
    for (int v = 0; v <= 65535; ++v) {
        // appendRegisterText adds to what is there, so the buffer is emptied for each value.
        text.clear();
        appendRegisterText(text, index, std::uint16_t(v));
        const std::string window = replies::registerText(index, v);
        // Compared by hand so that the message is only put together for a mismatch, not 65536
        // times per register.
        if (text != window)
            QFAIL(qPrintable(QStringLiteral("%1: %2, the window %3")
                                 .arg(v)
                                 .arg(QString::fromStdString(text), QString::fromStdString(window))));
    }
}

void TestFeedCore::isoTimes_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("iso");
    QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
    // 2000 can be divided by 400 and so has a February 29. The single millisecond checks that the
    // fraction is padded to three digits.
    QTest::newRow("leap day 2000") << qint64(951'782'400'001) << "2000-02-29T00:00:00.001Z";
    QTest::newRow("day after") << qint64(951'868'800'000) << "2000-03-01T00:00:00.000Z";
    QTest::newRow("2027") << qint64(1'799'000'000'123) << "2027-01-03T18:13:20.123Z";
    QTest::newRow("end of 2099") << qint64(4'102'444'799'999) << "2099-12-31T23:59:59.999Z";
    // 2100 can be divided by 100 but not by 400, so March begins 59 days after New Year:
    // 4'102'444'800'000 + 59 * 86'400'000.
    QTest::newRow("2100 not leap") << qint64(4'107'542'400'000) << "2100-03-01T00:00:00.000Z";
}

void TestFeedCore::isoTimes()
{
    QFETCH(qint64, ms);
    QFETCH(QString, iso);
    QCOMPARE(QString::fromStdString(isoTime(ms)), iso);
}

void TestFeedCore::isoTimesAgainstQt()
{
    // A day and a few hours apart, across four centuries: Qt's calendar agrees with ours.
    for (qint64 ms = 0; ms < 12'700'000'000'000; ms += 97'200'007) {
        // Asked for in UTC, so the time zone of the machine running the test plays no part.
        const QString qt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                               .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
        if (QString::fromStdString(isoTime(ms)) != qt)
            QFAIL(qPrintable(QStringLiteral("%1: %2, Qt %3")
                                 .arg(ms)
                                 .arg(QString::fromStdString(isoTime(ms)), qt)));
    }
}

namespace {

// A station that answers, with everything fixed but the humidity. Two calls with the same value
// are equal, so a test changes exactly the field it is about.
StationFigures answering(std::uint16_t humidity)
{
    StationFigures s;
    s.station = 5;
    s.registers = std::array<std::uint16_t, kRegisters>{humidity, 3000, 0, 8000, 2000, 150, 0,
                                                        1,        9600, 5, 4000, 4095, 10000, 0, 2};
    s.up = true;
    s.verdict = "应答正确（40 ms）";
    return s;
}

} // namespace

// Each row is what the second request looks like after a first one with 4512, 8000 and a sound
// reply; due lists the topics it must bring.
void TestFeedCore::topicsDueOnChange_data()
{
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<int>("humidity");
    QTest::addColumn<int>("alarmHigh");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("due"); // h(umidity) s(tate) o(nline)
    const QString sound = QStringLiteral("应答正确（40 ms）");
    QTest::newRow("nothing changed") << qint64(1000) << 4512 << 8000 << true << sound << "";
    // The reply time differs from request to request. If it counted as a change, the state would
    // go out nearly every time.
    QTest::newRow("only the reply time") << qint64(1000) << 4512 << 8000 << true
                                         << "应答正确（41 ms）" << "";
    // The state also lists the registers, yet a moved humidity alone brings only its own topic;
    // otherwise each new reading would be sent twice.
    QTest::newRow("reading moved") << qint64(1000) << 4513 << 8000 << true << sound << "h";
    QTest::newRow("a limit written") << qint64(1000) << 4512 << 7500 << true << sound << "s";
    QTest::newRow("stops answering") << qint64(1000) << 4512 << 8000 << false << "无应答" << "so";
    // The refresh falls due at exactly kRefreshMs, not one millisecond earlier.
    QTest::newRow("just before the refresh")
        << qint64(StationTopics::kRefreshMs - 1) << 4512 << 8000 << true << sound << "";
    QTest::newRow("refresh") << qint64(StationTopics::kRefreshMs) << 4512 << 8000 << true << sound
                             << "hso";
    // The refresh repeats only what is known now. A silent station has no new reading, so its
    // humidity is left out.
    QTest::newRow("refresh while silent")
        << qint64(StationTopics::kRefreshMs) << 4512 << 8000 << false << "无应答" << "so";
}

// Two calls on one StationTopics: the first sets what later ones are compared with, the second is
// the case in the row.
void TestFeedCore::topicsDueOnChange()
{
    QFETCH(qint64, afterMs);
    QFETCH(int, humidity);
    QFETCH(int, alarmHigh);
    QFETCH(bool, up);
    QFETCH(QString, verdict);
    QFETCH(QString, due);
    StationTopics topics;
    constexpr std::int64_t start = 1'799'000'000'000;
    // The first request: everything goes.
    const StationTopics::Due first = topics.due(answering(4512), start);
    QVERIFY(first.humidity && first.state && first.online);
    StationFigures now = answering(std::uint16_t(humidity));
    (*now.registers)[3] = std::uint16_t(alarmHigh);
    now.up = up;
    now.verdict = verdict.toStdString();
    const StationTopics::Due d = topics.due(now, start + afterMs);
    QString told;
    if (d.humidity)
        told += QLatin1Char('h');
    if (d.state)
        told += QLatin1Char('s');
    if (d.online)
        told += QLatin1Char('o');
    QCOMPARE(told, due);
}

// Follows one station through a failure, a change of failure, a recovery and a new connection. The
// steps build on each other, so their order matters.
void TestFeedCore::topicsDueAgainAfterForget()
{
    StationTopics topics(5000);
    QCOMPARE(topics.refreshMs(), std::int64_t(5000));
    StationFigures s = answering(4512);
    QVERIFY(topics.due(s, 0).any());
    QVERIFY(!topics.due(s, 4999).any());
    // A silent station: a new kind of failure is told in its state, the same one again is not.
    s.up = false;
    s.verdict = "无应答";
    // All calls up to the forget stay at or before 4999, under the refresh of 5000, so whatever is
    // due is due to a change alone.
    const StationTopics::Due silent = topics.due(s, 4999);
    QVERIFY(!silent.humidity && silent.state && silent.online);
    QVERIFY(!topics.due(s, 4999).any());
    s.verdict = "CRC 错误";
    const StationTopics::Due crc = topics.due(s, 4999);
    QVERIFY(crc.state && !crc.online && !crc.humidity);
    // Back with the reading it had: the broker still holds that humidity.
    s = answering(4512);
    // Only state and online changed against what was last told. The 45.12 equals the last humidity
    // sent, and the silence in between did not wipe that.
    const StationTopics::Due back = topics.due(s, 4999);
    QVERIFY(!back.humidity && back.state && back.online);
    // A new connection: all again, and the refresh counted from then.
    topics.forget();
    // Everything goes at 6000 and the refresh runs from there: nothing at 10'999, due again at
    // 6000 + 5000 = 11'000.
    const StationTopics::Due again = topics.due(s, 6000);
    QVERIFY(again.humidity && again.state && again.online);
    QVERIFY(!topics.due(s, 10'999).any());
    QVERIFY(topics.due(s, 11'000).humidity);
    // Each station on its own.
    StationFigures other = answering(4512);
    other.station = 6;
    // Station 6 has not been seen yet, so it is due although station 5 was told the same values at
    // the same moment.
    QVERIFY(topics.due(other, 11'000).any());
}

void TestFeedCore::alarmAndHealthMessagesAreJson()
{
    const Message a = alarmMessage("p", 3, true, "humidity<30|>70 for 5m", "湿度低于 30", 0);
    QCOMPARE(a.topic, std::string("p/3/alarm"));
    // Retained, so a client that connects later still learns whether the alarm stands.
    QVERIFY(a.retain);
    const QJsonObject alarm = QJsonDocument::fromJson(QByteArray::fromStdString(a.payload)).object();
    QCOMPARE(alarm[QStringLiteral("active")].toBool(), true);
    QCOMPARE(alarm[QStringLiteral("rule")].toString(), QStringLiteral("humidity<30|>70 for 5m"));
    QCOMPARE(alarm[QStringLiteral("text")].toString(), QStringLiteral("湿度低于 30"));

    health::Minute minute;
    // Rounds down to a full minute: the remainder is 20'000 ms, so 18:13:20 becomes 18:13:00.
    minute.startMs = 1'799'000'000'000 - 1'799'000'000'000 % 60'000;
    minute.counts.requests = 60;
    minute.counts.good = 58;
    minute.counts.crcError = 2;
    minute.times = {58, 10, 20, 30, 40};
    const Message h = healthMessage("p", "COM\"1", minute);
    // The word "line" stands where station topics carry the number, so the two cannot meet.
    QCOMPARE(h.topic, std::string("p/line/health"));
    const QJsonObject health = QJsonDocument::fromJson(QByteArray::fromStdString(h.payload)).object();
    QCOMPARE(health[QStringLiteral("line")].toString(), QStringLiteral("COM\"1"));
    QCOMPARE(health[QStringLiteral("requests")].toInt(), 60);
    QCOMPARE(health[QStringLiteral("crcError")].toInt(), 2);
    // p95 is the fourth value of times, here 30.
    QCOMPARE(health[QStringLiteral("replyMs")].toObject()[QStringLiteral("p95")].toInt(), 30);

    const Message d = discoveryMessage("p", "tcp://10.0.0.5:502", 4);
    // Home Assistant allows only letters, digits, underscore and hyphen in this part of the topic.
    // Each colon, slash and dot of the line name becomes an underscore, three of them for "://",
    // and the station follows at the end.
    QCOMPARE(d.topic, std::string("homeassistant/sensor/qx39m06_tcp___10_0_0_5_502_4/config"));
    const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(d.payload)).object();
    // Must be the very topic stationMessages publishes the humidity on, or the sensor would be set
    // up and stay without values.
    QCOMPARE(config[QStringLiteral("state_topic")].toString(), QStringLiteral("p/4/humidity"));
    QCOMPARE(config[QStringLiteral("device_class")].toString(), QStringLiteral("humidity"));
}

void TestFeedCore::queueDropsOldest()
{
    MessageQueue q(3);
    // Five messages for three places: t/3 pushes out t/0 and t/4 pushes out t/1, so two are
    // dropped and t/2 is now the oldest.
    for (int i = 0; i < 5; ++i)
        q.push({"t/" + std::to_string(i), "x", true});
    QCOMPARE(q.size(), std::size_t(3));
    QCOMPARE(q.dropped(), std::uint64_t(2));
    QCOMPARE(q.front().topic, std::string("t/2"));
    // Taking a message out is not a drop. It frees a place, so the next push fits and the count
    // stays at 2.
    q.pop();
    q.push({"t/5", "x", true});
    QCOMPARE(q.dropped(), std::uint64_t(2));
    QCOMPARE(q.size(), std::size_t(3));
}

void TestFeedCore::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("loopback") << "127.0.0.1:9464" << true << "127.0.0.1" << 9464;
    QTest::newRow("port alone is loopback") << "9464" << true << "127.0.0.1" << 9464;
    QTest::newRow("localhost") << "localhost:9464" << true << "127.0.0.1" << 9464;
    QTest::newRow("all") << "0.0.0.0:9464" << true << "0.0.0.0" << 9464;
    QTest::newRow("v6") << "[::1]:9464" << true << "::1" << 9464;
    // Without brackets the last colon could belong to the address as well as to the port, so the
    // text is refused and not guessed at.
    QTest::newRow("v6 without brackets") << "::1:9464" << false << "" << 0;
    QTest::newRow("port too big") << "127.0.0.1:70000" << false << "" << 0;
    // Names are not looked up; localhost above is the one name the rows accept.
    QTest::newRow("a name") << "example.org:9464" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
}

// parseListen hands its result back through host and given, which are read only after it has
// returned true.
void TestFeedCore::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QHostAddress host;
    quint16 given = 0;
    QCOMPARE(parseListen(text, host, given), ok);
    if (!ok)
        return;
    QFETCH(QString, address);
    QFETCH(int, port);
    QCOMPARE(host.toString(), address);
    QCOMPARE(int(given), port);
}

// Runs on a QCoreApplication, so the test needs no display. The moc output is included after it
// because the Q_OBJECT class is defined in this .cpp and must be complete by then.
QTEST_GUILESS_MAIN(TestFeedCore)
#include "test_feed_core.moc"
