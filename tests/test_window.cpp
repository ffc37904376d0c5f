// Start-up and the link controls, against a fake port that records every call.

#include "app/modal_boxes.h"
#include "app/qt_translations.h"
#include "app/save_file_picker.h"
#include "serial/line_owner.h"
#include "serial/line_texts.h"
#include "ui/layout.h"
#include "ui/room_below_text.h"
#include "window_bench.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTranslator>
#include <QtTest>

// Builds the main window on a fake port and compares what the port recorded, what the window shows
// and which boxes it raised. Building a WindowBench already runs start-up, so a test that looks at
// a single action empties the record with takeCalls first and then clicks, emits or calls the
// handler. Setting portExists to false makes the next open fail, which is how a taken port is
// played. The tests on LineOwner follow the line from a request to its release, and two more look
// at the toolkit's translated texts and at how its labels are drawn.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void startUpConfiguresAndOpensCom1();
    void aRequestHoldsTheLineUntilItsReply();
    void boxesHoldTicksAndTheLineSkipsThem();
    void startUpWithCom1Missing();
    void linkActions_data();
    void linkActions();
    void portSelection();
    void portSelectionThatCannotOpen();
    void portSelectionWithoutEntry();
    void baudSelection();
    void baudSelectionWhoseReopenFails();
    void typingInAListRunsNothing();
    void wheelOnlyMovesAFocusedList();
    void toolkitTextsAreChinese();
    void underscoresAreDrawnInDialogs_data();
    void underscoresAreDrawnInDialogs();
};

// Compared as a whole list, so a call that is added, dropped or moved fails both start-up tests.
// One list serves with and without a port, because an attempt to open is recorded as PortOpen=true
// even when it fails.
static const QStringList kStartUpCalls = {
    // baud selection, port still closed
    "Settings=9600,N,8,1",
    // the serial control's configuration
    "CommPort=1", "InputMode=binary", "InputLen=0", "InBufferCount=0", "OutBufferCount=0",
    "SThreshold=0", "RThreshold=1", "InputMode=binary",
    "Settings=9600,N,8,1",
    // port selection of COM1
    "CommPort=1", "Settings=9600,N,8,1", "PortOpen=true", "RThreshold=1", "InputMode=binary",
};

// Pins the state that a plain WindowBench hands to the other tests, before anything is clicked.
void WindowTest::startUpConfiguresAndOpensCom1()
{
    WindowBench b;
    QCOMPARE(b.port.calls, kStartUpCalls);
    QVERIFY(b.port.portOpen());
    QCOMPARE(b.port.settings, QStringLiteral("9600,N,8,1"));
    QCOMPARE(b.port.rThreshold, 1);
    QVERIFY(b.boxes().isEmpty());

    frmMain& w = *b.w;
    QCOMPARE(w.Combo1->currentText(), QStringLiteral("COM1"));
    // Index n is COM n+1: index 0 is COM1 and index 24 is COM25. The selection tests count on this
    // when they pass 2 for COM3 or 4 for COM5.
    QCOMPARE(w.Combo1->count(), 25);
    QCOMPARE(w.Combo1->itemText(24), QStringLiteral("COM25"));
    QCOMPARE(w.Combo2->currentText(), QStringLiteral("9600"));
    QCOMPARE(w.Combo2->count(), 5);
    QCOMPARE(w.txtStationID->text(), QStringLiteral("1"));
    QCOMPARE(w.txtDataLength->text(), QStringLiteral("15"));
    QCOMPARE(w.txtFunID->text(), QStringLiteral("3"));
    QCOMPARE(w.txtStartID->text(), QStringLiteral("0"));
    QCOMPARE(w.txtTimerSet->text(), QStringLiteral("1000"));
    QCOMPARE(w.TXTtype->text(), QStringLiteral("1000"));
    QCOMPARE(w.lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(w.lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(w.CommNum, 1);
    QCOMPARE(w.CommRate, 9600);
    QCOMPARE(w.RxEventCount, 1);
    // The constant is given the type of ReplyMode so that QCOMPARE gets two values of one type.
    QCOMPARE(w.ReplyMode, std::int16_t{ModeNone});
    // Polling is allowed from the start, but Timer2, which would drive it, is not running yet.
    QVERIFY(w.PollEnabled);
    QVERIFY(!w.Timer2.isActive());
    QVERIFY(!w.HiByte.has_value());
    // The port is open at this point and yet imgNotConnected is in front: the opening done at
    // start-up leaves the indicator alone.
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);
    for (QLineEdit* v : w.txtValue)
        QCOMPARE(v->text(), QStringLiteral("0"));
}

// With false the fake port refuses to open. The window makes the same calls as with a port and
// stays quiet about the failure: no box, and polling stays allowed.
void WindowTest::startUpWithCom1Missing()
{
    WindowBench b(false);
    QCOMPARE(b.port.calls, kStartUpCalls);
    QVERIFY(!b.port.portOpen());
    QVERIFY(b.boxes().isEmpty());
    QCOMPARE(b.w->frontIndicator(), b.w->imgNotConnected);
    QVERIFY(b.w->PollEnabled);
    QCOMPARE(b.w->lblCounter->text(), QStringLiteral("1"));
}

// Each row gives the state before the click, whether an open would succeed, and then what must be
// seen: the front image, a box or none, the port's state and the exact calls.
void WindowTest::linkActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<bool>("openSucceeds");
    QTest::addColumn<QString>("front"); // indicator image in front afterwards
    QTest::addColumn<bool>("box");
    QTest::addColumn<bool>("openAfter");
    QTest::addColumn<QStringList>("portCalls");

    // A closed port gets its settings before it is opened. The rows for an open port expect no
    // settings call, just the close and the open.
    QTest::newRow("open a closed port")
        << "open" << false << true << "imgConnected" << false << true
        << QStringList{"Settings=9600,N,8,1", "PortOpen=true"};
    QTest::newRow("open a closed port that is taken")
        << "open" << false << false << "imgNotConnected" << true << false
        << QStringList{"Settings=9600,N,8,1", "PortOpen=true"};
    QTest::newRow("open an open port reopens it")
        << "open" << true << true << "imgConnected" << false << true
        << QStringList{"PortOpen=false", "PortOpen=true"};
    // The close succeeds and the open after it fails, so the click costs the connection that was
    // there: open before, closed after.
    QTest::newRow("open an open port, taken meanwhile")
        << "open" << true << false << "imgNotConnected" << true << false
        << QStringList{"PortOpen=false", "PortOpen=true"};
    QTest::newRow("close an open port")
        << "close" << true << true << "imgNotConnected" << false << false
        << QStringList{"PortOpen=false"};
    // No call reaches the port, but the indicator still has to change to imgNotConnected.
    QTest::newRow("close a closed port") << "close" << false << true << "imgNotConnected" << false
                                         << false << QStringList{};
}

// Brings the window into the row's state, clears what that left in the records, clicks one button
// and compares.
void WindowTest::linkActions()
{
    QFETCH(QString, action);
    QFETCH(bool, openBefore);
    QFETCH(bool, openSucceeds);
    QFETCH(QString, front);
    QFETCH(bool, box);
    QFETCH(bool, openAfter);
    QFETCH(QStringList, portCalls);

    WindowBench b;
    // The bench comes up with the port open, so the closed case is reached through the close
    // button's own handler.
    if (!openBefore)
        b.w->Command1_Click();
    b.w->cmdOneM_Click(); // leave something in front that is neither red nor green
    b.w->comDoOnce_Click();
    b.w->cmdStopOnce_Click();
    b.notifier.boxes.clear();
    // Set after the preparation, so that the port could still be opened at start-up and just the
    // click below meets the refusal.
    b.port.portExists = openSucceeds;
    b.port.takeCalls();

    QTest::mouseClick(action == "open" ? b.w->cmdCom : b.w->Command1, Qt::LeftButton);

    // The data table names the image by its object name, since the widgets don't exist yet when
    // the rows are built.
    QCOMPARE(b.w->frontIndicator()->objectName(), front);
    QCOMPARE(b.port.portOpen(), openAfter);
    QCOMPARE(b.port.calls, portCalls);
    if (box) {
        QCOMPARE(b.notifier.boxes.size(), 1);
        QCOMPARE(b.notifier.boxes[0].text, QStringLiteral("串口已打开或被占用！"));
        QCOMPARE(b.notifier.boxes[0].icon, Notifier::Icon::Warning);
        QCOMPARE(b.notifier.boxes[0].title, QStringLiteral("出错提示"));
    } else {
        QVERIFY(b.boxes().isEmpty());
    }
}

void WindowTest::portSelection()
{
    WindowBench b;
    // Start-up leaves this true. It is cleared here so that finding it true again shows that the
    // selection set it.
    b.w->PollEnabled = false;
    b.port.takeCalls();
    QLabel* front = b.w->frontIndicator();

    // setCurrentIndex doesn't emit activated, which Qt keeps for a choice by the user, so the
    // signal is emitted by hand. This also tests that the signal is connected to the handler.
    b.w->Combo1->setCurrentIndex(2);
    emit b.w->Combo1->activated(2);

    // The number can change just while the port is closed, hence the close first. The extra
    // parentheses keep the commas inside the braces from being read as further macro arguments.
    QCOMPARE(b.port.calls, (QStringList{"PortOpen=false", "CommPort=3", "Settings=9600,N,8,1",
                                        "PortOpen=true", "RThreshold=1", "InputMode=binary"}));
    QCOMPARE(b.w->CommNum, 3);
    QCOMPARE(b.port.commPort(), 3);
    QVERIFY(b.port.portOpen());
    QVERIFY(b.w->PollEnabled);
    QCOMPARE(b.w->frontIndicator(), front);
}

void WindowTest::portSelectionThatCannotOpen()
{
    WindowBench b;
    b.w->cmdReadAdd_Click(); // a request on the open port: green in front
    QCOMPARE(b.w->frontIndicator(), b.w->imgConnected);
    b.w->PollEnabled = false;
    // The port is open until now. The selection closes it and then fails to open the new one.
    b.port.portExists = false;

    b.w->Combo1->setCurrentIndex(4);
    b.w->Combo1_Click();

    QVERIFY(!b.port.portOpen());
    // The chosen number, index 4 plus 1, is kept although the port didn't open.
    QCOMPARE(b.w->CommNum, 5);
    QVERIFY(b.boxes().isEmpty());
    // A closed port is never shown as connected.
    QCOMPARE(b.w->frontIndicator(), b.w->imgNotConnected);
    QVERIFY(b.w->PollEnabled);
    QCOMPARE(b.port.rThreshold, 1);
}

// Index -1 is a list with no current entry. The handler asks for a port in a box without icon or
// title.
void WindowTest::portSelectionWithoutEntry()
{
    WindowBench b;
    b.port.takeCalls();
    b.w->Combo1->setCurrentIndex(-1);
    b.w->Combo1_Click();
    QCOMPARE(b.boxes(), QStringList{"请选择端口"});
    QCOMPARE(b.notifier.boxes[0].icon, Notifier::Icon::None);
    QVERIFY(b.notifier.boxes[0].title.isEmpty());
    // The old port is closed before the entry is looked at, so it stays closed after the box; no
    // number, settings or open follows.
    QCOMPARE(b.port.calls, QStringList{"PortOpen=false"});
}

// The same handler on an open and on a closed port: the first is closed, set and reopened, the
// second just gets its settings and stays closed.
void WindowTest::baudSelection()
{
    WindowBench b;
    b.port.takeCalls();
    QLabel* front = b.w->frontIndicator();
    // Index 3 is 19200, and index 0 below is 2400.
    b.w->Combo2->setCurrentIndex(3);
    emit b.w->Combo2->activated(3);
    QCOMPARE(b.w->CommRate, 19200);
    QCOMPARE(b.port.calls,
             (QStringList{"PortOpen=false", "Settings=19200,N,8,1", "PortOpen=true"}));
    QVERIFY(b.port.portOpen());
    QCOMPARE(b.w->frontIndicator(), front);

    b.w->Command1_Click();
    b.port.takeCalls();
    b.w->Combo2->setCurrentIndex(0);
    b.w->Combo2_Click();
    QCOMPARE(b.w->CommRate, 2400);
    QCOMPARE(b.port.calls, QStringList{"Settings=2400,N,8,1"});
    QVERIFY(!b.port.portOpen());
    QVERIFY(b.boxes().isEmpty());
}

void WindowTest::baudSelectionWhoseReopenFails()
{
    WindowBench b;
    // The port stays open until the handler closes it; the refusal is met by the reopen.
    b.port.portExists = false; // taken by someone else between the close and the open
    b.w->Combo2->setCurrentIndex(4);
    b.w->Combo2_Click();
    QVERIFY(!b.port.portOpen());
    QCOMPARE(b.w->frontIndicator(), b.w->imgNotConnected);
    // Unlike a port selection that cannot open, a failed reopen after a baud change raises the
    // warning box.
    QCOMPARE(b.boxes(), QStringList{"串口已打开或被占用！"});
    QCOMPARE(b.notifier.boxes[0].title, QStringLiteral("出错提示"));
}

// The lists can be typed in, but typed text must not count as a choice. The test types fragments
// and whole names, leaves by Tab, Enter and focus change, and then chooses from the open list to
// show that this still works.
void WindowTest::typingInAListRunsNothing()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    // Focus changes and key handling need the active window, so nothing is typed before it is.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // COM5 is the starting point, so that a jump to COM1 or COM3 would show up in both the index
    // and CommNum.
    w.Combo1->setCurrentIndex(4);
    w.Combo1_Click();
    b.port.takeCalls();

    // "c" then Tab: the text matches no entry but the completer and the focus-out used to pick
    // COM1.
    w.Combo1->setFocus();
    // With the whole text selected, the first key replaces COM5 instead of being added to it.
    w.Combo1->lineEdit()->selectAll();
    QTest::keyClicks(w.Combo1, "c");
    QTest::keyClick(w.Combo1, Qt::Key_Tab);
    // A whole entry's name, then Enter.
    w.Combo1->setFocus();
    w.Combo1->lineEdit()->selectAll();
    QTest::keyClicks(w.Combo1, "COM3");
    QCOMPARE(w.Combo1->lineEdit()->text(), QStringLiteral("COM3")); // as typed, not "3MOC"
    QTest::keyClick(w.Combo1, Qt::Key_Return);
    w.txtStationID->setFocus();
    QCOMPARE(w.CommNum, 5);
    // The index is checked along with CommNum, because the list could move its own selection
    // without running the handler.
    QCOMPARE(w.Combo1->currentIndex(), 4);
    QVERIFY(b.port.calls.isEmpty());

    // The baud list: "3" and a click elsewhere used to reopen the port at 38400.
    w.Combo2->setFocus();
    w.Combo2->lineEdit()->selectAll();
    QTest::keyClicks(w.Combo2, "19200");
    QCOMPARE(w.Combo2->lineEdit()->text(), QStringLiteral("19200"));
    QTest::keyClick(w.Combo2, Qt::Key_Return);
    w.Combo2->lineEdit()->selectAll();
    QTest::keyClicks(w.Combo2, "3");
    w.txtStationID->setFocus();
    QCOMPARE(w.CommRate, 9600);
    QVERIFY(b.port.calls.isEmpty());

    // Choosing from the open list runs the selection, once.
    w.Combo1->showPopup();
    // The popup may need some turns of the event loop before it can take keys.
    QTRY_VERIFY(w.Combo1->view()->isVisible());
    // One step down from index 4 is index 5, which is COM6.
    QTest::keyClick(w.Combo1->view(), Qt::Key_Down);
    QTest::keyClick(w.Combo1->view(), Qt::Key_Return);
    QCOMPARE(w.CommNum, 6);
    QCOMPARE(w.Combo1->lineEdit()->text(), QStringLiteral("COM6"));
    // The cursor at 0 keeps the start of the name in view.
    QCOMPARE(w.Combo1->lineEdit()->cursorPosition(), 0);
    // Counting the call catches a selection that runs twice, which CommNum alone would not show.
    QCOMPARE(b.port.calls.count(QStringLiteral("CommPort=6")), 1);
}

void WindowTest::wheelOnlyMovesAFocusedList()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.txtStationID->setFocus();
    b.port.takeCalls();

    // Sends one notch towards the user, an angle of -120 in eighths of a degree or 15 degrees, to
    // the middle of the widget. sendEvent returns after the event is handled, so the checks can
    // follow directly.
    const auto wheelDown = [](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    // Scrolling past the port list: the port stays.
    wheelDown(w.Combo1);
    QCOMPARE(w.Combo1->currentIndex(), 0);
    QVERIFY(b.port.calls.isEmpty());
    // The wheel must not give the list the focus either, or a second notch would change the port.
    QVERIFY(!w.Combo1->hasFocus());

    // With the focus, the wheel chooses the next entry and runs the selection.
    w.Combo1->setFocus();
    wheelDown(w.Combo1);
    QCOMPARE(w.Combo1->currentIndex(), 1);
    QCOMPARE(w.CommNum, 2);
}

void WindowTest::toolkitTextsAreChinese()
{
    // A default-constructed QLocale is a copy of the current default, taken before
    // installQtTranslations changes it.
    const QLocale before;
    QTranslator* translator = installQtTranslations();
    QVERIFY(translator);
    // Runs on each way out, also when a check fails and returns early, so the translator and the
    // locale don't leak into later tests.
    const auto cleanup = qScopeGuard([translator, before] {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        QLocale::setDefault(before);
    });

    // The OK of every box.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("qx39m06"), QStringLiteral("x"),
                    QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));

    // A file dialog's buttons, as F4 and the monitor's 保存… open it.
    QFileDialog dialog(nullptr, QStringLiteral("x"));
    // A native dialog would have no Qt button box to look into.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QStringList texts;
    for (const QAbstractButton* b : buttons->buttons())
        texts << b->text();
    QVERIFY2(texts.contains(QStringLiteral("保存(&S)")) && texts.contains(QStringLiteral("取消")),
             qPrintable(texts.join(QLatin1Char('|'))));

    // The port list's edit menu.
    WindowBench b;
    // The caller owns the menu that createStandardContextMenu returns.
    std::unique_ptr<QMenu> menu(b.w->Combo1->lineEdit()->createStandardContextMenu());
    QStringList entries;
    // An action's text may carry its shortcut after a tab; just the part before it is compared.
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            entries << a->text().section(QLatin1Char('\t'), 0, 0);
    QVERIFY2(entries.contains(QStringLiteral("撤消(&U)")) && entries.contains(QStringLiteral("剪切(&T)")),
             qPrintable(entries.join(QLatin1Char('|'))));

    // Whatever the desktop's locale, the file dialog's columns are Chinese and wide enough for
    // what they show.
    QCOMPARE(QLocale().language(), QLocale::Chinese);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("humidity_run.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, 'x'));
    file.close();
    QFileDialog files(nullptr, QStringLiteral("x"), folder.path());
    prepareFileDialog(files);
    files.show();
    auto* view = files.findChild<QTreeView*>();
    QVERIFY(view);
    // The file system model loads the folder in the background, so the row has to be waited for.
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 1);
    const QModelIndex name = view->model()->index(0, 0, view->rootIndex());
    QCOMPARE(name.data().toString(), QStringLiteral("humidity_run.csv"));
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (int column = 0; column < 4; ++column) {
        const QString header = view->model()->headerData(column, Qt::Horizontal).toString();
        QVERIFY2(!header.contains(latin), qPrintable(header));
        const QString shown = name.siblingAtColumn(column).data().toString();
        if (column == 3) // a size has its unit (KiB), a file type may name its format (CSV)
            QVERIFY2(!shown.contains(latin), qPrintable(shown));
        if (column == 0)
            continue;
        // The column must hold the wider of its cell text and its heading. The name column was
        // skipped above and may be cut.
        const int needed = std::max(view->fontMetrics().horizontalAdvance(shown),
                                    view->header()->fontMetrics().horizontalAdvance(header));
        QTRY_VERIFY2(view->columnWidth(column) >= needed,
                     qPrintable(QStringLiteral("%1: %2 < %3").arg(shown).arg(view->columnWidth(column)).arg(needed)));
    }
}

void WindowTest::underscoresAreDrawnInDialogs_data()
{
    QTest::addColumn<bool>("messageBox");
    QTest::newRow("message box") << true;
    QTest::newRow("a dialog's note") << false;
}

// Draws the same label twice, with underscores and with blanks of equal width. If the bottom
// pixels of the last line are cut off, the underscores vanish and both pictures come out the same.
void WindowTest::underscoresAreDrawnInDialogs()
{
    // In the window's font, as the program sets it for every box and dialog.
    QFETCH(bool, messageBox);
    const QFont before = QApplication::font();
    QApplication::setFont(ui::windowFont());
    // Declared before the guard and so destroyed after it: the filter is still in place while the
    // font is set back. Its destruction also takes it off the application.
    ui::RoomBelowText room;
    qApp->installEventFilter(&room);
    const auto cleanup = qScopeGuard([before] { QApplication::setFont(before); });
    // The label as drawn: with an underscore, and with a blank of the same advance in its place.
    const auto drawn = [messageBox](const QString& text) {
        std::unique_ptr<QDialog> dialog;
        if (messageBox) {
            dialog = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("出错提示"),
                                                   text, QMessageBox::Ok);
        } else {
            dialog = std::make_unique<QDialog>();
            auto* layout = new QVBoxLayout(dialog.get());
            layout->addWidget(new QLabel(QStringLiteral("设备"), dialog.get()));
            layout->addWidget(new QLabel(text, dialog.get()));
            layout->addStretch(1);
        }
        dialog->show();
        // Lets the showing, the layout and the event filter do their work before the label is
        // grabbed.
        QCoreApplication::processEvents();
        const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
        // The dialogs hold other labels too, so the one to grab is found by its text.
        for (QLabel* label : labels)
            if (label->text() == text)
                return label->grab().toImage();
        return QImage();
    };
    // The comparison rests on this: with unequal widths the lines could wrap differently and the
    // pictures would differ for another reason.
    QCOMPARE(QFontMetrics(ui::windowFont()).horizontalAdvance(QLatin1Char('_')),
             QFontMetrics(ui::windowFont()).horizontalAdvance(QLatin1Char(' ')));
    // A box's text as the tools write theirs: a sentence that wraps, the names on the last line.
    const QString sentence =
        QStringLiteral("无法打开串口设备，请检查设备是否存在、是否有权限访问，以及是否已被其他程序占用，然后重试。\n");
    const QImage underscores = drawn(sentence + QStringLiteral("设备 QX39M06_COM1，gui_saved.json"));
    const QImage blanks = drawn(sentence + QStringLiteral("设备 QX39M06 COM1，gui saved.json"));
    QVERIFY(!underscores.isNull());
    // Equal sizes confirm that both texts were laid out alike.
    QCOMPARE(underscores.size(), blanks.size());
    QVERIFY2(underscores != blanks, "the underscores are not drawn");
}

void WindowTest::aRequestHoldsTheLineUntilItsReply()
{
    WindowBench b;
    frmMain& w = *b.w;
    LineOwner& line = w.line();
    QVERIFY(!line.held());
    // One register keeps the reply to seven bytes, which are fed in below as three and then four.
    w.txtDataLength->setText(QStringLiteral("1"));
    w.comDoOnce->click();
    // Station 1, function 3, start 0, one register, then the two CRC bytes.
    QCOMPARE(b.sent(), QStringList{"01 03 00 00 00 01 84 0A"});
    QVERIFY(line.heldBy(&w));
    QCOMPARE(line.holder(), line::texts::kSingleRead);
    // Part of the reply wakes nobody; the whole of it gives the line back at once.
    b.port.receive(hexBytes("01 03 02"));
    QVERIFY(line.heldBy(&w));
    b.port.receive(hexBytes("00 01 79 84"));
    // The register holds 1 and the field shows it divided by 100.
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("0.01"));
    QVERIFY(!line.held());

    // A reply that never comes holds it until its timeout, no longer.
    w.comDoOnce->click();
    QVERIFY(line.heldBy(&w));
    // The wait runs the event loop, which the reply timeout needs in order to fire.
    QTRY_VERIFY_WITH_TIMEOUT(!line.held(), 10000);
    QVERIFY(b.boxes().isEmpty());
}

void WindowTest::boxesHoldTicksAndTheLineSkipsThem()
{
    // The window's own box holds its ticks, uncounted; a line held by another master skips
    // them, counted, box or no box.
    WindowBench b;
    frmMain& w = *b.w;
    LineOwner& line = w.line();
    {
        // Counts as an open box of the window until the block ends.
        const modal::WindowScope box;
        w.Timer2_Timer();
    }
    QVERIFY(b.sent().isEmpty());
    QCOMPARE(line.skippedTicksTotal(), 0);
    // Its address serves as the holder's identity, as &w does for the window; the value is not
    // used.
    int rack = 0;
    QVERIFY(line.takeForSequence(&rack, line::texts::kRack));
    {
        const modal::WindowScope box;
        w.Timer2_Timer();
    }
    w.Timer2_Timer();
    QVERIFY(b.sent().isEmpty());
    // One tick with the box and one without: the held line is counted in both cases, while the
    // earlier tick under a box alone added nothing.
    QCOMPARE(line.skippedTicks(), 2);
    line.release(&rack);
    w.Timer2_Timer();
    // After the release a tick sends again; 0F is the start-up length of 15.
    QCOMPARE(b.sent(), QStringList{"01 03 00 00 00 0F 05 CE"});
}

// Supplies a main with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(WindowTest)
#include "test_window.moc"
