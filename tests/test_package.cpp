// The Debian package as a user gets it: built from this build tree with CPack, unpacked with
// `dpkg -x` into a scratch root (never installed into the system), its files and control data
// read back, and its programs started from that root.

#include "ui/indicator.h"
#include "ui/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// An exitCode of -1 stands for every end without a normal exit: the program did not start, ran out
// of time or crashed. Callers therefore need only compare it with the code they expect.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (bounded), with standard input from input.
Run run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
        int timeoutMs = 120000)
{
    QProcess p;
    p.start(program, arguments);
    Run r;
    // A program that cannot be started, for example because it is not installed, ends up here and
    // shows as exit -1 with no text.
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    // Ends the child's standard input once the data is written. A program that reads to end of
    // file, as groff does here, would otherwise wait until the time limit.
    p.closeWriteChannel();
    // The limit covers only the time after the start. On a timeout the output so far is dropped
    // and exitCode stays -1.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
        return r;
    }
    // After a crash QProcess has no meaningful exit code, so a crash must not pass for 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString describe(const Run& r)
{
    // The two texts go in with one arg() call, so a "%3" inside the program's own output is not
    // taken for a place to fill.
    return QStringLiteral("exit %1\n%2\n%3")
        .arg(r.exitCode)
        .arg(QString::fromLocal8Bit(r.out), QString::fromLocal8Bit(r.err));
}

// The long options that a program's --help text lists, in the order given.
QStringList longOptions(const QByteArray& help)
{
    QStringList options;
    // The option must be the first thing on its indented line, after an optional short form: "
    // -h, --help  Text" gives "--help". An option named in the middle of a description is not
    // picked up.
    static const QRegularExpression option(QStringLiteral("^\\s+(?:-\\w, )?(--[a-z][a-z0-9-]*)"),
                                           QRegularExpression::MultilineOption);
    for (auto m = option.globalMatch(QString::fromLocal8Bit(help)); m.hasNext();)
        options << m.next().captured(1);
    return options;
}

// Largest and mean difference of any colour channel or alpha between two pictures of one size.
struct Difference {
    // In channel steps, from 0 for equal pictures up to 255.
    int largest = 0;
    double mean = 0;
};

// Walks the pixels of a and reads the same places in b, so both must have the same size. That size
// must not be zero, because the mean divides by the number of pixels.
Difference difference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    Difference d;
    long long sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            for (int channel : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q),
                                qAlpha(p) - qAlpha(q)}) {
                d.largest = std::max(d.largest, std::abs(channel));
                sum += std::abs(channel);
            }
        }
    }
    // Four channels for each pixel: in a 32 by 32 picture, one pixel that is off by 40 in red
    // alone gives largest 40 and mean 40 / 4096, about 0.01.
    d.mean = double(sum) / (4.0 * x.width() * x.height());
    return d;
}

// A pseudo-terminal whose near end nobody holds: its far end reads as hung up until a program
// opens the near end.
class UnopenedLine {
public:
    // Opens the far end, then opens and closes the near end once. On Linux the far end reports a
    // hang-up only after the near end has been open and was closed again, so this step does more
    // than set the terminal mode.
    UnopenedLine()
    {
        m_far = posix_openpt(O_RDWR | O_NOCTTY);
        // Leaves m_path empty, which makes ok() false; the destructor still closes a descriptor
        // that was obtained.
        if (m_far < 0 || grantpt(m_far) != 0 || unlockpt(m_far) != 0)
            return;
        m_path = QString::fromLocal8Bit(ptsname(m_far));
        // O_NOCTTY keeps the line from becoming the test's controlling terminal.
        const int near = ::open(ptsname(m_far), O_RDWR | O_NOCTTY);
        if (near < 0)
            return;
        termios t{};
        tcgetattr(near, &t);
        // A new pseudo-terminal echoes and edits lines. Raw mode passes bytes through unchanged,
        // and the setting lasts while the far end stays open.
        cfmakeraw(&t);
        tcsetattr(near, TCSANOW, &t);
        ::close(near);
    }
    ~UnopenedLine()
    {
        if (m_far >= 0)
            ::close(m_far);
    }
    // The object owns its descriptor; a copy would close it a second time.
    UnopenedLine(const UnopenedLine&) = delete;
    UnopenedLine& operator=(const UnopenedLine&) = delete;

    bool ok() const { return m_far >= 0 && !m_path.isEmpty(); }
    QString path() const { return m_path; }
    bool nearEndClosed() const
    {
        // The zero timeout asks for the state at this moment without waiting. POLLHUP is reported
        // whether or not it was requested; it goes away when a program opens the near end.
        pollfd p{m_far, POLLIN, 0};
        return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP);
    }

private:
    // Stays -1 until a terminal is opened, so the destructor knows whether there is anything to
    // close.
    int m_far = -1;
    QString m_path;
};

// The text of a man page as groff renders it for a terminal, without emphasis.
QString renderedManPage(const QString& gzipped)
{
    // The unpacked page becomes groff's standard input. A failure of either program gives an empty
    // string, in which no caller finds its text.
    const Run unzip = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), gzipped});
    if (unzip.exitCode != 0)
        return {};
    // -k lets groff read UTF-8 input, which the Chinese captions need. The options after -P go to
    // the terminal driver and turn off escape sequences and overstriking, so that plain text
    // searches work.
    const Run text = run(QStringLiteral("groff"),
                         {QStringLiteral("-k"), QStringLiteral("-man"), QStringLiteral("-Tutf8"),
                          QStringLiteral("-P-cbou")},
                         unzip.out);
    return text.exitCode == 0 ? QString::fromUtf8(text.out) : QString();
}

// One section of a rendered man page: from its heading to the next.
QString manSection(const QString& page, const QString& heading)
{
    // Headings start in the first column and body text is indented, so the section ends before the
    // next line that starts with a non-space, or at the end of the page. \z is used because $
    // would match at the end of every line here. A missing heading gives an empty string.
    const QRegularExpression section(
        QStringLiteral("^%1\n(.*?)(?=^\\S|\\z)").arg(QRegularExpression::escape(heading)),
        QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    return section.match(page).captured(1);
}

} // namespace

// initTestCase() builds and unpacks the package once; the other tests only read the result through
// m_root, m_deb and m_info. QtTest runs it first and skips the rest if it fails. A slot ending in
// _data supplies the rows for the test of the same name.
class PackageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void holdsItsFiles_data();
    void holdsItsFiles();
    void installsNoOtherProgram();
    void namesItsDependencies_data();
    void namesItsDependencies();
    void desktopEntryNamesTheToolInBothLanguages();
    void iconIsTheWindowsIcon();
    void manPagesRenderAndListEveryOption_data();
    void manPagesRenderAndListEveryOption();
    void manPageGlossesEveryButton();
    void manPageNamesTheSettingsFile();
    void simulatorManPageDescribesItsDefaultEcho();
    void copyrightIsMachineReadableWithTheLicence();
    void changelogIsDebians();
    void programsAreHardened_data();
    void programsAreHardened();
    void programsRunFromTheUnpackedRoot();
    void toolStartsAndOpensItsPort();

private:
    // The path must have no leading slash: QDir::filePath() returns an absolute path unchanged,
    // and the test would then look at the installed system instead of the unpacked package.
    QString root(const QString& path) const { return m_root.filePath(path); }

    // Holds the package, the unpacked root and other scratch files; the folder is deleted along
    // with this object.
    QTemporaryDir m_work;
    QDir m_root;
    QString m_deb;
    // Output of dpkg-deb --info, in which each control field is indented by one space. The
    // dependency patterns rely on that space.
    QByteArray m_info;
};

// Each step needs the result of the one before, so each is checked with the program's output as
// the message. CPack gets ten minutes instead of the two that run() allows by default.
void PackageTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    // Into a folder of its own: the build tree keeps no trace of the test's package.
    const Run cpack = run(QStringLiteral(QX39M06_CPACK),
                          {QStringLiteral("--config"), QStringLiteral(QX39M06_CPACK_CONFIG),
                           QStringLiteral("-B"), m_work.filePath(QStringLiteral("out"))},
                          {}, 600000);
    QVERIFY2(cpack.exitCode == 0, qPrintable(describe(cpack)));
    // The part of the name after the underscore is left open. The output folder is new, so a match
    // can only come from this run, and the count must be checked before first() is used.
    const QStringList debs = QDir(m_work.filePath(QStringLiteral("out")))
                                 .entryList({QStringLiteral("qx39m06_*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = m_work.filePath(QStringLiteral("out/") + debs.first());

    // The folder need not exist yet, since dpkg -x creates it. Unpacking this way runs no
    // maintainer scripts and needs no root rights.
    m_root.setPath(m_work.filePath(QStringLiteral("root")));
    const Run unpack = run(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, m_root.path()});
    QVERIFY2(unpack.exitCode == 0, qPrintable(describe(unpack)));

    const Run info = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), m_deb});
    QVERIFY2(info.exitCode == 0, qPrintable(describe(info)));
    m_info = info.out;
}

void PackageTest::holdsItsFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("tool") << "usr/bin/qx39m06" << true;
    QTest::newRow("simulator") << "usr/bin/qx39m06-sim" << true;
    QTest::newRow("desktop entry") << "usr/share/applications/qx39m06.desktop" << false;
    QTest::newRow("icon png") << "usr/share/icons/hicolor/32x32/apps/qx39m06.png" << false;
    QTest::newRow("icon svg") << "usr/share/icons/hicolor/scalable/apps/qx39m06.svg" << false;
    QTest::newRow("tool man page") << "usr/share/man/man1/qx39m06.1.gz" << false;
    QTest::newRow("simulator man page") << "usr/share/man/man1/qx39m06-sim.1.gz" << false;
    QTest::newRow("copyright") << "usr/share/doc/qx39m06/copyright" << false;
    QTest::newRow("changelog") << "usr/share/doc/qx39m06/changelog.gz" << false;
    QTest::newRow("watch service example")
        << "usr/share/doc/qx39m06/examples/qx39m06-watch.service" << false;
    QTest::newRow("watch template unit")
        << "usr/share/doc/qx39m06/examples/qx39m06-watch@.service" << false;
    QTest::newRow("watch line environment file")
        << "usr/share/doc/qx39m06/examples/watch-COM1.conf" << false;
}

void PackageTest::holdsItsFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(root(path));
    QVERIFY2(file.isFile(), qPrintable(path));
    QVERIFY(file.size() > 0);
    // Checked in both directions: a data file that carries an execute permission fails just as a
    // program without one does.
    QCOMPARE(file.isExecutable(), executable);
}

// QDir sorts by name by default, so the expected list must be in that order too. One additional
// program makes the lists differ.
void PackageTest::installsNoOtherProgram()
{
    // Test programs, test servers and build helpers stay in the build tree.
    QCOMPARE(QDir(root(QStringLiteral("usr/bin"))).entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("qx39m06"), QStringLiteral("qx39m06-sim")}));
}

void PackageTest::namesItsDependencies_data()
{
    QTest::addColumn<QString>("package");
    // Found by dpkg-shlibdeps from the programs' libraries.
    QTest::newRow("C library") << "libc6";
    QTest::newRow("C++ library") << "libstdc++6";
    QTest::newRow("Qt core") << "libqt6core6";
    QTest::newRow("MQTT client library") << "libmosquitto1";
    QTest::newRow("Qt widgets") << "libqt6widgets6";
    QTest::newRow("Qt serial port") << "libqt6serialport6";
    // Needed at run time though no program links them.
    QTest::newRow("Chinese font") << "fonts-arphic-uming";
    QTest::newRow("platform plugins") << "qt6-qpa-plugins";
    QTest::newRow("Qt's Chinese texts") << "qt6-translations-l10n";
}

void PackageTest::namesItsDependencies()
{
    QFETCH(QString, package);
    // The single space after the line start keeps a "Pre-Depends:" line from matching.
    static const QRegularExpression dependsLine(QStringLiteral("^ Depends: (.*)$"),
                                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch depends = dependsLine.match(QString::fromUtf8(m_info));
    QVERIFY2(depends.hasMatch(), m_info.constData());
    QStringList names;
    // Drops the version condition: " libc6 (>= 2.34)" becomes "libc6". Of alternatives written "a
    // | b" only the first counts.
    for (const QString& entry : depends.captured(1).split(QLatin1Char(',')))
        names << entry.trimmed().section(QLatin1Char(' '), 0, 0);
    // Names are compared whole, so "libqt6core6t64" would not satisfy "libqt6core6".
    QVERIFY2(names.contains(package), qPrintable(depends.captured(1)));
    // The newlines on both sides make these whole-line matches: a version with a revision suffix
    // added, for instance, fails.
    QVERIFY(m_info.contains("\n Package: qx39m06\n"));
    QVERIFY(m_info.contains("\n Version: " QX39M06_VERSION "\n"));
}

void PackageTest::desktopEntryNamesTheToolInBothLanguages()
{
    const QString path = root(QStringLiteral("usr/share/applications/qx39m06.desktop"));
    // Remarks that leave the exit code at 0 must fail as well, so the output has to be empty.
    const Run validate = run(QStringLiteral("desktop-file-validate"), {path});
    QVERIFY2(validate.exitCode == 0 && validate.out.isEmpty(), qPrintable(describe(validate)));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Whole lines are compared, so "Exec=qx39m06 %f" would not count as "Exec=qx39m06". The order
    // of the lines does not matter.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const char* line : {"Name=QX39M06 Humidity Controller Tool",
                             "Name[zh_CN]=QX39M06智能湿度控制器工具软件", "Exec=qx39m06",
                             "Icon=qx39m06", "Terminal=false", "Categories=Utility;Electronics;"})
        QVERIFY2(lines.contains(QString::fromUtf8(line)), line);
}

void PackageTest::iconIsTheWindowsIcon()
{
    const QImage png(root(QStringLiteral("usr/share/icons/hicolor/32x32/apps/qx39m06.png")));
    // An unreadable file gives a null image of size 0 by 0 and fails here.
    QCOMPARE(png.size(), QSize(32, 32));
    // QImage equality also compares the pixel format, and a loaded PNG may have another one, hence
    // the conversion.
    QCOMPARE(png.convertToFormat(QImage::Format_ARGB32), ui::windowIcon());

    // The hand-drawn SVG must show the same picture: only edge smoothing may differ.
    QSvgRenderer svg(root(QStringLiteral("usr/share/icons/hicolor/scalable/apps/qx39m06.svg")));
    QVERIFY(svg.isValid());
    QImage drawn(32, 32, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; whatever the SVG leaves uncovered must read as fully
    // transparent.
    drawn.fill(Qt::transparent);
    {
        // The enclosing block ends the painter before the picture is read for the comparison.
        QPainter p(&drawn);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(0, 0, 32, 32));
    }
    const Difference d = difference(drawn, ui::windowIcon());
    // For 32 by 32 pixels with four channels, a mean below 0.5 means that all differences together
    // stay under 2048. The second limit catches a single wrong pixel that would vanish in the
    // mean.
    QVERIFY2(d.mean < 0.5 && d.largest < 64,
             qPrintable(QStringLiteral("mean %1, largest %2").arg(d.mean).arg(d.largest)));
}

void PackageTest::manPagesRenderAndListEveryOption_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("tool") << "qx39m06";
    QTest::newRow("simulator") << "qx39m06-sim";
}

void PackageTest::manPagesRenderAndListEveryOption()
{
    QFETCH(QString, program);
    const Run unzip =
        run(QStringLiteral("gzip"), {QStringLiteral("-dc"),
                                     root(QStringLiteral("usr/share/man/man1/%1.1.gz").arg(program))});
    QCOMPARE(unzip.exitCode, 0);
    // Every warning on: a malformed request or an unknown escape shows up on standard error.
    const Run warnings = run(QStringLiteral("groff"),
                             {QStringLiteral("-k"), QStringLiteral("-man"), QStringLiteral("-Tutf8"),
                              QStringLiteral("-ww"), QStringLiteral("-z")},
                             unzip.out);
    // groff can print warnings and still exit with 0, so standard error must be empty too. -z
    // formats the page without printing it.
    QVERIFY2(warnings.exitCode == 0 && warnings.err.isEmpty(), qPrintable(describe(warnings)));
    const Run text = run(QStringLiteral("groff"),
                         {QStringLiteral("-k"), QStringLiteral("-man"), QStringLiteral("-Tutf8"),
                          QStringLiteral("-P-cbou")},
                         unzip.out);
    QCOMPARE(text.exitCode, 0);
    const QString page = QString::fromUtf8(text.out);
    // The space after the name matters: without it "qx39m06" would also match the simulator's
    // page.
    QVERIFY(page.contains(QStringLiteral("NAME\n       %1 ").arg(program)));
    // The keys of the window, each beside its button.
    if (program == QLatin1String("qx39m06")) {
        // \s+ accepts any column width, and a line break where groff wraps the text.
        for (const char* key : {"F5\\s+单次", "F6\\s+循环", "F7\\s+停止",
                                "Return\\s+in\\s+a\\s+parameter's\\s+value\\s+field:\\s+设置"})
            QVERIFY2(page.contains(QRegularExpression(QString::fromUtf8(key))), key);
    }

    const Run help = run(root(QStringLiteral("usr/bin/") + program), {QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const QStringList options = longOptions(help.out);
    // Guards the loop below: with an empty list of options it would pass without checking
    // anything.
    QVERIFY2(options.contains(QStringLiteral("--help")), help.out.constData());
    // The option must not touch a word character or hyphen on either side, so "--list" is not
    // taken as documented because "--list-all" is.
    for (const QString& option : options)
        QVERIFY2(page.contains(QRegularExpression(QStringLiteral("(?<![\\w-])%1(?![\\w-])")
                                                      .arg(QRegularExpression::escape(option)))),
                 qPrintable(QStringLiteral("%1 of %2 --help is not in its man page")
                                .arg(option, program)));
}

void PackageTest::manPageGlossesEveryButton()
{
    const QString page = renderedManPage(root(QStringLiteral("usr/share/man/man1/qx39m06.1.gz")));
    QVERIFY(!page.isEmpty());
    // Every caption of a button of the window starts an entry of the list of buttons that gives
    // its meaning in English.
    QSet<QString> captions;
    // The captions come from the window's own table, so a new button without an entry in the man
    // page fails. The set merges buttons that share a caption.
    for (const ui::ControlSpec& control : ui::controlSpecs())
        if (control.kind == ui::Kind::Button)
            captions.insert(QString::fromUtf8(control.text));
    // Keeps the loop from passing on an empty or nearly empty table.
    QVERIFY(captions.size() >= 9);
    // The caption must come first on its line, followed by a word with a capital and at least one
    // small letter. It enters the pattern unescaped, so it must hold no characters special to
    // regular expressions.
    for (const QString& caption : captions)
        QVERIFY2(page.contains(QRegularExpression(
                     QStringLiteral("^\\s+%1\\s+[A-Z][a-z]+\\b").arg(caption),
                     QRegularExpression::MultilineOption)),
                 qPrintable(caption + QStringLiteral(" has no English gloss in the man page")));
}

void PackageTest::manPageNamesTheSettingsFile()
{
    const QString page = renderedManPage(root(QStringLiteral("usr/share/man/man1/qx39m06.1.gz")));
    // Only this section is searched, so a mention of the file elsewhere on the page does not
    // count.
    const QString files = manSection(page, QStringLiteral("FILES"));
    QVERIFY2(files.contains(QStringLiteral("~/.config/qx39m06/qx39m06.conf")), qPrintable(page));
    QVERIFY(files.contains(QStringLiteral("XDG_CONFIG_HOME")));
}

void PackageTest::simulatorManPageDescribesItsDefaultEcho()
{
    const QString page =
        renderedManPage(root(QStringLiteral("usr/share/man/man1/qx39m06-sim.1.gz")));
    const QString description = manSection(page, QStringLiteral("DESCRIPTION"));
    // groff wraps and pads the text, so words may be separated by line breaks or several spaces.
    QVERIFY2(description.contains(QRegularExpression(
                 QStringLiteral("bus\\s+address\\s+at\\s+0x0B00,\\s+answered\\s+by\\s+default\\s+"
                                "with\\s+the\\s+standard\\s+echo"))),
             qPrintable(description));
    QVERIFY2(description.contains(
                 QRegularExpression(QStringLiteral("old\\s+06\\s+0B\\s+00\\s+00\\s+new"))),
             qPrintable(description));
}

void PackageTest::copyrightIsMachineReadableWithTheLicence()
{
    QFile file(root(QStringLiteral("usr/share/doc/qx39m06/copyright")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString copyright = QString::fromUtf8(file.readAll());
    // The file must hold just a header and one Files paragraph. Blank lines within the licence are
    // written as " .", so they do not split it.
    const QStringList paragraphs = copyright.split(QStringLiteral("\n\n"));
    QCOMPARE(paragraphs.size(), 2);
    const QStringList header = paragraphs[0].split(QLatin1Char('\n'));
    // value() gives an empty string for a line that does not exist, so a short file fails the
    // comparison instead of reading past the list.
    QCOMPARE(header.value(0),
             QStringLiteral("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
    QVERIFY(header.contains(QStringLiteral("Upstream-Name: qx39m06")));
    const QStringList files = paragraphs[1].split(QLatin1Char('\n'));
    QCOMPARE(files.value(0), QStringLiteral("Files: *"));
    QVERIFY(files.value(1).startsWith(QStringLiteral("Copyright: ")));
    QCOMPARE(files.value(2), QStringLiteral("License: Expat"));

    // The licence text is LICENSE's, lines indented and a blank line written as " .".
    QFile licence(QStringLiteral(QX39M06_SOURCE_DIR "/LICENSE"));
    QVERIFY(licence.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(licence.readAll());
    QVERIFY(text.startsWith(QStringLiteral("MIT License\n")));
    QVERIFY(text.contains(QStringLiteral("Copyright (c) ") + files.value(1).mid(11) + u'\n'));
    QStringList expected;
    for (const QString& line :
         text.mid(text.indexOf(QStringLiteral("Permission is hereby granted"))).trimmed().split(
             QLatin1Char('\n')))
        expected << (line.isEmpty() ? QStringLiteral(" .") : QLatin1Char(' ') + line);
    QCOMPARE(files.mid(3).join(QLatin1Char('\n')).trimmed(), expected.join(QLatin1Char('\n')).trimmed());
}

void PackageTest::changelogIsDebians()
{
    const Run unzip = run(QStringLiteral("gzip"),
                          {QStringLiteral("-dc"), root(QStringLiteral("usr/share/doc/qx39m06/changelog.gz"))});
    QCOMPARE(unzip.exitCode, 0);
    QFile plain(m_work.filePath(QStringLiteral("changelog")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write(unzip.out);
    // Closing writes out buffered data before another program reads the file.
    plain.close();
    const Run parsed = run(QStringLiteral("dpkg-parsechangelog"),
                           {QStringLiteral("-l"), plain.fileName()});
    // A badly formed entry may only cause a warning, so standard error must be empty as well.
    QVERIFY2(parsed.exitCode == 0 && parsed.err.isEmpty(), qPrintable(describe(parsed)));
    const QStringList fields = QString::fromUtf8(parsed.out).split(QLatin1Char('\n'));
    // By default dpkg-parsechangelog prints the newest entry only, so the top of the changelog
    // must carry the version being built.
    QVERIFY2(fields.contains(QStringLiteral("Source: qx39m06")), parsed.out.constData());
    QVERIFY2(fields.contains(QStringLiteral("Version: " QX39M06_VERSION)), parsed.out.constData());
}

void PackageTest::programsAreHardened_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("readelfOption");
    QTest::addColumn<QString>("pattern");
    for (const char* program : {"qx39m06", "qx39m06-sim"}) {
        // A QByteArray can be joined with + to form the row name; two plain C strings cannot.
        const QByteArray p(program);
        // Shared libraries have the type DYN too, which is why the next row also asks for the PIE
        // flag.
        QTest::newRow(p + ": position-independent") << program << "--file-header"
                                                    << "Type:\\s+DYN\\b";
        QTest::newRow(p + ": PIE flag") << program << "--dynamic" << "\\(FLAGS_1\\).*\\bPIE\\b";
        QTest::newRow(p + ": RELRO segment") << program << "--program-headers" << "\\bGNU_RELRO\\b";
        // Linkers record immediate binding in either of two places, FLAGS or FLAGS_1, and either
        // one is enough.
        QTest::newRow(p + ": bound now (full RELRO)")
            << program << "--dynamic" << "\\(FLAGS\\).*\\bBIND_NOW\\b|\\(FLAGS_1\\).*\\bNOW\\b";
        QTest::newRow(p + ": stack protector") << program << "--dyn-syms" << "\\b__stack_chk_fail\\b";
        // Matches names such as __memcpy_chk, but not __stack_chk_fail: the word must end after
        // "_chk", so the stack protector cannot satisfy this row.
        QTest::newRow(p + ": fortified calls") << program << "--dyn-syms" << "\\b__\\w+_chk\\b";
    }
}

void PackageTest::programsAreHardened()
{
    QFETCH(QString, program);
    QFETCH(QString, readelfOption);
    QFETCH(QString, pattern);
    // --wide keeps each entry on one line, which patterns spanning a flag's name and its value
    // need.
    const Run readelf = run(QStringLiteral("readelf"),
                            {QStringLiteral("--wide"), readelfOption,
                             root(QStringLiteral("usr/bin/") + program)});
    QVERIFY2(readelf.exitCode == 0, qPrintable(describe(readelf)));
    QVERIFY2(QString::fromUtf8(readelf.out)
                 .contains(QRegularExpression(pattern, QRegularExpression::MultilineOption)),
             qPrintable(QStringLiteral("%1 %2 shows no %3").arg(program, readelfOption, pattern)));
}

void PackageTest::programsRunFromTheUnpackedRoot()
{
    const Run version = run(root(QStringLiteral("usr/bin/qx39m06")), {QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("qx39m06 " QX39M06_VERSION "\n"));

    const Run libraries = run(QStringLiteral("ldd"), {root(QStringLiteral("usr/bin/qx39m06"))});
    QCOMPARE(libraries.exitCode, 0);
    // ldd reports a missing library in its text, so the exit code alone would not be enough. The
    // libraries are looked up on the host, not in the unpacked root.
    QVERIFY2(!libraries.out.contains("not found"), libraries.out.constData());
}

void PackageTest::toolStartsAndOpensItsPort()
{
    // The packaged tool opens COM1 during start-up, before its window shows: the near end of
    // the line stops reading as closed once the tool has come that far.
    UnopenedLine line;
    QVERIFY(line.ok());
    // Without a hang-up now, the wait below would succeed at once and prove nothing about the
    // tool.
    QVERIFY(line.nearEndClosed());

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QX39M06_COM1"), line.path());
    // Lets the tool create its window without a display server.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tool.setProcessEnvironment(env);
    tool.start(root(QStringLiteral("usr/bin/qx39m06")), {});
    QVERIFY(tool.waitForStarted(10000));
    // Also stops when the tool has ended, so a crash at start-up does not use up the full 20
    // seconds. The comparison that follows tells the two outcomes apart.
    QTRY_VERIFY_WITH_TIMEOUT(!line.nearEndClosed() || tool.state() != QProcess::Running, 20000);
    QCOMPARE(tool.state(), QProcess::Running);

    // Asks the tool to end and kills it if it has not done so after five seconds. The last wait
    // collects a killed process before the QProcess goes out of scope; the exit code is not
    // judged.
    tool.terminate();
    if (!tool.waitForFinished(5000))
        tool.kill();
    tool.waitForFinished(5000);
}

// The class with Q_OBJECT is defined in this .cpp, so moc's output has to be included here, after
// the class, for the test to link.
QTEST_MAIN(PackageTest)
#include "test_package.moc"
