// The received-data box: a multi-line text field that draws a hex dump itself. A reply every
// 50 ms brings a new dump; handing each to the text field's document would rebuild, lay out
// and shape the document every time, most of what a cycle costs. Here a dump of hex digits and
// blanks is laid out from glyphs measured once, by the rules the text field wraps by, and drawn
// in one pass; the pixels are the text field's own. Only the glyphs that differ from what the
// screen shows are drawn again, worked out when the window paints: a read clears the box and
// its reply fills it again a moment later, mostly with the same bytes. The document takes the
// text only when the operator reaches for it (a click, the focus, the context menu, a drop), so
// selecting, copying and typing stay the text field's. Any other text goes to the document as
// before.
//
// When a reply takes longer than the window holds its repaint, the cleared box is drawn by
// itself and the reply's dump after it: every glyph would be drawn again although most are
// those the box showed before the read. The box keeps the window's pixels of the last dump it
// drew, copied from the window once drawn, and copies them back where the new dump has the same
// glyphs in the same places; only the glyphs that differ are drawn.
#pragma once

#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPlainTextEdit>
#include <array>
#include <optional>
#include <utility>

class DumpView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DumpView(QWidget* parent = nullptr);

    // As the text field's own; called through a DumpView they keep the dump drawn here.
    void setPlainText(const QString& text);
    QString toPlainText() const;

    // The text of each line as drawn, however it is drawn (by the document's layout or here).
    QStringList lineTexts() const;
    // Whether the text is drawn here rather than by the document.
    bool drawsItself() const { return m_own; }
    // Glyphs drawn on the window here so far (not those copied back from its pixels, nor those
    // of a grab).
    qint64 glyphsDrawn() const { return m_glyphsDrawn; }

    // The window is about to paint: what changed since the screen was last brought up to date
    // is asked to be drawn with it. Without this call the change is drawn a pass later.
    void settle();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Glyph, advance (in 1/64 pixel) of each character a dump has, and the line metrics, as the
    // document lays them out in this font and width.
    struct Glyphs {
        QRawFont font;
        std::array<quint32, 128> glyph{};
        std::array<int, 128> advance{}; // 0: a character not measured
        qreal firstBaseline = 0;       // of the first line, in the viewport
        qreal firstTop = 0;
        qreal lineStep = 0;
        qreal left = 0;                 // where a line starts
        int lineWidth = 0;              // in 1/64 pixel
        int maxLines = 0;               // shown without a scroll bar
        int reach = 0;                  // pixels a glyph's ink may stray beyond its advance
        qreal inkTop = 0;               // the ink's reach above the baseline (negative)
        qreal inkBottom = 0;            // and below it
    };
    struct Line {
        int start = 0;
        int length = 0;
    };
    // The text as laid out here: its characters and lines.
    struct Layout {
        QString text;
        QList<Line> lines;
    };

    std::optional<Glyphs> measure();
    // The text's lines, or nothing when it cannot be drawn here.
    std::optional<QList<Line>> wrap(const QString& text) const;
    void takeOver();
    void forget();
    // Another size, font or style: the document has the text, the next dump measures anew.
    void remeasure();
    // Where line k's glyphs may ink, with pixels to spare above and below, within the line.
    QRect band(int k) const;
    // The pixels (first, last) that character c, placed x/64 pixels into its line, may ink.
    std::pair<int, int> inkSpan(int x, ushort c) const;
    // Where the glyphs of one layout differ from another's, their ink's reach included.
    QRegion difference(const Layout& from, const Layout& to) const;
    // Glyphs i to j (not included) of line k, where they are drawn.
    QGlyphRun run(int k, int i, int j) const;
    // Draws the glyphs whose ink reaches into each piece of the region, clipped to it; how many.
    int drawGlyphs(QPainter& painter, const QRegion& region);

    // The window's pixels of a dump as last drawn, in the viewport's coordinates.
    struct Copy {
        QImage pixels; // the window's format
        Layout holds;  // the dump they show
        QRegion valid; // where they are what the window showed of it
        QRgb text = 0; // drawn in this colour
        QRgb base = 0; // over this background
    };
    // The window's pixels the painter draws into, and where the viewport lies in them; nothing
    // when it paints elsewhere or scaled.
    const QImage* windowPixels(const QPainter& painter, QPoint& offset) const;
    // Whether the copy was taken in the colours, format and size the box paints in now.
    bool copyFits(const QImage& window) const;
    // After a paint into the window: the region painted now shows m_drawn, and is copied.
    void keep(const QImage& window, QPoint offset, const QRegion& region, const QRegion& changed);

    bool m_own = false;
    Layout m_drawn;
    // What the screen shows once every repaint asked for is done; nothing: the document's
    // drawing, or not known.
    std::optional<Layout> m_shown;
    std::optional<Glyphs> m_glyphs;
    bool m_measured = false;
    Copy m_copy;
    qint64 m_glyphsDrawn = 0;
};
