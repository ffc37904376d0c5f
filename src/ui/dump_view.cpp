#include "dump_view.h"

#include <QAbstractTextDocumentLayout>
#include <QBackingStore>
#include <QPaintEngine>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Every character a hex dump has, each followed on the sample's first line by another one so
// that its advance shows; the rest wraps, so that the second line shows the line step.
QString sampleText()
{
    return QStringLiteral(" 0123456789ABCDEF 0") + QStringLiteral(" 00").repeated(40);
}

constexpr int kMeasured = 19; // characters of the sample whose advance is read

int sixtyFourths(qreal v)
{
    return qRound(v * 64);
}

} // namespace

DumpView::DumpView(QWidget* parent) : QPlainTextEdit(parent) {}

std::optional<DumpView::Glyphs> DumpView::measure()
{
    // The document lays the sample out once; where its glyphs and lines went is what every
    // dump is laid out by.
    const QString sample = sampleText();
    QPlainTextEdit::setPlainText(sample);
    std::optional<Glyphs> result;
    const QTextBlock block = document()->firstBlock();
    const QTextLayout* layout = block.layout();
    if (layout && layout->lineCount() >= 2) {
        const QTextLine first = layout->lineAt(0);
        const QTextLine second = layout->lineAt(1);
        const QList<QGlyphRun> runs = first.glyphRuns();
        // One font for all of it, one glyph per character (the blanks at the end of a line
        // have none).
        if (runs.size() == 1 && runs[0].glyphIndexes().size() > kMeasured &&
            runs[0].glyphIndexes().size() <= first.textLength()) {
            const QList<quint32> glyphs = runs[0].glyphIndexes();
            const QList<QPointF> positions = runs[0].positions();
            Glyphs g;
            g.font = runs[0].rawFont();
            bool sound = true;
            for (int i = 0; i < kMeasured; ++i) {
                const ushort c = sample[i].unicode();
                const int advance = sixtyFourths(positions[i + 1].x() - positions[i].x());
                if (g.advance[c] != 0 && g.advance[c] != advance)
                    sound = false;
                g.glyph[c] = glyphs[i];
                g.advance[c] = advance;
            }
            const QPointF offset = contentOffset() + layout->position();
            g.left = offset.x() + first.x();
            g.firstTop = offset.y() + first.y();
            g.firstBaseline = g.firstTop + first.ascent();
            g.lineStep = second.y() - first.y();
            g.lineWidth = sixtyFourths(first.width());
            // The block's height beyond its lines (the document's margins), and what the
            // viewport shows without a scroll bar.
            const qreal extra = blockBoundingRect(block).height() - layout->lineCount() * g.lineStep;
            const qreal visible = viewport()->height() - document()->documentMargin() - 1;
            g.maxLines = int((visible - extra) / g.lineStep);
            // A glyph's ink may start left of its place or end past its advance; a pixel more
            // for the edge's shading and one for rounding the place.
            qreal stray = 0;
            for (int i = 0; i < kMeasured; ++i) {
                const ushort c = sample[i].unicode();
                const QRectF ink = g.font.boundingRect(g.glyph[c]);
                if (!ink.isEmpty())
                    stray = std::max({stray, -ink.left(), ink.right() - g.advance[c] / 64.0});
            }
            g.reach = int(std::ceil(stray)) + 2;
            // How far the ink reaches above and below the baseline: a line's neighbours need
            // not be drawn again where its glyphs change.
            qreal top = 0;
            qreal bottom = 0;
            for (int i = 0; i < kMeasured; ++i) {
                const QRectF ink = g.font.boundingRect(g.glyph[sample[i].unicode()]);
                if (!ink.isEmpty()) {
                    top = std::min(top, ink.top());
                    bottom = std::max(bottom, ink.bottom());
                }
            }
            g.inkTop = top;
            g.inkBottom = bottom;
            if (sound && g.lineStep > 0 && g.maxLines > 0)
                result = g;
        }
    }
    QPlainTextEdit::setPlainText(QString());
    return result;
}

std::optional<QList<DumpView::Line>> DumpView::wrap(const QString& text) const
{
    // As the document wraps at blanks: a word goes to the next line when the line's words,
    // the blanks before it and the word itself would pass the line's width; the blanks after
    // the last word of a line stay on it without counting. The first word always fits.
    const Glyphs& g = *m_glyphs;
    const auto advance = [&g](QChar c) {
        return c.unicode() < g.advance.size() ? g.advance[c.unicode()] : 0;
    };
    QList<Line> lines;
    int start = 0;
    int width = 0;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        int blanks = 0;
        while (i < n && text[i] == QLatin1Char(' '))
            blanks += advance(text[i++]);
        if (i == n)
            break;
        const int wordStart = i;
        int word = 0;
        while (i < n && text[i] != QLatin1Char(' ')) {
            const int a = advance(text[i++]);
            if (a == 0)
                return std::nullopt; // not a dump's character
            word += a;
        }
        if (wordStart > start && width + blanks + word > g.lineWidth) {
            lines.append({start, wordStart - start});
            start = wordStart;
            width = word;
        } else {
            width += blanks + word;
        }
    }
    lines.append({start, n - start});
    if (lines.size() > g.maxLines)
        return std::nullopt; // the document would scroll
    return lines;
}

void DumpView::setPlainText(const QString& text)
{
    if (toPlainText() == text)
        return;
    // While the operator works in the field, it stays the text field's.
    const bool reached = hasFocus() || textCursor().hasSelection();
    if (!reached && !m_measured) {
        m_measured = true;
        m_glyphs = measure();
    }
    std::optional<QList<Line>> lines;
    if (!reached && m_glyphs)
        lines = wrap(text);
    if (!lines) {
        forget();
        QPlainTextEdit::setPlainText(text);
        return;
    }
    if (!m_own && !document()->isEmpty())
        QPlainTextEdit::setPlainText(QString());
    m_own = true;
    m_drawn = {text, *lines};
    // Qt repaints a window when one of its widgets asks; the box asks for the pixel in its
    // corner and works out the rest when the window paints (settle()).
    viewport()->update(0, 0, 1, 1);
}

void DumpView::settle()
{
    if (!m_own || (m_shown && m_shown->text == m_drawn.text))
        return;
    viewport()->update(m_shown ? difference(*m_shown, m_drawn) : QRegion(viewport()->rect()));
    m_shown = m_drawn;
}

QRegion DumpView::difference(const Layout& from, const Layout& to) const
{
    const Glyphs& g = *m_glyphs;
    // Each line's changed glyphs as spans of pixels, where the old one was and the new one is.
    QRegion out;
    const qsizetype lineCount = std::max(from.lines.size(), to.lines.size());
    for (qsizetype k = 0; k < lineCount; ++k) {
        const Line a = k < from.lines.size() ? from.lines[k] : Line{};
        const Line b = k < to.lines.size() ? to.lines[k] : Line{};
        const QRect band = this->band(int(k));
        // The same line, or a line that only one of them has: no glyph to compare.
        if (QStringView(from.text).mid(a.start, a.length) ==
            QStringView(to.text).mid(b.start, b.length))
            continue;
        if (a.length == 0 || b.length == 0) {
            const Layout& only = a.length ? from : to;
            const Line& line = a.length ? a : b;
            int x = 0;
            for (int i = 0; i + 1 < line.length; ++i)
                x += g.advance[only.text[line.start + i].unicode()];
            const int first = inkSpan(0, only.text[line.start].unicode()).first;
            const int last = inkSpan(x, only.text[line.start + line.length - 1].unicode()).second;
            out += QRect(first, band.top(), last - first + 1, band.height());
            continue;
        }
        int left = INT_MAX;
        int right = INT_MIN;
        const auto take = [&](int x, ushort c) {
            const auto [first, last] = inkSpan(x, c);
            left = std::min(left, first);
            right = std::max(right, last);
        };
        const auto flush = [&] {
            if (left <= right)
                out += QRect(left, band.top(), right - left + 1, band.height());
            left = INT_MAX;
            right = INT_MIN;
        };
        int xa = 0;
        int xb = 0;
        for (int i = 0; i < std::max(a.length, b.length); ++i) {
            const ushort ca = i < a.length ? from.text[a.start + i].unicode() : 0;
            const ushort cb = i < b.length ? to.text[b.start + i].unicode() : 0;
            if (ca != cb || xa != xb) {
                if (ca)
                    take(xa, ca);
                if (cb)
                    take(xb, cb);
            } else if (left <= right && std::floor(g.left + xa / 64.0) > right) {
                flush(); // a gap: the next change starts a span of its own
            }
            if (ca)
                xa += g.advance[ca];
            if (cb)
                xb += g.advance[cb];
        }
        flush();
    }
    return out;
}

QGlyphRun DumpView::run(int k, int i, int j) const
{
    const Glyphs& g = *m_glyphs;
    const Line& line = m_drawn.lines[k];
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(j - i);
    positions.reserve(j - i);
    const qreal baseline = g.firstBaseline + k * g.lineStep;
    int x = 0;
    for (int n = 0; n < j; ++n) {
        const ushort c = m_drawn.text[line.start + n].unicode();
        if (n >= i) {
            glyphs.append(g.glyph[c]);
            positions.append(QPointF(g.left + x / 64.0, baseline));
        }
        x += g.advance[c];
    }
    QGlyphRun run;
    run.setRawFont(g.font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    return run;
}

std::pair<int, int> DumpView::inkSpan(int x, ushort c) const
{
    const Glyphs& g = *m_glyphs;
    return {int(std::floor(g.left + x / 64.0)) - g.reach,
            int(std::ceil(g.left + (x + g.advance[c]) / 64.0)) + g.reach};
}

QRect DumpView::band(int k) const
{
    const Glyphs& g = *m_glyphs;
    const int top = int(std::floor(g.firstTop + k * g.lineStep)) - 1;
    const QRect line(0, top, viewport()->width(), int(std::ceil(g.lineStep)) + 2);
    const qreal baseline = g.firstBaseline + k * g.lineStep;
    // The shading of an edge stays within the pixels the glyph's outline touches; a pixel more
    // either way for where the baseline is rounded to.
    const int inkTop = int(std::floor(baseline + g.inkTop)) - 1;
    const int inkBottom = int(std::ceil(baseline + g.inkBottom)) + 1;
    return line & QRect(0, inkTop, viewport()->width(), inkBottom - inkTop + 1);
}

QString DumpView::toPlainText() const
{
    return m_own ? m_drawn.text : QPlainTextEdit::toPlainText();
}

QStringList DumpView::lineTexts() const
{
    QStringList out;
    if (m_own) {
        for (const Line& line : m_drawn.lines)
            out << m_drawn.text.mid(line.start, line.length);
        return out;
    }
    const QTextBlock block = document()->firstBlock();
    if (const QTextLayout* layout = block.layout())
        for (int i = 0; i < layout->lineCount(); ++i)
            out << block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    return out;
}

void DumpView::forget()
{
    m_copy = {};
    m_own = false;
    m_drawn = {};
    m_shown.reset();
}

void DumpView::takeOver()
{
    if (!m_own)
        return;
    const QString text = m_drawn.text;
    forget();
    QPlainTextEdit::setPlainText(text);
}

void DumpView::paintEvent(QPaintEvent* event)
{
    if (!m_own)
        return QPlainTextEdit::paintEvent(event);
    // A repaint the window did not announce (an expose, a grab) draws the text as it stands;
    // the rest of what changed follows.
    settle();
    // As the text field paints its lines: in the text colour, the right margin kept clear.
    const int maxX = int(contentOffset().x() + viewport()->width() - document()->documentMargin());
    const QRegion region = event->region() & QRect(0, 0, maxX + 1, viewport()->height());
    QPainter painter(viewport());
    QPoint offset;
    const QImage* window = windowPixels(painter, offset);
    QRegion drawn = region;
    QRegion changed;
    if (window && !m_drawn.text.isEmpty() && !m_copy.valid.isEmpty() && copyFits(*window)) {
        // Where the copy shows the same glyphs as the dump now, its pixels are the ones drawing
        // would give: copied over the background Qt has just filled in.
        changed = difference(m_copy.holds, m_drawn);
        const QRegion copied = (region & m_copy.valid) - changed;
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : copied)
            painter.drawImage(r.topLeft(), m_copy.pixels, r);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        drawn -= copied;
    }
    const int glyphs = drawGlyphs(painter, drawn);
    painter.end();
    if (window) {
        m_glyphsDrawn += glyphs;
        keep(*window, offset, region, changed);
    }
}

int DumpView::drawGlyphs(QPainter& painter, const QRegion& region)
{
    int count = 0;
    // Each piece of the region gets the glyphs whose ink reaches into it, drawn once.
    const Glyphs& g = *m_glyphs;
    painter.setPen(palette().text().color());
    for (const QRect& piece : region) {
        bool clipped = false; // set only for a piece that gets glyphs: a cleared box gets none
        for (int k = 0; k < int(m_drawn.lines.size()); ++k) {
            if (!band(k).intersects(piece))
                continue;
            const Line& line = m_drawn.lines[k];
            int first = -1;
            int end = 0;
            int x = 0;
            for (int i = 0; i < line.length; ++i) {
                const ushort c = m_drawn.text[line.start + i].unicode();
                const auto [left, right] = inkSpan(x, c);
                if (right >= piece.left() && left <= piece.right()) {
                    if (first < 0)
                        first = i;
                    end = i + 1;
                }
                x += g.advance[c];
            }
            if (first >= 0) {
                if (!std::exchange(clipped, true))
                    painter.setClipRect(piece);
                painter.drawGlyphRun(QPointF(0, 0), run(k, first, end));
                count += end - first;
            }
        }
    }
    return count;
}

const QImage* DumpView::windowPixels(const QPainter& painter, QPoint& offset) const
{
    // Only the window's own pixels, unscaled, are copied: a grab or a print draws anew.
    const QPaintEngine* engine = painter.paintEngine();
    QBackingStore* store = window()->backingStore();
    if (!engine || !store || !engine->paintDevice() ||
        engine->paintDevice() != store->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return nullptr;
    const auto* image = static_cast<const QImage*>(engine->paintDevice());
    const QTransform& t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) ||
        t.dy() != std::round(t.dy()) || image->depth() != 32 || image->devicePixelRatio() != 1)
        return nullptr;
    offset = QPoint(int(t.dx()), int(t.dy()));
    return image;
}

bool DumpView::copyFits(const QImage& window) const
{
    const QBrush& base = viewport()->palette().brush(viewport()->backgroundRole());
    return m_copy.pixels.format() == window.format() &&
           m_copy.pixels.size() == viewport()->size() && base.style() == Qt::SolidPattern &&
           m_copy.base == base.color().rgba() && m_copy.text == palette().text().color().rgba();
}

void DumpView::keep(const QImage& window, QPoint offset, const QRegion& region,
                    const QRegion& changed)
{
    // A cleared box keeps the copy of the dump before it: the next dump is mostly the same.
    if (m_drawn.text.isEmpty())
        return;
    const QBrush& base = viewport()->palette().brush(viewport()->backgroundRole());
    if (base.style() != Qt::SolidPattern) {
        m_copy = {};
        return;
    }
    if (!copyFits(window)) {
        m_copy = {};
        m_copy.pixels = QImage(viewport()->size(), window.format());
        m_copy.base = base.color().rgba();
        m_copy.text = palette().text().color().rgba();
    }
    // What the copy held stays true where the dumps agree; what was painted now is taken anew.
    QRegion copied;
    const qsizetype bytes = 4;
    const QRect inWindow = window.rect().translated(-offset) & m_copy.pixels.rect();
    const QRegion taken = region & inWindow;
    uchar* to = m_copy.pixels.bits();
    const uchar* from = window.constBits();
    const qsizetype toLine = m_copy.pixels.bytesPerLine();
    const qsizetype fromLine = window.bytesPerLine();
    for (const QRect& r : taken) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(to + y * toLine + r.left() * bytes,
                        from + (y + offset.y()) * fromLine + (r.left() + offset.x()) * bytes,
                        size_t(r.width()) * bytes);
        copied += r;
    }
    m_copy.valid = (m_copy.valid - changed) + copied;
    m_copy.holds = m_drawn;
}

bool DumpView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
        takeOver();
        break;
    default:
        break;
    }
    return QPlainTextEdit::event(event);
}

bool DumpView::viewportEvent(QEvent* event)
{
    // The operator reaches for the text: the document takes it before the text field acts.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Wheel:
        takeOver();
        break;
    default:
        break;
    }
    return QPlainTextEdit::viewportEvent(event);
}

void DumpView::remeasure()
{
    takeOver();
    m_copy = {};
    m_measured = false;
    m_glyphs.reset();
}

void DumpView::resizeEvent(QResizeEvent* event)
{
    // Another width wraps otherwise: measured again at the next dump.
    remeasure();
    QPlainTextEdit::resizeEvent(event);
}

void DumpView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        remeasure();
    QPlainTextEdit::changeEvent(event);
}
