// The real serial layer on a real pseudo-terminal pair.

#include "pty_pair.h"
#include "serial/qt_serial_port_control.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Opens a port object on one end of a pseudo-terminal pair and plays the device from the other
// end, checking bytes, events and state on both sides. A test usually calls openOn first, then
// writes or reads through m_pty and waits on a signal spy or the line tap. Waiting runs the event
// loop, through which the port notices incoming data. The environment variable naming the device
// is process-wide, so it outlasts the test that set it.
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
    void oneWakeUpPerReplyUnlessWatched();
    void missingDeviceAndBadSettings();
    void symlinkOpens();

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

// Supplies an application object without a GUI, which the waits need for their event loop.
QTEST_GUILESS_MAIN(SerialPtyTest)
#include "test_serial_pty.moc"
