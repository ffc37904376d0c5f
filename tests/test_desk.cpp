// The desk's small things, on the simulator's line: 关于 and the man page name every key the
// window answers to; 连续调试 keeps the focus on 开始, so that Space starts the next unit however
// the last one ended; 不一致 and 不合格 stand out in red where the unit differs from the set;
// Return in a parameter's field does what its 设置 does, the same box included.

#include "app/notifier.h"
#include "commission/commission_texts.h"
#include "commission/commission_tools.h"
#include "commission/parameter_set.h"
#include "live_window.h"
#include "ops/messages.h"
#include "temp_settings.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

using namespace commission;

namespace {

constexpr int kWaitMs = 30000;
const QColor kRed(192, 0, 0);

// The window on the simulator's line with the watching and the commissioning tools.
struct Desk : Live {
    std::unique_ptr<CommissionTools> commissioning;
    QString openPath; // what the open picker answers

    explicit Desk(const QStringList& simArguments) : Live(simArguments)
    {
        commissioning = std::make_unique<CommissionTools>(
            *w, port, notifier, status.get(),
            [](QWidget*, const QString&, const QString&) { return QString(); },
            [this](QWidget*, const QString&, const QString&) { return openPath; });
        for (QAction* action : commissioning->menuActions())
            tools->addMenuAction(action);
        commissioning->engine().setMarginMs(1000);
    }
    ~Desk()
    {
        commissioning.reset();
        status.reset();
        tools.reset();
        w.reset();
    }

    // What the unit holds in a parameter's field, read afresh with 单次. A read whose reply a
    // busy machine took only after its time fills no field (a late reply is never decoded): it
    // is read again, as an operator would.
    QString unitValue(int field)
    {
        const ReplyWatch& exchanges = port.exchanges();
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            w->txtValue[field]->clear();
            const quint64 before = exchanges.latest().number;
            w->comDoOnce->click();
            const auto judged = [&] {
                return exchanges.latest().number > before && exchanges.verdict().final();
            };
            if (!QTest::qWaitFor(judged, int(deadline.remainingTime())))
                break;
            if (exchanges.latest().soundInTime() &&
                QTest::qWaitFor([&] { return !w->txtValue[field]->text().isEmpty(); },
                                int(deadline.remainingTime())))
                return w->txtValue[field]->text();
        }
        return QString();
    }
};

QString writeSet(const QTemporaryDir& dir, const ParameterSet& set)
{
    const QString path = dir.filePath(QStringLiteral("set.json"));
    return saveParameterFile(path, set).isEmpty() ? path : QString();
}

QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The KEYS section of the man page as written in the source.
QString manPageKeys()
{
    QFile file(QStringLiteral(QX39M06_SOURCE_DIR "/packaging/qx39m06.1.in"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString page = QString::fromUtf8(file.readAll());
    const qsizetype from = page.indexOf(QStringLiteral(".SH KEYS"));
    const qsizetype to = page.indexOf(QStringLiteral(".SH "), from + 1);
    return from < 0 ? QString() : page.mid(from, to - from);
}

} // namespace

class DeskTest : public QObject {
    Q_OBJECT
private slots:
    void aboutAndManPageNameEveryKey();
    void rowWindowKeepsTheFocusOnStart_data();
    void rowWindowKeepsTheFocusOnStart();
    void failedRowsAreRed_data();
    void failedRowsAreRed();
    void returnDoesWhatSetDoes_data();
    void returnDoesWhatSetDoes();
    void returnShowsTheSameRealBox();
};

void DeskTest::aboutAndManPageNameEveryKey()
{
    TempSettings settings;
    QVERIFY(settings.ok());
    Desk desk({"--no-drift"});
    QVERIFY(desk.ok());
    desk.tools->aboutAction()->trigger();
    QCOMPARE(desk.notifier.boxes.size(), 1);
    QCOMPARE(desk.notifier.boxes[0].title, QStringLiteral("关于"));
    const QString about = desk.notifier.boxes[0].text;
    const QString keys = manPageKeys();
    QVERIFY(!keys.isEmpty());
    QStringList named;
    for (const QAction* a : desk.w->actions()) {
        if (a->shortcut().isEmpty())
            continue;
        const QString key = a->shortcut().toString();
        named << key;
        QVERIFY2(about.contains(key + QLatin1Char(' ')), qPrintable(key + QStringLiteral(": ") + about));
        // In the man page as a key of its own or in a list of them.
        QVERIFY2(keys.contains(QRegularExpression(QStringLiteral("\\.B [^\\n]*\\b%1\\b").arg(key))),
                 qPrintable(key));
    }
    // The rack's F10 and the search's F8 among them.
    QVERIFY2(named.contains(QStringLiteral("F10")) && named.contains(QStringLiteral("F8")),
             qPrintable(named.join(QLatin1Char(' '))));
    QVERIFY(about.contains(QStringLiteral("F10 多站巡检…")));
}

void DeskTest::rowWindowKeepsTheFocusOnStart_data()
{
    QTest::addColumn<bool>("stopped"); // the unit stopped with 停止, else it ran to its end
    QTest::newRow("ran to its end") << false;
    QTest::newRow("stopped with 停止") << true;
}

void DeskTest::rowWindowKeepsTheFocusOnStart()
{
    QFETCH(bool, stopped);
    TempSettings settings;
    QVERIFY(settings.ok());
    QTemporaryDir dir;
    ParameterSet set;
    set.values = {70, 30, 2, -0.5, 0, 9600};
    // Slow replies: 停止 comes while the unit is still being written.
    Desk desk({"--no-drift", "--delay", stopped ? "150" : "0"});
    QVERIFY(desk.ok());
    desk.openPath = writeSet(dir, set);
    desk.commissioning->rowAction()->trigger();
    RowWindow* row = desk.commissioning->rowWindow();
    QVERIFY(row && row->isVisible());
    QVERIFY(row->chooseSet(desk.openPath));
    row->chooseReport(dir.filePath(QStringLiteral("report.csv")));
    row->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(row));
    QPushButton* start = button(row, texts::kStart);
    QPushButton* stop = button(row, texts::kStop);
    QVERIFY(start && stop);

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(desk.commissioning->engine().busy());
    QCOMPARE(QApplication::focusWidget(), start);
    if (stopped) {
        stop->setFocus(); // a click on 停止 takes the focus
        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(row->failed(), 1, kWaitMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(row->passed(), 1, kWaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!desk.commissioning->engine().busy(), kWaitMs);
    QCOMPARE(QApplication::focusWidget(), start);

    // Space, where the focus is, starts the next unit and runs it to its end.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(desk.commissioning->engine().busy());
    QTRY_COMPARE_WITH_TIMEOUT(row->passed() + row->failed(), 2, 4 * kWaitMs);
    QCOMPARE(row->passed(), stopped ? 1 : 2);
    QCOMPARE(QApplication::focusWidget(), start);
    // The unit holds the set: the second run was not stopped half-way.
    QCOMPARE(desk.unitValue(3), QStringLiteral("70.00"));
}

void DeskTest::failedRowsAreRed_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("校验参数") << "verify";
    QTest::newRow("连续调试") << "row";
}

void DeskTest::failedRowsAreRed()
{
    QFETCH(QString, tool);
    TempSettings settings;
    QVERIFY(settings.ok());
    QTemporaryDir dir;
    ParameterSet set;
    // The simulator's own values, but for 报警高值, which it keeps at 80.00 whatever is written.
    set.values = {75.5, 20, 1.5, 0, 1, 9600};
    Desk desk({"--no-drift", "--stuck-write", "0"});
    QVERIFY(desk.ok());
    desk.openPath = writeSet(dir, set);
    if (tool == QLatin1String("verify")) {
        desk.commissioning->verifyAction()->trigger();
        ApplyDialog* verify = desk.commissioning->verifyDialog();
        QVERIFY(verify && verify->isVisible());
        verify->start();
        QTRY_VERIFY_WITH_TIMEOUT(!verify->summary()->text().isEmpty() &&
                                     !desk.commissioning->engine().busy(),
                                 kWaitMs);
        QTreeWidget* table = verify->table();
        for (int r = 0; r < table->topLevelItemCount(); ++r) {
            const QTreeWidgetItem* item = table->topLevelItem(r);
            const bool differs = item->text(2) == texts::kLineUnequal;
            QCOMPARE(differs, r == 0);
            QCOMPARE(item->foreground(2).color() == kRed, differs);
        }
    } else {
        desk.commissioning->rowAction()->trigger();
        RowWindow* row = desk.commissioning->rowWindow();
        QVERIFY(row && row->isVisible());
        QVERIFY(row->chooseSet(desk.openPath));
        row->chooseReport(dir.filePath(QStringLiteral("report.csv")));
        row->start();
        QTRY_COMPARE_WITH_TIMEOUT(row->failed(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!desk.commissioning->engine().busy(), kWaitMs);
        QCOMPARE(row->log()->count(), 1);
        QVERIFY(row->log()->item(0)->text().contains(texts::kFail));
        QCOMPARE(row->log()->item(0)->foreground().color(), kRed);
    }
    // The unit holds what the red row says: not the set's 75.50.
    QCOMPARE(desk.unitValue(3), QStringLiteral("80.00"));
}

void DeskTest::returnDoesWhatSetDoes_data()
{
    QTest::addColumn<int>("row"); // 0 报警高值 ... 5 波特率
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box"); // empty: written
    QTest::newRow("letters") << 0 << "7a" << msg::kValueDigits;
    QTest::newRow("控制回差 out of range") << 2 << "400" << msg::kValueSignedRange;
    QTest::newRow("控制模式 out of range") << 4 << "3" << msg::kValueModeRange;
    QTest::newRow("no baud rate") << 5 << "1234" << msg::kValueBaudRates;
    QTest::newRow("a sound value") << 0 << "75" << QString();
}

void DeskTest::returnDoesWhatSetDoes()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QString, box);
    TempSettings settings;
    QVERIFY(settings.ok());
    Desk desk({"--no-drift"});
    QVERIFY(desk.ok());
    frmMain& w = *desk.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QLineEdit* field = w.txtValue[row + 3];

    // A click on 设置 first, then Return in the field: the same box, or the same write.
    QList<RecordingNotifier::Box> boxes;
    for (const bool click : {true, false}) {
        const qsizetype before = desk.notifier.boxes.size();
        field->setFocus();
        field->setText(text);
        if (click)
            QTest::mouseClick(w.cmdSet[row], Qt::LeftButton);
        else
            QTest::keyClick(field, Qt::Key_Return);
        if (box.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(desk.status->verdictText().startsWith(
                                         QStringLiteral("写入已确认")),
                                     kWaitMs);
            QCOMPARE(desk.notifier.boxes.size(), before);
            // The unit holds it; put the old value back for the Return.
            QCOMPARE(desk.unitValue(3), QStringLiteral("75.00"));
            if (click) {
                field->setText(QStringLiteral("80"));
                w.cmdSet[row]->click();
                QTRY_COMPARE_WITH_TIMEOUT(desk.unitValue(3), QStringLiteral("80.00"), kWaitMs);
            }
            continue;
        }
        QCOMPARE(desk.notifier.boxes.size(), before + 1);
        boxes << desk.notifier.boxes.last();
    }
    if (box.isEmpty())
        return;
    QCOMPARE(boxes[0].text, box);
    QCOMPARE(boxes[1].text, boxes[0].text);
    QCOMPARE(boxes[1].icon, boxes[0].icon);
    QCOMPARE(boxes[1].title, boxes[0].title);
}

void DeskTest::returnShowsTheSameRealBox()
{
    // The program's own boxes, modal: Return opens the one a click opens, and waits for its OK.
    TempSettings settings;
    QVERIFY(settings.ok());
    FakeSerialPort port;
    MessageBoxNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    notifier.setParentWindow(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QStringList seen;
    const auto answer = [&seen] {
        QTimer::singleShot(0, [&seen] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            seen << (shown ? shown->text() : QString());
            if (shown)
                shown->accept();
        });
    };
    QLineEdit* field = w.txtValue[5];
    field->setFocus();
    field->setText(QStringLiteral("400"));
    answer();
    QTest::mouseClick(w.cmdSet[2], Qt::LeftButton);
    field->setFocus();
    answer();
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(seen, (QStringList{msg::kValueSignedRange, msg::kValueSignedRange}));
    QVERIFY(port.written.isEmpty());
}

QTEST_MAIN(DeskTest)
#include "test_desk.moc"
