// The real serial layer on a real pseudo-terminal pair.

#include "pty_pair.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <unistd.h>

class SerialPtyTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void sentBytesArrive();
    void receiveThreshold();
    void thresholdZeroRaisesNothing();
    void discardInput();
    void secondOpenerIsRefused();
    void hangUpClosesThePort_data();
    void hangUpClosesThePort();
    void aReadThatFindsNothingIsNoHangUp_data();
    void aReadThatFindsNothingIsNoHangUp();
    void oneWakeUpPerReplyUnlessWatched();
    void missingDeviceAndBadSettings();
    void symlinkOpens();
    void aFullOutputBufferIsWaitedOut_data();
    void aFullOutputBufferIsWaitedOut();
    void aRefusalIsTakenWhenItComes_data();
    void aRefusalIsTakenWhenItComes();

private:
    std::unique_ptr<PtyPair> m_pty;
    // Points port 1 at the path through the environment, which must happen before the open.
    // QVERIFY returns only from this helper, so after a failure here the calling test is marked
    // failed but still runs on.
    void openOn(QtSerialPortControl& port, const QString& path)
    {
        qputenv("QX39M06_COM1", path.toLocal8Bit());
        QVERIFY(port.setCommPort(1));
        QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
        QVERIFY(port.setPortOpen(true));
        QVERIFY(port.portOpen());
    }
};

// Qt Test runs this before each test function and each data row, so a line that was hung up or
// left with unread bytes never reaches the next one.
void SerialPtyTest::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->ok());
}

void SerialPtyTest::sentBytesArrive()
{
    QtSerialPortControl port;
    openOn(port, m_pty->path());
    const QByteArray frame = QByteArray::fromHex("01030000000F05CE");
    QVERIFY(port.output(frame));
    QCOMPARE(m_pty->read(frame.size()), frame);
    // The refusal must also leave the old number in place, hence the check that it is still 1.
    QVERIFY(!port.setCommPort(2)); // not while open
    QCOMPARE(port.commPort(), 1);
}

void SerialPtyTest::receiveThreshold()
{
    QtSerialPortControl port;
    openOn(port, m_pty->path());
    QSignalSpy spy(&port, &SerialPort::onComm);
    port.setRThreshold(5);
    // The tap shows when the port has the bytes (it reads each piece while watched).
    QByteArray seen;
    connect(&port.lineTap(), &LineTap::received, this,
            [&](const QByteArray& bytes, qint64) { seen += bytes; });

    QVERIFY(m_pty->write(QByteArray::fromHex("010302")));
    // Waiting for the tap gives the zero count below its meaning: 3 bytes have arrived and are
    // short of the threshold of 5. Without the wait, zero could just mean that nothing had come
    // yet.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 10000);
    QCOMPARE(spy.count(), 0);

    // 3 + 2 = 5 bytes reach the threshold, so one event covers both writes.
    QVERIFY(m_pty->write(QByteArray::fromHex("0001")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(port.commEvent(), int(comEvReceive));
    QCOMPARE(port.input(), QByteArray::fromHex("0103020001"));
    // The first call took everything, so a second finds nothing.
    QCOMPARE(port.input(), QByteArray());
}

void SerialPtyTest::thresholdZeroRaisesNothing()
{
    QtSerialPortControl port;
    openOn(port, m_pty->path());
    QSignalSpy spy(&port, &SerialPort::onComm);
    port.setRThreshold(0);
    QByteArray seen;
    connect(&port.lineTap(), &LineTap::received, this,
            [&](const QByteArray& bytes, qint64) { seen += bytes; });
    QVERIFY(m_pty->write(QByteArray::fromHex("0103020001")));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 5, 10000);
    QCOMPARE(spy.count(), 0);
    // The bytes still wait and are taken whole.
    const QByteArray got = port.input();
    QCOMPARE(got, QByteArray::fromHex("0103020001"));
}

void SerialPtyTest::discardInput()
{
    QtSerialPortControl port;
    openOn(port, m_pty->path());
    QSignalSpy spy(&port, &SerialPort::onComm);
    port.setRThreshold(1);
    QVERIFY(m_pty->write(QByteArray::fromHex("AABB")));
    // With a threshold of 1, two bytes may raise one event or two, depending on how they arrive,
    // so the count is only bounded from below.
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 3000);
    port.setInBufferCount(0);
    QCOMPARE(port.input(), QByteArray());
}

void SerialPtyTest::secondOpenerIsRefused()
{
    QtSerialPortControl first;
    openOn(first, m_pty->path());
    QtSerialPortControl second;
    // The second port finds the same device because openOn has already set the variable for port
    // 1.
    QVERIFY(second.setCommPort(1));
    QVERIFY(!second.setPortOpen(true));
    QVERIFY(!second.portOpen());
    // Opening an open port fails too.
    QVERIFY(!first.setPortOpen(true));
    // The failed second open must not disturb the connection already held.
    QVERIFY(first.portOpen());
    // Once released, it can be had.
    QVERIFY(first.setPortOpen(false));
    QVERIFY(second.setPortOpen(true));
}

void SerialPtyTest::hangUpClosesThePort_data()
{
    QTest::addColumn<int>("threshold");
    QTest::newRow("threshold 1") << 1;
    // Waiting for a whole reply: the hang-up is still reported at once.
    QTest::newRow("threshold 35") << 35;
}

void SerialPtyTest::hangUpClosesThePort()
{
    QFETCH(int, threshold);
    QtSerialPortControl port;
    openOn(port, m_pty->path());
    QSignalSpy spy(&port, &SerialPort::onComm);
    port.setRThreshold(threshold);
    m_pty->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 3000);
    // The hang-up must arrive as some event other than receive, since no data was sent.
    QVERIFY(port.commEvent() != int(comEvReceive));
    QVERIFY(!port.portOpen());
    QVERIFY(!port.output(QByteArray::fromHex("01")));
    // Reported once, not once per repetition of the error.
    QTest::qWait(200);
    QCOMPARE(spy.count(), 1);
}

void SerialPtyTest::oneWakeUpPerReplyUnlessWatched()
{
    QtSerialPortControl port;
    openOn(port, m_pty->path());
    QSignalSpy events(&port, &SerialPort::onComm);
    const QByteArray reply = QByteArray::fromHex("01031E162E0BB800011F4007D00096FF06000125800001"
                                                 "0FA00FFF27100000000222B1");
    // A reply that comes in five pieces; while watched, each is noticed before the next goes.
    QList<QByteArray> seen;
    // The 35 bytes go out as 7 + 7 + 7 + 7 + 7. Watched, each round waits until the running total
    // reaches 7, 14, 21, 28, then 35; unwatched, nothing shows progress, so a 30 ms pause keeps
    // the pieces apart.
    const auto sendInPieces = [&] {
        for (qsizetype i = 0; i < reply.size(); i += 7) {
            QVERIFY(m_pty->write(reply.mid(i, 7)));
            if (port.lineTap().isWatched())
                QTRY_COMPARE_WITH_TIMEOUT(seen.join().size(), std::min<qsizetype>(i + 7, reply.size()),
                                          10000);
            else
                QTest::qWait(30);
        }
    };

    port.setRThreshold(int(reply.size()));
    // Taken after the threshold is set, so wake-ups from opening and configuring the port stay out
    // of the difference.
    const quint64 before = port.wakeUps();
    sendInPieces();
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, 10000);
    QCOMPARE(port.wakeUps() - before, quint64{1});
    // Emptying the buffer also lets the second reply count up to 35 from zero.
    QCOMPARE(port.input(), reply);

    // While the monitor watches, every piece is seen as it arrives; the event is unchanged.
    connect(&port.lineTap(), &LineTap::received, this,
            [&](const QByteArray& bytes, qint64) { seen << bytes; });
    QTest::qWait(0); // the port learns of the watcher from the event loop
    sendInPieces();
    // The spy keeps the first round's event, so one more makes 2.
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 2, 10000);
    QCOMPARE(seen.size(), 5);
    QCOMPARE(seen.join(), reply);
    QCOMPARE(port.input(), reply);
}

void SerialPtyTest::aReadThatFindsNothingIsNoHangUp_data()
{
    // QSerialPort tells a read that finds nothing (EAGAIN: the bytes a wake-up announced were
    // taken by a look at the line in the same turn of the event loop) as a resource error, and
    // switches its read notifier off for it, as it does for a device that is gone.
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("hungUp");
    QTest::newRow("resource error, the device there") << QSerialPort::ResourceError << false;
    QTest::newRow("read error, the device there") << QSerialPort::ReadError << false;
    QTest::newRow("resource error, the far end hung up") << QSerialPort::ResourceError << true;
}

void SerialPtyTest::aReadThatFindsNothingIsNoHangUp()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, hungUp);
    SerialLineTransport line;
    QCOMPARE(line.open(m_pty->path(), LineSettings{}, 0), PortFault::None);
    QSignalSpy lost(&line, &PortTransport::lost);
    QSignalSpy readable(&line, &PortTransport::readyRead);
    auto* serial = qobject_cast<QSerialPort*>(&line.io());
    QVERIFY(serial);
    if (hungUp)
        m_pty->hangUp();
    // What QSerialPort does on such a read: its read notifier off, then the error.
    for (QSocketNotifier* n : serial->findChildren<QSocketNotifier*>())
        if (n->type() == QSocketNotifier::Read)
            n->setEnabled(false);
    emit serial->errorOccurred(error);
    if (hungUp) {
        QCOMPARE(lost.count(), 1);
        return;
    }
    QCOMPARE(lost.count(), 0);
    // The port reads on: the next reply wakes it.
    QVERIFY(m_pty->write(QByteArray::fromHex("0103")));
    QTRY_VERIFY_WITH_TIMEOUT(readable.count() >= 1, 10000);
    QCOMPARE(serial->readAll(), QByteArray::fromHex("0103"));
    QCOMPARE(lost.count(), 0);
}

void SerialPtyTest::missingDeviceAndBadSettings()
{
    QtSerialPortControl port;
    qputenv("QX39M06_COM1", "/dev/does-not-exist-qx39m06");
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(!port.portOpen());
    // Only the separators differ from a form accepted elsewhere: semicolons are refused, commas
    // taken.
    QVERIFY(!port.setSettings(QStringLiteral("9600;N;8;1")));
    QVERIFY(port.setSettings(QStringLiteral("19200,N,8,1")));
    // Requests on a closed port neither fail loudly nor block.
    port.setInBufferCount(0);
    port.setRThreshold(0);
    QVERIFY(!port.output(QByteArray::fromHex("01")));
    QCOMPARE(port.input(), QByteArray());
}

void SerialPtyTest::symlinkOpens()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyQX"));
    QVERIFY(QFile::link(m_pty->path(), link));
    // Declared after the directory, so the port is destroyed before the link it was opened through
    // is removed.
    QtSerialPortControl port;
    openOn(port, link);
    QVERIFY(port.output(QByteArray::fromHex("FA03")));
    QCOMPARE(m_pty->read(2), QByteArray::fromHex("FA03"));
}

void SerialPtyTest::aFullOutputBufferIsWaitedOut_data()
{
    // What the system's write answers, call by call (-1: refused with that errno; 0 and more:
    // that many bytes taken for real), after which every call writes for real.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("lost");
    QTest::newRow("would block, then room") << QList<int>{-1} << EAGAIN << false;
    QTest::newRow("part taken, then would block") << QList<int>{3, -1, -1} << EAGAIN << false;
    QTest::newRow("interrupted") << QList<int>{-1} << EINTR << false;
    QTest::newRow("nothing taken") << QList<int>{0} << 0 << false;
    QTest::newRow("an input/output error: the device is gone") << QList<int>{2, -1} << EIO << true;
}

void SerialPtyTest::aFullOutputBufferIsWaitedOut()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, error);
    QFETCH(bool, lost);
    QtSerialPortControl port;
    openOn(port, m_pty->path());
    QSignalSpy events(&port, &SerialPort::onComm);
    int calls = 0;
    port.setLineWrite([&](int fd, const char* data, qint64 size) -> qint64 {
        const int call = calls++;
        if (call >= answers.size())
            return ::write(fd, data, size_t(size));
        if (answers[call] < 0) {
            errno = error;
            return -1;
        }
        return ::write(fd, data, size_t(std::min<qint64>(size, answers[call])));
    });
    const QByteArray frame = QByteArray::fromHex("01030000000F05CE");
    const QByteArray second = QByteArray::fromHex("0106000A00C8A80F");
    const bool sent = port.output(frame);
    if (lost) {
        // Refused for good: the port says so once and counts as closed, as for a pulled adapter.
        QVERIFY(!sent);
        QTRY_COMPARE_WITH_TIMEOUT(port.fault(), QtSerialPortControl::Fault::Lost, 10000);
        QVERIFY(!port.portOpen());
        QCOMPARE(events.count(), 1);
        QCOMPARE(port.commEvent(), int(comEventError));
        return;
    }
    QVERIFY(sent);
    QVERIFY(port.output(second)); // queued behind the rest of the first, in order
    QTRY_COMPARE_WITH_TIMEOUT(port.pendingOutput(), qint64(0), 10000);
    QCOMPARE(m_pty->read(frame.size() + second.size()), frame + second);
    QVERIFY(port.portOpen());
    QCOMPARE(port.fault(), QtSerialPortControl::Fault::None);
    QCOMPARE(events.count(), 0);
    QVERIFY(calls > answers.size());
}

void SerialPtyTest::aRefusalIsTakenWhenItComes_data()
{
    // The monitor open (the tap watched, every byte read as it comes) or closed (the status
    // line only takes the bytes as the port reads them anyway); the refusal the first request,
    // or the first after a quiet spell of good replies, when the port is not polled until a
    // whole reply could have come.
    QTest::addColumn<bool>("watched");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("goodBefore");
    QTest::newRow("monitor closed") << false << 60 << 0;
    QTest::newRow("monitor open") << true << 60 << 0;
    QTest::newRow("monitor closed, at once") << false << 0 << 0;
    QTest::newRow("monitor closed, at once after a quiet spell") << false << 0 << 24;
    QTest::newRow("monitor closed, 12 ms after a quiet spell") << false << 12 << 24;
    QTest::newRow("monitor open, at once after a quiet spell") << true << 0 << 24;
}

void SerialPtyTest::aRefusalIsTakenWhenItComes()
{
    // A read that the controller refuses: 5 bytes where 35 were asked for. They are taken off
    // the line when they come, with their time, not when the request's time is up.
    QFETCH(bool, watched);
    QFETCH(int, delayMs);
    QFETCH(int, goodBefore);
    QStringList arguments{"--no-drift", "--fault", "exception", "--delay", QString::number(delayMs),
                          "--baud", "9600", "--log-times"};
    if (goodBefore > 0)
        arguments << "--fault-after" << QString::number(goodBefore) << "--fault-count" << "1";
    PeerProcess sim(QStringLiteral(QX39M06_SIM), arguments);
    QVERIFY(sim.ok());
    QtSerialPortControl port;
    openOn(port, sim.path());
    QSignalSpy events(&port, &SerialPort::onComm);
    QSignalSpy judged(&port.exchanges(), &ReplyWatch::judged);
    qint64 sentMs = -1;
    qint64 receivedMs = -1;
    QByteArray received;
    const auto onSent = [&](const QByteArray&, qint64 t) {
        sentMs = t;
        received.clear();
    };
    const auto onReceived = [&](const QByteArray& b, qint64 t) {
        received += b;
        receivedMs = t;
    };
    if (watched) {
        connect(&port.lineTap(), &LineTap::sent, this, onSent);
        connect(&port.lineTap(), &LineTap::received, this, onReceived);
    } else {
        connect(&port.lineTap(), &LineTap::sentLazily, this, onSent);
        connect(&port.lineTap(), &LineTap::receivedLazily, this, onReceived);
    }
    // The port learns of the watcher from the tap's posted notice: delivered now.
    QCoreApplication::sendPostedEvents(&port.lineTap());
    // As the window reads: a receive reset, the threshold of the whole reply, the request; then
    // the event loop waits in its poll for the verdict, as the window's does (a test's polling
    // step would add its own lateness to the time the bytes were taken).
    const QByteArray request = QByteArray::fromHex("01030000000F05CE");
    for (int i = 0; i <= goodBefore; ++i) {
        port.setRThreshold(35);
        port.setInBufferCount(0);
        const qsizetype before = judged.count();
        QVERIFY(port.output(request));
        while (judged.count() == before && judged.wait(10000)) {
        }
        QCOMPARE(judged.count(), before + 1);
        if (i < goodBefore) {
            QCOMPARE(port.exchanges().verdict().outcome, monitor::Outcome::Good);
            QCOMPARE(received.size(), 35);
        }
    }
    QCOMPARE(received.toHex(' '), QByteArray("01 83 04 40 f3"));
    QCOMPARE(events.count(), goodBefore); // the good replies woke it; the refusal, below the threshold, not
    // After a quiet spell the port waited, unpolled, for the whole reply, and the refusal came
    // inside that wait; the monitor open, it never waits.
    QCOMPARE(port.pausedRequests() > 0, goodBefore > 0 && !watched);

    // The simulator's own times: the request whole there, the refusal's last byte written.
    QByteArray log;
    const auto lastTimes = [&] {
        log += sim.takeStandardError();
        QList<double> times;
        for (const QByteArray& line : log.split('\n'))
            if (const qsizetype at = line.indexOf(" @"); at > 0)
                times << line.mid(at + 2).toDouble();
        return times;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastTimes().size() >= 2 * (goodBefore + 1), 10000);
    const QList<double> times = lastTimes();
    QCOMPARE(times.size(), 2 * (goodBefore + 1));
    const double simRequestMs = times[times.size() - 2];
    const double simReplyMs = times.last();
    const double simTime = simReplyMs - simRequestMs;
    const double portTime = double(receivedMs - sentMs);
    // The simulator logs its last byte a byte's time after it wrote it, when the line would
    // have carried it; a pseudo-terminal hands it over as it is written.
    const double lastByteMs = simReplyMs - 10'000.0 / 9600;
    const double takenMs = double(receivedMs) - lastByteMs;
    qInfo("reply time: simulator %.1f ms, port %.1f ms (taken %.1f ms after it was written)",
          simTime, portTime, takenMs);
    QVERIFY(simTime >= delayMs);
    // Within 2 ms of the simulator's own clock on a calm machine (the port's counts whole
    // milliseconds; ./scripts/bench gives the figure). The bound leaves room for a machine whose
    // every core is busy, where either side may run a few ms late, and stays far from the 40 ms
    // of the unpolled wait or the 545 ms that the request's time would give.
    constexpr double kBoundMs = 12;
    QVERIFY2(std::abs(takenMs) <= kBoundMs,
             qPrintable(QStringLiteral("taken %1 ms after the simulator wrote it").arg(takenMs)));
    QVERIFY2(std::abs(portTime - simTime) <= kBoundMs,
             qPrintable(QStringLiteral("port %1 ms, simulator %2 ms").arg(portTime).arg(simTime)));
    // The exchange holds the same time.
    QCOMPARE(port.exchanges().latest().replyEndMs, receivedMs);
}

// Supplies an application object without a GUI, which the waits need for their event loop.
QTEST_GUILESS_MAIN(SerialPtyTest)
#include "test_serial_pty.moc"
