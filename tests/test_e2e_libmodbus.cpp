// The window and the command-line verbs against an independent MODBUS RTU slave built on
// libmodbus, which refuses any frame whose CRC or layout is wrong: on a pseudo-terminal, as a
// MODBUS TCP server, and on a serial line behind a device server (RTU over TCP).

#include "app/frm_main.h"
#include "fake_serial_port.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"
#include "tcp_line_relay.h"
#include "temp_settings.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

struct Run {
    int code = -1;
    QString out;
};

// Runs the program with a command-line verb to its end.
Run runVerb(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(QX39M06_BIN), arguments);
    Run run;
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return run;
    }
    run.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    return run;
}

void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

} // namespace

class EndToEndLibmodbusTest : public QObject {
    Q_OBJECT
private slots:
    void init() { m_settings = std::make_unique<TempSettings>(); }
    void cleanup() { m_settings.reset(); }
    void readAndWrite_data();
    void readAndWrite();
    void verbsOverTheNetwork_data();
    void verbsOverTheNetwork();

private:
    std::unique_ptr<TempSettings> m_settings;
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

void EndToEndLibmodbusTest::verbsOverTheNetwork_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("deviceServer"); // the RTU slave's line behind a device server
    QTest::newRow("MODBUS TCP server") << QStringList{"1", "--mbtcp"} << false;
    QTest::newRow("RTU slave behind a device server") << QStringList{"1"} << true;
}

void EndToEndLibmodbusTest::verbsOverTheNetwork()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, deviceServer);
    PeerProcess server(QStringLiteral(QX39M06_MODBUS_SERVER), arguments);
    QVERIFY(server.ok());
    std::unique_ptr<TcpLineRelay> relay;
    QString address = server.path();
    if (deviceServer) {
        relay = std::make_unique<TcpLineRelay>(server.path());
        QVERIFY(relay->ok());
        address = relay->address();
    }
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("unit.json"));

    // The slave knows no device information (function 0x26): it refuses it, and the verbs go
    // on without a type.
    const Run read = runVerb({"read", "--port", address, "--save", saved});
    QVERIFY2(read.code == 0, qPrintable(read.out));
    QVERIFY2(read.out.contains(QStringLiteral("参数：报警高值 80.00，报警低值 20.00，控制回差 1.50，"
                                              "校正值 -2.50，控制模式 1，波特率 9600")),
             qPrintable(read.out));
    const Run same = runVerb({"verify", saved, "--port", address});
    QVERIFY2(same.code == 0, qPrintable(same.out));

    // Every row but the baud rate differs: written, each read back.
    const QString set = dir.filePath(QStringLiteral("set.json"));
    writeFile(set, R"({"format": "qx39m06 parameter set", "version": 1, "parameters": {
        "报警高值": 75.5, "报警低值": 12.25, "控制回差": 2.5, "校正值": -1.5, "控制模式": 2,
        "波特率": 9600, "设备地址": 1}})");
    const Run apply = runVerb({"apply", set, "--port", address});
    QVERIFY2(apply.code == 0, qPrintable(apply.out));
    QVERIFY2(apply.out.contains(QStringLiteral("全部写入并校验通过")), qPrintable(apply.out));
    QTRY_COMPARE_WITH_TIMEOUT(server.lines(),
                              (QStringList{"write 0A00=1D7E", "write 0A02=04C9", "write 0A04=00FA",
                                           "write 0A06=FF6A", "write 0A08=0002"}),
                              10000);
    const Run verify = runVerb({"verify", set, "--port", address});
    QVERIFY2(verify.code == 0, qPrintable(verify.out));
    QVERIFY(verify.out.contains(QStringLiteral("校验通过：设备参数与参数文件一致")));
    QCOMPARE(runVerb({"verify", saved, "--port", address}).code, 5);
    QVERIFY2(read.out.contains(QStringLiteral("设备型号 LIBMODBUS-1")), qPrintable(read.out));
}

QTEST_MAIN(EndToEndLibmodbusTest)
#include "test_e2e_libmodbus.moc"
