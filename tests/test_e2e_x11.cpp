// The program itself on a real X server (Xvfb): what the desktop shows of its window.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class EndToEndX11Test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowTitleIsExact_data();
    void windowTitleIsExact();

private:
    QStringList windowNames();

    QProcess m_xvfb;
    QString m_display;
};

void EndToEndX11Test::initTestCase()
{
    // -displayfd picks a free display and prints its number.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    QVERIFY2(m_xvfb.waitForStarted(5000), "Xvfb is missing: scripts/deps installs it");
    while (!m_xvfb.canReadLine() && m_xvfb.waitForReadyRead(10000)) {
    }
    const QByteArray number = m_xvfb.readLine().trimmed();
    QVERIFY(!number.isEmpty());
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
}

void EndToEndX11Test::cleanupTestCase()
{
    m_xvfb.terminate();
    m_xvfb.waitForFinished(3000);
}

QStringList EndToEndX11Test::windowNames()
{
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    info.setProcessEnvironment(env);
    info.start(QStringLiteral("xwininfo"), {"-root", "-tree"});
    info.waitForFinished(5000);
    return QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'));
}

void EndToEndX11Test::windowTitleIsExact_data()
{
    QTest::addColumn<bool>("statusLine");
    QTest::newRow("with the status line") << true;
    QTest::newRow("status line turned off") << false;
}

void EndToEndX11Test::windowTitleIsExact()
{
    QFETCH(bool, statusLine);
    QTemporaryDir settings;
    if (!statusLine) {
        QVERIFY(QDir(settings.path()).mkpath(QStringLiteral("qx39m06")));
        QFile conf(settings.filePath(QStringLiteral("qx39m06/qx39m06.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[statusLine]\nshown=false\n");
    }
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), settings.path());
    // No controller: start-up skips the failing open without a box.
    env.insert(QStringLiteral("QX39M06_COM1"), settings.filePath(QStringLiteral("no-such-port")));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_TOOL), QStringList());
    QVERIFY(tool.waitForStarted(5000));

    const QString title = QStringLiteral("QX39M06智能湿度控制器工具软件");
    const auto titled = [&] {
        for (const QString& line : windowNames())
            if (line.contains(title))
                return line;
        return QString();
    };
    // Should it never show, what the program said (and whether it still runs) tells why.
    QTRY_VERIFY2_WITH_TIMEOUT(!titled().isEmpty(),
                              qPrintable(QStringLiteral("state %1, exit %2: %3")
                                             .arg(int(tool.state()))
                                             .arg(tool.exitCode())
                                             .arg(QString::fromLocal8Bit(
                                                 tool.readAllStandardError().right(2000)))),
                              30000);
    // Exactly the title: Qt appends " — <display name>" when a program sets one.
    QVERIFY2(titled().contains(QLatin1Char('"') + title + QStringLiteral("\":")),
             qPrintable(titled()));
    // The window's client area as laid out, and one line more for the status line.
    static const QRegularExpression size(QStringLiteral("  (\\d+)x(\\d+)\\+"));
    const QRegularExpressionMatch m = size.match(titled());
    QVERIFY2(m.hasMatch(), qPrintable(titled()));
    QCOMPARE(m.captured(1).toInt(), 668);
    if (statusLine)
        QVERIFY2(m.captured(2).toInt() > 474 && m.captured(2).toInt() < 474 + 40,
                 qPrintable(titled()));
    else
        QCOMPARE(m.captured(2).toInt(), 474);

    tool.terminate();
    QVERIFY(tool.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(EndToEndX11Test)
#include "test_e2e_x11.moc"
