// qx39m06-soak: the window cycling at 50 ms against the controller simulator for a while, with
// the real serial port on the simulator's pseudo-terminal. Prints the requests sent, the replies
// taken, the boxes shown and the resident memory at the start (after a warm-up) and at the end,
// and fails when a box came, reading stalled, or memory grew by more than allowed.

#include "app/frm_main.h"
#include "serial/qt_serial_port_control.h"
#include "process_stats.h"
#include "sim_process.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <cstdio>
#include <optional>

namespace {

// The real port, counting the frames that go out and the receive events that come in.
class CountingPort : public QtSerialPortControl {
public:
    CountingPort()
    {
        connect(this, &SerialPort::onComm, this, [this] {
            if (commEvent() == comEvReceive)
                ++replies;
        });
    }
    bool output(const QByteArray& bytes) override
    {
        const bool sent = QtSerialPortControl::output(bytes);
        if (sent)
            ++requests;
        return sent;
    }
    qint64 requests = 0;
    qint64 replies = 0;
};

// Counts boxes instead of waiting for someone to press OK.
struct CountingNotifier : Notifier {
    qint64 boxes = 0;
    QString last;
    void showMessage(const QString& text, Icon, const QString&) override
    {
        ++boxes;
        last = text;
    }
    int ask(const QString& text, const QStringList& buttons, const QString&) override
    {
        ++boxes;
        last = text;
        return int(buttons.size()) - 1;
    }
};

struct Sample {
    qint64 requests = 0;
    qint64 replies = 0;
    qint64 boxes = 0;
    qint64 rssKiB = 0;
    qint64 ms = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // never the user's own settings

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Cycles the window at 50 ms against the controller simulator."));
    parser.addHelpOption();
    const QCommandLineOption minutes(QStringLiteral("minutes"),
                                     QStringLiteral("How long to measure (default 1)."),
                                     QStringLiteral("minutes"), QStringLiteral("1"));
    const QCommandLineOption warmUp(QStringLiteral("warm-up"),
                                    QStringLiteral("Seconds of cycling before the start figures "
                                                   "are taken (default 15)."),
                                    QStringLiteral("seconds"), QStringLiteral("15"));
    const QCommandLineOption maxGrowth(
        QStringLiteral("max-growth-kib"),
        QStringLiteral("Fail when resident memory grows by more than this many KiB."),
        QStringLiteral("KiB"));
    const QCommandLineOption simulator(QStringLiteral("sim"),
                                       QStringLiteral("The controller simulator to run."),
                                       QStringLiteral("path"), QStringLiteral(QX39M06_SIM));
    parser.addOptions({minutes, warmUp, maxGrowth, simulator});
    parser.process(app);

    bool ok = false;
    const double measureMinutes = parser.value(minutes).toDouble(&ok);
    if (!ok || measureMinutes <= 0) {
        std::fprintf(stderr, "qx39m06-soak: --minutes wants a positive number\n");
        return 2;
    }
    const double warmUpSeconds = parser.value(warmUp).toDouble(&ok);
    if (!ok || warmUpSeconds < 0) {
        std::fprintf(stderr, "qx39m06-soak: --warm-up wants a number of seconds\n");
        return 2;
    }
    std::optional<qint64> growthLimit;
    if (parser.isSet(maxGrowth))
        growthLimit = parser.value(maxGrowth).toLongLong();

    // Replies take the time they would take on a line at 19200 baud.
    PeerProcess sim(parser.value(simulator), {QStringLiteral("--baud"), QStringLiteral("19200")});
    if (!sim.ok()) {
        std::fprintf(stderr, "qx39m06-soak: the simulator did not start\n");
        return 1;
    }

    CountingPort port;
    CountingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    if (!port.portOpen()) {
        std::fprintf(stderr, "qx39m06-soak: COM1 (%s) did not open\n", qPrintable(sim.path()));
        return 1;
    }

    QElapsedTimer clock;
    const auto sample = [&] {
        return Sample{port.requests, port.replies, notifier.boxes, residentKiB(), clock.elapsed()};
    };
    Sample start;
    Sample end;
    QTimer::singleShot(qint64(warmUpSeconds * 1000), &app, [&] { start = sample(); });
    QTimer::singleShot(qint64((warmUpSeconds + measureMinutes * 60) * 1000), &app, [&] {
        w.cmdStopOnce->click();
        // The last request's reply is still on its way.
        QTimer::singleShot(500, &app, [&] {
            end = sample();
            app.quit();
        });
    });

    clock.start();
    w.txtTimerSet->setText(QStringLiteral("50"));
    w.cmdOneM->click();
    QApplication::exec();

    std::printf("%-12s %12s %12s %12s\n", "", "start", "end", "change");
    const auto row = [](const char* name, qint64 a, qint64 b) {
        std::printf("%-12s %12lld %12lld %+12lld\n", name, a, b, b - a);
    };
    row("time (ms)", start.ms, end.ms);
    row("requests", start.requests, end.requests);
    row("replies", start.replies, end.replies);
    row("boxes", start.boxes, end.boxes);
    row("VmRSS (KiB)", start.rssKiB, end.rssKiB);

    int status = 0;
    const qint64 requests = end.requests - start.requests;
    // At 50 ms a minute holds 1200 ticks; a loaded machine may lose some, never most.
    const qint64 expected = qint64(measureMinutes * 60 * 1000 / 50);
    if (requests < expected / 2) {
        std::printf("FAIL: %lld requests, fewer than half of the %lld ticks\n", requests, expected);
        status = 1;
    }
    // A reply that the next tick overtakes is dropped by that tick's receive reset, which a
    // loaded machine makes happen now and then; a reading that stalls loses far more.
    const qint64 replies = end.replies - start.replies;
    if (replies < requests / 2) {
        std::printf("FAIL: %lld requests but only %lld replies\n", requests, replies);
        status = 1;
    }
    if (end.boxes != 0) {
        std::printf("FAIL: %lld boxes, the last \"%s\"\n", end.boxes, qPrintable(notifier.last));
        status = 1;
    }
    if (growthLimit && end.rssKiB - start.rssKiB > *growthLimit) {
        std::printf("FAIL: resident memory grew by %lld KiB, more than %lld KiB\n",
                    end.rssKiB - start.rssKiB, *growthLimit);
        status = 1;
    }
    return status;
}
