// The window as the operator sees it: every control's place, caption and visibility, the
// pictures, the font, and the product-page link.

#include "app/widget_text.h"
#include "ui/caption_frame.h"
#include "ui/indicator.h"
#include "ui/link_label.h"
#include "ui/product_page.h"
#include "window_bench.h"

#include "modbus/request_frame.h"
#include "monitor/byte_span.h"

#include <QFontInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QStyleOptionComboBox>
#include <QTextLayout>
#include <QtTest>

namespace {

QString caption(QWidget* w)
{
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<CaptionFrame*>(w))
        return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    return QString();
}

QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void window();
    void dumpIsDrawnAsTheTextFieldDrawsIt();
    void dumpAfterAClearDrawsOnlyWhatChanged_data();
    void dumpAfterAClearDrawsOnlyWhatChanged();
    void dumpIsTheTextFieldsOnceReached();
    void textBoxesLookAsTheStyleDrawsThem();
    void controls_data();
    void controls();
    void deviceInformationRowIsCutOff();
    void picturesOfTheIndicator();
    void lookOfTheWindow();
    void chineseGlyphs();
    void productPageLink();
    void captionsLieClearOfControls();
    void hexDumpWrapsAtBlanks();
    void framingListsShowTheFixedFraming_data();
    void framingListsShowTheFixedFraming();
};

void LayoutTest::window()
{
    WindowBench b;
    frmMain& w = *b.w;
    QCOMPARE(w.windowTitle(), QStringLiteral("QX39M06智能湿度控制器工具软件"));
    QCOMPARE(w.size(), QSize(668, 474));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
}

void LayoutTest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("geometry"); // logical pixels in the container
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("enabled");

    auto row = [](const char* name, const char* container, QRect g, const QString& text,
                  bool shown = true, bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(container) << g
                            << text << shown << enabled;
    };
    row("Frame10", "frmMain", QRect(168, 0, 497, 49), "MODBUS设置");
    row("Frame12", "frmMain", QRect(168, 56, 497, 65), "设备地址修改操作");
    row("Frame5", "frmMain", QRect(0, 8, 161, 441), "串口设置");
    row("Frame3", "frmMain", QRect(168, 128, 497, 321), "数据及参数查询");
    row("Label8(0)", "Frame10", QRect(8, 24, 57, 17), "设备地址");
    row("txtStationID", "Frame10", QRect(56, 24, 33, 18), "1");
    row("Label8(3)", "Frame10", QRect(104, 24, 57, 17), "功 能 码");
    row("txtFunID", "Frame10", QRect(152, 24, 33, 18), "3");
    row("Label8(1)", "Frame10", QRect(192, 24, 57, 17), "超始地址");
    row("txtStartID", "Frame10", QRect(240, 24, 33, 18), "0");
    row("Label8(2)", "Frame10", QRect(288, 24, 49, 17), "数据长度");
    row("txtDataLength", "Frame10", QRect(336, 24, 33, 18), "15");
    row("Label2(7)", "Frame12", QRect(16, 26, 121, 17), "将地址      修改为  ");
    row("txtSetID(0)", "Frame12", QRect(56, 24, 29, 18), "1");
    row("txtSetID(1)", "Frame12", QRect(144, 24, 29, 18), "1");
    row("cmdReadAdd", "Frame12", QRect(224, 24, 81, 25), "读地址");
    row("cmdChangeID", "Frame12", QRect(344, 24, 81, 25), "执行");
    row("Label3", "Frame5", QRect(24, 16, 73, 17), "串口号");
    row("Combo1", "Frame5", QRect(72, 16, 57, 20), "COM1");
    row("Label5(2)", "Frame5", QRect(24, 40, 41, 17), "波特率");
    row("Combo2", "Frame5", QRect(72, 40, 57, 20), "9600");
    row("Label5(0)", "Frame5", QRect(24, 64, 41, 17), "校验位");
    row("Combo3", "Frame5", QRect(72, 64, 57, 20), "无校验");
    row("Label5(1)", "Frame5", QRect(24, 88, 41, 17), "数据位");
    row("Combo4", "Frame5", QRect(72, 88, 57, 20), "8");
    row("Label5(3)", "Frame5", QRect(24, 112, 41, 17), "停止位");
    row("Combo5", "Frame5", QRect(72, 112, 57, 20), "1");
    row("Picture2", "Frame5", QRect(40, 144, 60, 17), "");
    row("imgNotConnected", "Picture2", QRect(24, 0, 15, 16), "");
    row("imgConnected", "Picture2", QRect(24, 0, 16, 16), "");
    row("ImgYellow", "Picture2", QRect(24, 0, 16, 16), "");
    row("cmdCom", "Frame5", QRect(8, 168, 65, 25), "打开串口");
    row("Command1", "Frame5", QRect(88, 168, 65, 25), "关闭串口");
    row("Label7", "Frame5", QRect(8, 200, 89, 17), "串口发送数据");
    row("txtCommand", "Frame5", QRect(8, 216, 145, 29), "");
    row("Label1(0)", "Frame5", QRect(8, 248, 89, 17), "串口接收数据");
    row("txtState", "Frame5", QRect(8, 264, 145, 73), "");
    row("Label1(1)", "Frame5", QRect(8, 336, 129, 17), "成功接收/循环 计数");
    row("lblErrCounter", "Frame5", QRect(8, 360, 65, 17), "1");
    row("lblCounter", "Frame5", QRect(88, 360, 65, 17), "1");
    row("lblDanWei(2)", "Frame3", QRect(16, 24, 93, 20), "测量值");
    row("txtValue(0)", "Frame3", QRect(112, 24, 67, 18), "0");
    row("lblDanWei(3)", "Frame3", QRect(184, 24, 41, 17), "%RH");
    row("lblDanWei(1)", "Frame3", QRect(16, 48, 93, 20), "原始电压值", false);
    row("txtValue(1)", "Frame3", QRect(112, 48, 67, 18), "0", false);
    row("lblDanWei(8)", "Frame3", QRect(16, 72, 93, 20), "报警状态", false);
    row("txtValue(2)", "Frame3", QRect(112, 72, 67, 18), "0", false);
    row("lblDanWei(11)", "Frame3", QRect(16, 96, 93, 20), "报警高值");
    row("txtValue(3)", "Frame3", QRect(112, 96, 67, 18), "0");
    row("cmdSet(0)", "Frame3", QRect(184, 96, 57, 18), "设置");
    row("lblDanWei(4)", "Frame3", QRect(16, 120, 93, 20), "报警低值");
    row("cmdSet(1)", "Frame3", QRect(184, 120, 57, 18), "设置");
    row("lblDanWei(13)", "Frame3", QRect(16, 144, 93, 12), "控制回差");
    row("Label2(1)", "Frame3", QRect(248, 144, 145, 17), "值范围为：-10.00到10.00");
    row("lblDanWei(0)", "Frame3", QRect(16, 168, 93, 12), "校 正 值");
    row("Label2(4)", "Frame3", QRect(248, 168, 145, 17), "值范围为：-10.00到10.00");
    row("lblDanWei(10)", "Frame3", QRect(16, 192, 93, 12), "控制模式");
    row("Label2(5)", "Frame3", QRect(248, 192, 185, 17), "1-正常控制模式 2-反向超限控制");
    row("lblDanWei(7)", "Frame3", QRect(16, 216, 93, 12), "波特率");
    row("txtValue(8)", "Frame3", QRect(112, 216, 67, 18), "0");
    row("cmdSet(5)", "Frame3", QRect(184, 216, 57, 18), "设置");
    row("Label2(3)", "Frame3", QRect(248, 216, 225, 17), "值:2400,4800,9600,19200,38400");
    row("lblDanWei(16)", "Frame3", QRect(16, 240, 93, 20), "设备地址");
    row("txtValue(9)", "Frame3", QRect(112, 240, 67, 18), "0");
    row("cmdSet(6)", "Frame3", QRect(184, 240, 57, 18), "设置", false);
    row("Label2(2)", "Frame3", QRect(648, 136, 145, 17), "值范围为：1，2，4，8", false);
    row("Label2(6)", "Frame3", QRect(648, 160, 145, 17), "值范围为：4000-4095", false);
    row("Label2(0)", "Frame3", QRect(648, 184, 145, 17), "值范围为：750-9000", false);
    row("lblDanWei(6)", "Frame3", QRect(344, 416, 93, 20), "电压低值", false, false);
    row("txtValue(10)", "Frame3", QRect(440, 416, 67, 18), "0", false, false);
    row("cmdSet(7)", "Frame3", QRect(512, 416, 57, 18), "设置", false, false);
    row("lblDanWei(17)", "Frame3", QRect(344, 512, 93, 20), "小数位数", false, false);
    row("txtValue(14)", "Frame3", QRect(440, 512, 67, 18), "0", false, false);
    row("cmdSet(11)", "Frame3", QRect(512, 512, 57, 18), "设置", false, false);
    row("lblDanWei(15)", "Frame3", QRect(584, 512, 41, 17), "0-2", false, false);
    row("Label8(4)", "Frame3", QRect(16, 288, 81, 17), "定时时长(ms)");
    row("txtTimerSet", "Frame3", QRect(104, 288, 41, 18), "1000");
    row("comDoOnce", "Frame3", QRect(192, 280, 65, 25), "单次");
    row("cmdOneM", "Frame3", QRect(268, 280, 65, 25), "循环");
    row("cmdStopOnce", "Frame3", QRect(344, 280, 57, 25), "停止");
    row("Label8(5)", "Frame3", QRect(104, 464, 65, 17), "设备信息");
    row("TXTtype", "Frame3", QRect(176, 464, 129, 18), "1000");
    row("Command2", "Frame3", QRect(312, 464, 81, 25), "读设备信息");
    row("Label1(4)", "frmMain", QRect(168, 456, 153, 17), "产品手册及资料下载地址");
}

void LayoutTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, shown);
    QFETCH(bool, enabled);

    WindowBench b;
    b.w->setObjectName(QStringLiteral("frmMain"));
    b.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(b.w.get()));
    auto* control = b.w->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), container);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(caption(control), text);
    QCOMPARE(control->isVisibleTo(b.w.get()), shown);
    QCOMPARE(control->isEnabled(), enabled);
}

void LayoutTest::deviceInformationRowIsCutOff()
{
    WindowBench b;
    b.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(b.w.get()));
    auto* frame = b.w->findChild<QWidget*>(QStringLiteral("Frame3"));
    for (QWidget* w : {static_cast<QWidget*>(b.w->TXTtype), static_cast<QWidget*>(b.w->Command2)}) {
        QVERIFY(w->isVisible());
        QVERIFY(w->isEnabled());
        QVERIFY(w->geometry().top() >= frame->height()); // below the frame's lower edge
        QVERIFY(w->visibleRegion().isEmpty());
        QVERIFY(w->focusPolicy() & Qt::TabFocus);
    }
    // It still runs its handler.
    b.w->Command2->click();
    QCOMPARE(b.sent(), QStringList{"01 26 00 00 00 05 C8 0E"});
}

void LayoutTest::picturesOfTheIndicator()
{
    const QImage red = ui::redIndicator();
    QCOMPARE(red.size(), QSize(16, 16));
    QCOMPARE(red.pixel(8, 8), qRgb(255, 0, 0));
    QCOMPARE(red.pixel(4, 4), qRgb(255, 255, 255));
    QCOMPARE(red.pixel(1, 8), qRgb(0, 0, 0));  // the ring: the disc is 14 pixels across
    QCOMPARE(qAlpha(red.pixel(0, 8)), 0);      // transparent outside
    QCOMPARE(qAlpha(red.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(red.pixel(8, 0)), 0);

    const QImage yellow = ui::yellowIndicator();
    QCOMPARE(yellow.pixel(8, 8), qRgb(250, 238, 2));
    QCOMPARE(yellow.pixel(1, 8), qRgb(31, 30, 0));
    QCOMPARE(yellow.pixel(4, 5), qRgb(254, 253, 223));
    QCOMPARE(yellow.pixel(0, 0), qRgb(212, 208, 200));

    const QImage green = ui::greenIndicator();
    QCOMPARE(green.pixel(8, 8), qRgb(40, 250, 2));
    QCOMPARE(green.pixel(14, 8), qRgb(86, 162, 2));
    QCOMPARE(green.pixel(5, 5), qRgb(255, 255, 255));
    QCOMPARE(green.pixel(15, 15), qRgb(212, 208, 200));

    QCOMPARE(ui::windowIcon().size(), QSize(32, 32));
}

void LayoutTest::lookOfTheWindow()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.imgNotConnected->toolTip(), QStringLiteral("数据采集通讯状态指示"));

    // Indicator: Frame5 (0, 8) + Picture2 (40, 144) + image (24, 0), 15 x 16, red in front.
    QImage shot = w.grab().toImage();
    const QPoint disc(64 + 7, 152 + 8);
    QCOMPARE(pixel(shot, disc.x(), disc.y()), qRgb(255, 0, 0) & 0xFFFFFF);
    bool highlight = false;
    for (int y = 152 + 3; y <= 152 + 6; ++y)
        for (int x = 64 + 3; x <= 64 + 6; ++x)
            highlight = highlight || pixel(shot, x, y) == 0xFFFFFF;
    QVERIFY(highlight);
    // Around the disc, the box's grey shows through.
    QCOMPARE(pixel(shot, 64 - 4, 152 + 8), 0xE0E0E0u);

    // Frame3's grey background, in an empty spot right of the poll buttons.
    QCOMPARE(pixel(shot, 168 + 460, 128 + 40), 0xE0E0E0u);
    // The hidden row's field never shows: grey where txtValue(1) would stand, also after a
    // reply has written it.
    w.comDoOnce_Click();
    b.port.receive(hexBytes("01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 00 "
                            "01 0F A0 0F FF 27 10 00 00 00 02 22 B1"));
    QCOMPARE(w.txtValue[1]->text(), QStringLiteral("3000"));
    shot = w.grab().toImage();
    const QPoint hiddenField(168 + 112 + 33, 128 + 48 + 9);
    QCOMPARE(pixel(shot, hiddenField.x(), hiddenField.y()), 0xE0E0E0u);
    // A reply turns the indicator green.
    QCOMPARE(pixel(shot, disc.x(), disc.y()), qRgb(40, 250, 2) & 0xFFFFFF);
    // The red hint text is red somewhere along its row (its thin strokes are smoothed against
    // the grey, so no pixel need be pure red).
    bool redText = false;
    for (int x = 168 + 248; x < 168 + 248 + 145 && !redText; ++x)
        for (int y = 128 + 144; y < 128 + 144 + 17 && !redText; ++y) {
            const QColor c(shot.pixel(x, y));
            redText = c.red() > 200 && c.green() < 120 && c.blue() < 120;
        }
    QVERIFY(redText);
}

void LayoutTest::chineseGlyphs()
{
    WindowBench b;
    const QFontInfo info(b.w->font());
    QCOMPARE(info.family(), QStringLiteral("AR PL UMing CN"));
    QCOMPARE(b.w->font().pointSize(), 9);
    const QFontMetrics metrics(b.w->cmdCom->font());
    for (QChar c : QStringLiteral("打开串口设置测量值"))
        QVERIFY(metrics.inFont(c));
}

void LayoutTest::productPageLink()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.lblurl->text(), QString::fromLatin1(ProductPageUrl));
    QVERIFY(QString::fromLatin1(ProductPageUrl).endsWith(QLatin1String("/products/QX39M06.html")));
    QVERIFY(w.lblurl->font().underline());
    QCOMPARE(w.lblurl->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(w.lblurl->geometry().topLeft(), QPoint(312, 456));
    QCOMPARE(w.lblurl->height(), 13);
    QVERIFY(w.lblurl->width() >= w.lblurl->fontMetrics().horizontalAdvance(w.lblurl->text()));

    const QStringList callsBefore = b.port.calls;
    const QString stationBefore = w.txtStationID->text();
    QTest::mouseClick(w.lblurl, Qt::LeftButton);
    QCOMPARE(b.opened, QList<QUrl>{QUrl(QString::fromLatin1(ProductPageUrl))});
    QCOMPARE(b.port.calls, callsBefore);
    QVERIFY(b.port.written.isEmpty());
    QVERIFY(b.boxes().isEmpty());
    QCOMPARE(w.txtStationID->text(), stationBefore);
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);
}

void LayoutTest::captionsLieClearOfControls()
{
    // Captions are laid out for a blank half as wide as a Chinese character: "将地址      修改为"
    // has txtSetID(0) over its six blanks, and "修" must show right of the field.
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QFontMetricsF window(w.font());
    QCOMPARE(2 * window.horizontalAdvance(QLatin1Char(' ')),
             window.horizontalAdvance(QChar(0x4FEE))); // 修

    int checked = 0;
    for (QLabel* label : w.findChildren<QLabel*>()) {
        const QString text = label->text();
        if (text.isEmpty() || !label->isVisibleTo(&w))
            continue;
        const QFontMetricsF fm(label->font());
        const QRect box = label->contentsRect();
        const double width = fm.horizontalAdvance(text);
        double x = box.left();
        if (label->alignment() & Qt::AlignHCenter)
            x += (box.width() - width) / 2;
        // Siblings created after the label lie on top of it.
        QWidget* parent = label->parentWidget();
        const QObjectList siblings = parent->children();
        const qsizetype own = siblings.indexOf(label);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const double left = x + fm.horizontalAdvance(text.left(i));
            const double right = x + fm.horizontalAdvance(text.left(i + 1));
            if (text.at(i).isSpace())
                continue;
            const QRectF glyph(label->mapToParent(QPointF(left, box.top())),
                               QSizeF(right - left, fm.height()));
            ++checked;
            for (qsizetype j = own + 1; j < siblings.size(); ++j) {
                auto* above = qobject_cast<QWidget*>(siblings[j]);
                if (!above || !above->isVisibleTo(&w) || qobject_cast<QLabel*>(above))
                    continue;
                QVERIFY2(!glyph.intersects(above->geometry()),
                         qPrintable(QStringLiteral("%1 of %2 lies under %3")
                                        .arg(text.at(i), label->objectName(),
                                             above->objectName())));
            }
        }
    }
    QVERIFY(checked > 100);
}

namespace {

// A text field beside the dump box, as the layout builds one, to draw the same texts.
std::unique_ptr<QPlainTextEdit> referenceField(const frmMain& w)
{
    auto field = std::make_unique<QPlainTextEdit>(w.txtState->parentWidget());
    field->setGeometry(w.txtState->geometry());
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    field->setWordWrapMode(QTextOption::WordWrap);
    field->lower();
    field->show();
    return field;
}

QString dumpOf(const QByteArray& bytes)
{
    return QString::fromStdString(modbus::dumpHex(byteSpan(bytes)));
}

} // namespace

void LayoutTest::dumpIsDrawnAsTheTextFieldDrawsIt()
{
    // The dump box draws a hex dump itself; pixel for pixel it is what the text field draws.
    // Dumps of every length that fits are drawn by the box, others by the document.
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const std::unique_ptr<QPlainTextEdit> reference = referenceField(w);
    QByteArray bytes;
    for (int i = 0; i < 80; ++i)
        bytes += char((i * 73 + 29) % 256);
    QStringList texts = {QString(), QStringLiteral(" 01"), QStringLiteral("01 03 00 00 00 0F 05 CE"),
                         QStringLiteral("old dump"), QStringLiteral("   "), QStringLiteral(" 01  02")};
    for (int n = 1; n <= bytes.size(); ++n)
        texts << dumpOf(bytes.left(n));
    int drawnByTheBox = 0;
    for (const QString& text : std::as_const(texts)) {
        w.txtState->setPlainText(text);
        reference->setPlainText(text);
        QCOMPARE(w.txtState->toPlainText(), text);
        drawnByTheBox += w.txtState->drawsItself();
        const QImage drawn = w.txtState->grab().toImage();
        const QImage expected = reference->grab().toImage();
        QVERIFY2(drawn == expected, qPrintable(QStringLiteral("\"%1\"").arg(text)));
    }
    // Every dump of a reply (up to 35 bytes) is the box's to draw.
    for (int n = 1; n <= 35; ++n) {
        w.txtState->setPlainText(dumpOf(bytes.left(n)));
        QVERIFY2(w.txtState->drawsItself(), qPrintable(QString::number(n)));
    }
    QVERIFY(drawnByTheBox > 35);
    QVERIFY(drawnByTheBox < texts.size()); // the long ones scroll: the document draws them

    // On the screen a new dump redraws only the bytes that changed, also when a read cleared
    // the box just before (every other one here); what shows is what a whole redraw shows.
    const QRect box(w.txtState->mapTo(&w, QPoint(0, 0)), w.txtState->size());
    const auto onScreen = [&] {
        return w.screen()->grabWindow(w.winId(), box.x(), box.y(), box.width(), box.height()).toImage();
    };
    QByteArray reply = bytes.left(35);
    for (int i = 0; i < 12; ++i) {
        reply[3 + i % 3] = char(reply[3 + i % 3] + 1);        // a value in the first line
        reply[33 + i % 2] = char(reply[33 + i % 2] + 7);      // the CRC in the last
        if (i % 2)
            w.txtState->setPlainText(QString());
        w.txtState->setPlainText(dumpOf(i == 5 ? reply.left(20) : reply));
        QApplication::processEvents();
        const QImage partly = onScreen();
        w.txtState->viewport()->repaint();
        QCOMPARE(onScreen(), partly);
    }
}

void LayoutTest::dumpAfterAClearDrawsOnlyWhatChanged_data()
{
    // Which bytes of a 15-register reply the next one changes.
    QTest::addColumn<QList<int>>("changed");
    QTest::newRow("same reply") << QList<int>{};
    QTest::newRow("humidity") << QList<int>{4};
    QTest::newRow("CRC") << QList<int>{33, 34};
    QTest::newRow("first byte") << QList<int>{0};
    QTest::newRow("a byte on the first and the last line") << QList<int>{3, 33};
}

void LayoutTest::dumpAfterAClearDrawsOnlyWhatChanged()
{
    // A read's clear drawn by itself (its reply took longer than the window waits) and then the
    // reply: the box shows what drawing the whole dump anew shows, having drawn again only the
    // glyphs the reply changed against the dump before the clear.
    QFETCH(QList<int>, changed);
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DumpView& box = *w.txtState;
    // The text's part of the box (the frame's last row lies under the box's neighbour).
    const QRect text = box.viewport()->geometry();
    const QRect rect(box.mapTo(&w, text.topLeft()), text.size());
    const auto onScreen = [&] {
        return w.screen()
            ->grabWindow(w.winId(), rect.x(), rect.y(), rect.width(), rect.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // Drawn whole, glyph by glyph: what the first test holds to be the text field's pixels.
    const auto drawnWhole = [&] {
        return box.grab(text).toImage().convertToFormat(QImage::Format_RGB32);
    };
    QByteArray reply = hexBytes("01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 00 "
                                "01 0F A0 0F FF 27 10 00 00 00 02 22 B1");
    box.setPlainText(dumpOf(reply));
    QTRY_COMPARE(onScreen(), drawnWhole());
    box.setPlainText(QString());
    QTRY_COMPARE(onScreen(), drawnWhole());
    for (int i : changed)
        reply[i] = char(reply[i] ^ 0x5A);
    const qint64 before = box.glyphsDrawn();
    box.setPlainText(dumpOf(reply));
    QVERIFY(box.drawsItself());
    QTRY_COMPARE(onScreen(), drawnWhole());
    const qint64 drawn = box.glyphsDrawn() - before;
    // A changed byte's two digits and the blank either side (and the digit beyond a blank
    // narrower than the ink's reach), on its line only: the lines above and below keep their
    // pixels. The rest of the 105 glyphs are copied.
    QVERIFY2(drawn <= 6 * changed.size(), qPrintable(QString::number(drawn)));
    QVERIFY2(drawn >= 2 * changed.size(), qPrintable(QString::number(drawn)));
}

void LayoutTest::dumpIsTheTextFieldsOnceReached()
{
    // A click hands the dump to the text field's document: selecting and copying work on it,
    // and dumps that come while the operator works in the box go to the document too.
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QPlainTextEdit& field = *w.txtState;
    const QString dump = QStringLiteral(" 01 03 02 00 01 79 84");
    w.txtState->setPlainText(dump);
    QVERIFY(w.txtState->drawsItself());
    QCOMPARE(field.toPlainText(), QString()); // the document has not been given it yet
    QTest::mouseClick(w.txtState->viewport(), Qt::LeftButton);
    QVERIFY(!w.txtState->drawsItself());
    QCOMPARE(field.toPlainText(), dump);
    field.selectAll();
    QCOMPARE(field.textCursor().selectedText(), dump);

    w.txtState->setPlainText(QStringLiteral(" 01 03"));
    QVERIFY(!w.txtState->drawsItself());
    QCOMPARE(field.toPlainText(), QStringLiteral(" 01 03"));
    // Left alone again, the box draws the next dump itself.
    w.setFocus();
    w.txtState->setPlainText(dump);
    QVERIFY(w.txtState->drawsItself());
    QCOMPARE(w.txtState->toPlainText(), dump);
}

void LayoutTest::textBoxesLookAsTheStyleDrawsThem()
{
    // The text boxes copy their panel once drawn; each look of a box (plain, with the focus,
    // disabled, read-only, another text colour, another size) is what a text box of the
    // platform's style draws in the same place over the same background, the first time and
    // from the copy.
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QLineEdit* field = w.txtValue[0];
    QLineEdit reference(field->parentWidget());
    reference.setAlignment(field->alignment());
    reference.setTextMargins(field->textMargins());
    reference.hide();
    QVERIFY(field->style() != reference.style());
    // One of the two in the box's place at a time, as the window draws it.
    const auto drawn = [&w](QLineEdit* shown, QLineEdit* hidden) {
        hidden->hide();
        shown->show();
        return w.grab(QRect(shown->mapTo(&w, QPoint(0, 0)), shown->size())).toImage();
    };
    const auto copyLook = [&] {
        reference.setGeometry(field->geometry());
        reference.setText(field->text());
        reference.setPalette(field->palette());
        reference.setEnabled(field->isEnabled());
        reference.setReadOnly(field->isReadOnly());
    };
    const auto compare = [&](const char* look) {
        for (int pass = 0; pass < 2; ++pass) {
            copyLook();
            const QImage expected = drawn(&reference, field);
            QVERIFY2(drawn(field, &reference) == expected, look);
            field->setText(field->text() + QLatin1Char('1'));
        }
    };
    compare("plain");
    field->setEnabled(false);
    compare("disabled");
    field->setEnabled(true);
    field->setReadOnly(true);
    compare("read-only");
    field->setReadOnly(false);
    showTextColour(field, Qt::red);
    compare("red text");
    field->resize(field->width() - 9, field->height() + 3); // clear of the unit beside it
    compare("another size");
    field->setText(QString());
    compare("empty");

    // With the focus, the cursor shown steadily at the start.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    for (int pass = 0; pass < 2; ++pass) {
        copyLook();
        reference.hide();
        field->show();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->setCursorPosition(0);
        const QImage withFocus = drawn(field, &reference);
        reference.show();
        reference.setFocus();
        QTRY_VERIFY(reference.hasFocus());
        reference.setCursorPosition(0);
        QVERIFY2(drawn(&reference, field) == withFocus, "focus");
    }
    QApplication::setCursorFlashTime(flashTime);
}

void LayoutTest::hexDumpWrapsAtBlanks()
{
    WindowBench b;
    frmMain& w = *b.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.comDoOnce_Click();
    b.port.receive(hexBytes("01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 00 "
                            "01 0F A0 0F FF 27 10 00 00 00 02 22 B1"));
    QApplication::processEvents();
    const QRegularExpression wholeBytes(QStringLiteral("^ ?[0-9A-F]{2}( [0-9A-F]{2})* ?$"));
    // The dump as drawn (by the box itself), the command as its document lays it out.
    QStringList parts = w.txtState->lineTexts();
    QVERIFY(parts.size() > 1); // 35 bytes do not fit one line
    QCOMPARE(parts.join(QString()), w.txtState->toPlainText());
    const QTextBlock block = w.txtCommand->document()->firstBlock();
    QTextLayout* layout = block.layout();
    QVERIFY(layout);
    for (int i = 0; i < layout->lineCount(); ++i)
        parts << block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    for (const QString& part : parts)
        QVERIFY2(wholeBytes.match(part).hasMatch(), qPrintable(part));
}

void LayoutTest::framingListsShowTheFixedFraming_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("typed");
    QTest::newRow("校验位") << "Combo3" << "无校验" << "Even";
    QTest::newRow("数据位") << "Combo4" << "8" << "7";
    QTest::newRow("停止位") << "Combo5" << "1" << "2";
}

void LayoutTest::framingListsShowTheFixedFraming()
{
    QFETCH(QString, name);
    QFETCH(QString, entry);
    QFETCH(QString, typed);
    WindowBench b;
    b.w->show();
    QApplication::setActiveWindow(b.w.get());
    QVERIFY(QTest::qWaitForWindowActive(b.w.get()));
    auto* list = b.w->findChild<QComboBox*>(name);
    QVERIFY(list);
    QVERIFY(!list->isEditable());
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->itemText(0), entry);

    // Reached with Tab from the list before it, as the operator does.
    auto* before = qobject_cast<QWidget*>(list->previousInFocusChain());
    QVERIFY(before);
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), 10000);
    QTest::keyClicks(list, typed);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentText(), entry);
    QCOMPARE(b.port.settings, QStringLiteral("9600,N,8,1"));

    // The text shows whole with the focus on the list: the style draws it in the edit field, less
    // a pixel at each end.
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.editable = false;
    option.currentText = list->currentText();
    const QRect field =
        list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
    QVERIFY2(list->fontMetrics().horizontalAdvance(entry) <= field.width() - 2,
             qPrintable(QStringLiteral("%1 px of text in %2 px")
                            .arg(list->fontMetrics().horizontalAdvance(entry))
                            .arg(field.width() - 2)));
}

QTEST_MAIN(LayoutTest)
#include "test_layout.moc"
