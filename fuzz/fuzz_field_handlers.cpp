// Every handler that reads a field, under arbitrary texts in those fields: type something, press
// a button, let a tick come, pick a port or a baud rate, lose the port. Whatever is typed, a
// handler either shows one of the tool's own messages and sends nothing, or sends one well-formed
// frame that matches the button and shows it in txtCommand.

#include "fuzz_support.h"

#include <QRegularExpression>
#include <array>
#include <cmath>
#include <locale.h>

namespace {

using fuzz::show;

// Every text a box of the window may show.
const QStringList kMessages = {
    QStringLiteral("你输入的设备地址格式有误!"),
    QStringLiteral("你输入的功能码格式有误!"),
    QStringLiteral("你输入的数据长度格式有误!"),
    QStringLiteral("你输入的起始地址格式有误!"),
    QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-15!"),
    QStringLiteral("打开串口出错，请确定串口是否已被占用"),
    QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!"),
    QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!"),
    QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！"),
    QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!"),
    QStringLiteral("你输入的值有误，正确的值范围为0-2!"),
    QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!"),
    QStringLiteral("你输入的原设备地址格式有误!"),
    QStringLiteral("你输入的目标设备地址格式有误!"),
    QStringLiteral("请指定正确的设备地址，正确值范围为1-250"),
    QStringLiteral("请指定正确的设备地址，正确值范围为1-250!"),
    QStringLiteral("串口已打开或被占用！"),
    QStringLiteral("请选择端口"),
};

enum class Press {
    Open,
    Close,
    ReadOnce,
    Cycle,
    Stop,
    Tick,
    Set, // with a row
    ReadAddress,
    ChangeAddress,
    DeviceInfo,
    PickPort,
    PickBaud,
    TypedBaud,
};
constexpr int kPressKinds = 13;

// The fields that some handler reads.
QLineEdit* fieldFrom(frmMain& w, std::uint8_t pick)
{
    const std::array<QLineEdit*, 14> fields = {
        w.txtStationID, w.txtFunID,    w.txtStartID,  w.txtDataLength,     w.txtSetID[0],
        w.txtSetID[1],  w.txtValue[3], w.txtValue[4], w.txtValue[5],       w.txtValue[6],
        w.txtValue[7],  w.txtValue[8], w.txtTimerSet, w.Combo2->lineEdit()};
    return fields[pick % fields.size()];
}

// The number in a text the way the C library reads it, for texts that hold nothing else.
std::optional<double> plainNumber(const QString& text)
{
    static const QRegularExpression shape(
        QStringLiteral("^[ \\t]*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?[ \\t]*$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const double v = std::strtod(text.toLatin1().constData(), nullptr);
    if (std::isinf(v))
        return std::nullopt;
    return v;
}

void checkFrame(const frmMain& w, Press press, int row, const QByteArray& f, const QString& rowText)
{
    const auto at = [&f](int i) { return static_cast<std::uint8_t>(f[i]); };
    FUZZ_CHECK(f.size() == 8, "a frame of %d bytes", int(f.size()));
    FUZZ_CHECK(fuzz::crcCloses(f), "bad CRC in %s", show(fuzz::frameTextOf(f)).c_str());
    FUZZ_CHECK(w.txtCommand->toPlainText() == fuzz::frameTextOf(f),
               "txtCommand \"%s\" for the frame %s", show(w.txtCommand->toPlainText()).c_str(),
               show(fuzz::frameTextOf(f)).c_str());
    switch (press) {
    case Press::ReadOnce:
    case Press::Tick:
        // A register read: start address and count are single bytes. Once the read refuses a
        // count of 0 and any function but 1 to 4, those tighten too.
        FUZZ_CHECK(at(2) == 0 && at(4) == 0 && at(5) <= 15, "read frame %s",
                   show(fuzz::frameTextOf(f)).c_str());
        break;
    case Press::Set: {
        FUZZ_CHECK(at(1) == 0x06 && at(2) == 0x0A && at(3) == 2 * row, "write frame %s for row %d",
                   show(fuzz::frameTextOf(f)).c_str(), row);
        const int value = at(4) * 256 + at(5);
        if (row <= 3) {
            // Read back as the register decoder reads the parameters, the value is what was
            // typed, in hundredths.
            const int back = value > 32768 ? value - 65536 : value;
            if (const std::optional<double> typed = plainNumber(rowText))
                FUZZ_CHECK(std::fabs(back - *typed * 100) <= 0.52, "%s written as %d",
                           show(rowText).c_str(), back);
        } else if (row == 4) {
            FUZZ_CHECK(value <= 2, "control mode written as %d", value);
        } else {
            FUZZ_CHECK(value == 2400 || value == 4800 || value == 9600 || value == 19200 ||
                           value == 38400,
                       "baud rate written as %d", value);
        }
        break;
    }
    case Press::ReadAddress:
        FUZZ_CHECK(f == QByteArray::fromHex("FA0300000001"
                                            "9181"),
                   "address read %s", show(fuzz::frameTextOf(f)).c_str());
        break;
    case Press::ChangeAddress:
        FUZZ_CHECK(at(0) >= 1 && at(1) == 0x06 && at(2) == 0x0B && at(3) == 0 && at(4) == 0 &&
                       at(5) >= 1 && at(5) <= 250,
                   "address change %s", show(fuzz::frameTextOf(f)).c_str());
        break;
    case Press::DeviceInfo:
        FUZZ_CHECK(at(1) == 0x26 && at(2) == 0 && at(3) == 0 && at(4) == 0 && at(5) == 5,
                   "device information %s", show(fuzz::frameTextOf(f)).c_str());
        break;
    default:
        FUZZ_CHECK(false, "press %d sent %s", int(press), show(fuzz::frameTextOf(f)).c_str());
    }
}

void pressOne(fuzz::Bench& b, fuzz::Program& p)
{
    frmMain& w = *b.w;
    const auto press = static_cast<Press>(p.byte() % kPressKinds);
    int row = 0;
    QString rowText;
    const qsizetype written = b.port.written.size();
    const qsizetype boxes = b.notifier.boxes.size();

    switch (press) {
    case Press::Open:
        w.cmdCom->click();
        break;
    case Press::Close:
        w.Command1->click();
        break;
    case Press::ReadOnce:
        w.comDoOnce->click();
        break;
    case Press::Cycle:
        w.cmdOneM->click();
        break;
    case Press::Stop:
        w.cmdStopOnce->click();
        break;
    case Press::Tick:
        w.Timer2_Timer();
        break;
    case Press::Set:
        row = p.byte() % int(w.cmdSet.size());
        if (row <= 5)
            rowText = w.txtValue[row + 3]->text();
        w.cmdSet[row]->click(); // rows 6 to 11 are hidden and do nothing
        break;
    case Press::ReadAddress:
        w.cmdReadAdd->click();
        break;
    case Press::ChangeAddress:
        w.cmdChangeID->click();
        break;
    case Press::DeviceInfo:
        w.Command2->click();
        break;
    case Press::PickPort:
        w.Combo1->setCurrentIndex(p.byte() % (w.Combo1->count() + 1) - 1);
        w.Combo1_Click();
        break;
    case Press::PickBaud:
        w.Combo2->setCurrentIndex(p.byte() % w.Combo2->count());
        w.Combo2_Click();
        break;
    case Press::TypedBaud:
        w.Combo2_Click(); // with whatever the list's text part holds
        break;
    }

    for (qsizetype i = boxes; i < b.notifier.boxes.size(); ++i)
        FUZZ_CHECK(kMessages.contains(b.notifier.boxes[i].text), "unknown box \"%s\"",
                   show(b.notifier.boxes[i].text).c_str());
    const qsizetype sent = b.port.written.size() - written;
    FUZZ_CHECK(sent <= 1, "one press sent %d frames", int(sent));
    if (sent == 1) {
        FUZZ_CHECK(b.notifier.boxes.size() == boxes, "a frame went out with the box \"%s\"",
                   show(b.notifier.boxes.last().text).c_str());
        checkFrame(w, press, row, b.port.written.last(), rowText);
    }
    if (w.Timer2.isActive())
        FUZZ_CHECK(w.Timer2.interval() >= 50 && w.Timer2.interval() <= 60000, "poll interval %d",
                   w.Timer2.interval());
    static const QRegularExpression count(QStringLiteral("^\\d+$"));
    FUZZ_CHECK(count.match(w.lblCounter->text()).hasMatch(), "lblCounter \"%s\"",
               show(w.lblCounter->text()).c_str());
    FUZZ_CHECK(count.match(w.lblErrCounter->text()).hasMatch(), "lblErrCounter \"%s\"",
               show(w.lblErrCounter->text()).c_str());
}

fuzz::Bench* bench = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::startApplication();
    setlocale(LC_NUMERIC, "C"); // strtod reads a point, as the number rules do
    bench = new fuzz::Bench;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Bench& b = *bench;
    frmMain& w = *b.w;
    b.reset();

    fuzz::Program p(data, size);
    while (!p.done()) {
        switch (p.byte() % 5) {
        case 0:
        case 1:
            fieldFrom(w, p.byte())->setText(p.text());
            break;
        case 2:
            // The counters anywhere, the wrap at 65536 included.
            w.lblCounter->setText(QString::number(p.dword() % 70000));
            w.RxEventCount = static_cast<std::int32_t>(p.dword() % 70000);
            w.lblErrCounter->setText(QString::number(w.RxEventCount));
            break;
        case 3:
            // The port goes or comes back.
            switch (p.byte() % 3) {
            case 0:
                b.port.drop();
                break;
            case 1:
                b.port.portExists = !b.port.portExists;
                break;
            default:
                b.port.raiseError();
                break;
            }
            break;
        default:
            pressOne(b, p);
            break;
        }
    }
    fuzz::settle();
    return 0;
}
