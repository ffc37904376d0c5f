// The program itself on a real X server (Xvfb): what the desktop shows of its window.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class EndToEndX11Test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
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

void EndToEndX11Test::windowTitleIsExact()
{
    QTemporaryDir settings;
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
    QTRY_VERIFY_WITH_TIMEOUT(!titled().isEmpty(), 10000);
    // Exactly the title: Qt appends " — <display name>" when a program sets one.
    QVERIFY2(titled().contains(QLatin1Char('"') + title + QStringLiteral("\":")),
             qPrintable(titled()));
    QVERIFY2(titled().contains(QStringLiteral("668x474")), qPrintable(titled()));

    tool.terminate();
    QVERIFY(tool.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(EndToEndX11Test)
#include "test_e2e_x11.moc"
