// Where every control of the window stands and how it looks, as one table in twips, and the one
// piece of code that builds widgets from it.
#pragma once

#include <QFont>
#include <QHash>
#include <QRgb>
#include <QString>
#include <span>

class QWidget;

namespace ui {

// 1 twip = 1/15 of a logical pixel at 96 DPI; Qt's own scaling takes care of high-DPI screens.
constexpr int twips(int t)
{
    return t >= 0 ? (t + 7) / 15 : -((-t + 7) / 15);
}

constexpr int kClientWidthTwips = 10020;
constexpr int kClientHeightTwips = 7110;

enum class Kind {
    Frame,     // captioned frame
    Label,     // caption
    TextBox,   // one-line text field
    MultiLine, // multi-line text field
    Dump,      // multi-line text field that draws hex dumps itself (DumpView)
    Combo,     // editable drop-down list
    FixedList, // drop-down list that shows a fixed setting: one entry, nothing to type
    Button,    // command button
    Picture,   // borderless box
    Image,     // stretched picture with a tooltip
    Line,      // straight line: (left, top) to (width, height) are its two ends
    Link,      // clickable label, sized to its text when width is 0
};

enum Flag : unsigned {
    Hidden = 1u << 0,
    Disabled = 1u << 1,
    Centred = 1u << 2,
    Transparent = 1u << 3, // label drawn without a background
    Underline = 1u << 4,
};

enum class Font { Default, Arial10_5, MsSansSerif8_25 };

constexpr QRgb kDefaultColour = 0x01000000; // not a colour: keep the default text colour
constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kBlue = qRgb(0, 0, 255);
constexpr QRgb kFrameGrey = qRgb(224, 224, 224);
constexpr QRgb kWindowBackground = qRgb(227, 227, 227); // the classic 3-D light colour

struct ControlSpec {
    const char* name; // object name, control arrays as "txtValue(3)"
    Kind kind;
    const char* container;        // nullptr: the window's client area
    int left, top, width, height; // twips, relative to the container
    const char* text;             // caption or start text; for lists the entries, separated by '|'
    unsigned flags = 0;
    QRgb textColour = kDefaultColour;
    Font font = Font::Default;
};

std::span<const ControlSpec> controlSpecs();

// The window's default font: a CJK face at 9 pt whose blanks are half a Chinese character wide,
// so that every caption shows real glyphs and lines up with the fields laid over it.
QFont windowFont();

// Creates every control of the table as a child of window and returns them by name.
QHash<QString, QWidget*> buildControls(QWidget* window);

} // namespace ui
