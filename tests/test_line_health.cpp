// The line's health end to end: the window on the simulator's line with a fault every other
// reply, the statistics against what the simulator logged, the marks on the trend, the line
// window, and an adapter that echoes each request, named and then stripped at the port.
#include "health/health_file.h"
#include "health/health_window.h"
#include "health/line_stats.h"
#include "live_window.h"
#include "temp_settings.h"
#include "trend/trend_model.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

class LineHealthTest : public QObject {
    Q_OBJECT
private slots:
    void init() { m_settings = std::make_unique<TempSettings>(); }
    void cleanup() { m_settings.reset(); }
    void faultsAreCountedAndMarked_data();
    void faultsAreCountedAndMarked();
    void lineWindowShowsTheFigures();
    void echoingAdapterIsNamedThenStripped();
    void healthFileHasARowPerMinute();

private:
    std::unique_ptr<TempSettings> m_settings;
};

namespace {

// Reads once and waits for the verdict; false when none came.
bool readOnce(Live& live)
{
    const std::uint64_t before = live.tools->lineStats().totals().requests;
    QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
    return QTest::qWaitFor(
        [&] { return live.tools->lineStats().totals().requests == before + 1; }, 10000);
}

int logged(const QByteArray& log, const char* prefix)
{
    int n = 0;
    for (const QByteArray& line : log.split('\n'))
        if (line.startsWith(prefix))
            ++n;
    return n;
}

} // namespace

void LineHealthTest::faultsAreCountedAndMarked_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("finding"); // of the marks on the trend
    QTest::newRow("drop") << "drop" << int(monitor::Finding::Unanswered);
    QTest::newRow("bad CRC") << "bad-crc" << int(monitor::Finding::Problem);
    QTest::newRow("other address") << "other-address" << int(monitor::Finding::Problem);
    QTest::newRow("exception") << "exception" << int(monitor::Finding::Exception);
    QTest::newRow("adapter echo") << "echo" << int(monitor::Finding::Problem);
}

void LineHealthTest::faultsAreCountedAndMarked()
{
    QFETCH(QString, fault);
    QFETCH(int, finding);
    // Every other reply spoilt, each after 60 ms.
    Live live({"--no-drift", "--verbose", "--delay", "60", "--fault", fault, "--fault-every", "2"});
    QVERIFY(live.ok());
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    constexpr int kReads = 6;
    for (int i = 0; i < kReads; ++i)
        QVERIFY2(readOnce(live), qPrintable(QString::number(i)));
    const qint64 end = QDateTime::currentMSecsSinceEpoch();

    // What the simulator logged: each request it took, each reply it put on the line.
    QByteArray log;
    // Its reply line comes after the request's and after the reply's delay: both are waited for
    // (every reply goes out but the dropped ones).
    const int sent = fault == "drop" ? kReads / 2 : kReads;
    QTRY_VERIFY_WITH_TIMEOUT((log += live.sim->takeStandardError(), logged(log, "<-") == kReads &&
                                                                        logged(log, "->") == sent),
                             5000);
    const int requests = logged(log, "<-");
    const int replies = logged(log, "->");
    const int spoilt = fault == "drop" ? requests - replies : replies / 2;
    QCOMPARE(spoilt, kReads / 2);

    const health::Counts& c = live.tools->lineStats().totals();
    QCOMPARE(c.requests, std::uint64_t(requests));
    QCOMPARE(c.good, std::uint64_t(requests - spoilt));
    QCOMPARE(c.faults(), std::uint64_t(spoilt));
    const std::uint64_t counted = fault == "drop"            ? c.noReply
                                  : fault == "bad-crc"       ? c.crcError
                                  : fault == "other-address" ? c.otherStation
                                  : fault == "exception"     ? c.exceptionsByCode.at(0x04)
                                                             : c.adapterEchoes;
    QCOMPARE(counted, std::uint64_t(spoilt));
    QCOMPARE(c.strayBytes, std::uint64_t(0));
    // The simulator waits 60 ms before each reply: no reply time is shorter, but for the
    // request's own time on the line (8 bytes at 9600 baud), which a pseudo-terminal does not
    // take.
    const health::ReplyTimes times = live.tools->lineStats().totalTimes();
    QCOMPARE(times.count, std::uint64_t(fault == "drop" ? requests - spoilt : requests));
    QVERIFY2(times.least >= 60 - 9, qPrintable(QString::number(times.least)));
    QVERIFY(times.least <= times.median && times.median <= times.p95 && times.p95 <= times.most);

    // Each failed request is a mark on the trend, at a time of the run, naming its verdict.
    const auto& marks = live.tools->trend().marks();
    int marked = 0;
    for (const trend::Mark& m : marks) {
        QCOMPARE(int(m.finding), finding);
        QVERIFY(m.timeMs >= start && m.lastMs <= end);
        QVERIFY(!m.text.empty());
        marked += m.count;
    }
    QCOMPARE(marked, spoilt);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void LineHealthTest::lineWindowShowsTheFigures()
{
    Live live({"--no-drift", "--fault", "bad-crc", "--fault-every", "2"});
    QVERIFY(live.ok());
    for (int i = 0; i < 4; ++i)
        QVERIFY(readOnce(live));
    // F9, as from the window.
    live.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(live.w.get()));
    QTest::keyClick(live.w.get(), Qt::Key_F9);
    health::HealthWindow* window = live.tools->healthWindow();
    QVERIFY(window);
    QTRY_VERIFY(window->isVisible());
    const QString totals = window->totalsLabel()->text();
    QVERIFY2(totals.contains(QStringLiteral("请求 4　正常 2　无应答 0")), qPrintable(totals));
    QVERIFY2(totals.contains(QStringLiteral("CRC 错误 2")), qPrintable(totals));
    QVERIFY(window->timesLabel()->text().startsWith(QStringLiteral("应答时间：最短 ")));
    QCOMPARE(window->echoLabel()->text(), QStringLiteral("未检测到适配器回显"));
    // The minute's row: its requests and its bad CRCs, in the columns of those names.
    const QAbstractItemModel* minutes = window->table()->model();
    QCOMPARE(minutes->rowCount(), 1);
    QCOMPARE(minutes->headerData(1, Qt::Horizontal).toString(), QStringLiteral("请求"));
    QCOMPARE(minutes->index(0, 1).data().toString(), QStringLiteral("4"));
    QCOMPARE(minutes->headerData(5, Qt::Horizontal).toString(), QStringLiteral("CRC\n错误"));
    QCOMPARE(minutes->index(0, 5).data().toString(), QStringLiteral("2"));
    // The minute's bar is drawn in red; 清零 starts again.
    const QImage bars = window->bars()->grab().toImage();
    QCOMPARE(bars.pixelColor(bars.width() - 2, bars.height() - 1), QColor(200, 30, 30));
    QTest::mouseClick(window->clearButton(), Qt::LeftButton);
    QCOMPARE(live.tools->lineStats().totals().requests, std::uint64_t(0));
    QCOMPARE(minutes->rowCount(), 0);
    QCOMPARE(window->totalsLabel()->text(), QStringLiteral("尚无请求"));
}

void LineHealthTest::echoingAdapterIsNamedThenStripped()
{
    Live live({"--no-drift", "--fault", "echo", "--fault-every", "1"});
    QVERIFY(live.ok());
    live.tools->setEchoStripper([&live](bool on) { live.port.setStripEcho(on); });
    QVERIFY(!live.port.stripsEcho()); // nothing chosen yet
    frmMain& w = *live.w;
    QVERIFY(readOnce(live));
    // Named where the operator looks; the window takes no block that is no clean reply.
    QVERIFY2(live.status->verdictText().startsWith(QStringLiteral("适配器回显了请求")),
             qPrintable(live.status->verdictText()));
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("0"));
    live.tools->showHealth();
    health::HealthWindow* window = live.tools->healthWindow();
    window->refresh();
    QCOMPARE(window->echoLabel()->text(), QStringLiteral("检测到适配器回显请求（1 次）"));

    // Stripped at the port: the window reads as on a clean line, and the choice is kept.
    window->stripEchoBox()->setChecked(true);
    QVERIFY(live.port.stripsEcho());
    QVERIFY(WatchTools::savedStripEcho());
    QVERIFY(readOnce(live));
    QTRY_COMPARE(w.txtValue[0]->text(), QStringLiteral("56.78"));
    // (The status line keeps showing the failure before for a while, as it does.)
    QVERIFY(live.status->replies().verdict().sound());
    QCOMPARE(w.frontIndicator(), w.imgConnected);
    QCOMPARE(live.tools->lineStats().totals().adapterEchoes, std::uint64_t(1));
    QCOMPARE(live.tools->lineStats().totals().good, std::uint64_t(1));
    // The dump shows the reply alone, as the controller sent it.
    QTRY_VERIFY2(w.txtState->toPlainText().trimmed().startsWith(QStringLiteral("01 03 1E")),
                 qPrintable(w.txtState->toPlainText()));
    QVERIFY(!w.txtState->toPlainText().contains(QStringLiteral("01 03 00 00 00 0F")));
}

void LineHealthTest::healthFileHasARowPerMinute()
{
    // A minute's row, as the file gives it.
    health::Minute minute;
    minute.startMs = QDateTime(QDate(2026, 12, 17), QTime(9, 41)).toMSecsSinceEpoch();
    minute.counts.requests = 7;
    minute.counts.good = 4;
    minute.counts.noReply = 1;
    minute.counts.exceptions = 2;
    minute.counts.exceptionsByCode = {{0x02, 1}, {0x04, 1}};
    minute.times = {6, 21, 23, 40, 44};
    QCOMPARE(health::HealthFile::row(minute, false),
             QByteArray("2026-12-17T09:41:00,7,4,1,0,0,0,0,0,0,2,0,0,0,21,23,40,44,02×1 04×1"));
    QCOMPARE(health::HealthFile::row(minute, true).left(20), QByteArray("2026-12-17 09:41:00,"));
    QVERIFY(health::HealthFile::header().startsWith("时间 (UTC"));
    QVERIFY(health::HealthFile::header().endsWith(",最短 (ms),中位 (ms),95% (ms),最长 (ms),异常码"));

    // The window's run: the minute still filling is written when the program ends, after the
    // header, in a file of whole lines.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.csv"));
    {
        Live live({"--no-drift", "--fault", "drop", "--fault-every", "3"});
        QVERIFY(live.ok());
        QVERIFY(live.tools->startHealthFile(path));
        for (int i = 0; i < 3; ++i)
            QVERIFY(readOnce(live));
        QVERIFY(live.notifier.boxes.isEmpty());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("\xEF\xBB\xBF"));
    QVERIFY(text.endsWith("\r\n"));
    const QList<QByteArray> lines = text.mid(3).trimmed().split('\n');
    QVERIFY(lines.size() >= 2);
    std::uint64_t requests = 0;
    std::uint64_t noReply = 0;
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> f = line.trimmed().split(',');
        QCOMPARE(f.size(), 19);
        requests += f[1].toULongLong();
        noReply += f[3].toULongLong();
    }
    QCOMPARE(requests, std::uint64_t(3));
    QCOMPARE(noReply, std::uint64_t(1));
    // A name that is no regular file gets a box, and nothing is written.
    Live live({"--no-drift"});
    QVERIFY(!live.tools->startHealthFile(QStringLiteral("/dev/null")));
    QCOMPARE(live.notifier.boxes.size(), 1);
    QVERIFY(live.notifier.boxes[0].text.startsWith(QStringLiteral("无法打开线路状态文件“/dev/null”：")));
}

QTEST_MAIN(LineHealthTest)
#include "test_line_health.moc"
