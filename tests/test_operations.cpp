// What each button puts on the line and what the operator is told, against a fake port.

#include "serial/line_owner.h"
#include "serial/line_texts.h"
#include "window_bench.h"

#include <QtTest>
#include <limits>
#include <random>

namespace {

// The tests branch on whether the message column is empty, so this value selects the half that
// checks the frame and not the half that checks the box.
const QString kSent = QString(); // "no box": the frame went out

// Puts known text in both output fields, so that a test can tell "left alone" from "cleared". A
// refused press must leave both; a sent one clears the dump and replaces the command.
void prefillOutputs(frmMain& w)
{
    w.txtState->setPlainText(QStringLiteral("old dump"));
    w.txtCommand->setPlainText(QStringLiteral("old command"));
}

// Counts the paint events each watched widget receives.
class PaintCount : public QObject {
public:
    // The caller must pass the widgets that really receive the paint events; for a text edit that
    // is its viewport.
    explicit PaintCount(const QList<QWidget*>& widgets)
    {
        for (QWidget* w : widgets) {
            w->installEventFilter(this);
            // The entry is made at once, so a widget that is never painted still has a count of 0.
            m_counts[w] = 0;
        }
    }
    // A widget that is not watched reads as 0, the same as one that was not painted.
    int of(QWidget* w) const { return m_counts.value(w); }
    // What the widget's last paint covered.
    QRegion lastRegion(QWidget* w) const { return m_regions.value(w); }
    // The sum over the watched widgets, for asserting that nothing at all was drawn.
    int total() const
    {
        int n = 0;
        for (int c : m_counts)
            n += c;
        return n;
    }
    // Only the counts start again. lastRegion() keeps the old region until the next paint, so read
    // it after of() has shown a new one.
    void reset()
    {
        for (int& c : m_counts)
            c = 0;
    }

protected:
    // Sees a paint event before the widget does and only takes notes.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // The cast holds because the filter is installed on widgets only, in the constructor.
            ++m_counts[static_cast<QWidget*>(watched)];
            m_regions[static_cast<QWidget*>(watched)] = static_cast<QPaintEvent*>(event)->region();
        }
        // False passes the event on. True would swallow it, and the widget would not be painted.
        return false;
    }

private:
    QHash<QWidget*, int> m_counts;
    QHash<QWidget*, QRegion> m_regions;
};

// Lets the event loop run every pass it has work for, without waiting for time to pass.
void runPendingPasses()
{
    // One pass can post work for the next, such as an update that turns into a paint event, so a
    // single call would not be enough.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The reply to the window's own read (15 registers from 0), the humidity at 56.78 %RH.
constexpr const char* kFifteenRegisters = "01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 "
                                         "25 80 00 01 0F A0 0F FF 27 10 00 00 00 02 22 B1";

// Presses "单次" and lets the event loop run. False when those passes took so long that the
// read may rightly have been drawn by itself: its repaint is held until the reply is due, 94 ms
// at the window's 9600 baud.
bool readWithinItsHold(frmMain& w)
{
    // Started before the press, so the time measured includes the whole of the hold that has begun
    // meanwhile.
    QElapsedTimer sinceRead;
    sinceRead.start();
    w.comDoOnce_Click();
    runPendingPasses();
    // 80 is kept below the 94 ms hold so that the caller has some time left to deliver the reply
    // before the repaint falls due.
    return sinceRead.elapsed() < 80;
}

// Shown with a skip: on a machine this slow two repaints may be right, so the test has nothing to
// judge.
constexpr const char* kKeptAway =
    "the event loop was kept from running for too long to tell one repaint from two";

} // namespace

// The tests build their own WindowBench: the window on a fake port that records the calls made to
// it, and a notifier that records boxes in place of showing them. A test sets fields, presses a
// button or calls Timer2_Timer() itself, hands the reply to b.port.receive(), and then compares
// frames, boxes, fields and the light in front. As ticks are called directly, most results do not
// depend on real time.
class OperationsTest : public QObject {
    Q_OBJECT
private slots:
    void singleRead_data();
    void singleRead();
    void singleReadOnClosedPort();
    void singleReadWaitsForCyclesToCatchUp();
    void cyclicStart_data();
    void cyclicStart();
    void pollTick();
    void pollTickAfterCounterWraps();
    void pollTickOpensOneBoxAtATime();
    void parameterWrite_data();
    void parameterWrite();
    void addressRead();
    void addressChange_data();
    void addressChange();
    void deviceInfo_data();
    void deviceInfo();
    void requestsOnClosedPort();
    void receiveEventsAreCounted();
    void receiveDumpsAndDecodesByMode();
    void registerReplyUsesStartFieldAtDecodeTime();
    void addressReplies();
    void deviceInfoReplies();
    void replyInPieces();
    void aReadAndItsReplyAreDrawnOnce();
    void aReplyRedrawsOnlyTheBytesThatChanged();
    void unsoundRepliesAreNotDecoded_data();
    void unsoundRepliesAreNotDecoded();
    void randomBlocksNeverBreakTheWindow();
    void registersLandInTheirOwnRows();
    void minusOneHundredthReadsBack();
    void reopeningThePortResumesCycling();
    void repliesLeaveAFieldBeingEdited();
    void clickOnTheBackgroundEndsAnEdit_data();
    void clickOnTheBackgroundEndsAnEdit();
    void addressChangeAnsweredWithStandardEcho();
    void refusedTickShowsOneBoxAndPauses();
    void refusedTickPauseOutlastsAnOpen_data();
    void refusedTickPauseOutlastsAnOpen();
    void lostDeviceShowsRedBeforeAnyBox();
    void noTickReadsWhileAnyBoxIsOpen();
    void keysPressTheirButtons_data();
    void keysPressTheirButtons();
    void lineGoesToOneMaster_data();
    void lineGoesToOneMaster();
    void requestHoldEndsByItself();
    void sendingActionsAskForTheLine_data();
    void sendingActionsAskForTheLine();
    void ticksAreSkippedWhileAnotherHoldsTheLine();
};

// A row gives the four fields and either the message of a refusal or the frame sent. The threshold
// is the length of the expected reply, 5 + 2 × registers: 35 for 15 and 7 for 1.
void OperationsTest::singleRead_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("threshold");

    QTest::newRow("start-up fields") << "1" << "3" << "0" << "15" << kSent
                                     << "01 03 00 00 00 0F 05 CE" << 35;
    // The length is cut, not rounded: 15.9 would otherwise become 16 and be refused.
    QTest::newRow("length 15.9 reads 15") << "1" << "3" << "0" << "15.9" << kSent
                                          << "01 03 00 00 00 0F 05 CE" << 35;
    QTest::newRow("length 0 is refused") << "1" << "3" << "0" << "0"
                                         << "你输入的数据长度格式有误,正确的值应该为1-15!" << "" << 0;
    // Zero registers is outside 1-15, so no frame with an empty count goes out.
    QTest::newRow("length 0.9 is refused") << "1" << "3" << "0" << "0.9"
                                           << "你输入的数据长度格式有误,正确的值应该为1-15!" << ""
                                           << 0;
    // The lower limit: one register makes a reply of 3 + 2 + 2 = 7 bytes.
    QTest::newRow("length 1") << "1" << "3" << "0" << "1" << kSent << "01 03 00 00 00 01 84 0A"
                              << 7;
    // The threshold follows from the length alone; function 1 gets the same 35 as function 3.
    QTest::newRow("function 1") << "1" << "1" << "0" << "15" << kSent
                                << "01 01 00 00 00 0F 7C 0E" << 35;
    QTest::newRow("function 4") << "1" << "4" << "0" << "15" << kSent
                                << "01 04 00 00 00 0F B0 0E" << 35;
    // With function 6 the start and length fields would be taken as register and value, so this
    // frame would write 15 into register 0.
    QTest::newRow("function 6 would write: refused") << "1" << "6" << "0" << "15"
                                                     << "你输入的功能码格式有误!" << "" << 0;
    QTest::newRow("function 0 is refused") << "1" << "0" << "0" << "15"
                                           << "你输入的功能码格式有误!" << "" << 0;
    // The function is rounded, with halves going to the even number: 4.5 and 3.5 both send 4, 2.5
    // sends 2 and 0.5 gives 0.
    QTest::newRow("function 4.5 rounds to 4") << "1" << "4.5" << "0" << "15" << kSent
                                              << "01 04 00 00 00 0F B0 0E" << 35;
    QTest::newRow("function 0.5 rounds to 0: refused") << "1" << "0.5" << "0" << "15"
                                                       << "你输入的功能码格式有误!" << "" << 0;
    QTest::newRow("function 2.5 sends 2") << "1" << "2.5" << "0" << "15" << kSent
                                          << "01 02 00 00 00 0F 38 0E" << 35;
    QTest::newRow("function 3.5 sends 4") << "1" << "3.5" << "0" << "15" << kSent
                                          << "01 04 00 00 00 0F B0 0E" << 35;
    // The address is cut like the length, so 1.9 is station 1; the function field of the same form
    // is rounded.
    QTest::newRow("address 1.9 sends 1") << "1.9" << "3" << "0" << "15" << kSent
                                         << "01 03 00 00 00 0F 05 CE" << 35;
    QTest::newRow("start 8") << "1" << "3" << "8" << "15" << kSent << "01 03 00 08 00 0F 84 0C"
                             << 35;
    // Blanks around a number do not make it invalid, and 255 is the largest address that fits the
    // one byte.
    QTest::newRow("address 255, blanks around") << " 255 " << "3" << "0" << "15" << kSent
                                                << "FF 03 00 00 00 0F 10 10" << 35;
    // A number outside the range gets the message with the range; text that is no number gets the
    // shorter one.
    QTest::newRow("length 16") << "1" << "3" << "0" << "16"
                               << "你输入的数据长度格式有误,正确的值应该为1-15!" << "" << 0;
    QTest::newRow("address not numeric") << "1a" << "3" << "0" << "15"
                                         << "你输入的设备地址格式有误!" << "" << 0;
    QTest::newRow("function not numeric") << "1" << "" << "0" << "15" << "你输入的功能码格式有误!"
                                          << "" << 0;
    QTest::newRow("length not numeric") << "1" << "3" << "0" << "x"
                                        << "你输入的数据长度格式有误!" << "" << 0;
    QTest::newRow("start not numeric") << "1" << "3" << "s" << "15"
                                       << "你输入的起始地址格式有误!" << "" << 0;
    // Every field is wrong, yet one box appears: the checks stop at the first failure, and the
    // address comes first.
    QTest::newRow("first failing check only") << "?" << "?" << "?" << "99"
                                              << "你输入的设备地址格式有误!" << "" << 0;
    // Both fields are wrong and the length's message wins, which fixes the order of the two
    // checks.
    QTest::newRow("length checked before start") << "1" << "3" << "s" << "x"
                                                  << "你输入的数据长度格式有误!" << "" << 0;
    QTest::newRow("address 300 is refused") << "300" << "3" << "0" << "15"
                                            << "你输入的设备地址格式有误!" << "" << 0;
    QTest::newRow("address -1 is refused") << "-1" << "3" << "0" << "15"
                                           << "你输入的设备地址格式有误!" << "" << 0;
    // 255.5 rounds to 256, which no longer fits the function byte.
    QTest::newRow("function 255.5 is refused") << "1" << "255.5" << "0" << "15"
                                               << "你输入的功能码格式有误!" << "" << 0;
    // Only start addresses up to 255 are taken, although the frame has two bytes for them.
    QTest::newRow("start 256 is refused") << "1" << "3" << "256" << "15"
                                          << "你输入的起始地址格式有误!" << "" << 0;
    QTest::newRow("negative length is refused")
        << "1" << "3" << "0" << "-1" << "你输入的数据长度格式有误,正确的值应该为1-15!" << "" << 0;
}

// Presses the real button and then checks either that a refusal left no trace or that a sent read
// changed everything it should.
void OperationsTest::singleRead()
{
    QFETCH(QString, station);
    QFETCH(QString, function);
    QFETCH(QString, start);
    QFETCH(QString, length);
    QFETCH(QString, message);
    QFETCH(QString, frame);
    QFETCH(int, threshold);

    WindowBench b;
    frmMain& w = *b.w;
    prefillOutputs(w);
    w.txtStationID->setText(station);
    w.txtFunID->setText(function);
    w.txtStartID->setText(start);
    w.txtDataLength->setText(length);
    // A leftover from an earlier frame; it must be gone after the press even when the read is
    // refused.
    w.SentHex = QStringLiteral("stale");

    // A click and not a direct call, so the connection from button to handler is tested too.
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);

    // A refusal comes before any effect: no cycle is counted, no reply mode set, and both output
    // fields keep their text.
    if (!message.isEmpty()) {
        QCOMPARE(b.boxes(), QStringList{message});
        // An input error is a plain box with neither icon nor title.
        QCOMPARE(b.notifier.boxes[0].icon, Notifier::Icon::None);
        QVERIFY(b.notifier.boxes[0].title.isEmpty());
        QVERIFY(b.sent().isEmpty());
        QCOMPARE(b.dump(), QStringLiteral("old dump"));
        QCOMPARE(b.command(), QStringLiteral("old command"));
        QCOMPARE(w.lblCounter->text(), QStringLiteral("1"));
        QCOMPARE(w.ReplyMode, std::int16_t{ModeNone});
        QVERIFY(w.SentHex.isEmpty());
        return;
    }
    QVERIFY(b.boxes().isEmpty());
    QCOMPARE(b.sent(), QStringList{frame});
    // The command field and SentHex have a blank after every byte, the last one included, while
    // sent() gives the frame without it.
    QCOMPARE(b.command(), frame + ' ');
    QCOMPARE(w.SentHex, frame + ' ');
    // The port raises its receive event once this many bytes are there, so the event comes with
    // the whole reply.
    QCOMPARE(b.port.rThreshold, threshold);
    QCOMPARE(int(w.ReplyLen), threshold);
    QCOMPARE(w.ReplyMode, std::int16_t{ModeRegisters});
    QCOMPARE(b.dump(), QString());
    // The cycle counter starts at 1, so the first read makes it 2.
    QCOMPARE(w.lblCounter->text(), QStringLiteral("2"));
    // Yellow stands in front from the request until a reply is judged.
    QCOMPARE(w.frontIndicator(), w.ImgYellow);
    // The receive side is silenced before the frame is built and armed after it.
    const QStringList calls = b.port.calls.mid(kStartUpCallCount);
    // The order matters: with the threshold at 0 no event can fire for leftover bytes while the
    // request is prepared, and the new threshold must be set before the frame goes out, or a quick
    // reply could be missed.
    QCOMPARE(calls, (QStringList{"InBufferCount=0", "InputLen=0", "InputMode=binary",
                                 "RThreshold=0", QStringLiteral("RThreshold=%1").arg(threshold),
                                 "Output=" + frame}));
}

// The closed port is noticed only after the cycle has been counted and the dump cleared, so those
// two effects remain while the command field keeps its old text.
void OperationsTest::singleReadOnClosedPort()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.Command1_Click();
    prefillOutputs(w);
    w.comDoOnce_Click();
    QCOMPARE(b.boxes(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);
    // Polling is switched off, or the next tick would bring the same box again.
    QVERIFY(!w.PollEnabled);
    QCOMPARE(w.lblCounter->text(), QStringLiteral("2"));
    QVERIFY(b.sent().isEmpty());
    QCOMPARE(b.command(), QStringLiteral("old command"));
    QCOMPARE(b.dump(), QString());
    // Every press says it again.
    w.comDoOnce_Click();
    QCOMPARE(b.boxes().size(), 2);
}

void OperationsTest::singleReadWaitsForCyclesToCatchUp()
{
    // The operator's press always sends, whatever the counters say: two "设置" in a row (two
    // echoes without a read) used to swallow the next two presses of "单次".
    {
        // Five events against three cycles: a surplus that would hold back a tick but must not
        // hold back the operator.
        WindowBench b;
        frmMain& w = *b.w;
        w.lblErrCounter->setText(QStringLiteral("5"));
        w.lblCounter->setText(QStringLiteral("3"));
        w.comDoOnce_Click();
        QCOMPARE(w.lblCounter->text(), QStringLiteral("4"));
        QCOMPARE(w.lblErrCounter->text(), QStringLiteral("5"));
        QCOMPARE(b.sent().size(), 1);
    }
    // A tick waits once for a new surplus of receive events, then reading goes on although
    // the event count stays ahead.
    {
        // A second bench, because whether the last tick was held back is remembered in the window.
        WindowBench b;
        frmMain& w = *b.w;
        w.lblErrCounter->setText(QStringLiteral("9"));
        w.lblCounter->setText(QStringLiteral("3"));
        prefillOutputs(w);
        // The cycle count goes to 4 against 9 events. That surplus of 5 is new, so the tick counts
        // and clears the dump but does not send.
        w.Timer2_Timer();
        QCOMPARE(w.lblCounter->text(), QStringLiteral("4"));
        QCOMPARE(b.dump(), QString());
        QVERIFY(b.sent().isEmpty());
        QVERIFY(b.boxes().isEmpty());

        w.Timer2_Timer(); // 5 against 9: the surplus has not grown
        QCOMPARE(w.lblCounter->text(), QStringLiteral("5"));
        QCOMPARE(b.sent().size(), 1);
        // Never two ticks in a row, even when the surplus grows again.
        w.lblErrCounter->setText(QStringLiteral("20"));
        // Count 6 against 20: the surplus has grown from 4 to 14, so this tick is held.
        w.Timer2_Timer();
        QCOMPARE(b.sent().size(), 1);
        w.lblErrCounter->setText(QStringLiteral("40"));
        // Count 7 against 40: the surplus has grown again, but the tick before was held already,
        // so this one sends.
        w.Timer2_Timer();
        QCOMPARE(b.sent().size(), 2);
        // Equal counts never hold a tick back.
        w.lblErrCounter->setText(QStringLiteral("8"));
        // The tick itself raises the count from 7 to 8, so both are equal when they are compared.
        w.Timer2_Timer();
        QCOMPARE(b.sent().size(), 3);
    }
}

// A message means that cycling must not start; otherwise the last column is the timer's interval
// in milliseconds.
void OperationsTest::cyclicStart_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("timerInterval");
    QTest::newRow("not a number") << "fast"
                                  << "你输入的定时时长格式有误，应该为数字，值范围为100-60000!" << 0;
    // Refused although it would round to 50: the lower limit applies to the number as typed.
    QTest::newRow("49.9") << "49.9" << "你输入的定时时长格式有误，应该为数字，值范围为50-60000!"
                          << 0;
    QTest::newRow("60001") << "60001" << "你输入的定时时长格式有误，应该为数字，值范围为50-60000!"
                           << 0;
    QTest::newRow("50") << "50" << kSent << 50;
    // Accepted and then rounded, so the timer can run at 60001 ms, while 60001 typed as such is
    // refused.
    QTest::newRow("60000.7 rounds up") << "60000.7" << kSent << 60001;
    QTest::newRow("1000") << "1000" << kSent << 1000;
}

// Starting resets the counters whether or not the interval is accepted, which is why they are
// compared before the test branches.
void OperationsTest::cyclicStart()
{
    QFETCH(QString, interval);
    QFETCH(QString, message);
    QFETCH(int, timerInterval);

    WindowBench b;
    frmMain& w = *b.w;
    w.lblCounter->setText(QStringLiteral("40"));
    w.lblErrCounter->setText(QStringLiteral("41"));
    // The count is kept as a number and shown in the label. Both are set here so that a reset of
    // only one would be noticed.
    w.RxEventCount = 41;
    // Off beforehand, to show that an accepted interval switches polling on and a refused one
    // leaves it off.
    w.PollEnabled = false;
    w.txtTimerSet->setText(interval);

    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);

    QCOMPARE(w.lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(w.lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(w.RxEventCount, 1);
    QVERIFY(b.sent().isEmpty()); // the first read goes out at the first tick
    if (!message.isEmpty()) {
        QCOMPARE(b.boxes(), QStringList{message});
        QVERIFY(!w.Timer2.isActive());
        QVERIFY(!w.PollEnabled);
        return;
    }
    QVERIFY(w.Timer2.isActive());
    QCOMPARE(w.Timer2.interval(), timerInterval);
    QVERIFY(w.PollEnabled);
    QTest::mouseClick(w.cmdStopOnce, Qt::LeftButton);
    QVERIFY(!w.Timer2.isActive());
    // Stopping ends the timer only. Polling stays enabled, as this flag records whether ticks may
    // read and not whether the timer runs.
    QVERIFY(w.PollEnabled);
}

// An empty length is filled in with 1 before the read, so cycling does not stop at a refusal; the
// frame and the threshold of 7 follow from that 1.
void OperationsTest::pollTick()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.txtDataLength->setText(QString());
    w.Timer2_Timer();
    QCOMPARE(w.txtDataLength->text(), QStringLiteral("1"));
    QCOMPARE(b.sent(), QStringList{"01 03 00 00 00 01 84 0A"});
    QCOMPARE(b.port.rThreshold, 7);

    // A disabled tick does nothing at all: the cycle count stays at 2 and no second frame is sent.
    w.PollEnabled = false;
    w.Timer2_Timer();
    QCOMPARE(b.sent().size(), 1);
    QCOMPARE(w.lblCounter->text(), QStringLiteral("2"));

    // A number too large for a double is still a number: the tick leaves what the operator
    // typed, and the read refuses it with the length's range.
    w.PollEnabled = true;
    w.txtDataLength->setText(QStringLiteral("1e400"));
    w.Timer2_Timer();
    QCOMPARE(w.txtDataLength->text(), QStringLiteral("1e400"));
    QCOMPARE(b.boxes(), QStringList{"你输入的数据长度格式有误,正确的值应该为1-15!"});
    QCOMPARE(b.sent().size(), 1);
}

void OperationsTest::pollTickAfterCounterWraps()
{
    // Every cycle answered: the event count keeps step with the cycle count up to the wrap.
    WindowBench b;
    frmMain& w = *b.w;
    w.lblCounter->setText(QStringLiteral("65536"));
    // The label and the number behind it are set alike, as they are in normal running.
    w.RxEventCount = 65536;
    w.lblErrCounter->setText(QStringLiteral("65536"));

    w.Timer2_Timer();

    QCOMPARE(w.lblCounter->text(), QStringLiteral("1"));
    // Both counts are lowered together. If the events stayed at 65536 against a cycle count of 1,
    // the tick would see a large new surplus and hold back.
    QCOMPARE(w.RxEventCount, 0);
    QCOMPARE(w.lblErrCounter->text(), QStringLiteral("0"));
    QCOMPARE(b.sent().size(), 1); // reading goes on

    // An event count behind the cycles never goes below 0.
    w.lblCounter->setText(QStringLiteral("70000"));
    // Far fewer events than cycles, as after many unanswered reads. Lowering the count by a full
    // wrap would make it negative, so it stops at 0.
    w.RxEventCount = 3;
    w.Timer2_Timer();
    QCOMPARE(w.RxEventCount, 0);
    QCOMPARE(b.sent().size(), 2);
}

// A modal box runs its own event loop, so the timer goes on firing beneath it. The test plays this
// through by calling the tick from inside the open box.
void OperationsTest::pollTickOpensOneBoxAtATime()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.Command1_Click();
    w.txtTimerSet->setText(QStringLiteral("50"));
    w.cmdOneM_Click();
    int ticksDuringBox = 0;
    // Ticks keep coming while the operator looks at the box.
    b.notifier.whileOpen = [&] {
        // The ticks run nested in the one that opened the box. If any of them read, it would find
        // the port closed and open a second box.
        for (int i = 0; i < 5; ++i, ++ticksDuringBox)
            w.Timer2_Timer();
    };
    w.Timer2_Timer();
    // Shows that the hook ran; without this, the single box below would prove nothing.
    QCOMPARE(ticksDuringBox, 5);
    QCOMPARE(b.boxes(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QVERIFY(!w.PollEnabled);
    // Later ticks send nothing and say nothing until cycling starts again.
    b.notifier.whileOpen = nullptr;
    // The box is closed by now, so it is the disabled polling that keeps this tick quiet.
    w.Timer2_Timer();
    QCOMPARE(b.boxes().size(), 1);
}

// Row r takes its value from field r + 3 and writes register 0x0A00 + 2r. Rows 0 to 3 send the
// value times 100 as a signed 16-bit number, row 4 a whole number and row 5 the baud rate itself.
void OperationsTest::parameterWrite_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("frame");

    const QString digits = "你输入的值有误，请输入0-9的数据，不能含字母！";
    const QString signedRange = "你输入的值有误，正确的值范围为-327.67到327.68!";
    const QString modeRange = "你输入的值有误，正确的值范围为0-2!";
    const QString rates = "你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!";
    const QString station = "你输入的设备地址格式有误!";

    // 80.5 × 100 = 8050 = 0x1F72.
    QTest::newRow("alarm high 80.5") << 0 << "80.5" << "1" << kSent << "01 06 0A 00 1F 72 02 07";
    // 1234.5 goes to the even 1234 = 0x04D2, and 1235.5 in the next row to 1236 = 0x04D4.
    QTest::newRow("alarm high 12.345") << 0 << "12.345" << "1" << kSent
                                       << "01 06 0A 00 04 D2 08 8F";
    QTest::newRow("alarm high 12.355") << 0 << "12.355" << "1" << kSent
                                       << "01 06 0A 00 04 D4 88 8D";
    QTest::newRow("alarm low 0") << 1 << "0" << "1" << kSent << "01 06 0A 02 00 00 2B D2";
    // -0.4 after scaling rounds to 0 and is sent as 00 00; -0.006 scales to -0.6 and becomes -1,
    // sent as FF FF.
    QTest::newRow("alarm low -0.004") << 1 << "-0.004" << "1" << kSent
                                      << "01 06 0A 02 00 00 2B D2";
    QTest::newRow("alarm low -0.006") << 1 << "-0.006" << "1" << kSent
                                      << "01 06 0A 02 FF FF 2A 62";
    QTest::newRow("alarm low -0.02") << 1 << "-0.02" << "1" << kSent << "01 06 0A 02 FF FE EB A2";
    // -150 in two's complement is 0x10000 - 150 = 0xFF6A.
    QTest::newRow("calibration -1.5") << 3 << "-1.5" << "1" << kSent << "01 06 0A 06 FF 6A AB CC";
    // The station field sets the first byte, and with it the CRC changes although the value is the
    // same.
    QTest::newRow("calibration -1.5 to station 2") << 3 << "-1.5" << "2" << kSent
                                                   << "02 06 0A 06 FF 6A AB FF";
    // -32767 = 0x8001, the lowest value accepted.
    QTest::newRow("hysteresis -327.67") << 2 << "-327.67" << "1" << kSent
                                        << "01 06 0A 04 80 01 6B D3";
    // 32768 = 0x8000, the same bits as -32768. As -327.68 is refused, this pattern is sent for one
    // value only.
    QTest::newRow("hysteresis 327.68") << 2 << "327.68" << "1" << kSent
                                       << "01 06 0A 04 80 00 AA 13";
    QTest::newRow("hysteresis 327.69") << 2 << "327.69" << "1" << signedRange << "";
    QTest::newRow("hysteresis -327.68") << 2 << "-327.68" << "1" << signedRange << "";
    QTest::newRow("alarm low -655.35") << 1 << "-655.35" << "1" << signedRange << "";
    QTest::newRow("control mode 1") << 4 << "1" << "1" << kSent << "01 06 0A 08 00 01 CA 10";
    QTest::newRow("control mode 2") << 4 << "2" << "1" << kSent << "01 06 0A 08 00 02 8A 11";
    // Halves go to the even number here too: 1.5 sends 2, while 0.5 and -0.5 send 0.
    QTest::newRow("control mode 1.5") << 4 << "1.5" << "1" << kSent << "01 06 0A 08 00 02 8A 11";
    QTest::newRow("control mode 0.5") << 4 << "0.5" << "1" << kSent << "01 06 0A 08 00 00 0B D0";
    QTest::newRow("control mode -0.5") << 4 << "-0.5" << "1" << kSent
                                       << "01 06 0A 08 00 00 0B D0";
    // Would round to 2, but is over the upper limit as typed and therefore refused.
    QTest::newRow("control mode 2.0001") << 4 << "2.0001" << "1" << modeRange << "";
    QTest::newRow("control mode -0.6") << 4 << "-0.6" << "1" << modeRange << "";
    QTest::newRow("baud 9600") << 5 << "9600" << "1" << kSent << "01 06 0A 0A 25 80 B1 20";
    // 38400 = 0x9600 is above 32767, so this register must be written as an unsigned number.
    QTest::newRow("baud 38400") << 5 << "38400" << "1" << kSent << "01 06 0A 0A 96 00 C5 B0";
    // A baud rate has to match one of the five exactly; it is not rounded to the nearest.
    QTest::newRow("baud 9600.4") << 5 << "9600.4" << "1" << rates << "";
    QTest::newRow("baud 1200") << 5 << "1200" << "1" << rates << "";
    QTest::newRow("letters") << 3 << "12a" << "1" << digits << "";
    QTest::newRow("empty") << 0 << "" << "1" << digits << "";
    // 1e39 is over the largest single-precision number, about 3.4e38. It must end in the range
    // message and neither overflow nor count as text.
    QTest::newRow("beyond single precision, alarm high")
        << 0 << "1e39" << "1" << QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!") << "";
    QTest::newRow("beyond single precision, negative calibration")
        << 3 << "-1e39" << "1" << QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!") << "";
    QTest::newRow("beyond single precision, control mode")
        << 4 << "-1e39" << "1" << QStringLiteral("你输入的值有误，正确的值范围为0-2!") << "";
    QTest::newRow("beyond single precision, baud rate")
        << 5 << "1e39" << "1"
        << QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!") << "";
    // Underflows to 0 on conversion and is written as 0, not refused.
    QTest::newRow("too small for a double is 0") << 0 << "1e-400" << "1" << "" << "01 06 0A 00 00 00 8A 12";
    QTest::newRow("station not numeric") << 0 << "1" << "abc" << station << "";
    // 255.6 rounds to 256 and no longer fits the station byte.
    QTest::newRow("station rounds to 256") << 0 << "1" << "255.6" << station << "";
    // Both fields are wrong; the box is the one for the value, so that is checked first.
    QTest::newRow("value checked before station") << 4 << "3" << "abc" << modeRange << "";
}

void OperationsTest::parameterWrite()
{
    QFETCH(int, row);
    QFETCH(QString, value);
    QFETCH(QString, station);
    QFETCH(QString, message);
    QFETCH(QString, frame);

    WindowBench b;
    frmMain& w = *b.w;
    prefillOutputs(w);
    w.txtStationID->setText(station);
    // The first three fields have no button of their own, hence the offset of 3 between button and
    // field.
    w.txtValue[row + 3]->setText(value);
    // Drops the calls of start-up, so that port.calls holds just what the press causes.
    b.port.takeCalls();

    QTest::mouseClick(w.cmdSet[row], Qt::LeftButton);

    if (!message.isEmpty()) {
        QCOMPARE(b.boxes(), QStringList{message});
        QVERIFY(b.sent().isEmpty());
        // Not even the receive settings are touched when the value is refused, so a reply still on
        // its way is not lost.
        QVERIFY(b.port.calls.isEmpty());
        QCOMPARE(b.dump(), QStringLiteral("old dump"));
        QCOMPARE(b.command(), QStringLiteral("old command"));
        QCOMPARE(w.ReplyMode, std::int16_t{ModeNone});
        // What the operator typed stays, to be corrected.
        QCOMPARE(w.txtValue[row + 3]->text(), value);
        return;
    }
    QVERIFY(b.boxes().isEmpty());
    QCOMPARE(b.sent(), QStringList{frame});
    QCOMPARE(b.command(), frame + ' ');
    QCOMPARE(b.dump(), QString());
    // The echo of a write is handled in the same mode as the reply to an address read.
    QCOMPARE(w.ReplyMode, std::int16_t{ModeAddress});
    // Six is enough to wake the window, although the full echo has eight bytes.
    QCOMPARE(b.port.rThreshold, 6);
    // A write leaves imgConnected in front, where a read shows ImgYellow.
    QCOMPARE(w.frontIndicator(), w.imgConnected);
    QCOMPARE(b.port.calls, (QStringList{"InBufferCount=0", "InputLen=0", "InputMode=binary",
                                        "RThreshold=0", "RThreshold=6", "Output=" + frame}));
}

// The request goes to station FA whatever the fields hold, since its purpose is to find an address
// that is not known.
void OperationsTest::addressRead()
{
    WindowBench b;
    frmMain& w = *b.w;
    // Invalid text in both address fields; if either were read, a box would appear.
    w.txtStationID->setText(QStringLiteral("nonsense"));
    w.txtSetID[0]->setText(QString());
    prefillOutputs(w);
    QTest::mouseClick(w.cmdReadAdd, Qt::LeftButton);
    QCOMPARE(b.sent(), QStringList{"FA 03 00 00 00 01 91 81"});
    QCOMPARE(b.command(), QStringLiteral("FA 03 00 00 00 01 91 81 "));
    QCOMPARE(b.port.rThreshold, 6);
    QCOMPARE(w.ReplyMode, std::int16_t{ModeAddress});
    // The two CRC bytes are kept in the order they are sent, 91 and then 81.
    QCOMPARE(w.HiByte, std::optional<std::uint8_t>(0x91));
    QCOMPARE(w.LoByte, std::uint8_t{0x81});
    QCOMPARE(b.dump(), QString());
    QVERIFY(b.boxes().isEmpty());
}

// The frame goes to the current address and writes the new one into register 0x0B00. The current
// address may be up to 255, the new one only up to 250.
void OperationsTest::addressChange_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("frame");

    const QString range = "请指定正确的设备地址，正确值范围为1-250";
    QTest::newRow("1 to 1") << "1" << "1" << kSent << "01 06 0B 00 00 01 4A 2E";
    QTest::newRow("5 to 250") << "5" << "250" << kSent << "05 06 0B 00 00 FA 0A 29";
    // Cut to 250 = FA. Rounding would give 251, which is refused.
    QTest::newRow("to 250.9") << "1" << "250.9" << kSent << "01 06 0B 00 00 FA 0B AD";
    QTest::newRow("from 255") << "255" << "1" << kSent << "FF 06 0B 00 00 01 5F F0";
    QTest::newRow("to 251") << "1" << "251" << range + "!" << "";
    // Cut to 0, the broadcast address, so it is refused as being outside the range.
    QTest::newRow("from 0.5") << "0.5" << "1" << range << "";
    QTest::newRow("to 0") << "1" << "0" << range << "";
    // Both are wrong, and the current address is reported: whether it is a number is checked
    // before the target's range.
    QTest::newRow("from not numeric, to 300") << "x" << "300" << "你输入的原设备地址格式有误!"
                                              << "";
    QTest::newRow("from empty") << "" << "1" << "你输入的原设备地址格式有误!" << "";
    QTest::newRow("to empty") << "1" << "" << "你输入的目标设备地址格式有误!" << "";
    QTest::newRow("from 256") << "256" << "1" << range << "";
    QTest::newRow("from -3") << "-3" << "1" << range << "";
    QTest::newRow("to -2") << "1" << "-2" << range << "";
}

void OperationsTest::addressChange()
{
    QFETCH(QString, current);
    QFETCH(QString, target);
    QFETCH(QString, message);
    QFETCH(QString, frame);

    WindowBench b;
    frmMain& w = *b.w;
    prefillOutputs(w);
    w.txtSetID[0]->setText(current);
    w.txtSetID[1]->setText(target);
    // Forgets the start-up calls, so that an empty list after a refusal really means the port was
    // not touched.
    b.port.takeCalls();

    QTest::mouseClick(w.cmdChangeID, Qt::LeftButton);

    if (!message.isEmpty()) {
        QCOMPARE(b.boxes(), QStringList{message});
        QVERIFY(b.port.calls.isEmpty());
        QCOMPARE(b.dump(), QStringLiteral("old dump"));
        QCOMPARE(b.command(), QStringLiteral("old command"));
        QCOMPARE(w.ReplyMode, std::int16_t{ModeNone});
        return;
    }
    QVERIFY(b.boxes().isEmpty());
    QCOMPARE(b.sent(), QStringList{frame});
    QCOMPARE(b.command(), frame + ' ');
    // This has a mode of its own because the echo carries the old address in front and the new one
    // in its data.
    QCOMPARE(w.ReplyMode, std::int16_t{ModeAddressChange});
    QCOMPARE(int(w.ReplyLen), 6);
    QCOMPARE(b.port.rThreshold, 6);
    QCOMPARE(b.dump(), QString());
}

// The station is rounded here, halves to even: 2.5 sends 2 and 3.5 sends 4. Station 0 goes out,
// while 256 and -1 do not fit the byte.
void OperationsTest::deviceInfo_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("frame");
    const QString station = "你输入的设备地址格式有误!";
    QTest::newRow("station 1") << "1" << kSent << "01 26 00 00 00 05 C8 0E";
    QTest::newRow("station 2") << "2" << kSent << "02 26 00 00 00 05 C8 3D";
    QTest::newRow("station 2.5 rounds to 2") << "2.5" << kSent << "02 26 00 00 00 05 C8 3D";
    QTest::newRow("station 3.5 rounds to 4") << "3.5" << kSent << "04 26 00 00 00 05 C8 5B";
    QTest::newRow("station 0") << "0" << kSent << "00 26 00 00 00 05 C9 DF";
    QTest::newRow("station not numeric") << "abc" << station << "";
    QTest::newRow("station 256") << "256" << station << "";
    QTest::newRow("station -1") << "-1" << station << "";
}

void OperationsTest::deviceInfo()
{
    QFETCH(QString, station);
    QFETCH(QString, message);
    QFETCH(QString, frame);

    WindowBench b;
    frmMain& w = *b.w;
    prefillOutputs(w);
    w.txtStationID->setText(station);
    b.port.takeCalls();

    // The handler is called directly, so no row depends on the button being visible.
    w.Command2_Click();

    if (!message.isEmpty()) {
        QCOMPARE(b.boxes(), QStringList{message});
        QVERIFY(b.port.calls.isEmpty());
        QCOMPARE(b.command(), QStringLiteral("old command"));
        return;
    }
    QCOMPARE(b.sent(), QStringList{frame});
    QCOMPARE(b.command(), frame + ' ');
    QCOMPARE(w.ReplyMode, std::int16_t{ModeDeviceInfo});
    // 3 bytes of head, 11 of data and 2 of CRC make the 16 bytes of the whole reply.
    QCOMPARE(b.port.rThreshold, 16);
}

// Unlike a single read, these four open no box on a closed port. The command is still shown and
// the receive side armed, and the red light is the only sign that nothing went out.
void OperationsTest::requestsOnClosedPort()
{
    // Kept in step with the thresholds below: the same index stands for the same press.
    const QList<std::function<void(frmMain&)>> presses = {
        [](frmMain& w) { w.cmdSet_Click(0); },
        [](frmMain& w) { w.cmdReadAdd_Click(); },
        [](frmMain& w) { w.cmdChangeID_Click(); },
        [](frmMain& w) { w.Command2_Click(); },
    };
    const QList<int> thresholds = {6, 6, 6, 16};
    for (int i = 0; i < presses.size(); ++i) {
        // A new bench per press, so that light and reply mode come from this press alone.
        WindowBench b;
        frmMain& w = *b.w;
        w.Command1_Click();
        w.cmdOneM_Click(); // something other than red in front would show a change
        presses[i](w);
        QVERIFY(b.boxes().isEmpty());
        QVERIFY(b.sent().isEmpty());
        // Eight bytes at three characters each, two digits and a blank.
        QCOMPARE(b.command().size(), 24);
        QCOMPARE(w.frontIndicator(), w.imgNotConnected);
        QCOMPARE(b.port.rThreshold, thresholds[i]);
        QVERIFY(w.ReplyMode != ModeNone);
    }
}

// An event without data raises the count from its starting value 1 to 2, and leaves the dump and
// the light alone.
void OperationsTest::receiveEventsAreCounted()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.txtState->setPlainText(QStringLiteral("kept"));
    QLabel* front = w.frontIndicator();
    b.port.raiseError();
    QCOMPARE(w.RxEventCount, 2);
    QCOMPARE(w.lblErrCounter->text(), QStringLiteral("2"));
    QCOMPARE(b.dump(), QStringLiteral("kept"));
    QCOMPARE(w.frontIndicator(), front);

    // At the largest 32-bit value the count must stay where it is; adding one more would overflow
    // a signed number.
    w.RxEventCount = std::numeric_limits<std::int32_t>::max();
    b.port.raiseError();
    QCOMPARE(w.RxEventCount, std::numeric_limits<std::int32_t>::max());
    QCOMPARE(w.lblErrCounter->text(), QStringLiteral("2147483647"));
}

// What is done with a block depends on ReplyMode, which the last request set. The two halves run
// without a request and after a read.
void OperationsTest::receiveDumpsAndDecodesByMode()
{
    const QByteArray worked = hexBytes(kFifteenRegisters);
    // Nothing requested yet: only dumped.
    {
        WindowBench b;
        frmMain& w = *b.w;
        b.port.receive(hexBytes("01 03 02 00 01 79 84"));
        // A received byte is shown with its blank in front, the opposite of the command field.
        QCOMPARE(b.dump(), QStringLiteral(" 01 03 02 00 01 79 84"));
        // This is a sound register reply, but no read asked for it, so no field is filled.
        QCOMPARE(w.txtValue[0]->text(), QStringLiteral("0"));
        QCOMPARE(w.txtStationID->text(), QStringLiteral("1"));
        QCOMPARE(w.frontIndicator(), w.imgConnected);
        QCOMPARE(w.RxEventCount, 2);
    }
    // After a read: the fields fill, the hidden ones too.
    {
        WindowBench b;
        frmMain& w = *b.w;
        w.comDoOnce_Click();
        // The read set the threshold to 35, so 20 bytes stay in the port and raise no event.
        b.port.receive(worked.left(20));
        QCOMPARE(w.txtValue[0]->text(), QStringLiteral("0")); // 20 of 35: no event yet
        b.port.receive(worked.mid(20));
        // Field 0 and fields 3 to 6 show hundredths, the others whole numbers: 0x162E = 5678 gives
        // 56.78, 0x0BB8 gives 3000, and 0xFF06 = -250 gives -2.50.
        const QStringList expected = {"56.78", "3000", "1",    "80.00", "20.00",
                                      "1.50",  "-2.50", "1",   "9600",  "1",
                                      "4000",  "4095", "10000", "0",    "2"};
        for (int i = 0; i < 15; ++i)
            QCOMPARE(w.txtValue[i]->text(), expected[i]);
        // All 35 bytes at three characters each, so the 20 that came first are in the dump as
        // well.
        QCOMPARE(b.dump().size(), 35 * 3);
        QCOMPARE(w.frontIndicator(), w.imgConnected);
        QCOMPARE(w.ReplyMode, std::int16_t{ModeRegisters}); // not reset by a reply
        // A hidden field is filled like the rest, so its value can be relied on even though it is
        // not seen.
        QVERIFY(w.txtValue[1]->isHidden());
    }
}

// The start field is read when the reply is decoded, not remembered from the request, and the
// format belongs to the field and not to the register.
void OperationsTest::registerReplyUsesStartFieldAtDecodeTime()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.txtDataLength->setText(QStringLiteral("2"));
    w.comDoOnce_Click();
    w.txtStartID->setText(QStringLiteral("2")); // changed while the reply is on its way
    b.port.receive(hexBytes("01 03 04 16 2E 0B B8 99 30"));
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("0"));
    // Register 0 lands in field 2, which shows whole numbers: 5678 and not 56.78. The next value,
    // 3000, lands in field 3 and shows as 30.00.
    QCOMPARE(w.txtValue[2]->text(), QStringLiteral("5678"));
    QCOMPARE(w.txtValue[3]->text(), QStringLiteral("30.00"));
}

// Goes through the three requests whose replies carry an address: the read, the change and the
// parameter write. The tests run one after another on the same window, so the field contents carry
// over.
void OperationsTest::addressReplies()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.cmdReadAdd_Click();
    // The address is taken from the data, 00 FA = 250, and goes into both address fields.
    b.port.receive(hexBytes("FA 03 02 00 FA DD D3"));
    QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("250"));
    QCOMPARE(w.txtStationID->text(), QStringLiteral("250"));

    w.txtSetID[0]->setText(QStringLiteral("1"));
    w.txtSetID[1]->setText(QStringLiteral("7"));
    w.cmdChangeID_Click();
    // Below the threshold of 6, so the bytes wait in the port.
    b.port.receive(hexBytes("01 06 0B"));
    QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("1")); // 3 bytes: nothing to read yet
    QCOMPARE(w.txtStationID->text(), QStringLiteral("250"));
    b.port.receive(hexBytes("00 00 07 CA 2C")); // the rest of the echo
    // The 7 comes from the data of the echo, as its first byte still names the old station 1.
    QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("7"));
    QCOMPARE(w.txtStationID->text(), QStringLiteral("7"));

    // A parameter write's echo names the device that answered; an echo from another station
    // is no answer to it and changes nothing.
    w.txtStationID->setText(QStringLiteral("9"));
    w.txtValue[3]->setText(QStringLiteral("80"));
    w.cmdSet_Click(0);
    // Station 9 was asked and station 1 answers. The echo is whole, but it turns the light red and
    // changes no address.
    b.port.receive(hexBytes("01 06 0A 00 1F 40 83 D2"));
    QCOMPARE(w.txtStationID->text(), QStringLiteral("9"));
    QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("7"));
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);
    // The write is sent again, so that the right echo has a request to answer.
    w.cmdSet_Click(0);
    b.port.receive(hexBytes("09 06 0A 00 1F 40 82 9A"));
    QCOMPARE(w.txtStationID->text(), QStringLiteral("9"));
    // Now the station byte of the echo is taken over, where the address change used the data.
    QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("9"));
    QCOMPARE(w.frontIndicator(), w.imgConnected);
}

// The 11 data bytes are shown as one character each, and only from a reply that is complete.
void OperationsTest::deviceInfoReplies()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.Command2_Click();
    b.port.receive(hexBytes("01 26 0B 41 42 43 44 45 46 47 48 49 4A 4B F5 22"));
    QCOMPARE(w.TXTtype->text(), QStringLiteral("ABCDEFGHIJK"));

    // A reply in two pieces is judged, and decoded, once it is whole.
    w.Command2_Click();
    // With the threshold at 16 the pieces would be gathered in the port; at 1 the window itself
    // has to put them together.
    b.port.setRThreshold(1);
    b.port.receive(hexBytes("01 26 0B 51 00 52 53 54 55 56 57 58 59")); // 13 bytes
    // 13 of 16 bytes have been seen, so the earlier text must still stand.
    QCOMPARE(w.TXTtype->text(), QStringLiteral("ABCDEFGHIJK"));

    b.port.receive(hexBytes("5A E7 0A"));
    const QString text = w.TXTtype->text();
    QCOMPARE(text.size(), 11);
    // A zero byte stays in the text as a character. Treating the data as a C string would cut it
    // after the first letter.
    QCOMPARE(text.at(1), QChar(0));
    QCOMPARE(text.at(0), QLatin1Char('Q'));
    QCOMPARE(text.at(10), QLatin1Char('Z'));
}

void OperationsTest::replyInPieces()
{
    // After start-up the threshold is 1: each piece is an event of its own and dumped by
    // itself; the reply is judged, and decoded, once the pieces make it whole.
    WindowBench b;
    frmMain& w = *b.w;
    // Set by hand so that no read goes out, because a read would replace the threshold of 1 that
    // this test is about.
    w.ReplyMode = ModeRegisters;
    b.port.receive(hexBytes("01 03 02"));
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("0"));
    b.port.receive(hexBytes("00 64 B9 AF"));
    // The count starts at 1 and each of the two pieces adds one.
    QCOMPARE(w.RxEventCount, 3);
    // The dump holds the last piece only, while the decoding used both: 00 64 = 100 gives 1.00.
    QCOMPARE(b.dump(), QStringLiteral(" 00 64 B9 AF"));
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("1.00"));
    QCOMPARE(w.frontIndicator(), w.imgConnected);
    // The threshold is back where start-up left it: the next reply wakes the window as before.
    QCOMPARE(b.port.rThreshold, 1);
    b.port.receive(hexBytes("01 03 02 00 01 79 84"));
    QCOMPARE(w.RxEventCount, 4);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("0.01"));
}

void OperationsTest::aReadAndItsReplyAreDrawnOnce()
{
    // What a read changes (the dump cleared, the cycle count, the yellow light) and what its
    // reply changes (the dump, the event count, the green light) reach the screen together:
    // each control is drawn once for the pair. A reply that does not come leaves the read's
    // state drawn by the time the reply was due.
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A text edit paints its text on the viewport, so watching the edit itself would miss it.
    QWidget* dump = w.txtState->viewport();
    PaintCount paints({dump, w.lblCounter, w.lblErrCounter, w.imgConnected, w.ImgYellow});
    // The paints caused by showing the window must be over before counting starts.
    runPendingPasses();
    paints.reset();

    const QByteArray reply = hexBytes(kFifteenRegisters);
    if (!readWithinItsHold(w))
        QSKIP(kKeptAway);
    // The read has changed labels, dump and light, but their repaint is still on hold.
    QCOMPARE(paints.total(), 0);
    b.port.receive(reply);
    QTRY_COMPARE(paints.of(dump), 1);
    // Gives a second repaint the chance to happen. Without these passes a count of 1 could simply
    // have been taken too early.
    runPendingPasses();
    QCOMPARE(paints.of(dump), 1);
    QCOMPARE(paints.of(w.lblCounter), 1);
    QCOMPARE(paints.of(w.lblErrCounter), 1);
    QCOMPARE(paints.of(w.imgConnected), 1);
    // The reply replaced yellow by green while the repaint was held, so yellow never reached the
    // screen.
    QCOMPARE(paints.of(w.ImgYellow), 0);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("56.78"));

    // No reply: the read's state is drawn all the same, once.
    paints.reset();
    w.comDoOnce_Click();
    // No reply is delivered now, so the hold ends by itself and the state of the read is drawn.
    QTRY_COMPARE_WITH_TIMEOUT(paints.of(w.ImgYellow), 1, 5000);
    QCOMPARE(paints.of(dump), 1);
    QCOMPARE(paints.of(w.lblCounter), 1);
    QCOMPARE(b.dump(), QString());
}

void OperationsTest::aReplyRedrawsOnlyTheBytesThatChanged()
{
    // A read clears the dump and its reply fills it again, mostly with the bytes that were
    // there: only the ones that differ (the humidity, the CRC) are drawn again, in one paint.
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWidget* dump = w.txtState->viewport();
    PaintCount paints({dump});
    w.comDoOnce_Click();
    // Fills the dump for the first time, so that the second reply has something to be compared
    // with.
    b.port.receive(hexBytes(kFifteenRegisters));
    QTRY_COMPARE(w.txtValue[0]->text(), QStringLiteral("56.78"));
    runPendingPasses();
    paints.reset();

    if (!readWithinItsHold(w))
        QSKIP(kKeptAway);
    // Differs from the first reply in the low byte of the humidity, 2F for 2E, and in the two CRC
    // bytes.
    b.port.receive(hexBytes("01 03 1E 16 2F 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 "
                            "00 01 0F A0 0F FF 27 10 00 00 00 02 E2 B0"));
    QTRY_COMPARE(paints.of(dump), 1);
    runPendingPasses();
    QCOMPARE(paints.of(dump), 1);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("56.79"));
    // The rectangles of a region do not overlap, so their areas add up to the area painted.
    int drawn = 0;
    for (const QRect& r : paints.lastRegion(dump))
        drawn += r.width() * r.height();
    // Two digits of the humidity and two of the CRC, against three lines of bytes.
    QVERIFY2(drawn * 4 < dump->width() * dump->height(),
             qPrintable(QStringLiteral("%1 of %2 pixels").arg(drawn).arg(dump->width() * dump->height())));
}

// The sound reply would be 01 03 02 0D 05 7C D7. The rows depart from it in the CRC, the station,
// the function or the length, or put an exception in its place.
void OperationsTest::unsoundRepliesAreNotDecoded_data()
{
    QTest::addColumn<QString>("reply");
    // The read asks station 1 for one register with function 03.
    QTest::newRow("bad CRC") << "01 03 02 0D 05 00 00";
    // The data is the same 0D 05 as in the sound reply, so a window that ignored the station would
    // show 33.33.
    QTest::newRow("another station") << "02 03 02 0D 05 38 D7";
    QTest::newRow("another function") << "01 04 02 0D 05 7D A3";
    QTest::newRow("other length") << "01 03 04 0D 05 00 00 E8 9E";
    // Function 03 with its top bit set, followed by the exception code: five bytes and no register
    // data.
    QTest::newRow("exception") << "01 83 02 C0 F1";
}

void OperationsTest::unsoundRepliesAreNotDecoded()
{
    // Dumped and counted like any block, but the fields keep what they showed and the light
    // turns red: no value the controller did not send for this very request.
    QFETCH(QString, reply);
    WindowBench b;
    frmMain& w = *b.w;
    // A value that none of the replies contains, so any decoding would show.
    w.txtValue[0]->setText(QStringLiteral("12.34"));
    w.txtDataLength->setText(QStringLiteral("1"));
    w.comDoOnce_Click();
    // The read armed the port for 7 bytes; the exception has 5 and would not raise an event
    // without this.
    b.port.setRThreshold(1);
    b.port.receive(hexBytes(qPrintable(reply)));
    QCOMPARE(b.dump(), QLatin1Char(' ') + reply);
    // An unsound block counts as a receive event like any other, so the comparison of cycles and
    // events still holds.
    QCOMPARE(w.RxEventCount, 2);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("12.34"));
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);

    // The next sound reply is decoded as ever.
    w.comDoOnce_Click();
    // 0x0D05 = 3333 shows as 33.33; the failure before it has left nothing behind.
    b.port.receive(hexBytes("01 03 02 0D 05 7C D7"));
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("33.33"));
    QCOMPARE(w.frontIndicator(), w.imgConnected);
}

void OperationsTest::randomBlocksNeverBreakTheWindow()
{
    // Whatever the line brings, under whatever mode and start address: no crash, every field
    // still shows a number.
    WindowBench b;
    frmMain& w = *b.w;
    // A fixed seed makes every run produce the same blocks, so a failure can be repeated.
    std::mt19937 rng(20261215);
    // The plain 2 is a mode value without a name here; it is tried along with the named ones.
    const std::int16_t modes[] = {ModeNone, ModeRegisters, 2, ModeAddressChange, ModeAddress,
                                  ModeDeviceInfo};
    int events = 0;
    for (int i = 0; i < 3000; ++i) {
        w.ReplyMode = modes[i % 6];
        // From -10 to 29, so that registers would also fall before the first and after the last
        // field.
        w.txtStartID->setText(QString::number(int(rng() % 40) - 10));
        // From 0 to 47 bytes, which takes in the empty block and blocks longer than the 35-byte
        // reply.
        QByteArray block(int(rng() % 48), '\0');
        for (char& c : block)
            c = char(rng());
        // Set again for every block, so that each one that is not empty raises exactly one event.
        b.port.setRThreshold(1);
        b.port.receive(block);
        events += block.isEmpty() ? 0 : 1;
    }
    // The count started at 1; an empty block adds nothing.
    QCOMPARE(w.RxEventCount, 1 + events);
    // A whole number or one with exactly two decimals. An empty field or a text such as "nan"
    // fails.
    const QRegularExpression number(QStringLiteral("^-?\\d+(\\.\\d\\d)?$"));
    for (QLineEdit* v : w.txtValue)
        QVERIFY2(number.match(v->text()).hasMatch(), qPrintable(v->text()));
    QVERIFY(number.match(w.txtStationID->text()).hasMatch());
}

// Field and register numbers agree: a reply that starts at register 3 fills from field 3 on and
// not from the first row.
void OperationsTest::registersLandInTheirOwnRows()
{
    // Start address 3: the alarm high value (register 3) shows in its own row, and that row's
    // "设置" writes it back into the alarm high register, not into the alarm low one.
    WindowBench b;
    frmMain& w = *b.w;
    w.txtStartID->setText(QStringLiteral("3"));
    w.txtDataLength->setText(QStringLiteral("2"));
    w.comDoOnce_Click();
    QCOMPARE(b.sent().last(), QStringLiteral("01 03 00 03 00 02 34 0B"));
    b.port.receive(hexBytes("01 03 04 1F 40 07 D0 FF 9F"));
    QCOMPARE(w.txtValue[3]->text(), QStringLiteral("80.00"));
    QCOMPARE(w.txtValue[4]->text(), QStringLiteral("20.00"));
    // Two registers were asked for, so the field after them is not touched.
    QCOMPARE(w.txtValue[5]->text(), QStringLiteral("0"));
    // Button 0 belongs to field 3, so 80.00 goes back as 8000 = 0x1F40 to register 0x0A00.
    w.cmdSet_Click(0);
    QCOMPARE(b.sent().last(), QStringLiteral("01 06 0A 00 1F 40 83 D2"));
}

void OperationsTest::minusOneHundredthReadsBack()
{
    // -0.01 goes out as FF FF, comes back as FF FF and is written again as FF FF.
    WindowBench b;
    frmMain& w = *b.w;
    // -0.01 × 100 = -1, which is FF FF on the line.
    w.txtValue[3]->setText(QStringLiteral("-0.01"));
    w.cmdSet_Click(0);
    QCOMPARE(b.sent().last(), QStringLiteral("01 06 0A 00 FF FF 8B A2"));

    // Four registers from 0 on, so that the last of them lands in field 3.
    w.txtDataLength->setText(QStringLiteral("4"));
    w.comDoOnce_Click();
    b.port.receive(hexBytes("01 03 08 00 00 00 00 00 00 FF FF 94 67"));
    // In this field FF FF must be read as -1. Taken as "no value" it would show 0, and the next
    // write would send that 0 to the controller.
    QCOMPARE(w.txtValue[3]->text(), QStringLiteral("-0.01"));
    // The other fields keep the all-ones rule: FFFF is no value, 0.
    w.comDoOnce_Click();
    b.port.receive(hexBytes("01 03 06 16 2E 0B B8 FF FF 48 34"));
    QCOMPARE(w.txtValue[2]->text(), QStringLiteral("0"));
    w.cmdSet_Click(0);
    QCOMPARE(b.sent().last(), QStringLiteral("01 06 0A 00 FF FF 8B A2"));
}

// A tick that found the port closed stopped polling, and a successful open starts it again without
// a new press of "循环". A pause caused by a refused field is treated differently, see
// refusedTickPauseOutlastsAnOpen().
void OperationsTest::reopeningThePortResumesCycling()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.txtTimerSet->setText(QStringLiteral("50"));
    w.cmdOneM_Click();
    w.Command1_Click();
    w.Timer2_Timer(); // finds the port closed: polling stops
    QVERIFY(!w.PollEnabled);
    QCOMPARE(b.boxes().size(), 1);

    w.cmdCom_Click();
    QVERIFY(b.port.portOpen());
    QVERIFY(w.PollEnabled);
    w.Timer2_Timer();
    QCOMPARE(b.sent().size(), 1);
    // Still the one box from the closed port; the reopening and the tick after it add none.
    QCOMPARE(b.boxes().size(), 1);

    // A failed open leaves polling as it was.
    w.Command1_Click();
    w.Timer2_Timer();
    // Makes the open fail, so polling must stay as the tick left it, off.
    b.port.portExists = false;
    w.cmdCom_Click();
    QVERIFY(!w.PollEnabled);
}

// A reply may not overwrite what the operator is typing. The hold lasts from the edit until the
// value is sent or the focus goes somewhere other than the row's button.
void OperationsTest::repliesLeaveAFieldBeingEdited()
{
    const QByteArray reply = hexBytes(kFifteenRegisters);
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    // Keyboard focus needs an active window; without it the field would not count as being edited.
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    QLineEdit* alarmHigh = w.txtValue[3];
    // Red stands out from the black a reply writes in, so the colour shows whether the field was
    // touched.
    QPalette red = alarmHigh->palette();
    red.setColor(QPalette::Text, Qt::red);
    alarmHigh->setPalette(red);

    alarmHigh->setFocus();
    alarmHigh->selectAll();
    // Typed by key, since setText() does not count as an edit by the user in Qt. The selection
    // makes the typing replace the old text.
    QTest::keyClicks(alarmHigh, "12.5");
    w.txtTimerSet->setText(QStringLiteral("50"));
    w.cmdOneM_Click();
    w.Timer2_Timer();
    b.port.receive(reply);
    QCOMPARE(alarmHigh->text(), QStringLiteral("12.5"));            // text kept
    QCOMPARE(alarmHigh->palette().color(QPalette::Text), QColor(Qt::red)); // colour kept
    QCOMPARE(w.txtValue[4]->text(), QStringLiteral("20.00"));          // the others written

    // Pressing "设置" moves the focus to the button first; the edit survives until it is sent.
    w.cmdSet[0]->setFocus();
    // The focus is on the button and no longer in the field when this reply arrives, yet the edit
    // must still be there to be sent.
    w.Timer2_Timer();
    b.port.receive(reply);
    QCOMPARE(alarmHigh->text(), QStringLiteral("12.5"));
    QTest::mouseClick(w.cmdSet[0], Qt::LeftButton);
    // 12.5 × 100 = 1250 = 0x04E2: the typed value was sent, not the controller's 80.00.
    QCOMPARE(b.sent().last(), QStringLiteral("01 06 0A 00 04 E2 08 9B"));
    // Sent: the next reply shows the controller's value again.
    w.Timer2_Timer();
    b.port.receive(reply);
    QCOMPARE(alarmHigh->text(), QStringLiteral("80.00"));

    // Focus that merely passes through a field holds nothing; leaving after an edit releases.
    alarmHigh->setFocus();
    QTest::keyClicks(alarmHigh, "7");
    // Another field and not the row's button, so the edit is given up.
    w.txtStationID->setFocus();
    w.Timer2_Timer();
    b.port.receive(reply);
    QCOMPARE(alarmHigh->text(), QStringLiteral("80.00"));
    // The reply has written the field again, with its own colour this time.
    QCOMPARE(alarmHigh->palette().color(QPalette::Text), QColor(Qt::black));
}

// Places without a control: the window, a frame and a caption. The points are in the coordinates
// of the widget clicked.
void OperationsTest::clickOnTheBackgroundEndsAnEdit_data()
{
    QTest::addColumn<QString>("clicked"); // object name; empty for the window itself
    QTest::addColumn<QPoint>("at");
    // An empty name stands for the window itself, which findChild() would not return.
    QTest::newRow("window") << QString() << QPoint(164, 200);
    QTest::newRow("frame") << QStringLiteral("Frame3") << QPoint(485, 200);
    QTest::newRow("caption") << QStringLiteral("lblDanWei(11)") << QPoint(5, 5);
}

void OperationsTest::clickOnTheBackgroundEndsAnEdit()
{
    QFETCH(QString, clicked);
    QFETCH(QPoint, at);
    const QByteArray reply = hexBytes(kFifteenRegisters);
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    QWidget* target = clicked.isEmpty() ? &w : w.findChild<QWidget*>(clicked);
    QVERIFY(target);
    // If a control were at this point, it would receive the click and the test would no longer be
    // about the background.
    QVERIFY(!target->childAt(at)); // the background, no control

    QLineEdit* alarmHigh = w.txtValue[3];
    alarmHigh->setFocus();
    QTest::keyClicks(alarmHigh, "7");
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    // Clicking a plain background does not take the focus from a field by itself in Qt, so the
    // window has to see to it.
    QVERIFY(!alarmHigh->hasFocus());
    w.Timer2_Timer();
    b.port.receive(reply);
    // With the focus gone the edit is released, and the reply writes the field.
    QCOMPARE(alarmHigh->text(), QStringLiteral("80.00"));
}

void OperationsTest::addressChangeAnsweredWithStandardEcho()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.txtSetID[0]->setText(QStringLiteral("1"));
    w.txtSetID[1]->setText(QStringLiteral("7"));
    w.cmdChangeID_Click();
    // Station 1 echoes the request unchanged: the old address in front, the new one in the last
    // two data bytes.
    b.port.receive(hexBytes("01 06 0B 00 00 07 CA 2C"));
    QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("7"));
    QCOMPARE(w.txtStationID->text(), QStringLiteral("7"));
    // Neither a block without the new address nor any later one writes 0 (broadcast).
    b.port.receive(hexBytes("00 00 00 00 00 00"));
    QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("7"));
    QCOMPARE(w.txtStationID->text(), QStringLiteral("7"));
}

// A refusal during a tick pauses polling, whereas the same refusal after the operator's own press
// does not.
void OperationsTest::refusedTickShowsOneBoxAndPauses()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.txtTimerSet->setText(QStringLiteral("50"));
    w.cmdOneM_Click();
    w.txtStationID->setText(QStringLiteral("abc"));
    w.Timer2_Timer();
    // The first tick does the full check of the fields; "循环" itself looked only at the interval.
    QCOMPARE(b.boxes(), QStringList{"你输入的设备地址格式有误!"});
    QVERIFY(!w.PollEnabled);
    // The ticks after the box say nothing, so "停止" can be reached.
    for (int i = 0; i < 5; ++i)
        w.Timer2_Timer();
    QCOMPARE(b.boxes().size(), 1);
    QVERIFY(b.sent().isEmpty());

    // "循环" again: the read is tried again, and refused once more while the field is wrong.
    w.cmdOneM_Click();
    // Pressing "循环" enabled polling again, so this tick checks the field anew and adds the second
    // box.
    w.Timer2_Timer();
    QCOMPARE(b.boxes().size(), 2);
    w.txtStationID->setText(QStringLiteral("1"));
    w.cmdOneM_Click();
    w.Timer2_Timer();
    QCOMPARE(b.sent().size(), 1);

    // The operator's own presses keep polling as it is.
    w.txtStationID->setText(QStringLiteral("abc"));
    w.comDoOnce_Click();
    // A press shows one box per press, so there is no flood to stop and cycling may continue.
    QVERIFY(w.PollEnabled);
}

void OperationsTest::refusedTickPauseOutlastsAnOpen_data()
{
    // The name of the control whose handler opens the port again, used by the test to choose the
    // call.
    QTest::addColumn<QString>("reopen");
    QTest::newRow("打开串口") << QStringLiteral("cmdCom");
    QTest::newRow("port chosen again") << QStringLiteral("Combo1");
}

// The counterpart of reopeningThePortResumesCycling(): here the cause of the pause is a field,
// which opening the port does not mend.
void OperationsTest::refusedTickPauseOutlastsAnOpen()
{
    QFETCH(QString, reopen);
    WindowBench b;
    frmMain& w = *b.w;
    w.txtTimerSet->setText(QStringLiteral("50"));
    w.cmdOneM_Click();
    w.txtStationID->setText(QStringLiteral("abc"));
    w.Timer2_Timer();
    QCOMPARE(b.boxes(), QStringList{"你输入的设备地址格式有误!"});

    // The port is closed and opened again while the field is still wrong: polling stays paused,
    // so the same box does not come straight back.
    w.Command1_Click();
    if (reopen == QLatin1String("cmdCom"))
        w.cmdCom_Click();
    else
        w.Combo1_Click();
    // Makes sure that the silence below comes from the pause and not from a port that is still
    // closed.
    QVERIFY(b.port.portOpen());
    for (int i = 0; i < 3; ++i)
        w.Timer2_Timer();
    QCOMPARE(b.boxes().size(), 1);
    QVERIFY(b.sent().isEmpty());

    // Only "循环" ends it.
    w.txtStationID->setText(QStringLiteral("1"));
    w.cmdOneM_Click();
    w.Timer2_Timer();
    // One frame in all: nothing was held over from the ticks during the pause.
    QCOMPARE(b.sent(), QStringList{"01 03 00 00 00 0F 05 CE"});
}

void OperationsTest::lostDeviceShowsRedBeforeAnyBox()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.txtTimerSet->setText(QStringLiteral("50"));
    w.cmdOneM_Click();
    w.Timer2_Timer();
    b.port.receive(hexBytes(kFifteenRegisters));
    QCOMPARE(w.frontIndicator(), w.imgConnected);

    b.port.drop(); // the adapter is pulled: the port reports an error and counts as closed
    // The event comes after the port counts as closed, since the window decides by the port's
    // state whether to turn the light red.
    b.port.raiseError();
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);

    QLabel* frontWhileBoxOpen = nullptr;
    // The light is read while the box is up; afterwards it would be too late to tell which came
    // first.
    b.notifier.whileOpen = [&] { frontWhileBoxOpen = w.frontIndicator(); };
    w.Timer2_Timer();
    QCOMPARE(b.boxes(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QCOMPARE(frontWhileBoxOpen, w.imgNotConnected);

    // An error event on a port that is still open changes no light.
    WindowBench open;
    // An address read leaves imgConnected in front, so a change to red by the error event would
    // show.
    open.w->cmdReadAdd_Click();
    open.port.raiseError();
    QCOMPARE(open.w->frontIndicator(), open.w->imgConnected);
}

void OperationsTest::noTickReadsWhileAnyBoxIsOpen()
{
    // The open button's failure box is up while cycling: the ticks under it start no read, so
    // the port-closed box cannot pile on top of it.
    WindowBench b;
    frmMain& w = *b.w;
    w.txtTimerSet->setText(QStringLiteral("50"));
    w.cmdOneM_Click();
    w.Command1_Click();
    // The port cannot be opened now, so the button's own failure box appears.
    b.port.portExists = false;
    int ticks = 0;
    b.notifier.whileOpen = [&] {
        // Five ticks on a closed port with polling enabled: the case in which a tick would
        // normally open its box.
        for (; ticks < 5; ++ticks)
            w.Timer2_Timer();
    };
    w.cmdCom_Click();
    QCOMPARE(ticks, 5);
    QCOMPARE(b.boxes(), QStringList{"串口已打开或被占用！"});
    // The ticks were passed over without finding the port closed, so none of them switched polling
    // off.
    QVERIFY(w.PollEnabled);
}

// F5 and F6 work like "单次" and "循环", and Return or Enter in a parameter field like the "设置" of its
// row. The checks behind the buttons apply to the keys as well.
void OperationsTest::keysPressTheirButtons_data()
{
    QTest::addColumn<QString>("field"); // where the key is pressed; empty for the window
    QTest::addColumn<QString>("text");  // what that field holds
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("cycling");

    const QStringList none;
    QTest::newRow("F5 单次") << "" << "" << int(Qt::Key_F5) << "" << QStringList{"01 03 00 00 00 0F 05 CE"} << false;
    QTest::newRow("F5 单次, its check") << "txtStationID" << "abc" << int(Qt::Key_F5) << "你输入的设备地址格式有误!" << none << false;
    QTest::newRow("F6 循环") << "" << "" << int(Qt::Key_F6) << "" << none << true;
    QTest::newRow("F6 循环, its check") << "txtTimerSet" << "49" << int(Qt::Key_F6) << "你输入的定时时长格式有误，应该为数字，值范围为50-60000!" << none << false;
    QTest::newRow("Return 报警高值") << "txtValue(3)" << "80.5" << int(Qt::Key_Return) << "" << QStringList{"01 06 0A 00 1F 72 02 07"} << false;
    // Enter on the number pad is a key of its own in Qt, so it has a row beside Return.
    QTest::newRow("Enter 校正值") << "txtValue(6)" << "-1.5" << int(Qt::Key_Enter) << "" << QStringList{"01 06 0A 06 FF 6A AB CC"} << false;
    QTest::newRow("Return 控制模式, its check") << "txtValue(7)" << "3" << int(Qt::Key_Return) << "你输入的值有误，正确的值范围为0-2!" << none << false;
    QTest::newRow("Return 波特率") << "txtValue(8)" << "9600" << int(Qt::Key_Return) << "" << QStringList{"01 06 0A 0A 25 80 B1 20"} << false;
    // The address field has no button in its row, so Return there must not fall through to another
    // one.
    QTest::newRow("Return elsewhere does nothing") << "txtStationID" << "1" << int(Qt::Key_Return) << "" << none << false;
}

void OperationsTest::keysPressTheirButtons()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, key);
    QFETCH(QString, box);
    QFETCH(QStringList, sent);
    QFETCH(bool, cycling);
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QApplication::setActiveWindow(&w);
    // Shortcuts are delivered only to an active window.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QWidget* target = &w;
    if (!field.isEmpty()) {
        // The fields are found by object name, in which the index is part of the name, as in
        // "txtValue(3)".
        auto* edit = w.findChild<QLineEdit*>(field);
        QVERIFY(edit);
        edit->setText(text);
        edit->setFocus();
        target = edit;
    }
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(b.boxes(), box.isEmpty() ? QStringList() : QStringList{box});
    QCOMPARE(b.sent(), sent);
    QCOMPARE(w.Timer2.isActive(), cycling);
    if (cycling) {
        // F7 is tried only where cycling runs, since without a running timer the check would pass
        // by itself.
        QTest::keyClick(target, Qt::Key_F7);
        QVERIFY(!w.Timer2.isActive());
    }
}

// A request may be replaced only by its own master or by a sequence. A sequence gives way to
// nobody, but its own requests are granted within it.
void OperationsTest::lineGoesToOneMaster_data()
{
    QTest::addColumn<QString>("first");  // "", "request" or "sequence"
    QTest::addColumn<QString>("second"); // "request" or "sequence"
    QTest::addColumn<bool>("sameMaster");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<bool>("secondHolds"); // whose name the line shows afterwards

    QTest::newRow("free line, request") << "" << "request" << false << true << true;
    QTest::newRow("free line, sequence") << "" << "sequence" << false << true << true;
    // The second name replaces the first, so the line shows the later of the master's own
    // requests.
    QTest::newRow("own request, request again") << "request" << "request" << true << true << true;
    QTest::newRow("another's request, request") << "request" << "request" << false << false << false;
    // The sequence waits the request's reply out before its first request of its own.
    QTest::newRow("another's request, sequence") << "request" << "sequence" << false << true << true;
    QTest::newRow("another's sequence, request") << "sequence" << "request" << false << false << false;
    QTest::newRow("another's sequence, sequence")
        << "sequence" << "sequence" << false << false << false;
    // Granted, but the line goes on showing the name of the sequence, of which the request is a
    // part.
    QTest::newRow("own sequence, its request") << "sequence" << "request" << true << true << false;
}

void OperationsTest::lineGoesToOneMaster()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, sameMaster);
    QFETCH(bool, granted);
    QFETCH(bool, secondHolds);

    // Any QObject will do as the key under which the owner is found, so no real port is needed.
    QObject port;
    LineOwner& line = LineOwner::of(port);
    QCOMPARE(&LineOwner::of(port), &line); // one owner per port
    // Only the addresses of these two are used, to tell one master from the other.
    int a = 0;
    int b = 0;
    const void* second_master = sameMaster ? static_cast<const void*>(&a) : &b;
    const QString firstName = QStringLiteral("甲");
    const QString secondName = QStringLiteral("乙");
    if (first == QLatin1String("request"))
        QVERIFY(line.holdForRequest(&a, firstName, 60000));
    else if (first == QLatin1String("sequence"))
        QVERIFY(line.takeForSequence(&a, firstName));

    const bool got = second == QLatin1String("request")
                         ? line.holdForRequest(second_master, secondName, 60000)
                         : line.takeForSequence(second_master, secondName);
    QCOMPARE(got, granted);
    QCOMPARE(line.holder(), secondHolds ? secondName : firstName);
    // The text names whoever holds the line, and is there also when the last call was granted.
    QCOMPARE(line.refusal(), line::texts::kHeld.arg(line.holder()));
    // A master is not blocked by its own hold, hence false in the rows with the same master.
    QCOMPARE(line.heldByOther(second_master), !secondHolds && !sameMaster);

    // Given back by whoever holds it, and only by them.
    line.release(secondHolds ? static_cast<const void*>(&a) : &b);
    // With one master for both calls, the release above may already have come from the holder, so
    // there is nothing to check.
    if (!sameMaster)
        QVERIFY(line.held());
    line.release(secondHolds ? second_master : &a);
    QVERIFY(!line.held());
    // A free line has no refusal to give, so the text is empty.
    QCOMPARE(line.refusal(), QString());
}

void OperationsTest::requestHoldEndsByItself()
{
    // A request whose reply never comes gives the line back at its timeout.
    QObject port;
    LineOwner& line = LineOwner::of(port);
    int window = 0;
    int other = 0;
    // A hold of 30 ms, short enough to run out during the test.
    QVERIFY(line.holdForRequest(&window, line::texts::kSingleRead, 30));
    QVERIFY(!line.holdForRequest(&other, line::texts::kSingleRead, 30));
    // The wait is far longer than the hold, so a slow machine does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(!line.held(), 10000);
    QVERIFY(line.holdForRequest(&other, line::texts::kSingleRead, 60000));
    // A sequence that took over is not ended by the request's time.
    QVERIFY(line.takeForSequence(&window, line::texts::kCalibration));
    QVERIFY(line.sequenceHolds());
    QCOMPARE(line.holder(), line::texts::kCalibration);
}

// For each action the frame expected from the values the test puts in the fields; 75.5 × 100 =
// 7550 = 0x1D7E for "设置".
void OperationsTest::sendingActionsAskForTheLine_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("sent"); // what goes out once the line is free; empty for 循环

    QTest::newRow("单次") << line::texts::kSingleRead << "01 03 00 00 00 0F 05 CE";
    QTest::newRow("循环") << line::texts::kCycle << "";
    QTest::newRow("设置") << line::texts::kWriteRow << "01 06 0A 00 1D 7E 03 62";
    QTest::newRow("读地址") << line::texts::kReadAddress << "FA 03 00 00 00 01 91 81";
    QTest::newRow("执行") << line::texts::kChangeAddress << "01 06 0B 00 00 02 0A 2F";
    QTest::newRow("读设备信息") << line::texts::kDeviceInfo << "01 26 00 00 00 05 C8 0E";
}

// Each action is tried twice: while another master's sequence holds the line, and again once it
// has been given back.
void OperationsTest::sendingActionsAskForTheLine()
{
    QFETCH(QString, action);
    QFETCH(QString, sent);

    WindowBench b;
    frmMain& w = *b.w;
    w.txtValue[3]->setText(QStringLiteral("75.5"));
    w.txtSetID[0]->setText(QStringLiteral("1"));
    w.txtSetID[1]->setText(QStringLiteral("2"));
    // Presses the button that belongs to the action's text; whatever is not matched falls to the
    // device information.
    const auto press = [&w, &action] {
        if (action == line::texts::kSingleRead)
            w.comDoOnce->click();
        else if (action == line::texts::kCycle)
            w.cmdOneM->click();
        else if (action == line::texts::kWriteRow)
            w.cmdSet[0]->click();
        else if (action == line::texts::kReadAddress)
            w.cmdReadAdd->click();
        else if (action == line::texts::kChangeAddress)
            w.cmdChangeID->click();
        else
            w.Command2->click();
    };

    // Another master's sequence holds the line: refused, naming it, and nothing goes out.
    int calibration = 0;
    LineOwner& line = w.line();
    QVERIFY(line.takeForSequence(&calibration, line::texts::kCalibration));
    // Kept for comparison, since a refused press must not show a frame that did not go out.
    const QString command = b.command();
    press();
    QCOMPARE(b.boxes(), QStringList{line::texts::kHeld.arg(line::texts::kCalibration)});
    // A line that is held gives a warning, unlike the boxes for wrong input, which have no icon.
    QCOMPARE(b.notifier.boxes.last().icon, Notifier::Icon::Warning);
    QVERIFY(b.sent().isEmpty());
    QCOMPARE(b.command(), command);
    QVERIFY(!w.Timer2.isActive());
    QCOMPARE(line.holder(), line::texts::kCalibration);

    // Given back, the same press goes out and holds the line for its reply.
    line.release(&calibration);
    // The fields have not been changed in between, so the refusal came from the line alone.
    press();
    QCOMPARE(b.boxes().size(), 1);
    // "循环" only starts the timer and leaves the line free; the ticks ask for it one by one.
    if (sent.isEmpty()) {
        QVERIFY(w.Timer2.isActive());
        QVERIFY(!line.held());
        // Stops the timer before a real tick can run.
        w.cmdStopOnce->click();
        return;
    }
    QCOMPARE(b.sent(), QStringList{sent});
    QVERIFY(line.heldBy(&w));
    QCOMPARE(line.holder(), action);
    // The window's own request is no sequence: the status line keeps its verdict.
    QCOMPARE(line.note(), QString());
    // A sequence may still start: it waits the reply out before its own first request.
    QVERIFY(line.takeForSequence(&calibration, line::texts::kCalibration));
}

// A tick that meets another master's sequence is passed over and counted, while a press by the
// operator is refused with a box. Cycling then goes on by itself once the line is free.
void OperationsTest::ticksAreSkippedWhileAnotherHoldsTheLine()
{
    WindowBench b;
    frmMain& w = *b.w;
    int rack = 0;
    LineOwner& line = w.line();
    QVERIFY(line.takeForSequence(&rack, line::texts::kRack));
    QCOMPARE(line.note(), line::texts::kHeldNote.arg(line::texts::kRack));
    for (int tick = 1; tick <= 3; ++tick) {
        w.Timer2_Timer();
        // The count belongs to the sequence that holds the line and goes up by one per tick.
        QCOMPARE(line.skippedTicks(), tick);
    }
    // Skipped, not refused: no box, nothing sent, and polling goes on.
    QVERIFY(b.sent().isEmpty());
    QVERIFY(b.boxes().isEmpty());
    // Had polling been switched off, the cycle would not resume after the sequence.
    QVERIFY(w.PollEnabled);
    // The number is added behind the note, so the note without it means that nothing was skipped.
    QCOMPARE(line.note(), line::texts::kHeldNote.arg(line::texts::kRack) +
                              line::texts::kSkippedTicks.arg(3));
    // A tick that would not read anyway is not counted.
    w.PollEnabled = false;
    w.Timer2_Timer();
    QCOMPARE(line.skippedTicks(), 3);
    w.PollEnabled = true;

    line.release(&rack);
    QCOMPARE(line.note(), QString());
    w.Timer2_Timer();
    QCOMPARE(b.sent(), QStringList{"01 03 00 00 00 0F 05 CE"});
    // The tick takes the line for its own request, under the name of the cycle.
    QCOMPARE(line.holder(), line::texts::kCycle);
    // The total outlives the sequence; the count per sequence starts again with the next one.
    QCOMPARE(line.skippedTicksTotal(), 3);
    // The next sequence counts its own skipped ticks.
    QVERIFY(line.takeForSequence(&rack, line::texts::kRack));
    QCOMPARE(line.skippedTicks(), 0);
}

// The window needs a full widget application, so these tests cannot use the GUI-less main.
QTEST_MAIN(OperationsTest)
#include "test_operations.moc"
