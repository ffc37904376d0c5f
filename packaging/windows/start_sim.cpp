// The Start-menu entry "QX39M06（模拟器）": the tool on the simulator, as ./scripts/run does on
// Linux. Starts qx39m06-sim.exe on a free loopback port, then the window with COM1 pointed at
// it (QX39M06_COM1=tcp://127.0.0.1:PORT, for this run only), and ends the simulator when the
// window closes. Both programs stand beside this one.
#include "start_sim_texts.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

QString beside(const char* name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(name));
}

int refuse(const QString& text)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(start_sim::texts::kTitle), text);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    namespace texts = start_sim::texts;

    QProcess sim;
    sim.setProgram(beside("qx39m06-sim.exe"));
    // Port 0: the system picks a free one; the simulator prints the address it listens on.
    sim.setArguments({QStringLiteral("--tcp"), QStringLiteral("0")});
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start();
    if (!sim.waitForStarted(10000))
        return refuse(QString::fromUtf8(texts::kNoSimulator).arg(sim.program(), sim.errorString()));
    QByteArray line;
    while (!line.contains('\n') && sim.state() == QProcess::Running)
        if (sim.waitForReadyRead(10000))
            line += sim.readAllStandardOutput();
        else
            break;
    const QString address = QString::fromLatin1(line).trimmed();
    if (!address.startsWith(QLatin1String("tcp://"))) {
        sim.kill();
        sim.waitForFinished(5000);
        return refuse(QString::fromUtf8(texts::kNoAddress)
                          .arg(QString::fromLocal8Bit(sim.readAllStandardError()).trimmed()));
    }

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QX39M06_COM1"), address);
    tool.setProcessEnvironment(env);
    tool.setProgram(beside("qx39m06.exe"));
    tool.setArguments(QCoreApplication::arguments().mid(1));
    tool.start();
    if (!tool.waitForStarted(10000)) {
        sim.kill();
        sim.waitForFinished(5000);
        return refuse(QString::fromUtf8(texts::kNoTool).arg(tool.program(), tool.errorString()));
    }
    tool.waitForFinished(-1);
    sim.kill();
    sim.waitForFinished(5000);
    return tool.exitCode();
}
