#include "layout.h"

#include "dump_view.h"

#include "caption_frame.h"
#include "line_widget.h"
#include "link_label.h"
#include "pick_list.h"
#include "product_page.h"
#include "text_box_style.h"

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QProxyStyle>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ui {
namespace {

// The framing lists are as narrow as the port list, and "无校验" must show whole in them: their
// drop-down arrow is narrower than the style's own, and the text has the rest.
class FixedListStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl sub, const QWidget* widget) const override
    {
        const QRect base = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control != CC_ComboBox || (sub != SC_ComboBoxArrow && sub != SC_ComboBoxEditField))
            return base;
        constexpr int kFrame = 2;
        constexpr int kArrow = 14;
        const QRect r = option->rect;
        const QRect rect = sub == SC_ComboBoxArrow
                               ? QRect(r.right() - kArrow + 1, r.top(), kArrow, r.height())
                               : QRect(r.left() + kFrame, r.top() + kFrame,
                                       r.width() - kArrow - 2 * kFrame, r.height() - 2 * kFrame);
        return visualRect(option->direction, r, rect);
    }
};

// One style of a kind for every control that takes it (the three lists, every text box),
// living as long as the application.
template <typename Style>
QStyle* sharedStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new Style;
        style->setParent(qApp);
    }
    return style;
}

using enum Kind;

constexpr const char* kFrame10 = "Frame10";
constexpr const char* kFrame12 = "Frame12";
constexpr const char* kFrame5 = "Frame5";
constexpr const char* kFrame3 = "Frame3";
constexpr const char* kPicture2 = "Picture2";

constexpr const char* kPorts = "COM1|COM2|COM3|COM4|COM5|COM6|COM7|COM8|COM9|COM10|COM11|COM12|"
                               "COM13|COM14|COM15|COM16|COM17|COM18|COM19|COM20|COM21|COM22|"
                               "COM23|COM24|COM25";

// Containers come before what they hold; within a container, later controls lie on top of
// earlier ones and follow them in the keyboard order.
const ControlSpec kControls[] = {
    // Frames.
    {kFrame10, Frame, nullptr, 2520, 0, 7455, 735, "MODBUS设置"},
    {kFrame12, Frame, nullptr, 2520, 840, 7455, 975, "设备地址修改操作"},
    {kFrame5, Frame, nullptr, 0, 120, 2415, 6615, "串口设置"},
    {kFrame3, Frame, nullptr, 2520, 1920, 7455, 4815, "数据及参数查询"},

    // MODBUS settings: each field is drawn over the right end of its caption.
    {"Label8(0)", Label, kFrame10, 120, 360, 855, 255, "设备地址"},
    {"txtStationID", TextBox, kFrame10, 840, 360, 495, 270, "2", Centred},
    {"Label8(3)", Label, kFrame10, 1560, 360, 855, 255, "功 能 码"},
    {"txtFunID", TextBox, kFrame10, 2280, 360, 495, 270, "3", Centred},
    {"Label8(1)", Label, kFrame10, 2880, 360, 855, 255, "超始地址"},
    {"txtStartID", TextBox, kFrame10, 3600, 360, 495, 270, "0", Centred},
    {"Label8(2)", Label, kFrame10, 4320, 360, 735, 255, "数据长度"},
    {"txtDataLength", TextBox, kFrame10, 5040, 360, 495, 270, "11", Centred},

    // Device address change: the first field sits over the blanks of the caption.
    {"Label2(7)", Label, kFrame12, 240, 390, 1815, 255, "将地址      修改为  "},
    {"txtSetID(0)", TextBox, kFrame12, 840, 360, 435, 270, "1"},
    {"txtSetID(1)", TextBox, kFrame12, 2160, 360, 435, 270, "1"},
    {"cmdReadAdd", Button, kFrame12, 3360, 360, 1215, 375, "读地址"},
    {"cmdChangeID", Button, kFrame12, 5160, 360, 1215, 375, "执行"},

    // Serial port settings.
    {"Label3", Label, kFrame5, 360, 240, 1092, 252, "串口号"},
    {"Combo1", Combo, kFrame5, 1080, 240, 855, 300, kPorts},
    {"Label5(2)", Label, kFrame5, 360, 600, 612, 252, "波特率"},
    {"Combo2", Combo, kFrame5, 1080, 600, 855, 300, "9600|19200"},
    {"Label5(0)", Label, kFrame5, 360, 960, 612, 252, "校验位"},
    {"Combo3", FixedList, kFrame5, 1080, 960, 855, 300, "无校验"},
    {"Label5(1)", Label, kFrame5, 360, 1320, 612, 252, "数据位"},
    {"Combo4", FixedList, kFrame5, 1080, 1320, 855, 300, "8"},
    {"Label5(3)", Label, kFrame5, 360, 1680, 612, 252, "停止位"},
    {"Combo5", FixedList, kFrame5, 1080, 1680, 855, 300, "1"},
    {kPicture2, Picture, kFrame5, 600, 2160, 900, 255, ""},
    // The image listed last lies on top: red in front when the window first shows.
    {"ImgYellow", Image, kPicture2, 360, 0, 240, 240, ""},
    {"imgConnected", Image, kPicture2, 360, 0, 240, 240, ""},
    {"imgNotConnected", Image, kPicture2, 360, 0, 225, 240, ""},
    {"cmdCom", Button, kFrame5, 120, 2520, 975, 375, "打开串口"},
    {"Command1", Button, kFrame5, 1320, 2520, 975, 375, "关闭串口"},
    {"Label7", Label, kFrame5, 120, 3000, 1335, 255, "串口发送数据"},
    {"txtCommand", MultiLine, kFrame5, 120, 3240, 2175, 435, ""},
    {"Label1(0)", Label, kFrame5, 120, 3720, 1335, 255, "串口接收数据"},
    {"txtState", Dump, kFrame5, 120, 3960, 2175, 1095, ""},
    {"Label1(1)", Label, kFrame5, 120, 5040, 1935, 255, "成功接收/循环 计数"},
    {"lblErrCounter", Label, kFrame5, 120, 5400, 975, 255, "", Centred},
    {"Line1(0)", Line, kFrame5, 1200, 5400, 1080, 5640, ""},
    {"lblCounter", Label, kFrame5, 1320, 5400, 975, 255, "", Centred},

    // Data and parameter query: captions, value fields, write buttons and hints by row.
    {"lblDanWei(2)", Label, kFrame3, 240, 360, 1395, 300, "测量值", Transparent},
    {"txtValue(0)", TextBox, kFrame3, 1680, 360, 1000, 270, "0", Centred},
    {"lblDanWei(3)", Label, kFrame3, 2760, 360, 615, 255, "%RH", Transparent, kRed,
     Font::Arial10_5},

    {"lblDanWei(1)", Label, kFrame3, 240, 720, 1395, 300, "原始电压值", Transparent | Hidden},
    {"txtValue(1)", TextBox, kFrame3, 1680, 720, 1000, 270, "0", Centred | Hidden},

    {"lblDanWei(8)", Label, kFrame3, 240, 1080, 1395, 300, "报警状态", Transparent | Hidden},
    {"txtValue(2)", TextBox, kFrame3, 1680, 1080, 1000, 270, "0", Centred | Hidden},

    {"lblDanWei(11)", Label, kFrame3, 240, 1440, 1395, 300, "报警高值", Transparent},
    {"txtValue(3)", TextBox, kFrame3, 1680, 1440, 1000, 270, "0", Centred},
    {"cmdSet(0)", Button, kFrame3, 2760, 1440, 855, 275, "设置"},

    {"lblDanWei(4)", Label, kFrame3, 240, 1800, 1395, 300, "报警低值", Transparent},
    {"txtValue(4)", TextBox, kFrame3, 1680, 1800, 1000, 270, "0", Centred},
    {"cmdSet(1)", Button, kFrame3, 2760, 1800, 855, 275, "设置"},

    {"lblDanWei(13)", Label, kFrame3, 240, 2160, 1395, 180, "控制回差", Transparent},
    {"txtValue(5)", TextBox, kFrame3, 1680, 2160, 1000, 270, "0", Centred},
    {"cmdSet(2)", Button, kFrame3, 2760, 2160, 855, 275, "设置"},
    {"Label2(1)", Label, kFrame3, 3720, 2160, 2175, 255, "值范围为：-10.00到10.00", 0, kRed},

    {"lblDanWei(0)", Label, kFrame3, 240, 2520, 1395, 180, "校 正 值", Transparent},
    {"txtValue(6)", TextBox, kFrame3, 1680, 2520, 1000, 270, "0", Centred},
    {"cmdSet(3)", Button, kFrame3, 2760, 2520, 855, 275, "设置"},
    {"Label2(4)", Label, kFrame3, 3720, 2520, 2175, 255, "值范围为：-10.00到10.00", 0, kRed},

    {"lblDanWei(10)", Label, kFrame3, 240, 2880, 1395, 180, "控制模式", Transparent},
    {"txtValue(7)", TextBox, kFrame3, 1680, 2880, 1000, 270, "0", Centred},
    {"cmdSet(4)", Button, kFrame3, 2760, 2880, 855, 275, "设置"},
    {"Label2(5)", Label, kFrame3, 3720, 2880, 2775, 255, "1-正常控制模式 2-反向超限控制", 0, kRed},

    {"lblDanWei(7)", Label, kFrame3, 240, 3240, 1395, 180, "波特率", Transparent},
    {"txtValue(8)", TextBox, kFrame3, 1680, 3240, 1000, 270, "0", Centred},
    {"cmdSet(5)", Button, kFrame3, 2760, 3240, 855, 275, "设置"},
    {"Label2(3)", Label, kFrame3, 3720, 3240, 3375, 255, "值:2400,4800,9600,19200,38400", 0, kRed},

    {"lblDanWei(16)", Label, kFrame3, 240, 3600, 1395, 300, "设备地址", Transparent},
    {"txtValue(9)", TextBox, kFrame3, 1680, 3600, 1000, 270, "0", Centred},
    {"cmdSet(6)", Button, kFrame3, 2760, 3600, 855, 275, "设置", Hidden},

    // Hints beyond the frame's right edge, never shown.
    {"Label2(2)", Label, kFrame3, 9720, 2040, 2175, 255, "值范围为：1，2，4，8", Hidden, kRed},
    {"Label2(6)", Label, kFrame3, 9720, 2400, 2175, 255, "值范围为：4000-4095", Hidden, kRed},
    {"Label2(0)", Label, kFrame3, 9720, 2760, 2175, 255, "值范围为：750-9000", Hidden, kRed},

    // Rows kept for registers 10 to 14: written by replies, never shown.
    {"lblDanWei(6)", Label, kFrame3, 5160, 6240, 1395, 300, "电压低值",
     Transparent | Hidden | Disabled},
    {"txtValue(10)", TextBox, kFrame3, 6600, 6240, 1000, 270, "0", Centred | Hidden | Disabled},
    {"cmdSet(7)", Button, kFrame3, 7680, 6240, 855, 275, "设置", Hidden | Disabled},
    {"lblDanWei(5)", Label, kFrame3, 5160, 6600, 1395, 300, "电压高值",
     Transparent | Hidden | Disabled},
    {"txtValue(11)", TextBox, kFrame3, 6600, 6600, 1000, 270, "0", Centred | Hidden | Disabled},
    {"cmdSet(8)", Button, kFrame3, 7680, 6600, 855, 275, "设置", Hidden | Disabled},
    {"lblDanWei(12)", Label, kFrame3, 5160, 6960, 1395, 300, "显示高值",
     Transparent | Hidden | Disabled},
    {"txtValue(12)", TextBox, kFrame3, 6600, 6960, 1000, 270, "0", Centred | Hidden | Disabled},
    {"cmdSet(9)", Button, kFrame3, 7680, 6960, 855, 275, "设置", Hidden | Disabled},
    {"lblDanWei(9)", Label, kFrame3, 5160, 7320, 1395, 300, "显示低值",
     Transparent | Hidden | Disabled},
    {"txtValue(13)", TextBox, kFrame3, 6600, 7320, 1000, 270, "0", Centred | Hidden | Disabled},
    {"cmdSet(10)", Button, kFrame3, 7680, 7320, 855, 275, "设置", Hidden | Disabled},
    {"lblDanWei(17)", Label, kFrame3, 5160, 7680, 1395, 300, "小数位数",
     Transparent | Hidden | Disabled},
    {"txtValue(14)", TextBox, kFrame3, 6600, 7680, 1000, 270, "0", Centred | Hidden | Disabled},
    {"cmdSet(11)", Button, kFrame3, 7680, 7680, 855, 275, "设置", Hidden | Disabled},
    {"lblDanWei(15)", Label, kFrame3, 8760, 7680, 615, 255, "0-2", Transparent | Hidden | Disabled,
     kRed, Font::Arial10_5},

    // Poll period and the read buttons.
    {"Line2", Line, kFrame3, 120, 3960, 6120, 3960, ""},
    {"Label8(4)", Label, kFrame3, 240, 4320, 1215, 255, "定时时长(ms)"},
    {"txtTimerSet", TextBox, kFrame3, 1560, 4320, 615, 270, "1000"},
    {"comDoOnce", Button, kFrame3, 2880, 4200, 975, 375, "单次"},
    {"cmdOneM", Button, kFrame3, 4020, 4200, 975, 375, "循环"},
    {"cmdStopOnce", Button, kFrame3, 5160, 4200, 855, 375, "停止"},

    // Device information: below the frame's lower edge, so the frame cuts it off.
    {"Label8(5)", Label, kFrame3, 1560, 6960, 975, 255, "设备信息"},
    {"TXTtype", TextBox, kFrame3, 2640, 6960, 1935, 270, "1000"},
    {"Command2", Button, kFrame3, 4680, 6960, 1215, 375, "读设备信息"},

    // Bottom of the window.
    {"Label1(4)", Label, nullptr, 2520, 6840, 2295, 255, "产品手册及资料下载地址", 0, kRed},
    {"lblurl", Link, nullptr, 4680, 6840, 0, 195, ProductPageUrl, Underline, kBlue,
     Font::MsSansSerif8_25},
};

void setBackground(QWidget* w, QRgb colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(colour));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void applyLook(QWidget* w, const ControlSpec& entry)
{
    QFont font = w->font();
    if (entry.font == Font::Arial10_5) {
        font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("DejaVu Sans")});
        font.setPointSizeF(10.5);
    } else if (entry.font == Font::MsSansSerif8_25) {
        font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                          QStringLiteral("DejaVu Sans")});
        font.setPointSizeF(8.25);
    }
    if (entry.flags & Underline)
        font.setUnderline(true);
    w->setFont(font);

    if (entry.textColour != kDefaultColour) {
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, QColor(entry.textColour));
        p.setColor(QPalette::Text, QColor(entry.textColour));
        w->setPalette(p);
    }
}

QWidget* create(const ControlSpec& entry, QWidget* parent)
{
    const QString text = QString::fromUtf8(entry.text);
    switch (entry.kind) {
    case Frame: {
        auto* frame = new CaptionFrame(text, parent);
        setBackground(frame, kFrameGrey);
        return frame;
    }
    case Label: {
        auto* label = new QLabel(text, parent);
        label->setAlignment((entry.flags & Centred ? Qt::AlignHCenter : Qt::AlignLeft) |
                            Qt::AlignTop);
        if (!(entry.flags & Transparent))
            setBackground(label, kFrameGrey);
        return label;
    }
    case TextBox: {
        auto* edit = new QLineEdit(text, parent);
        edit->setStyle(sharedStyle<TextBoxStyle>());
        edit->setAlignment(entry.flags & Centred ? Qt::AlignCenter
                                                 : Qt::AlignLeft | Qt::AlignVCenter);
        edit->setTextMargins(0, 0, 0, 0);
        return edit;
    }
    case MultiLine:
    case Dump: {
        auto* edit = entry.kind == Dump ? new DumpView(parent) : new QPlainTextEdit(text, parent);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Hex texts break at their blanks only, so that a byte's two digits stay together.
        edit->setWordWrapMode(QTextOption::WordWrap);
        return edit;
    }
    case Combo: {
        auto* combo = new PickList(parent);
        combo->addItems(text.split(QLatin1Char('|')));
        combo->lineEdit()->setCursorPosition(0);
        return combo;
    }
    case FixedList: {
        // The line is always 8N1: these lists only show it, and take no typing that would
        // suggest otherwise.
        auto* list = new QComboBox(parent);
        list->setStyle(sharedStyle<FixedListStyle>());
        list->addItems(text.split(QLatin1Char('|')));
        return list;
    }
    case Button:
        return new QPushButton(text, parent);
    case Picture: {
        auto* box = new QWidget(parent);
        setBackground(box, kFrameGrey);
        return box;
    }
    case Image: {
        auto* image = new QLabel(parent);
        image->setScaledContents(true);
        image->setToolTip(QStringLiteral("数据采集通讯状态指示"));
        return image;
    }
    case Line:
        return new LineWidget(QPoint(twips(entry.left), twips(entry.top)),
                              QPoint(twips(entry.width), twips(entry.height)), parent);
    case Link: {
        auto* link = new LinkLabel(text, parent);
        setBackground(link, kFrameGrey);
        return link;
    }
    }
    return nullptr;
}

} // namespace

std::span<const ControlSpec> controlSpecs()
{
    return kControls;
}

QFont windowFont()
{
    QFont font;
    // Captions are laid out for a font whose Latin letters and blanks are half as wide as a
    // Chinese character, as SimSun's are on Windows: "将地址      修改为" leaves its six blanks
    // under a field. AR PL UMing is a Ming face of the same proportions (6 and 12 pixels at
    // 9 pt); the usual sans faces on Linux give a blank a quarter of a character.
#ifdef Q_OS_WIN
    // On Windows the system's own SimSun where it has one (UMing only shipped beside it).
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN")});
#else
    font.setFamilies({QStringLiteral("AR PL UMing CN"), QStringLiteral("SimSun"),
                      QStringLiteral("WenQuanYi Zen Hei Mono")});
#endif
    font.setPointSize(9);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QHash<QString, QWidget*> buildControls(QWidget* window)
{
    QHash<QString, QWidget*> byName;
    for (const ControlSpec& entry : kControls) {
        QWidget* parent =
            entry.container ? byName.value(QString::fromLatin1(entry.container)) : window;
        QWidget* w = create(entry, parent);
        w->setObjectName(QString::fromLatin1(entry.name));
        applyLook(w, entry);
        if (entry.kind != Line) {
            int width = twips(entry.width);
            if (entry.kind == Link && entry.width == 0)
                width = w->sizeHint().width();
            w->setGeometry(twips(entry.left), twips(entry.top), width, twips(entry.height));
            // A caption's size is its place's: a new text (the counters', every cycle) then
            // does not ask its frame to lay out again.
            if (entry.kind == Label)
                w->setFixedSize(w->size());
        }
        w->setHidden(entry.flags & Hidden);
        w->setEnabled(!(entry.flags & Disabled));
        byName.insert(w->objectName(), w);
    }
    return byName;
}

} // namespace ui
