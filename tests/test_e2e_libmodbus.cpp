// The window against an independent MODBUS RTU slave built on libmodbus, which refuses any
// frame whose CRC or layout is wrong.

#include "app/frm_main.h"
#include "fake_serial_port.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

class EndToEndLibmodbusTest : public QObject {
    Q_OBJECT
private slots:
    void readAndWrite_data();
    void readAndWrite();
};

void EndToEndLibmodbusTest::readAndWrite_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("RTU on a pseudo-terminal") << QStringList{"1"};
    QTest::newRow("MODBUS TCP gateway on loopback") << QStringList{"1", "--mbtcp"};
}

void EndToEndLibmodbusTest::readAndWrite()
{
    QFETCH(QStringList, arguments);
    PeerProcess server(QStringLiteral(QX39M06_MODBUS_SERVER), arguments);
    QVERIFY(server.ok());
    QtSerialPortControl port;
    RecordingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    QVERIFY(port.portOpen());

    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[14]->text(), QStringLiteral("2"), 5000);
    const QStringList expected = {"56.78", "3000", "1",    "80.00", "20.00",
                                  "1.50",  "-2.50", "1",   "9600",  "1",
                                  "4000",  "4095", "10000", "0",    "2"};
    for (int i = 0; i < 15; ++i)
        QCOMPARE(w.txtValue[i]->text(), expected[i]);

    // A read of fewer registers from further on: each register lands in its own row, the
    // alarm high value (register 3) in txtValue(3).
    w.txtStartID->setText(QStringLiteral("3"));
    w.txtDataLength->setText(QStringLiteral("2"));
    for (int i = 3; i <= 5; ++i)
        w.txtValue[i]->setText(QStringLiteral("-"));
    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[4]->text(), QStringLiteral("20.00"), 5000);
    QCOMPARE(w.txtValue[3]->text(), QStringLiteral("80.00"));
    QCOMPARE(w.txtValue[5]->text(), QStringLiteral("-"));
    QCOMPARE(w.txtCommand->toPlainText(), QStringLiteral("01 03 00 03 00 02 34 0B "));

    // Writes land in 0x0A00 + 2 x row, negatives as two's complement.
    w.txtValue[6]->setText(QStringLiteral("-1.5"));
    w.cmdSet_Click(3);
    QTRY_VERIFY_WITH_TIMEOUT(server.lines().contains(QStringLiteral("write 0A06=FF6A")), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtState->toPlainText(),
                              QStringLiteral(" 01 06 0A 06 FF 6A AB CC"), 5000);
    QCOMPARE(w.txtStationID->text(), QStringLiteral("1"));

    w.txtValue[3]->setText(QStringLiteral("80.5"));
    w.cmdSet_Click(0);
    QTRY_VERIFY_WITH_TIMEOUT(server.lines().contains(QStringLiteral("write 0A00=1F72")), 5000);
    w.txtValue[8]->setText(QStringLiteral("38400"));
    w.cmdSet_Click(5);
    QTRY_VERIFY_WITH_TIMEOUT(server.lines().contains(QStringLiteral("write 0A0A=9600")), 5000);
    QVERIFY(notifier.boxes.isEmpty());
}

QTEST_MAIN(EndToEndLibmodbusTest)
#include "test_e2e_libmodbus.moc"
